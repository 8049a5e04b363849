#pragma once
// TSkypeInitThread: connects to Skype on a thread of its own. The first
// attempt makes a new program-wide bridge, later ones attach it again; each
// reads the Skype user and reports to the main window (WM_SKYPEPROGRESS) or
// to the progress and user windows of the connection dialogs
// (WM_SKYPECONNECTSTEP).
//
// The worker keeps itself alive while it runs: an owner that lets go of it
// (Terminate, then drop the last reference) never waits for it; it ends at
// its next wake, or once a call to Skype in progress has its answer.
#include "platform/WindowMessages.h"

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
    int AfterAttachMs = 3000; // before telling the progress window
    int EmptyUserMs = 8000;   // before telling the user window of an empty user
    int BetweenAttemptsMs = 200;
    int HoldStepMs = 50;
    int TimeoutMs = 4000; // the bridge's time-out per call
};

class TSkypeInitThread : public std::enable_shared_from_this<TSkypeInitThread> {
public:
    // mainWindow receives WM_SKYPEPROGRESS when no dialog windows are given.
    static std::shared_ptr<TSkypeInitThread> Create(std::string shareText, HWND mainWindow, TSkypeWaits waits = {});
    // Runs when the last reference goes, which is the worker itself while it
    // runs: it never waits for a running worker.
    ~TSkypeInitThread();
    TSkypeInitThread(const TSkypeInitThread&) = delete;
    TSkypeInitThread& operator=(const TSkypeInitThread&) = delete;

    // Runs the worker; onDone runs on the UI thread when it has ended (not
    // when the worker was stopped by its destructor).
    void Start(std::function<void()> onDone);
    // Ends the worker at its next wait or step.
    void Terminate();
    bool Finished() const { return FFinished.load(); }

    const std::string ShareText;
    std::atomic<HWND> ProgressWindow{0};
    std::atomic<HWND> UserWindow{0};
    std::atomic<bool> Hold{false};
    std::atomic<int> AttemptLimit{6};
    std::atomic<int> Attempt{1};
    std::atomic<bool> Success{false};

private:
    TSkypeInitThread(std::string shareText, HWND mainWindow, TSkypeWaits waits);
    void Run();
    bool NoWindows() const { return ProgressWindow.load() == 0 && UserWindow.load() == 0; }
    // Waits ms unless told to stop; false when told to stop.
    bool Wait(int ms);
    void Progress(int code, bool last);
    void Send(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam);
    // Runs fn on the UI thread and waits for it unless told to stop meanwhile
    // (a UI thread that waits for this worker never runs it). fn may run
    // after the worker has gone, so it holds only what it owns.
    bool OnUi(std::function<void()> fn);

    HWND FMainWindow;
    TSkypeWaits FWaits;
    std::function<void()> FOnDone;
    std::mutex FLock;
    std::condition_variable FWake;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    struct TUiCall;
    std::shared_ptr<TUiCall> FUiCall; // the call waited for now
    std::thread FThread;
};

} // namespace tavimo
