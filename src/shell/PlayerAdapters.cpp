/*
 * Implements the player's two lookups: a local copy found by track id in the resource store, and a
 * media address fetched through the media address worker. The service health object is asked
 * before anything is sent and is told what each worker found.
 */
#include "shell/PlayerAdapters.h"

#include "platform/UiThread.h"
#include "service/ServiceHealth.h"
#include "service/ServiceWorkers.h"
#include "store/LocalResourceService.h"

namespace tavimo {

bool TStoreLocalLookup::FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) {
    if (!FService) return false;
    const TLocalResourceItem* item = FService->FindByRID(trackId);
    if (!item) return false;
    path = item->Path;
    iconPath = item->IconPath;
    return true;
}

void TServiceMediaSource::FetchMediaAddress(const std::string& trackId,
                                            std::function<void(const std::string& address, bool unreachable)> done) {
    // While the service is down, done is posted to the UI thread rather than called here, with an
    // empty address and "unreachable".
    if (FHealth && FHealth->Down()) {
        RunOnUiThread([done = std::move(done)] {
            if (done) done({}, true);
        });
        return;
    }
    TGetMp3Url::Run(TrackMediaUrl(FService, trackId),
                    [done = std::move(done), health = FHealth, alive = FGuard.Token()](TGetMp3Url& worker) {
                        const bool unreachable = worker.Reach().Unreachable;
                        // The finding is reported only while this source's guard still lives. done
                        // is called either way, and an unreachable finding hands it an empty
                        // address.
                        if (health && alive) health->Report(worker.Reach());
                        if (done)
                            done(unreachable ? std::string() : MediaAddressFromAnswer(worker.Answer), unreachable);
                    });
}

} // namespace tavimo
