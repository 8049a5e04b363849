#pragma once
// A small music service on 127.0.0.1 for the main window's tests: the user's
// playlist folders, the track ids of each folder, track details and random
// batches, answered by a fixture server. A path can be held so a test can act
// while a load is under way.
#include "FixtureServer.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavimo::test {

class TListService {
public:
    struct TFolder {
        std::string Id, Name;
        bool IsFM = false;
        std::vector<std::string> TrackIds;
    };

    TListService() {
        Answer("/playlist/getFolder", [this](const httplib::Request&) {
            std::string body = "<results>";
            for (const auto& f : FFolders)
                body += "<folder><favoriteId>" + f.Id + "</favoriteId><isFM>" + (f.IsFM ? "true" : "false") +
                        "</isFM><favoriteName>" + f.Name + "</favoriteName></folder>";
            return body + "</results>";
        });
        Answer("/playlist/getFileList!skype", [this](const httplib::Request& req) {
            std::string ids;
            for (const auto& f : FFolders)
                if (f.Id == req.get_param_value("folderId"))
                    for (const auto& id : f.TrackIds) ids += (ids.empty() ? "" : ",") + id;
            return "<results><Track><TrackID>" + ids + "</TrackID></Track></results>";
        });
        Answer("/musiclib/rest/track/getTrack", [](const httplib::Request& req) {
            std::string body = "<tracks>";
            const std::string ids = req.get_param_value("trackIds");
            std::size_t start = 0;
            while (!ids.empty()) {
                std::size_t at = ids.find(',', start);
                body += TrackXml(ids.substr(start, at - start));
                if (at == std::string::npos) break;
                start = at + 1;
            }
            return body + "</tracks>";
        });
        Answer("/musiclib/rest/trackGroup/getRandTrack", [this](const httplib::Request&) {
            std::string body = "<tracks>";
            for (int i = 1; i <= FRandomCount; ++i) body += TrackXml(FRandomPrefix + std::to_string(i));
            return body + "</tracks>";
        });
    }

    std::string Base() const { return FServer.Base(); }

    void SetFolders(std::vector<TFolder> folders) {
        std::lock_guard<std::mutex> guard(FLock);
        FFolders = std::move(folders);
    }
    // The next random batches: ids "<prefix>1" .. "<prefix>count".
    void SetRandomBatch(const std::string& prefix, int count) {
        std::lock_guard<std::mutex> guard(FLock);
        FRandomPrefix = prefix;
        FRandomCount = count;
    }
    // Requests to a path wait until Release (or the server's end).
    void Hold(const std::string& path) { FServer.Hold(path); }
    void Release(const std::string& path) { FServer.Release(path); }
    // True once a request to path is waiting at its hold.
    bool Waiting(const std::string& path) const { return FServer.Waiting(path); }
    int RequestsTo(const std::string& path) const { return FServer.CountTo(path); }
    int RequestCount() const { return static_cast<int>(FServer.RequestCount()); }

    static std::string TrackXml(const std::string& id) {
        return "<track><TrackID>" + id + "</TrackID><TrackName>Song " + id + "</TrackName><AlbumID>al" + id +
               "</AlbumID><AlbumName>Album</AlbumName><ArtistIDList>ar</ArtistIDList><ArtistNameList>Singer " + id +
               "</ArtistNameList></track>";
    }

private:
    // Registers path with the service's answer frame around what content
    // returns, read under the lock so a test may change the data meanwhile.
    template <class TContent>
    void Answer(const std::string& path, TContent content) {
        FServer.On(path, [this, content](const httplib::Request& req, httplib::Response& res) {
            std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result>";
            {
                std::lock_guard<std::mutex> guard(FLock);
                body += content(req);
            }
            res.set_content(body + "</result>", "text/xml");
        });
    }

    std::mutex FLock;
    std::vector<TFolder> FFolders;
    std::string FRandomPrefix = "r";
    int FRandomCount = 25;
    // Last, so it stops before the data its handlers read goes away.
    TFixtureServer FServer;
};

} // namespace tavimo::test
