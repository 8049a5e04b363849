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
    if (answer.empty()) return {};
    pugi::xml_document doc;
    if (!doc.load_buffer(answer.data(), answer.size())) return {};
    pugi::xml_node path = doc.document_element().child("path");
    if (!path) return {};
    std::string address = path.text().get();
    // Used as answered, blanks and all, unless there is nothing but blanks.
    return Trim(address).empty() ? std::string() : address;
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
