// The desktop's notifications and the taskbar entry's progress, over the
// session bus: a freedesktop notification that opens a folder when clicked,
// and the launcher entry's progress that docks and panels show. Without a
// session bus or a notification service nothing shows and nothing fails.
#pragma once

#include <QDBusConnection>
#include <QHash>

#include <QObject>
#include <QString>
#include <functional>

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    // `bus`: the session bus; tests give a private one.
    explicit TDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);

    // Shows a notification; a click on it emits Activated(folder). Returns
    // at once: the service's answer arrives later, and a missing service is
    // left unanswered.
    void Notify(const QString& summary, const QString& body, const QString& folder);
    // The taskbar entry's progress (0..1), or none when `visible` is false.
    void SetTaskbarProgress(double progress, bool visible);
    // Shows `file` selected in the desktop's file manager; `fallback` runs
    // when no file manager answers on the bus.
    void ShowInFolder(const QString& file, const std::function<void()>& fallback);

signals:
    // The user clicked the notification of a batch that wrote to `folder`.
    void Activated(const QString& folder);
    // The service showed a notification (its id); for tests and logs.
    void Shown(uint id);

private slots:
    void ActionInvoked(uint id, const QString& action);

private:
    QDBusConnection bus_;
    // Notification id -> the folder it opens. Kept until clicked: some
    // services report the closing before the click.
    QHash<uint, QString> folders_;
};

// The desktop entry whose taskbar entry shows the progress.
inline constexpr char kLauncherAppUri[] = "application://plumo.desktop";
