/*
 * Runs a connection loop on its own thread. It makes a bridge on the shared state, hands it to the
 * owner, can pause for the guide, reads the Skype user, and tries again until both a user and an
 * account are known or AttemptLimit is passed. Every report and the completion are posted to the
 * UI thread and dropped once the stop flag is set. Terminate sets that flag and wakes any Wait.
 * The thread holds a shared reference, so the object lives until Run returns.
 */
#include "skype/uSkypeInitThread.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiThread.h"
#include "skype/uSkypeP2P.h"

#include <chrono>

namespace tavimo {

TSkypeInitThread::TSkypeInitThread(std::string shareText, std::string account, std::shared_ptr<TSkypeState> state,
                                   TSkypeWorkerReports reports, TSkypeWaits waits)
    : ShareText(std::move(shareText)),
      FAccount(std::move(account)),
      FState(std::move(state)),
      FReports(std::move(reports)),
      FWaits(waits) {}

std::shared_ptr<TSkypeInitThread> TSkypeInitThread::Create(std::string shareText, std::string account,
                                                           std::shared_ptr<TSkypeState> state,
                                                           TSkypeWorkerReports reports, TSkypeWaits waits) {
    // Always owned by a shared_ptr, which Start and Report need for shared_from_this.
    return std::shared_ptr<TSkypeInitThread>(new TSkypeInitThread(std::move(shareText), std::move(account),
                                                                  std::move(state), std::move(reports), waits));
}

TSkypeInitThread::~TSkypeInitThread() {
    if (!FThread.joinable()) return;
    // The worker's own reference goes last when it ends on its own thread;
    // otherwise its function has returned and the join is immediate.
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach();
    else
        FThread.join();
}

void TSkypeInitThread::Start(std::function<void()> onDone) {
    FOnDone = std::move(onDone);
    // The thread's own copy keeps the worker alive until Run returns, whatever the owner lets go
    // of.
    FThread = std::thread([self = shared_from_this()] { self->Run(); });
}

void TSkypeInitThread::Terminate() {
    {
        // The flag is set under the lock, so a Wait between its predicate check and its sleep
        // cannot miss the notify.
        std::lock_guard<std::mutex> lock(FLock);
        *FStop = true;
    }
    FWake.notify_all();
}

void TSkypeInitThread::Report(std::function<void(const TSkypeWorkerReports&)> fn) {
    RunOnUiThread([self = shared_from_this(), fn = std::move(fn)] {
        // The flag is read when the report runs on the UI thread, so reports posted before
        // Terminate but run after it are dropped as well.
        if (!*self->FStop) fn(self->FReports);
    });
}

bool TSkypeInitThread::Wait(int ms) {
    std::unique_lock<std::mutex> lock(FLock);
    // True only when the whole wait passed without a stop. After a stop it returns false at once.
    FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStop->load(); });
    return !FStop->load();
}

void TSkypeInitThread::Run() {
    std::shared_ptr<TSkypeP2P> bridge;
    const auto progress = [this](int code, bool last) {
        if (!ToDialog())
            Report([code, last](const TSkypeWorkerReports& r) {
                if (r.Progress) r.Progress(code, last);
            });
    };
    while (!*FStop) {
        // Attach: the first attempt makes a new bridge, which the owner takes
        // as the link's; later attempts attach the same bridge again on its
        // connection.
        bool attached = false;
        try {
            if (!bridge) {
                bridge = std::make_shared<TSkypeP2P>(FState);
                bridge->SetTimeout(FWaits.TimeoutMs);
                Report([bridge](const TSkypeWorkerReports& r) {
                    if (r.BridgeMade) r.BridgeMade(bridge);
                });
            } else {
                bridge->Attach();
            }
            attached = bridge->FConnected; // the client neither ran nor could be started
        } catch (...) {
            attached = false;
        }
        if (!attached) {
            // A failed attach always ends the run after this report.
            progress(2, false);
            // AttachStep 1 follows only if the pause runs out without a stop.
            if (ReportsAttach && Wait(FWaits.AfterAttachMs))
                Report([](const TSkypeWorkerReports& r) {
                    if (r.AttachStep) r.AttachStep(1);
                });
            break;
        }
        if (ReportsAttach) {
            if (!Wait(FWaits.AfterAttachMs)) break;
            Report([](const TSkypeWorkerReports& r) {
                if (r.AttachStep) r.AttachStep(0);
            });
        }
        while (Hold && !*FStop) Wait(FWaits.HoldStepMs);
        if (*FStop) break;

        // The Skype user, kept in the link's state.
        try {
            const std::string user = bridge->GetCurrentUser();
            if (ReportsUser) {
                // An empty user first waits EmptyUserMs. A stop during that wait ends the run
                // without UserStep.
                if (user.empty() && !Wait(FWaits.EmptyUserMs)) break;
                Report([](const TSkypeWorkerReports& r) {
                    if (r.UserStep) r.UserStep();
                });
            }
            Success = true;
            if (!ToDialog()) WriteSharedSetting("BaseSet", "SaveUserID", "1");
        } catch (...) {
            Success = false;
            if (!ToDialog()) WriteSharedSetting("BaseSet", "SaveUserID", "0");
        }
        ++Attempt;
        if (*FStop) break;
        // Read from the shared state rather than from the read above, which is out of scope here.
        const std::string user = FState->CurrentUser();
        if (!user.empty() && !FAccount.empty()) {
            progress(8, false);
            break;
        }
        progress(1, false);
        // The limit is checked after this wait, so even the last pass still pauses
        // BetweenAttemptsMs.
        if (!Wait(FWaits.BetweenAttemptsMs)) break;
        if (Attempt > AttemptLimit) {
            if (!user.empty()) progress(FAccount.empty() ? 0 : -1, !FAccount.empty());
            break;
        }
    }
    bridge.reset(); // one the owner let go of meanwhile ends here, off the UI thread
    FFinished = true;
    // A stopped worker posts no completion, and the posted one checks the flag again on the UI
    // thread.
    if (!*FStop && FOnDone)
        RunOnUiThread([self = shared_from_this()] {
            if (!*self->FStop) self->FOnDone();
        });
}

} // namespace tavimo
