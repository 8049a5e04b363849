#pragma once
// The HTTP side of the reference service: answers the player's requests from
// a TServiceState, writes the request log and applies the fault switches.
#include "DevState.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tavimo::devservice {

// A fault switch: requests whose path starts with Prefix answer in Mode
// ("empty", "garbage", "500", "truncated", "stall", "text", "huge", "gbk").
struct TFault {
    std::string Prefix;
    std::string Mode;
    int Seconds = 30;         // stall
    std::string Body;         // text
    int Status = 200;         // text
    size_t Bytes = 50u << 20; // huge
    int Remaining = 0;        // answers left; 0 = until cleared
};

class TDevServer {
public:
    TDevServer(TServiceState& state, const std::filesystem::path& logFile);
    ~TDevServer();

    // Binds 127.0.0.1:port (0 picks a free port); the bound port or -1.
    int Bind(const std::string& host, int port);
    // Serves until Stop().
    bool Run();
    void Stop();

    // Answers one request given as the bytes a connection would carry,
    // through the same request parsing, routing and handlers, without a
    // socket; the answer's bytes come back.
    std::string ServeBytes(const std::string& request);

    // The request-log line of a request target: the password value masked.
    static std::string MaskedTarget(const std::string& target);

private:
    void Handle(const httplib::Request& req, httplib::Response& res);
    void Dispatch(const httplib::Request& req, httplib::Response& res);
    void Log(const std::string& line);
    std::optional<TFault> TakeFault(const std::string& path);
    void Control(const httplib::Request& req, httplib::Response& res);
    void Stall(int seconds);
    std::string Origin(const httplib::Request& req) const;

    // Operations.
    void Login(const httplib::Request& req, httplib::Response& res);
    void UserInfo(const httplib::Request& req, httplib::Response& res);
    void FolderList(const httplib::Request& req, httplib::Response& res);
    void FileList(const httplib::Request& req, httplib::Response& res);
    void TrackDetails(const httplib::Request& req, httplib::Response& res);
    void RandomTracks(const httplib::Request& req, httplib::Response& res);
    void GenreLibrary(const httplib::Request& req, httplib::Response& res);
    void FmInfo(const httplib::Request& req, httplib::Response& res);
    void MediaUrl(const httplib::Request& req, httplib::Response& res);
    void MediaFile(const httplib::Request& req, httplib::Response& res);
    void UploadTrackInfo(const httplib::Request& req, httplib::Response& res);
    void SaveTrack(const httplib::Request& req, httplib::Response& res);
    void Upload(const httplib::Request& req, httplib::Response& res);
    void Media(const httplib::Request& req, httplib::Response& res);
    void Cover(const httplib::Request& req, httplib::Response& res);
    void FmPage(const httplib::Request& req, httplib::Response& res);
    void RegisterPage(const httplib::Request& req, httplib::Response& res);
    void IndexPage(const httplib::Request& req, httplib::Response& res);
    void MusicPage(const httplib::Request& req, httplib::Response& res);
    void EditPlaylistPage(const httplib::Request& req, httplib::Response& res);

    TServiceState& FState;
    std::unique_ptr<httplib::Server> FServer;
    std::mutex FLogLock;
    std::ofstream FLog;
    std::mutex FFaultLock;
    std::vector<TFault> FFaults;
    std::atomic<bool> FStopping{false};
    int FPort = -1;
};

} // namespace tavimo::devservice
