#include "shell/PlayerAdapters.h"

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
                                            std::function<void(const std::string& address)> done) {
    TGetMp3Url::Run(TrackMediaUrl(trackId), [done = std::move(done)](TGetMp3Url& worker) {
        if (done) done(MediaAddressFromAnswer(worker.Answer));
    });
}

} // namespace tavimo
