#include "service/ServiceHealth.h"

#include "platform/UiThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tavimo {

// What the probe thread shares with its owner: the wait it sleeps in and
// the gate that breaks off its request when it is told to end.
struct TServiceHealth::TProbe {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    TPauseGate Gate;
};

TServiceHealth::TServiceHealth(std::string probeAddress, TProbeTimes times)
    : FProbeAddress(std::move(probeAddress)), FTimes(times), FProbes(std::make_shared<std::atomic<unsigned>>(0)) {}

TServiceHealth::~TServiceHealth() {
    FGuard.Release();
    StopProbe();
    if (FProbeThread.joinable()) FProbeThread.join();
}

unsigned TServiceHealth::Probes() const { return FProbes->load(); }

void TServiceHealth::Listen(TOwnerGuard::TToken token, std::function<void(bool down)> changed) {
    FListeners.push_back({std::move(token), std::move(changed)});
}

void TServiceHealth::Report(const TServiceReach& reach) {
    if (reach.Unreachable)
        SetDown(true);
    else if (reach.Answered)
        SetDown(false);
}

void TServiceHealth::SetDown(bool down) {
    if (FDown == down) return;
    FDown = down;
    if (down) {
        ++FOutages;
        StartProbe();
    } else {
        StopProbe();
    }
    // A listener may add listeners or report again: walk a copy.
    const std::vector<TListener> listeners = FListeners;
    std::erase_if(FListeners, [](const TListener& l) { return !l.Token; });
    for (const TListener& l : listeners)
        if (l.Token && l.Changed) l.Changed(down);
}

void TServiceHealth::StartProbe() {
    StopProbe();
    // The thread of an earlier outage was told to end when it was over.
    if (FProbeThread.joinable()) FProbeThread.join();
    auto probe = std::make_shared<TProbe>();
    FProbe = probe;
    FProbeThread = std::thread([this, probe, address = FProbeAddress, times = FTimes, count = FProbes,
                                alive = FGuard.Token()] {
        TPauseGateScope gate(probe->Gate);
        auto wait = times.FirstWait;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(probe->Lock);
                if (probe->Wake.wait_for(lock, wait, [&] { return probe->Stop; })) return;
            }
            TServiceReach reach;
            {
                TServiceReachScope scope(reach);
                count->fetch_add(1);
                ServiceGet(address);
            }
            if (probe->Gate.Stopped()) return;
            RunOnUiThread([this, alive, reach] {
                if (alive) Report(reach);
            });
            if (!reach.Unreachable && reach.Answered) return;
            wait = times.Wait;
        }
    });
}

void TServiceHealth::StopProbe() {
    if (!FProbe) return;
    {
        std::lock_guard<std::mutex> lock(FProbe->Lock);
        FProbe->Stop = true;
    }
    FProbe->Wake.notify_all();
    FProbe->Gate.Stop();
    FProbe.reset();
}

} // namespace tavimo
