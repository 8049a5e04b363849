#include "skype/uSkypeConnection.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiThread.h"
#include "shell/uMainWindowLogic.h"

namespace tavimo {

TSkypeConnection::TSkypeConnection(TSkypeWaits waits) : FWaits(waits) {}

TSkypeConnection::~TSkypeConnection() {
    FGuard.Release();
    for (auto& worker : FWorkers) worker->Terminate();
    FWorkers.clear();
    // The bridge's end runs its queued mood calls: the restore at exit reaches
    // Skype before the program is gone.
    auto last = SetSkypeBridge(nullptr);
    last.reset();
}

void TSkypeConnection::FillHooks(TMainWindowHooks& hooks) {
    hooks.SkypeBridgeExists = [] { return WithSkypeBridge([](TSkypeP2P&) {}); };
    hooks.IsShareEnabled = [] { return TSkypeP2P::IsShareEnabled(); };
    hooks.HasSkypeUser = [] { return !GetCurrentSkypeUser().empty(); };
    hooks.SetListeningMood = [](const std::string& artist, const std::string& song, const std::string& url) {
        WithSkypeBridge([&](TSkypeP2P& bridge) { bridge.QueueListeningMood(artist, song, url); });
    };
    hooks.RestoreMood = [] { WithSkypeBridge([](TSkypeP2P& bridge) { bridge.QueueRestoreMood(); }); };
    hooks.SkypeProgress = [this](int code, const std::string& text) { SkypeProgress(code, text); };
    hooks.ConnectSkype = [this] { ConnectIfNeeded(); };
    hooks.MusicSiteUrl = Settings.MusicSiteUrl;
    hooks.ShareText = [this](const std::string& text) { Share(text); };
}

void TSkypeConnection::MainWindowCreated() {
    if (IsAutoConnectSkype()) ConnectSkype();
}

void TSkypeConnection::FreeBridge() {
    auto old = SetSkypeBridge(nullptr);
    if (old) FChecks.Post([old]() mutable { old.reset(); });
}

void TSkypeConnection::ConnectSkype() {
    StartWorker("", [this](TSkypeInitThread& worker) { SkypeConnectDone(worker); });
}

void TSkypeConnection::ConnectIfNeeded() {
    bool attached = false;
    WithSkypeBridge([&](TSkypeP2P& bridge) { attached = bridge.Attached(); });
    if (!attached) ConnectSkype();
}

void TSkypeConnection::ConnectForShare(const std::string& text) {
    if (View.ShowNotice) View.ShowNotice(true, NoticeTrying, false);
    StartWorker(text, [this](TSkypeInitThread& worker) { ShareAfterConnect(worker); });
}

void TSkypeConnection::Share(const std::string& text) {
    bool attached = false;
    WithSkypeBridge([&](TSkypeP2P& bridge) { attached = bridge.Attached(); });
    if (!SkypeUserName.empty() && attached)
        OpenShare(text);
    else
        ConnectForShare(text);
}

void TSkypeConnection::OpenShare(const std::string& text) {
    ReadContacts([this, text](std::optional<TContactList> contacts) {
        if (!contacts) {
            if (View.ShowNotice) View.ShowNotice(true, NoticeShareTimeout, false);
            return;
        }
        if (View.HideWarning) View.HideWarning();
        if (View.ShowNotice) View.ShowNotice(true, NoticeShareReady, true);
        if (View.OpenShare) View.OpenShare(text, *contacts);
    });
}

void TSkypeConnection::ReadContacts(std::function<void(std::optional<TContactList>)> done) {
    auto bridge = GetSkypeBridge();
    // Each question waits up to the bridge's time-out: the UI thread only
    // hears the outcome.
    FChecks.Post([token = FGuard.Token(), bridge, done = std::move(done)]() mutable {
        std::optional<TContactList> contacts;
        try {
            if (bridge) contacts = bridge->GetContacts();
        } catch (...) {
        }
        bridge.reset(); // ends here, off the UI thread, if it was replaced meanwhile
        RunOnUiThread([token, done = std::move(done), contacts = std::move(contacts)] {
            if (token) done(contacts);
        });
    });
}

void TSkypeConnection::StartWorker(const std::string& text, std::function<void(TSkypeInitThread&)> done) {
    FWorkers.push_back(TSkypeInitThread::Create(text, FMainWindow, FWaits));
    TSkypeInitThread* worker = FWorkers.back().get();
    worker->Start([this, token = FGuard.Token(), worker, done = std::move(done)] {
        if (!token) return;
        done(*worker);
        FWorkers.remove_if([worker](const auto& w) { return w.get() == worker; });
    });
}

void TSkypeConnection::SkypeProgress(int code, const std::string& text) {
    AttachFailed = code == 2;
    if (code == 8) {
        if (View.ShowNotice) View.ShowNotice(true, NoticeLinked, true);
        if (View.HideWarning) View.HideWarning();
        if (View.ArrowCursor) View.ArrowCursor();
        return;
    }
    if (SkypeWarningsEnabled) {
        if (View.ShowWarning) View.ShowWarning(code, text == "true");
        if (View.ShowNotice) View.ShowNotice(true, NoticeTrying, false);
    }
}

void TSkypeConnection::SkypeConnectDone(TSkypeInitThread&) {
    SetLoginTimer(SkypeUserName.empty() && SignedInUserId.empty());
    if (View.HideNoticeButton) View.HideNoticeButton();
    bool attached = false;
    WithSkypeBridge([&](TSkypeP2P& bridge) { attached = bridge.Attached(); });
    if (View.AddSongSkypeState) View.AddSongSkypeState(attached);
}

void TSkypeConnection::ShareAfterConnect(TSkypeInitThread& worker) {
    if (!AttachFailed) OpenShare(worker.ShareText);
}

void TSkypeConnection::SetLoginTimer(bool on) {
    if (LoginTimerEnabled == on) return;
    LoginTimerEnabled = on;
    if (View.LoginTimerChanged) View.LoginTimerChanged(on);
}

void TSkypeConnection::LoginTimerTick() {
    if (!LoginTimerEnabled || FChecking) return;
    FChecking = true;
    auto bridge = GetSkypeBridge();
    FChecks.Post([this, token = FGuard.Token(), bridge]() mutable {
        bool read = false, running = false;
        std::string name;
        try {
            if (bridge) {
                name = bridge->GetCurrentUser();
                read = true;
            }
        } catch (...) {
        }
        try {
            running = bridge && bridge->ClientRunning();
        } catch (...) {
        }
        bridge.reset(); // ends here, off the UI thread, if it was replaced meanwhile
        RunOnUiThread([this, token, read, running, name] {
            if (!token) return;
            FChecking = false;
            // A user that cannot be read counts as none, so the timer also
            // stops once Skype is gone; the name is kept then.
            if (read) SkypeUserName = name;
            if (!name.empty()) return;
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
