#include "platform/UiThread.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

namespace tavimo {

namespace {
std::atomic<TUiDispatcher*> GDispatcher{nullptr};
struct TDropped {};
} // namespace

void SetUiDispatcher(TUiDispatcher* dispatcher) { GDispatcher.store(dispatcher); }

TUiDispatcher* CurrentUiDispatcher() { return GDispatcher.load(); }

void RunOnUiThread(std::function<void()> fn) {
    if (TUiDispatcher* d = GDispatcher.load()) d->Post(std::move(fn));
}

bool RunOnUiThreadAndWait(const std::function<void()>& fn) {
    TUiDispatcher* d = GDispatcher.load();
    if (!d) return false;
    if (d->IsUiThread()) {
        fn();
        return true;
    }
    // The promise lives in a shared block: if the dispatcher drops the call
    // (shutdown), the destroyed functor breaks the promise and the sender is
    // released instead of waiting for ever.
    struct TDone {
        std::promise<void> promise;
        bool ran = false;
        ~TDone() {
            if (!ran) promise.set_exception(std::make_exception_ptr(TDropped{}));
        }
    };
    auto done = std::make_shared<TDone>();
    std::future<void> finished = done->promise.get_future();
    d->Post([done, &fn]() {
        try {
            fn();
        } catch (...) {
            done->ran = true;
            done->promise.set_exception(std::current_exception());
            return;
        }
        done->ran = true;
        done->promise.set_value();
    });
    done.reset();
    try {
        finished.get();
    } catch (const TDropped&) {
        return false;
    }
    return true;
}

} // namespace tavimo
