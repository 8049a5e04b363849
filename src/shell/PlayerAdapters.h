#pragma once
// The program's side of the player's two lookups: local copies from the
// main window's local resource store, media addresses from the service.
#include "common/Common_Config.h"
#include "player/uPlayerLogic.h"

#include <utility>

namespace tavimo {

class LResourceService;
class TServiceHealth;

class TStoreLocalLookup : public ILocalResourceLookup {
public:
    // service may be null (an unreadable store): every track then streams.
    explicit TStoreLocalLookup(LResourceService* service) : FService(service) {}
    bool FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) override;

private:
    LResourceService* FService;
};

// Asks the service at the addresses handed in for a track's media address
// through the media address worker. With a health object (not owned) each
// worker's finding goes there, and while the service is down no request is
// sent: the answer is "unreachable" at once (from the event loop), so
// passing over a list of streamed tracks costs the service nothing.
class TServiceMediaSource : public IMediaAddressSource {
public:
    explicit TServiceMediaSource(TSystemConfig service, TServiceHealth* health = nullptr)
        : FService(std::move(service)), FHealth(health) {}
    void FetchMediaAddress(const std::string& trackId,
                           std::function<void(const std::string& address, bool unreachable)> done) override;

private:
    const TSystemConfig FService;
    TServiceHealth* FHealth;
    TOwnerGuard FGuard;
};

} // namespace tavimo
