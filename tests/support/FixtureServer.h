#pragma once
// A small real HTTP server on 127.0.0.1 for tests: it answers each path with
// what the test put there, records every request target in arrival order, and
// can hold an answer until the test releases it.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavimo::test {

class TFixtureServer {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TFixtureServer() {
        FServer.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ~TFixtureServer() {
        ReleaseAll();
        FServer.stop();
        if (FThread.joinable()) FThread.join();
    }

    int Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

    // What the path (without the query) answers.
    void On(const std::string& path, THandler handler) {
        std::lock_guard<std::mutex> guard(FLock);
        FRoutes[path] = std::move(handler);
    }
    void OnBody(const std::string& path, const std::string& body, const std::string& type = "text/xml",
                int status = 200) {
        On(path, [body, type, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
        });
    }
    void OnXml(const std::string& path, const std::string& body, int status = 200) {
        OnBody(path, body, "text/xml", status);
    }
    // Sends the head of body with a Content-Length of the whole, then drops
    // the connection.
    void OnTruncated(const std::string& path, const std::string& body) {
        On(path, [body](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "text/xml",
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(body.data(), body.size() / 2);
                                         return false;
                                     });
        });
    }
    // Holds the request without answering until Release or the server's end.
    void OnStall(const std::string& path) {
        On(path, [this](const httplib::Request&, httplib::Response& res) {
            WaitReleased();
            res.set_content("<r/>", "text/xml");
        });
    }
    // Holds the request until Release, then answers body.
    void OnHeld(const std::string& path, const std::string& body, const std::string& type = "text/xml") {
        On(path, [this, body, type](const httplib::Request&, httplib::Response& res) {
            WaitReleased();
            res.set_content(body, type);
        });
    }
    // Lets one held request go on (now or when it arrives).
    void Release() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            ++FPermits;
        }
        FWake.notify_all();
    }

    // Request targets (path and query as sent) in arrival order.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FRequests;
    }
    std::vector<std::string> RequestsTo(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& target : Requests())
            if (target.compare(0, path.size(), path) == 0 && (target.size() == path.size() || target[path.size()] == '?'))
                out.push_back(target);
        return out;
    }
    int CountTo(const std::string& path) const { return static_cast<int>(RequestsTo(path).size()); }
    std::size_t RequestCount() const { return Requests().size(); }
    void ClearRequests() {
        std::lock_guard<std::mutex> guard(FLock);
        FRequests.clear();
    }

private:
    void Serve(const httplib::Request& req, httplib::Response& res) {
        THandler handler;
        {
            std::lock_guard<std::mutex> guard(FLock);
            FRequests.push_back(req.target);
            auto it = FRoutes.find(req.path);
            if (it != FRoutes.end()) handler = it->second;
        }
        FWake.notify_all();
        if (handler)
            handler(req, res);
        else
            res.status = 404;
    }

    void WaitReleased() {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [&] { return FPermits > 0 || FReleasedAll; });
        if (FPermits > 0) --FPermits;
    }

    void ReleaseAll() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FReleasedAll = true;
        }
        FWake.notify_all();
    }

    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::map<std::string, THandler> FRoutes;
    std::vector<std::string> FRequests;
    int FPermits = 0;
    bool FReleasedAll = false;
};

} // namespace tavimo::test
