/*
 * Runs service work on background threads and reports its end on the UI thread. Start launches
 * Run, which installs the pause-gate and reach scopes, calls the derived Execute and passes the
 * gate once more. Run then sends Completed to the UI thread. A self-freeing worker hands itself to
 * a shared_ptr inside that UI call. An owned worker posts through PostToUi, whose token lets a
 * destroyed owner's queued calls be dropped. The list workers call the loaders of
 * ServiceOperations, and TGetMp3Url performs a single GET.
 */
#include "service/ServiceWorkers.h"

#include "platform/UiThread.h"
#include "service/ServiceOperations.h"

#include <system_error>
#include <utility>

namespace tavimo {

TServiceThread::TServiceThread(bool freeOnTerminate) : FFreeOnTerminate(freeOnTerminate) {}

TServiceThread::~TServiceThread() { WaitForWork(); }

void TServiceThread::WaitForWork() {
    // Releasing the guard first invalidates the token, so completions still queued or posted later
    // are dropped.
    FGuard.Release();
    if (FThread.joinable()) {
        // A worker destroyed on its own thread cannot join itself, so it is detached instead.
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }
}

void TServiceThread::Start() {
    if (FStarted.exchange(true)) return;
    // The token is taken before the thread exists, so the thread never touches FGuard.
    FToken = FGuard.Token();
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
            // From here the shared_ptr owns the worker. It is deleted when the last copy of the UI
            // call goes, after Completed or when the call is never taken.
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
    RunOnUiThread([alive = FToken, fn = std::move(fn)] {
        // A released guard makes the token false, and fn is skipped.
        if (!alive) return;
        try {
            fn();
        } catch (...) {
        }
    });
}

void TServiceThread::Run() {
    {
        TPauseGateScope scope(FGate);
        TServiceReachScope reach(FReach);
        try {
            Execute();
        } catch (...) {
            // The work ends early; what it filled in stays and the owner
            // still hears of the end.
        }
        // A paused worker is held here until it is resumed or stopped, so its completion is not
        // reported while it is paused.
        FGate.Pass();
    }
    // The scopes have closed, so the thread's gate and reach pointers are back to their previous
    // values before completion is sent.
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

TShowInfoThread::TShowInfoThread(int kind, TListRequest request, bool fetchPlayLists, int category)
    : TServiceThread(true),
      Kind(kind),
      Request(std::move(request)),
      FetchPlayLists(fetchPlayLists),
      Category(category) {}

TShowInfoThread* TShowInfoThread::CreatePlayLists(const TListRequest& request, bool fetchPlayLists) {
    return new TShowInfoThread(1, request, fetchPlayLists, 0);
}

TShowInfoThread* TShowInfoThread::CreateFMLists(const TSystemConfig& service, int category) {
    TListRequest request;
    request.Service = service;
    return new TShowInfoThread(13, std::move(request), false, category);
}

void TShowInfoThread::Execute() {
    switch (Kind) {
    case 1:
        if (FetchPlayLists) {
            auto lists = std::make_unique<TUserPlayLists>();
            // The new collection is kept only when the load succeeded. Otherwise PlayLists stays
            // null and the shown collection is left alone.
            if (LoadPlayLists(*lists, Request)) PlayLists = std::move(lists);
        }
        break;
    case 13: {
        auto lists = std::make_unique<TFMUserPlayLists>();
        if (LoadFMLists(Request.Service, *lists, Category)) FMLists = std::move(lists);
        break;
    }
    default:
        break;
    }
}

void TShowInfoThread::Completed() {
    if (OnDone) OnDone(*this);
}

void ApplyPlayLists(TUserPlayLists& into, std::unique_ptr<TUserPlayLists> loaded) {
    if (loaded) into.SwapItems(*loaded);
    into.Fetched = true;
}

void ApplyFMLists(TFMUserPlayLists& into, std::unique_ptr<TFMUserPlayLists> loaded) {
    if (!loaded) return;
    into.SwapItems(*loaded);
    into.Category = loaded->Category;
}

// ---------------------------------------------------------------------------

TShowDetailInfoThread::TShowDetailInfoThread(int kind, TListRequest request, std::unique_ptr<TPlayList> target)
    : TServiceThread(false),
      Kind(kind),
      Request(std::move(request)),
      Result(std::move(target)),
      CacheValidAfter(Request.CacheValid) {}

// Waits here, before Result and the handlers are destroyed, because the thread may still be
// writing them.
TShowDetailInfoThread::~TShowDetailInfoThread() { WaitForWork(); }

void TShowDetailInfoThread::Execute() {
    // Without a list there is nothing to fill: Failed stays false and CacheValidAfter keeps the
    // request's value.
    if (!Result) return;
    switch (Kind) {
    case 1:
        // Hiding the browser is queued to the UI thread; the load does not wait for it.
        PostToUi([this] {
            if (OnHideBrowser) OnHideBrowser();
        });
        CacheValidAfter = LoadListTracks(*Result, Request, &Failed);
        break;
    case 12:
        CacheValidAfter = LoadListTracks(*Result, Request, &Failed);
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

// Creates a self-freeing worker and starts it. The caller keeps no pointer and sees the worker
// only in onDone.
void TGetMp3Url::Run(const std::string& address, TDoneHandler onDone) {
    (new TGetMp3Url(address, std::move(onDone)))->Start();
}

// Empty when the gate was stopped or no answer arrived.
void TGetMp3Url::Execute() { Answer = ServiceGet(Address); }

void TGetMp3Url::Completed() {
    if (FOnDone) FOnDone(*this);
}

} // namespace tavimo
