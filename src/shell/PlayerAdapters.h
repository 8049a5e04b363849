#pragma once
// The program's side of the player's two lookups: local copies from the
// main window's local resource store, media addresses from the service.
#include "player/uPlayerLogic.h"

namespace tavimo {

class LResourceService;

class TStoreLocalLookup : public ILocalResourceLookup {
public:
    // service may be null (an unreadable store): every track then streams.
    explicit TStoreLocalLookup(LResourceService* service) : FService(service) {}
    bool FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) override;

private:
    LResourceService* FService;
};

// Asks the service configured in SystemConfig for a track's media address
// through the media address worker.
class TServiceMediaSource : public IMediaAddressSource {
public:
    void FetchMediaAddress(const std::string& trackId, std::function<void(const std::string& address)> done) override;
};

} // namespace tavimo
