/*
 * Keeps one instance per user and name. Acquire takes an exclusive, non-blocking flock on the lock
 * file; the holder then listens on a Unix socket beside it that only this user may use. The event
 * loop's notifier calls AcceptPeers, which makes one self-deleting TPeer per connection. Each
 * TPeer reads until the bytes end with FRecordEnd, emits HandOffReceived and closes. A second
 * instance calls HandOff, which connects and sends the record within one deadline.
 */
#include "platform/SingleInstance.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tavimo {

namespace {

std::optional<sockaddr_un> SocketAddress(const std::string& path) {
    sockaddr_un address{};
    // sun_path needs room for the terminating NUL, so a path that would fill it exactly is
    // refused.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    // The copy includes the NUL.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Waits until fd is ready for events, at most until deadline.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is recomputed each round, so retries after EINTR do not stretch the
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // An answer carrying only POLLERR or POLLHUP counts as not ready.
        if (n > 0) return (p.revents & events) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

} // namespace

// One connected second instance: its bytes are gathered until the record's
// end, then it is closed.
class TSingleInstance::TPeer : public QObject {
public:
    TPeer(int fd, TSingleInstance* owner) : QObject(owner), FFd(fd), FOwner(owner) {
        FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
    }
    ~TPeer() override { Close(); }

private:
    void Read() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
            // The peer socket is non-blocking, so EAGAIN means everything sent so far was read;
            // the notifier calls Read again when more arrives.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return Finish(); // the peer closed (or failed) without its end
            // Bytes are counted before the size check, so a peer that is cut off still adds to
            // BytesRead.
            FOwner->FBytesRead += static_cast<std::size_t>(n);
            FRecord.append(buffer, static_cast<qsizetype>(n));
            // An oversized record is dropped without a signal.
            if (FRecord.size() > MaxRecord) return Finish();
            // The record counts as whole only when the last byte received so far is FRecordEnd;
            // the emitted bytes include it.
            if (FRecord.endsWith(FOwner->FRecordEnd)) {
                emit FOwner->HandOffReceived(FRecord);
                return Finish();
            }
        }
    }
    void Finish() {
        Close();
        // Finish runs inside the notifier's slot, so the object is freed later in the event loop
        // rather than at once.
        deleteLater();
    }
    void Close() {
        // Close runs a second time from the destructor after Finish, and this check makes that
        // call do nothing.
        if (FFd < 0) return;
        FNotifier->setEnabled(false);
        ::close(FFd);
        FFd = -1;
    }

    int FFd;
    TSingleInstance* FOwner;
    QSocketNotifier* FNotifier;
    QByteArray FRecord;
};

std::string InstanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is writable; otherwise the home folder, then /tmp/.
    if (runtime && *runtime && ::access(runtime, W_OK) == 0) return std::string(runtime) + "/";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/";
    return "/tmp/";
}

TSingleInstance::TSingleInstance(const std::string& name, char recordEnd, QObject* parent)
    : QObject(parent), FBase(InstanceFolder() + name), FRecordEnd(recordEnd) {}

// The peers, children of this object, close their sockets when Qt frees them.
TSingleInstance::~TSingleInstance() {
    if (FListenFd >= 0) {
        FListening->setEnabled(false);
        ::close(FListenFd);
        ::unlink(SocketPath().c_str());
    }
    if (FLockFd >= 0) ::close(FLockFd); // releases the lock
}

bool TSingleInstance::Acquire() {
    // A repeated call keeps the lock it already holds.
    if (FLockFd >= 0) return true;
    const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true; // no place for a lock: run rather than refuse
    // With LOCK_NB, a lock held by another process fails at once instead of waiting. The kernel
    // drops the lock when the descriptor closes, including on a crash.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FLockFd = fd;
    // A failure to listen is silent: this process still counts as the first instance, and
    // hand-offs to it then fail.
    Listen();
    return true;
}

void TSingleInstance::Listen() {
    const std::string path = SocketPath();
    const auto address = SocketAddress(path);
    if (!address) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The lock is ours, so a socket file left by a crashed instance is stale.
    ::unlink(path.c_str());
    // Only this user may hand records over.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    FListenFd = fd;
    FListening = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FListening, &QSocketNotifier::activated, this, [this] { AcceptPeers(); });
}

void TSingleInstance::AcceptPeers() {
    for (;;) {
        // The listening socket is non-blocking, so each notifier activation takes every waiting
        // connection.
        const int peer = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // EAGAIN: every waiting peer was taken
        }
        // The peer is a child of this object and deletes itself after its record.
        new TPeer(peer, this);
    }
}

bool TSingleInstance::HandOff(const std::string& record, int timeoutMs) {
    const auto address = SocketAddress(SocketPath());
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            ok = true;
            break;
        }
        // EAGAIN: a full backlog, the first instance has not taken the
        // waiting peers yet; anything else: nobody listens.
        if (errno != EAGAIN && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        ::poll(nullptr, 0, 10);
    }
    std::size_t sent = 0;
    while (ok && sent < record.size()) {
        // MSG_NOSIGNAL turns a vanished reader into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd, record.data() + sent, record.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ok = WaitReady(fd, POLLOUT, deadline);
        else
            ok = false;
    }
    ::close(fd);
    // True means every byte was sent, not that the first instance has read it.
    return ok;
}

} // namespace tavimo
