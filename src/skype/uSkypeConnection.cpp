/*
 * Runs the Skype link on the UI thread. Connection workers get reports that hand each new bridge
 * to SetBridge and route progress into SkypeProgress, and their completions open the share dialog
 * or set the login timer. Contact reads, the login check and the end of replaced bridges go
 * through FChecks, and messages go through FSends. Each posted task holds its own copy of the
 * bridge and a guard token, and reaches back to the UI thread only while that token holds. FState
 * outlives every bridge and carries the account and the current user.
 */
#include "skype/uSkypeConnection.h"

#include "common/Common_Config.h"
#include "platform/UiThread.h"

namespace tavimo {

TSkypeConnection::TSkypeConnection(TSkypeWaits waits) : FWaits(waits) {}

// The account goes into the shared state that each later worker and its bridge are built with, and
// StartWorker reads it back through Account().
void TSkypeConnection::SetAccount(const std::string& account) { FState->SetAccount(account); }

TSkypeConnection::~TSkypeConnection() {
    // Released before anything else, so the token checks in the UI callbacks of tasks still queued
    // can turn them away while the rest is torn down.
    FGuard.Release();
    // Terminate sets each worker's stop flag, which its reports and its completion check on the UI
    // thread, so none of them reach this object afterwards.
    for (auto& worker : FWorkers) worker->Terminate();
    FWorkers.clear();
    // The queues stop before FBridge is reset, so the bridge's end runs here and not in a queued
    // task.
    FChecks.Stop();
    FSends.Stop();
    // The bridge's end runs its queued mood calls: the restore at exit reaches
    // Skype before the program is gone.
    FBridge.reset();
}

// ---- the messenger ---------------------------------------------------------------------

bool TSkypeConnection::Linked() const { return FBridge && FBridge->Attached(); }

void TSkypeConnection::Connect() {
    if (!Linked()) ConnectSkype();
}

bool TSkypeConnection::CanShowListening() const { return FState->MoodAllowed(); }

void TSkypeConnection::ShowListening(const TListening& song) {
    if (FBridge) FBridge->QueueListeningMood(song);
}

void TSkypeConnection::RestoreStatus() {
    if (FBridge) FBridge->QueueRestoreMood();
}

void TSkypeConnection::ReadContacts(std::function<void(std::optional<TContactList>)> done) {
    // Each question waits up to the bridge's time-out: the UI thread only
    // hears the outcome.
    FChecks.Post([token = FGuard.Token(), bridge = FBridge, done = std::move(done)]() mutable {
        // Stays empty when there is no bridge or the read throws, and OpenShare treats empty as a
        // time-out.
        std::optional<TContactList> contacts;
        try {
            if (bridge) contacts = bridge->GetContacts();
        } catch (...) {
        }
        bridge.reset(); // ends here, off the UI thread, if it was replaced meanwhile
        RunOnUiThread([token, done = std::move(done), contacts = std::move(contacts)] {
            // When the token no longer holds, done is never called.
            if (token) done(contacts);
        });
    });
}

void TSkypeConnection::Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) {
    // One task sends to every contact in turn, so one share's messages finish before the next
    // share's start.
    FSends.Post([token = FGuard.Token(), bridge = FBridge, to = std::move(to), text = std::move(text),
                 done = std::move(done)]() mutable {
        TSendOutcome outcome;
        for (const TMessengerContact& contact : to) {
            bool sent = false;
            try {
                if (bridge) {
                    bridge->SendChat(contact.Id, text);
                    sent = true;
                }
            } catch (...) {
                // This contact is named in the outcome; the others still get the message.
            }
            // Every contact lands in exactly one list: the Id when sent, the Name when it failed
            // or there was no bridge.
            if (sent)
                outcome.SentTo.push_back(contact.Id);
            else
                outcome.FailedTo.push_back(contact.Name);
        }
        bridge.reset();
        RunOnUiThread([token, done = std::move(done), outcome = std::move(outcome)] {
            // Unlike ReadContacts, an empty done is allowed here.
            if (token && done) done(outcome);
        });
    });
}

// ---- connecting ------------------------------------------------------------------------

void TSkypeConnection::MainWindowCreated() {
    if (IsAutoConnectSkype()) ConnectSkype();
}

void TSkypeConnection::SetBridge(std::shared_ptr<TSkypeP2P> bridge) {
    // The same bridge again is a no-op, so it is not queued to end while it is still the link's.
    if (bridge == FBridge) return;
    // A null bridge, as FreeBridge passes, only lets go of the old one.
    auto old = std::exchange(FBridge, std::move(bridge));
    // Its end finishes its queued mood calls, up to twice its time-out: never here.
    if (old) FChecks.Post([old]() mutable { old.reset(); });
}

void TSkypeConnection::FreeBridge() { SetBridge(nullptr); }

void TSkypeConnection::ConnectSkype() {
    // The empty text marks a plain connect, with no share to open.
    StartWorker("", [this](TSkypeInitThread& worker) { SkypeConnectDone(worker); });
}

void TSkypeConnection::ConnectForShare(const std::string& text) {
    if (View.ShowNotice) View.ShowNotice(true, NoticeTrying, false);
    StartWorker(text, [this](TSkypeInitThread& worker) { ShareAfterConnect(worker); });
}

void TSkypeConnection::Share(const std::string& text) {
    // Only a known user together with an attached bridge skips the worker. Otherwise the text
    // rides in the worker to ShareAfterConnect.
    if (!UserName().empty() && Linked())
        OpenShare(text);
    else
        ConnectForShare(text);
}

void TSkypeConnection::OpenShare(const std::string& text) {
    ReadContacts([this, text](std::optional<TContactList> contacts) {
        // No contacts means there was no bridge or the read threw.
        if (!contacts) {
            if (View.ShowNotice) View.ShowNotice(true, NoticeShareTimeout, false);
            return;
        }
        if (View.HideWarning) View.HideWarning();
        if (View.ShowNotice) View.ShowNotice(true, NoticeShareReady, true);
        if (View.OpenShare) View.OpenShare(text, *contacts);
    });
}

TSkypeWorkerReports TSkypeConnection::WorkerReports() {
    // The worker's reports run on the UI thread and never after it was told
    // to stop, which this connection does before it goes.
    TSkypeWorkerReports reports;
    // A worker's new bridge becomes the link's at once, so Linked and the messenger calls use it
    // while the worker is still trying.
    reports.BridgeMade = [this](const std::shared_ptr<TSkypeP2P>& bridge) { SetBridge(bridge); };
    reports.Progress = [this](int code, bool last) { SkypeProgress(code, last); };
    return reports;
}

void TSkypeConnection::StartWorker(const std::string& text, std::function<void(TSkypeInitThread&)> done) {
    WarningsEnabled = true;
    // Each worker gets the current account and the shared state. The list keeps it alive alongside
    // the worker thread's own reference.
    auto worker = TSkypeInitThread::Create(text, Account(), FState, WorkerReports(), FWaits);
    FWorkers.push_back(worker);
    // The completion only holds the raw pointer, so it removes its worker by comparing addresses.
    // It runs on the UI thread, and never after Terminate.
    worker->Start([this, raw = worker.get(), done = std::move(done)] {
        done(*raw);
        FWorkers.remove_if([raw](const auto& w) { return w.get() == raw; });
    });
}

std::shared_ptr<TSkypeInitThread> TSkypeConnection::StartGuideLink(TGuideLinkReports guide, TSkypeWaits waits,
                                                                   int attemptLimit) {
    WarningsEnabled = true;
    TSkypeWorkerReports reports = WorkerReports();
    reports.Progress = nullptr; // the guide's worker tells the guide only
    reports.AttachStep = guide.AttachStep;
    reports.UserStep = guide.UserStep;
    auto worker = TSkypeInitThread::Create("", Account(), FState, std::move(reports), waits);
    worker->AttemptLimit = attemptLimit;
    // Hold keeps the worker waiting after the attach until the guide clears it through the
    // returned pointer. ReportsAttach sends AttachStep 0 or 1.
    worker->Hold = true;
    worker->ReportsAttach = true;
    FWorkers.push_back(worker);
    worker->Start([this, raw = worker.get(), done = guide.Done] {
        // Success is whatever the worker's last user read left.
        if (done) done(raw->Success.load());
        FWorkers.remove_if([raw](const auto& w) { return w.get() == raw; });
    });
    return worker;
}

void TSkypeConnection::StopGuideLink(const std::shared_ptr<TSkypeInitThread>& worker) {
    if (!worker) return;
    worker->Terminate();
    // Terminate keeps the completion from running, so the list entry is removed here instead.
    FWorkers.remove(worker);
}

void TSkypeConnection::SkypeProgress(int code, bool last) {
    if (View.Progress) View.Progress(code, last);
    // Every report rewrites this, so only the last code before the completion counts for
    // ShareAfterConnect. The worker sends 2 after a failed attach.
    AttachFailed = code == 2;
    // The worker sends 8 once both a user and an account are known. It shows success and skips the
    // warnings.
    if (code == 8) {
        if (View.ShowNotice) View.ShowNotice(true, NoticeLinked, true);
        if (View.HideWarning) View.HideWarning();
        if (View.ArrowCursor) View.ArrowCursor();
        return;
    }
    if (WarningsEnabled) {
        if (View.ShowWarning) View.ShowWarning(code, last);
        if (View.ShowNotice) View.ShowNotice(true, NoticeTrying, false);
    }
}

void TSkypeConnection::SkypeConnectDone(TSkypeInitThread&) {
    // The timer runs only when neither a user nor an account is known. For example, an empty user
    // with account "a" turns it off.
    SetLoginTimer(UserName().empty() && Account().empty());
    if (View.HideNoticeButton) View.HideNoticeButton();
    if (View.AddSongSkypeState) View.AddSongSkypeState(Linked());
}

void TSkypeConnection::ShareAfterConnect(TSkypeInitThread& worker) {
    // After a failed last attach, the share text is dropped.
    if (!AttachFailed) OpenShare(worker.ShareText);
}

void TSkypeConnection::SetLoginTimer(bool on) {
    // Only changes reach the view.
    if (LoginTimerEnabled == on) return;
    LoginTimerEnabled = on;
    if (View.LoginTimerChanged) View.LoginTimerChanged(on);
}

void TSkypeConnection::LoginTimerTick() {
    // FChecking allows at most one check in flight, so ticks during one are skipped. It is cleared
    // when the outcome comes back.
    if (!LoginTimerEnabled || FChecking) return;
    FChecking = true;
    FChecks.Post([this, token = FGuard.Token(), bridge = FBridge]() mutable {
        bool running = false;
        std::string name; // a user that cannot be read counts as none; the one known stays
        try {
            if (bridge) name = bridge->GetCurrentUser();
        } catch (...) {
        }
        try {
            // A bridge that throws counts as not running.
            running = bridge && bridge->ClientRunning();
        } catch (...) {
        }
        bridge.reset(); // ends here, off the UI thread, if it was replaced meanwhile
        RunOnUiThread([this, token, running, name] {
            if (!token) return;
            FChecking = false;
            // No user: the timer also stops once Skype is gone.
            if (!name.empty()) return;
            // With Skype running but no user, warning 1 shows and the timer keeps ticking. With
            // Skype not running, warning 2 shows and the timer stops.
            if (running) {
                if (View.ShowWarning) View.ShowWarning(1, false);
            } else {
                if (View.ShowWarning) View.ShowWarning(2, false);
                SetLoginTimer(false);
            }
        });
    });
}

} // namespace tavimo
