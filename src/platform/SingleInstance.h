#pragma once
// One running instance of a program per user (and per key): a lock file held
// with flock in $XDG_RUNTIME_DIR (else the home folder), and a local socket
// beside it through which a second start hands a record to the first. The
// socket is a plain Unix socket watched by the event loop, so the programs
// need no network library before their first window.
#include <QObject>

#include <cstddef>
#include <string>

class QSocketNotifier;

namespace tavimo {

// The folder of the lock files and sockets, with a trailing "/".
std::string InstanceFolder();

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the lock's and the socket's file name without its extension.
    // A record is complete with its last byte recordEnd.
    explicit TSingleInstance(const std::string& name, char recordEnd = '\0', QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when this process now holds the lock (the first instance); it then
    // listens for hand-offs. False when another instance holds it.
    bool Acquire();
    // Second instance: hands the record to the running one. False when none
    // could be reached within timeoutMs.
    bool HandOff(const std::string& record, int timeoutMs = 2000);

    std::string LockPath() const { return FBase + ".lock"; }
    std::string SocketPath() const { return FBase + ".sock"; }
    // Bytes read from second instances so far.
    std::size_t BytesRead() const { return FBytesRead; }

    // A record is small; a peer that sends more than this is cut off.
    static constexpr int MaxRecord = 65536;

signals:
    // A whole record arrived from a second instance (on the UI thread).
    void HandOffReceived(const QByteArray& record);

private:
    class TPeer;
    void Listen();
    void AcceptPeers();

    std::string FBase;
    char FRecordEnd;
    int FLockFd = -1;
    int FListenFd = -1;
    QSocketNotifier* FListening = nullptr;
    std::size_t FBytesRead = 0;
};

} // namespace tavimo
