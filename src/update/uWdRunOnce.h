#pragma once
// One updater per installation and user: a lock file held with flock in the
// runtime folder, named after the resolved installation folder, and a local
// socket through which a second start asks the first one to bring its window
// back.
#include <QObject>

#include <string>

class QLocalServer;

namespace tavimo {

class TWdRunOnce : public QObject {
    Q_OBJECT
public:
    explicit TWdRunOnce(const std::string& programFolder, QObject* parent = nullptr);
    ~TWdRunOnce() override;

    // True for the first updater (it now listens); false when one runs.
    bool Acquire();
    // Asks the first updater to show its window again; false when it did
    // not answer.
    bool BringBackFirst(int timeoutMs = 3000);

    std::string LockPath() const { return FBase + ".lock"; }
    std::string SocketPath() const { return FBase + ".sock"; }

signals:
    void RestoreRequested();

private:
    std::string FBase;
    int FLockFd = -1;
    QLocalServer* FServer = nullptr;
};

} // namespace tavimo
