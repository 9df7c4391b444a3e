/*
 * Works with the desktop over the given D-Bus connection: it sends notifications, updates a
 * launcher progress bar and asks the file manager to show a file. Notify remembers each
 * notification id that has a folder. When the service reports that notification's default action,
 * ActionInvoked forgets the id and emits Activated with the folder. With the connection down,
 * every method returns at once, except ShowInFolder, which runs its fallback.
 */
#include "desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

} // namespace

TDesktopNotifier::TDesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected())
        return;
    // Listens for the service's ActionInvoked signal, which carries a notification id and an
    // action key.
    bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
                 SLOT(ActionInvoked(uint, QString)));
}

void TDesktopNotifier::Notify(const QString& summary, const QString& body, const QString& folder) {
    if (!bus_.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // The service is never started for this: a desktop without one simply
    // shows nothing.
    call.setAutoStartService(false);
    QVariantMap hints;
    hints.insert("desktop-entry", "plumo");
    hints.insert("category", "transfer.complete");
    // Actions come as key and label pairs; without a folder the notification offers none, so it
    // can never lead to Activated.
    const QStringList actions =
        folder.isEmpty() ? QStringList() : QStringList{"default", "Open the output folder"};
    // In order: application name, the id to replace (0 asks for a new one), icon, summary, body,
    // actions, hints, and a timeout of -1, which leaves the timeout to the service.
    call << QString("Plumo") << uint(0) << QString("plumo") << summary << body << actions << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher* finished) {
                // The reply holds the notification's id; the watcher is deleted later because it
                // is still delivering this signal.
                const QDBusPendingReply<uint> reply = *finished;
                finished->deleteLater();
                if (reply.isError())
                    return;
                if (!folder.isEmpty())
                    folders_.insert(reply.value(), folder);
                emit Shown(reply.value());
            });
}

void TDesktopNotifier::SetTaskbarProgress(double progress, bool visible) {
    if (!bus_.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal("/com/canonical/unity/launcherentry/plumo",
                                                     "com.canonical.Unity.LauncherEntry", "Update");
    QVariantMap properties;
    // For example, 1.3 is sent as 1.0 and -0.2 as 0.0.
    properties.insert("progress", std::clamp(progress, 0.0, 1.0));
    properties.insert("progress-visible", visible);
    update << QString(kLauncherAppUri) << properties;
    bus_.send(update);
}

void TDesktopNotifier::ActionInvoked(uint id, const QString& action) {
    const auto it = folders_.find(id);
    if (it == folders_.end() || action != "default")
        return;
    const QString folder = it.value();
    // Erased before emitting, so a second report for the same id does nothing.
    folders_.erase(it);
    emit Activated(folder);
}

void TDesktopNotifier::ShowInFolder(const QString& file, const std::function<void()>& fallback) {
    if (!bus_.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                       "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // The file as a URL, then an empty startup id.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [fallback](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<> reply = *finished;
                finished->deleteLater();
                // The fallback also runs when the call fails, for example with no file manager
                // service present; it runs only after the reply arrives.
                if (reply.isError())
                    fallback();
            });
}
