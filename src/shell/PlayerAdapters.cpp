#include "shell/PlayerAdapters.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "service/ServiceRequest.h"
#include "service/ServiceWorkers.h"
#include "store/LocalResourceService.h"

#include <pugixml.hpp>

namespace tavimo {

bool TStoreLocalLookup::FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) {
    if (!FService) return false;
    const TLocalResourceItem* item = FService->FindByRID(trackId);
    if (!item) return false;
    path = item->Path;
    iconPath = item->IconPath;
    return true;
}

std::string TServiceMediaSource::AddressFromAnswer(const std::string& answer) {
    // Read like every other answer (a GBK declaration is converted first).
    pugi::xml_document doc;
    if (!LoadServiceXml(answer, doc)) return {};
    pugi::xml_node path = doc.document_element().child("path");
    if (!path) return {};
    std::string address = path.text().get();
    // Only the service's own streams: a local path or file:// address from an
    // answer would make the player open files on this machine.
    const std::string scheme = AsciiLower(Trim(address).substr(0, 8));
    if (scheme.rfind("http://", 0) != 0 && scheme.rfind("https://", 0) != 0) return {};
    // Used as answered, blanks and all.
    return address;
}

void TServiceMediaSource::FetchMediaAddress(const std::string& trackId,
                                            std::function<void(const std::string& address)> done) {
    const std::string url =
        ServiceUrl(SystemConfig.SkpyUserurl, SystemConfig.GetTrackPlayUrl, {UrlEncodeUtf8(trackId), RandomText(0)});
    TGetMp3Url::Run(url, [done = std::move(done)](TGetMp3Url& worker) {
        if (done) done(AddressFromAnswer(worker.Answer));
    });
}

} // namespace tavimo
