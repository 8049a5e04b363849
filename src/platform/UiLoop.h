#pragma once
// A minimal UI loop for widget-free code and tests: the thread that creates it
// is the UI thread, and queued calls run when that thread pumps the loop.
#include "platform/UiThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavimo {

class TUiLoop : public TUiDispatcher {
public:
    // Installs itself as the dispatcher; uninstalls on destruction, after
    // which waiting senders are released.
    TUiLoop();
    ~TUiLoop() override;

    void Post(std::function<void()> fn) override;
    bool IsUiThread() const override;

    std::size_t Pending() override;
    // Runs what is queued now; returns how many calls ran.
    int RunPending();
    // Pumps until pred() is true or the time-out passes; returns pred().
    bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::thread::id FOwner;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
};

} // namespace tavimo
