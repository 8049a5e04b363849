#include "platform/UiLoop.h"

namespace tavimo {

TUiLoop::TUiLoop() : FOwner(std::this_thread::get_id()) { SetUiDispatcher(this); }

TUiLoop::~TUiLoop() {
    if (CurrentUiDispatcher() == this) SetUiDispatcher(nullptr);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(FLock);
        dropped.swap(FQueue);
    }
    // Destroying the queued calls releases any sender waiting for them.
}

std::size_t TUiLoop::Pending() {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.size();
}

void TUiLoop::Post(std::function<void()> fn) {
    // Notified under the lock: once the UI thread can see the call, the loop
    // may be destroyed, and the destructor takes the lock first.
    std::lock_guard<std::mutex> guard(FLock);
    FQueue.push_back(std::move(fn));
    FWake.notify_all();
}

bool TUiLoop::IsUiThread() const { return std::this_thread::get_id() == FOwner; }

int TUiLoop::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> guard(FLock);
        batch.swap(FQueue);
    }
    int ran = 0;
    for (auto& fn : batch) {
        fn();
        ++ran;
    }
    return ran;
}

bool TUiLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (RunPending() > 0) continue;
        std::unique_lock<std::mutex> lock(FLock);
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        FWake.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                         [this] { return !FQueue.empty(); });
    }
    return true;
}

} // namespace tavimo
