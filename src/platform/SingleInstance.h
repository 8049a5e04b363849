#pragma once
// One running instance of a program per user (and per key): a lock file held
// with flock in $XDG_RUNTIME_DIR (else the home folder), and a local socket
// beside it through which a second start hands a record to the first.
#include <QObject>

#include <string>

class QLocalServer;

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
    // could be reached.
    bool HandOff(const std::string& record, int timeoutMs = 2000);

    std::string LockPath() const { return FBase + ".lock"; }
    std::string SocketPath() const { return FBase + ".sock"; }

    // A record is small; a peer that sends more than this is cut off.
    static constexpr int MaxRecord = 65536;

signals:
    // A whole record arrived from a second instance (on the UI thread).
    void HandOffReceived(const QByteArray& record);

private:
    void Listen();

    std::string FBase;
    char FRecordEnd;
    int FLockFd = -1;
    QLocalServer* FServer = nullptr;
};

} // namespace tavimo
