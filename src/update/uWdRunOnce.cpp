#include "update/uWdRunOnce.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tavimo {

namespace {

std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && ::access(runtime, W_OK) == 0) return std::string(runtime) + "/";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/";
    return "/tmp/";
}

// Installations side by side each get their own updater. The folder is
// resolved first: one folder reached through a symbolic link, "..", or with
// and without a trailing "/" is one installation.
std::string FolderKey(const std::string& folder) {
    std::error_code ec;
    std::string resolved = std::filesystem::canonical(folder, ec).string();
    if (ec) resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec).string();
    if (ec || resolved.empty()) resolved = folder;
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : resolved) hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

constexpr char RestoreRecord[] = "restore\n";

} // namespace

TWdRunOnce::TWdRunOnce(const std::string& programFolder, QObject* parent)
    : QObject(parent), FBase(RuntimeFolder() + "tavimo-update-" + FolderKey(programFolder)) {}

TWdRunOnce::~TWdRunOnce() {
    if (FServer) FServer->close();
    if (FLockFd >= 0) ::close(FLockFd);
}

bool TWdRunOnce::Acquire() {
    if (FLockFd >= 0) return true;
    const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true; // no place for a lock: run rather than refuse
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FLockFd = fd;
    // The lock is ours, so a socket left by a crashed updater is stale.
    QLocalServer::removeServer(QString::fromStdString(SocketPath()));
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (FServer->listen(QString::fromStdString(SocketPath()))) {
        connect(FServer, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* peer = FServer->nextPendingConnection()) {
                connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                    const QByteArray data = peer->readAll();
                    if (data.startsWith(RestoreRecord)) emit RestoreRequested();
                    peer->disconnectFromServer();
                });
            }
        });
    }
    return true;
}

bool TWdRunOnce::BringBackFirst(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(SocketPath()));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(RestoreRecord);
    const bool ok = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return ok;
}

} // namespace tavimo
