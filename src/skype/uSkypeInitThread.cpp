#include "skype/uSkypeInitThread.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiThread.h"
#include "skype/uSkypeP2P.h"

#include <chrono>

namespace tavimo {

namespace {
// Texts of WM_SKYPEPROGRESS; constants, so they outlive the sent message.
const char* const TextTrue = "true";
const char* const TextFalse = "false";
} // namespace

struct TSkypeInitThread::TUiCall {
    std::mutex Lock;
    std::condition_variable Done;
    bool Ran = false;
};

TSkypeInitThread::TSkypeInitThread(std::string shareText, HWND mainWindow, TSkypeWaits waits)
    : ShareText(std::move(shareText)), FMainWindow(mainWindow), FWaits(waits) {}

std::shared_ptr<TSkypeInitThread> TSkypeInitThread::Create(std::string shareText, HWND mainWindow,
                                                           TSkypeWaits waits) {
    return std::shared_ptr<TSkypeInitThread>(new TSkypeInitThread(std::move(shareText), mainWindow, waits));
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
    FThread = std::thread([self = shared_from_this()] { self->Run(); });
}

void TSkypeInitThread::Terminate() {
    std::shared_ptr<TUiCall> call;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
        call = FUiCall;
    }
    FWake.notify_all();
    if (call) {
        std::lock_guard<std::mutex> lock(call->Lock);
        call->Done.notify_all();
    }
}

bool TSkypeInitThread::OnUi(std::function<void()> fn) {
    TUiDispatcher* ui = CurrentUiDispatcher();
    if (!ui || FStop) return false;
    if (ui->IsUiThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<TUiCall>();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FUiCall = call;
    }
    RunOnUiThread([call, fn = std::move(fn)] {
        fn();
        std::lock_guard<std::mutex> lock(call->Lock);
        call->Ran = true;
        call->Done.notify_all();
    });
    bool ran;
    {
        std::unique_lock<std::mutex> lock(call->Lock);
        call->Done.wait(lock, [&] { return call->Ran || FStop.load(); });
        ran = call->Ran;
    }
    std::lock_guard<std::mutex> lock(FLock);
    FUiCall.reset();
    return ran;
}

void TSkypeInitThread::Send(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam) {
    OnUi([window, msg, wParam, lParam] { SendMessage(window, msg, wParam, lParam); });
}

bool TSkypeInitThread::Wait(int ms) {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FStop.load(); });
    return !FStop.load();
}

void TSkypeInitThread::Progress(int code, bool last) {
    Send(FMainWindow, WM_SKYPEPROGRESS, static_cast<WPARAM>(static_cast<LPARAM>(code)),
         reinterpret_cast<LPARAM>(last ? TextTrue : TextFalse));
}

void TSkypeInitThread::Run() {
    SkypeWarningsEnabled = true;
    std::shared_ptr<TSkypeP2P> bridge;
    while (!FStop) {
        // Attach: the first attempt makes a new program-wide bridge (the one
        // it replaces ends here, on this thread, never on the UI thread);
        // later attempts attach the same bridge again on its connection.
        bool attached = false;
        try {
            if (!bridge || GetSkypeBridge() != bridge) {
                bridge = std::make_shared<TSkypeP2P>();
                auto old = SetSkypeBridge(bridge);
                old.reset();
                bridge->SetTimeout(FWaits.TimeoutMs);
            } else {
                bridge->Attach();
            }
            attached = bridge->FConnected; // the client neither ran nor could be started
        } catch (...) {
            attached = false;
        }
        if (!attached) {
            if (NoWindows()) Progress(2, false);
            if (HWND progress = ProgressWindow.load()) {
                if (Wait(FWaits.AfterAttachMs)) Send(progress, WM_SKYPECONNECTSTEP, 1, 0);
            }
            break;
        }
        if (HWND progress = ProgressWindow.load()) {
            if (!Wait(FWaits.AfterAttachMs)) break;
            PostMessage(progress, WM_SKYPECONNECTSTEP, 0, 0);
        }
        while (Hold && !FStop) Wait(FWaits.HoldStepMs);
        if (FStop) break;

        // The Skype user. The program-wide names belong to the UI thread.
        std::string skypeUser, signedIn;
        try {
            const std::string name = bridge->GetCurrentUser();
            OnUi([name] { SkypeUserName = name; });
            if (HWND user = UserWindow.load()) {
                if (name.empty() && !Wait(FWaits.EmptyUserMs)) break;
                Send(user, WM_SKYPECONNECTSTEP, 0, 0);
            }
            Success = true;
            if (NoWindows()) WriteSharedSetting("BaseSet", "SaveUserID", "1");
        } catch (...) {
            Success = false;
            if (NoWindows()) WriteSharedSetting("BaseSet", "SaveUserID", "0");
        }
        ++Attempt;
        auto names = std::make_shared<std::pair<std::string, std::string>>();
        if (!OnUi([names] { *names = {SkypeUserName, SignedInUserId}; })) break;
        skypeUser = names->first;
        signedIn = names->second;
        if (!skypeUser.empty() && !signedIn.empty()) {
            if (NoWindows()) Progress(8, false);
            break;
        }
        if (NoWindows()) Progress(1, false);
        if (!Wait(FWaits.BetweenAttemptsMs)) break;
        if (Attempt > AttemptLimit) {
            if (!skypeUser.empty() && NoWindows()) {
                if (signedIn.empty())
                    Progress(0, false);
                else
                    Progress(-1, true);
            }
            break;
        }
    }
    // A bridge replaced meanwhile ends here, off the UI thread.
    bridge.reset();
    const bool stopped = FStop.load();
    FFinished = true;
    if (!stopped && FOnDone) RunOnUiThread(FOnDone);
}

} // namespace tavimo
