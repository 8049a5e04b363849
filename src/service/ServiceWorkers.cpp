#include "service/ServiceWorkers.h"

#include "platform/UiThread.h"
#include "service/ServiceOperations.h"

#include <system_error>
#include <utility>

namespace tavimo {

TServiceThread::TServiceThread(bool freeOnTerminate) : FFreeOnTerminate(freeOnTerminate) {}

TServiceThread::~TServiceThread() { WaitForWork(); }

void TServiceThread::WaitForWork() {
    FAlive.reset();
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }
}

void TServiceThread::Start() {
    if (FStarted.exchange(true)) return;
    FAliveToken = FAlive;
    try {
        if (FFreeOnTerminate) {
            // Nothing of this object is touched after the thread exists: it
            // may already be gone when the thread constructor returns.
            std::thread(&TServiceThread::Run, this).detach();
        } else {
            FThread = std::thread(&TServiceThread::Run, this);
        }
    } catch (const std::system_error&) {
        // No thread to be had: the work is skipped, the completion still comes.
        FFinished = true;
        if (FFreeOnTerminate) {
            std::shared_ptr<TServiceThread> self(this);
            RunOnUiThread([self] {
                try {
                    self->Completed();
                } catch (...) {
                }
            });
        } else {
            PostToUi([this] { Completed(); });
        }
    }
}

void TServiceThread::PostToUi(std::function<void()> fn) {
    std::weak_ptr<int> alive = FAliveToken;
    RunOnUiThread([alive, fn = std::move(fn)] {
        if (!alive.lock()) return;
        try {
            fn();
        } catch (...) {
        }
    });
}

void TServiceThread::Run() {
    {
        TPauseGateScope scope(FGate);
        try {
            Execute();
        } catch (...) {
            // The work ends early; what it filled in stays and the owner
            // still hears of the end.
        }
        FGate.Pass();
    }
    if (FFreeOnTerminate) {
        FFinished = true;
        std::shared_ptr<TServiceThread> self(this);
        RunOnUiThread([self] {
            try {
                self->Completed();
            } catch (...) {
            }
        });
        // When the UI thread took no call, the last reference goes here.
    } else {
        FFinished = true;
        PostToUi([this] { Completed(); });
    }
}

// ---------------------------------------------------------------------------

TShowInfoThread::TShowInfoThread(int kind, TUserInfo* userInfo)
    : TServiceThread(true), Kind(kind), UserInfo(userInfo) {}

TShowInfoThread* TShowInfoThread::Create(int kind, TUserInfo* userInfo) { return new TShowInfoThread(kind, userInfo); }

void TShowInfoThread::Execute() {
    if (!UserInfo) return;
    switch (Kind) {
    case 1:
        if (!UserInfo->PlayLists.Fetched) LoadPlayLists(UserInfo->PlayLists);
        break;
    case 13:
        LoadFMLists(UserInfo->FMLists);
        break;
    default:
        break;
    }
}

void TShowInfoThread::Completed() {
    if (OnDone) OnDone(*this);
}

// ---------------------------------------------------------------------------

TShowDetailInfoThread::TShowDetailInfoThread(int kind, TPlayList* target)
    : TServiceThread(false), Kind(kind), Target(target) {}

TShowDetailInfoThread::~TShowDetailInfoThread() { WaitForWork(); }

void TShowDetailInfoThread::Execute() {
    if (!Target) return;
    switch (Kind) {
    case 1:
        PostToUi([this] {
            if (OnHideBrowser) OnHideBrowser();
        });
        LoadListTracks(*Target);
        break;
    case 12:
        LoadListTracks(*Target);
        break;
    default:
        break;
    }
}

void TShowDetailInfoThread::Completed() {
    if (OnDone) OnDone(*this);
}

// ---------------------------------------------------------------------------

TGetMp3Url::TGetMp3Url(const std::string& address, TDoneHandler onDone)
    : TServiceThread(true), Address(address), FOnDone(std::move(onDone)) {}

void TGetMp3Url::Run(const std::string& address, TDoneHandler onDone) {
    (new TGetMp3Url(address, std::move(onDone)))->Start();
}

void TGetMp3Url::Execute() { Answer = ServiceGet(Address); }

void TGetMp3Url::Completed() {
    if (FOnDone) FOnDone(*this);
}

} // namespace tavimo
