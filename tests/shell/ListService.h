#pragma once
// A small music service on 127.0.0.1 for the main window's tests: the user's
// playlist folders, the track ids of each folder, track details and random
// batches. A path can be held so a test can act while a load is under way.
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
        FServer.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~TListService() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FHeld.clear();
        }
        FWake.notify_all();
        FServer.stop();
        if (FThread.joinable()) FThread.join();
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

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
    void Hold(const std::string& path) {
        std::lock_guard<std::mutex> guard(FLock);
        FHeld.insert(path);
    }
    void Release(const std::string& path) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FHeld.erase(path);
        }
        FWake.notify_all();
    }
    // True once a request to path is waiting at its hold.
    bool Waiting(const std::string& path) {
        std::lock_guard<std::mutex> guard(FLock);
        return FWaiting.count(path) > 0;
    }
    int RequestsTo(const std::string& path) {
        std::lock_guard<std::mutex> guard(FLock);
        return FCount[path];
    }
    int RequestCount() {
        std::lock_guard<std::mutex> guard(FLock);
        int n = 0;
        for (const auto& [path, count] : FCount) n += count;
        return n;
    }

    static std::string TrackXml(const std::string& id) {
        return "<track><TrackID>" + id + "</TrackID><TrackName>Song " + id + "</TrackName><AlbumID>al" + id +
               "</AlbumID><AlbumName>Album</AlbumName><ArtistIDList>ar</ArtistIDList><ArtistNameList>Singer " + id +
               "</ArtistNameList></track>";
    }

private:
    void Serve(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(FLock);
        ++FCount[req.path];
        if (FHeld.count(req.path)) {
            FWaiting.insert(req.path);
            FWake.wait(lock, [&] { return !FHeld.count(req.path); });
            FWaiting.erase(req.path);
        }
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result>";
        if (req.path == "/playlist/getFolder") {
            body += "<results>";
            for (const auto& f : FFolders)
                body += "<folder><favoriteId>" + f.Id + "</favoriteId><isFM>" + (f.IsFM ? "true" : "false") +
                        "</isFM><favoriteName>" + f.Name + "</favoriteName></folder>";
            body += "</results>";
        } else if (req.path == "/playlist/getFileList!skype") {
            std::string ids;
            for (const auto& f : FFolders)
                if (f.Id == req.get_param_value("folderId"))
                    for (const auto& id : f.TrackIds) ids += (ids.empty() ? "" : ",") + id;
            body += "<results><Track><TrackID>" + ids + "</TrackID></Track></results>";
        } else if (req.path == "/musiclib/rest/track/getTrack") {
            body += "<tracks>";
            std::string ids = req.get_param_value("trackIds");
            std::size_t start = 0;
            while (!ids.empty()) {
                std::size_t at = ids.find(',', start);
                body += TrackXml(ids.substr(start, at - start));
                if (at == std::string::npos) break;
                start = at + 1;
            }
            body += "</tracks>";
        } else if (req.path == "/musiclib/rest/trackGroup/getRandTrack") {
            body += "<tracks>";
            for (int i = 1; i <= FRandomCount; ++i) body += TrackXml(FRandomPrefix + std::to_string(i));
            body += "</tracks>";
        } else {
            res.status = 404;
            return;
        }
        body += "</result>";
        res.set_content(body, "text/xml");
    }

    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<TFolder> FFolders;
    std::string FRandomPrefix = "r";
    int FRandomCount = 25;
    std::set<std::string> FHeld, FWaiting;
    std::map<std::string, int> FCount;
};

} // namespace tavimo::test
