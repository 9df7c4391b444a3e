// One window per user and configuration: the first "plumo FILE..." opens
// the window, a later one hands its files to that window over a local
// socket and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

class TInstanceLink : public QObject {
    Q_OBJECT
public:
    // The link's name for the configuration file `settingsFile`: programs
    // that share it share one window.
    static QString NameFor(const QString& settingsFile);
    // Hands `files` (absolute paths) to the window that listens under
    // `name`; false when none does.
    static bool HandOver(const QString& name, const QStringList& files);

    explicit TInstanceLink(QObject* parent = nullptr);
    // Starts listening under `name` (a stale socket of an ended program is
    // replaced); false with the reason in `error` when that fails.
    bool Listen(const QString& name, QString& error);

signals:
    // Files another "plumo FILE..." handed over (none from a bare "plumo").
    void FilesArrived(const QStringList& files);

private:
    QLocalServer server_;
};

// The command line's file arguments as absolute paths (relative ones are
// taken from the current folder). Arguments that start with "-" are left
// out until a "--".
QStringList FileArguments(const QStringList& arguments);
