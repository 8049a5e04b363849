#pragma once
// TSkypeInitThread: connects to Skype on a thread of its own. The first
// attempt makes a new bridge, later ones attach it again; each reads the
// Skype user. It reports to its owner — the progress of the connection, or,
// for the first-run guide, the attach and the user read — through typed
// calls that run on the UI thread; it never waits for the UI thread.
//
// The worker keeps itself alive while it runs: an owner that lets go of it
// (Terminate, then drop the last reference) never waits for it; it ends at
// its next wake, or once a call to Skype in progress has its answer. No
// report runs after Terminate.
#include "skype/uSkypeP2P.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavimo {

// The waits of the connection, shortened by tests.
struct TSkypeWaits {
    int AfterAttachMs = 3000; // before telling of the attach
    int EmptyUserMs = 8000;   // before telling of an empty user
    int BetweenAttemptsMs = 200;
    int HoldStepMs = 50;
    int TimeoutMs = 4000; // the bridge's time-out per call
};

// What the worker tells its owner; each runs on the UI thread.
struct TSkypeWorkerReports {
    // A new bridge was made: from now on the link's bridge.
    std::function<void(const std::shared_ptr<TSkypeP2P>& bridge)> BridgeMade;
    // The connection's progress codes (2 attach failed, 8 linked, 1 an
    // attempt without both names, 0 or -1 after the last attempt), when the
    // worker reports to no dialog.
    std::function<void(int code, bool last)> Progress;
    // To the dialog while ReportsAttach: 0 the bridge was made, 1 making it failed.
    std::function<void(int step)> AttachStep;
    // To the dialog while ReportsUser: the user was read.
    std::function<void()> UserStep;
};

class TSkypeInitThread : public std::enable_shared_from_this<TSkypeInitThread> {
public:
    // shareText: the text to share once connected (empty for none);
    // account: the signed-in account; state: the link's, which holds the
    // Skype user as read.
    static std::shared_ptr<TSkypeInitThread> Create(std::string shareText, std::string account,
                                                    std::shared_ptr<TSkypeState> state, TSkypeWorkerReports reports,
                                                    TSkypeWaits waits = {});
    // Runs when the last reference goes, which is the worker itself while it
    // runs: it never waits for a running worker.
    ~TSkypeInitThread();
    TSkypeInitThread(const TSkypeInitThread&) = delete;
    TSkypeInitThread& operator=(const TSkypeInitThread&) = delete;

    // Runs the worker; onDone runs on the UI thread when it has ended (not
    // when it was stopped by Terminate).
    void Start(std::function<void()> onDone);
    // Ends the worker at its next wait or step; no report follows.
    void Terminate();
    bool Finished() const { return FFinished.load(); }

    const std::string ShareText;
    // Whom the worker reports to: a dialog's attach step, a dialog's user
    // step, or (neither) the connection's progress.
    std::atomic<bool> ReportsAttach{false};
    std::atomic<bool> ReportsUser{false};
    std::atomic<bool> Hold{false};
    std::atomic<int> AttemptLimit{6};
    std::atomic<int> Attempt{1};
    std::atomic<bool> Success{false};

private:
    TSkypeInitThread(std::string shareText, std::string account, std::shared_ptr<TSkypeState> state,
                     TSkypeWorkerReports reports, TSkypeWaits waits);
    void Run();
    bool ToDialog() const { return ReportsAttach.load() || ReportsUser.load(); }
    // Waits ms unless told to stop; false when told to stop.
    bool Wait(int ms);
    // Runs fn on the UI thread unless the worker was told to stop by then.
    void Report(std::function<void(const TSkypeWorkerReports&)> fn);

    const std::string FAccount;
    const std::shared_ptr<TSkypeState> FState;
    const TSkypeWorkerReports FReports;
    TSkypeWaits FWaits;
    std::function<void()> FOnDone;
    std::mutex FLock;
    std::condition_variable FWake;
    // Shared with the reports queued on the UI thread: set by Terminate.
    std::shared_ptr<std::atomic<bool>> FStop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

} // namespace tavimo
