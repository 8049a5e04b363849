#include "platform/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace tavimo {

std::string InstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && ::access(runtime, W_OK) == 0) return std::string(runtime) + "/";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/";
    return "/tmp/";
}

TSingleInstance::TSingleInstance(const std::string& name, char recordEnd, QObject* parent)
    : QObject(parent), FBase(InstanceFolder() + name), FRecordEnd(recordEnd) {}

TSingleInstance::~TSingleInstance() {
    if (FServer) FServer->close();
    if (FLockFd >= 0) ::close(FLockFd); // releases the lock
}

bool TSingleInstance::Acquire() {
    if (FLockFd >= 0) return true;
    const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true; // no place for a lock: run rather than refuse
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FLockFd = fd;
    Listen();
    return true;
}

void TSingleInstance::Listen() {
    // The lock is ours, so a socket file left by a crashed instance is stale.
    QLocalServer::removeServer(QString::fromStdString(SocketPath()));
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(QString::fromStdString(SocketPath()))) return;
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = FServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            // A record may arrive in pieces: it is gathered until its end.
            auto record = std::make_shared<QByteArray>();
            connect(peer, &QLocalSocket::readyRead, this, [this, peer, record] {
                record->append(peer->readAll());
                if (record->size() > MaxRecord) {
                    peer->abort();
                    return;
                }
                if (record->endsWith(FRecordEnd)) {
                    emit HandOffReceived(*record);
                    peer->disconnectFromServer();
                }
            });
        }
    });
}

bool TSingleInstance::HandOff(const std::string& record, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(SocketPath()));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(record.data(), static_cast<qint64>(record.size()));
    const bool ok = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return ok;
}

} // namespace tavimo
