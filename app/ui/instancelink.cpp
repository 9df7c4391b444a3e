#include "instancelink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 2000;

} // namespace

QString TInstanceLink::NameFor(const QString& settingsFile) {
    // Short and free of slashes; the user id keeps users apart when the
    // socket lands in a shared temporary folder.
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(settingsFile).absoluteFilePath().toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return QString("plumo-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

bool TInstanceLink::HandOver(const QString& name, const QStringList& files) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    socket.write(files.join('\n').toUtf8());
    socket.write("\n");
    socket.flush();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

TInstanceLink::TInstanceLink(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            // The sender writes its list and closes: the list is whole once
            // the connection ends.
            auto* received = new QByteArray;
            connect(socket, &QLocalSocket::readyRead, socket,
                    [socket, received] { received->append(socket->readAll()); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
                received->append(socket->readAll());
                QStringList files;
                for (const QString& line : QString::fromUtf8(*received).split('\n'))
                    if (!line.isEmpty())
                        files << line;
                delete received;
                socket->deleteLater();
                emit FilesArrived(files); // none: the window only comes to the front
            });
        }
    });
}

bool TInstanceLink::Listen(const QString& name, QString& error) {
    if (server_.listen(name))
        return true;
    // A program that ended without closing left its socket behind.
    if (server_.serverError() == QAbstractSocket::AddressInUseError &&
        QLocalServer::removeServer(name) && server_.listen(name))
        return true;
    error = server_.errorString();
    return false;
}

QStringList FileArguments(const QStringList& arguments) {
    QStringList files;
    bool options = true; // "--" ends the options; "./-name" names such a file
    for (const QString& argument : arguments) {
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (argument.isEmpty() || (options && argument.startsWith('-')))
            continue;
        files << QFileInfo(QDir::current(), argument).absoluteFilePath();
    }
    return files;
}
