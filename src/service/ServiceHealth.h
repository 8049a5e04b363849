#pragma once
// TServiceHealth: whether the music service answers, as the windows of one
// session have seen it. Workers find out (TServiceThread::Reach) and their
// owners report it here on the UI thread: a request that got no answer
// begins an outage, an answered one ends it. While it lasts a probe asks the
// service again in the background, first after a short wait and then at
// most once a minute, so the program finds out by itself when the service is
// back. Those who care listen: the main window shows its hint once per
// outage, the player goes on once it is over.
#include "platform/OwnerGuard.h"
#include "service/ServiceRequest.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavimo {

// How long the probe waits before its first request of an outage, and
// between any two later ones.
struct TProbeTimes {
    std::chrono::milliseconds FirstWait{15000};
    std::chrono::milliseconds Wait{60000};
};

class TServiceHealth {
public:
    // probeAddress: what the probe asks for; any answer of the service will
    // do (the library's base address).
    explicit TServiceHealth(std::string probeAddress, TProbeTimes times = {});
    // Ends the probe (a request in flight is broken off).
    ~TServiceHealth();
    TServiceHealth(const TServiceHealth&) = delete;
    TServiceHealth& operator=(const TServiceHealth&) = delete;

    bool Down() const { return FDown; }
    // Outages so far in this session.
    unsigned Outages() const { return FOutages; }
    // Probe requests sent so far.
    unsigned Probes() const;

    // A worker's findings, on the UI thread. An unanswered request wins over
    // an answered one of the same worker: the service does not answer all.
    void Report(const TServiceReach& reach);
    // changed(true) when an outage begins, changed(false) when it ends, on
    // the UI thread, while token is alive.
    void Listen(TOwnerGuard::TToken token, std::function<void(bool down)> changed);

private:
    struct TProbe;
    void SetDown(bool down);
    void StartProbe();
    void StopProbe();

    const std::string FProbeAddress;
    const TProbeTimes FTimes;
    bool FDown = false;
    unsigned FOutages = 0;
    struct TListener {
        TOwnerGuard::TToken Token;
        std::function<void(bool)> Changed;
    };
    std::vector<TListener> FListeners;
    std::shared_ptr<TProbe> FProbe;
    std::thread FProbeThread;
    std::shared_ptr<std::atomic<unsigned>> FProbes;
    TOwnerGuard FGuard;
};

} // namespace tavimo
