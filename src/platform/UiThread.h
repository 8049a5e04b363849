#pragma once
// Work that must happen on the UI thread (completion handlers, window
// messages) is handed over through one dispatcher. The program installs a Qt
// dispatcher; widget-free tests install TUiLoop and pump it themselves.
#include <cstddef>
#include <functional>

namespace tavimo {

class TUiDispatcher {
public:
    virtual ~TUiDispatcher() = default;
    // Queues fn to run later on the UI thread; never runs it inline.
    virtual void Post(std::function<void()> fn) = 0;
    virtual bool IsUiThread() const = 0;
    // Calls queued and not yet run (tests wait for the queue to drain).
    virtual std::size_t Pending() = 0;
};

// Installs the dispatcher used by RunOnUiThread (nullptr removes it). The
// caller keeps ownership and must remove it before destroying it.
void SetUiDispatcher(TUiDispatcher* dispatcher);
TUiDispatcher* CurrentUiDispatcher();

// Queues fn for the UI thread. Without a dispatcher the call is dropped.
void RunOnUiThread(std::function<void()> fn);
// Runs fn on the UI thread and waits for it; inline when already there.
// Returns false when no dispatcher is installed or the dispatcher went away
// before fn ran (fn then never runs).
bool RunOnUiThreadAndWait(const std::function<void()>& fn);

} // namespace tavimo
