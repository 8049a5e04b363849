#pragma once
// A small real HTTP server on 127.0.0.1 for tests: it answers each path (GET
// or POST) with what the test put there, records every request in arrival
// order, and can hold answers until the test lets them go (one at a time with
// Release(), or every request to a path with Hold(path)/Release(path)).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavimo::test {

class TFixtureServer {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TFixtureServer(std::chrono::milliseconds startDeadline = std::chrono::seconds(10)) {
        FServer.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        FServer.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        // httplib makes its task queue right after it marks itself running, so
        // this is the moment the start below waits for.
        auto makeQueue = FServer.new_task_queue;
        FServer.new_task_queue = [this, makeQueue] {
            // Taking the lock orders this after a waiter's look at is_running.
            { std::lock_guard<std::mutex> guard(FLock); }
            FWake.notify_all();
            return makeQueue();
        };
        FPort = FServer.bind_to_any_port("127.0.0.1");
        if (FPort <= 0) throw std::runtime_error("fixture server: no free port on 127.0.0.1");
        FThread = std::thread([this] { Listen(); });
        Start(startDeadline);
    }

    ~TFixtureServer() { Stop(); }

    TFixtureServer(const TFixtureServer&) = delete;
    TFixtureServer& operator=(const TFixtureServer&) = delete;

    int Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

    // What the path (without the query) answers; other paths answer 404.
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
            res.set_content_provider(body.size(), "text/xml", [body](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) sink.write(body.data(), body.size() / 2);
                return false;
            });
        });
    }
    // Holds the request without answering until Release or the server's end.
    void OnStall(const std::string& path) {
        On(path, [this](const httplib::Request&, httplib::Response& res) {
            AwaitRelease();
            res.set_content("<r/>", "text/xml");
        });
    }
    // Holds the request until Release, then answers body.
    void OnHeld(const std::string& path, const std::string& body, const std::string& type = "text/xml") {
        On(path, [this, body, type](const httplib::Request&, httplib::Response& res) {
            AwaitRelease();
            res.set_content(body, type);
        });
    }
    // For a handler: waits until Release() lets one request go on or the
    // server ends.
    void AwaitRelease() {
        std::unique_lock<std::mutex> lock(FLock);
        ++FAwaiting;
        FWake.wait(lock, [&] { return FPermits > 0 || FEnding; });
        --FAwaiting;
        if (FPermits > 0) --FPermits;
    }
    // For a handler that paces its answer: waits for pause, or less when the
    // server ends; false then.
    bool Pause(std::chrono::milliseconds pause) {
        std::unique_lock<std::mutex> lock(FLock);
        return !FWake.wait_for(lock, pause, [&] { return FEnding; });
    }
    // Lets one held request go on (now or when it arrives).
    void Release() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            ++FPermits;
        }
        FWake.notify_all();
    }
    // Lets the requests held at this moment go on, and no other: a request
    // whose client gave up before the server read it leaves no permit behind
    // for a later one that should be held.
    void ReleaseWaiting() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FPermits += FAwaiting;
        }
        FWake.notify_all();
    }

    // Every request to path (counted on arrival) waits before its answer
    // until Release(path) or the server's end.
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
    // True while a request to path waits at its hold.
    bool Waiting(const std::string& path) const {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FWaiting.find(path);
        return it != FWaiting.end() && it->second > 0;
    }

    // Request targets (path and query as sent) in arrival order.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> guard(FLock);
        std::vector<std::string> out;
        for (const auto& request : FRequests) out.push_back(request.Target);
        return out;
    }
    // The targets of the requests to path (without the query).
    std::vector<std::string> RequestsTo(const std::string& path) const {
        std::lock_guard<std::mutex> guard(FLock);
        std::vector<std::string> out;
        for (const auto& request : FRequests)
            if (request.Path == path) out.push_back(request.Target);
        return out;
    }
    int CountTo(const std::string& path) const { return static_cast<int>(RequestsTo(path).size()); }
    std::size_t RequestCount() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FRequests.size();
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> guard(FLock);
        FRequests.clear();
    }

private:
    struct TRequest {
        std::string Path, Target;
    };

    void Serve(const httplib::Request& req, httplib::Response& res) {
        THandler handler;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FRequests.push_back({req.path, req.target});
            if (FHeld.count(req.path)) {
                ++FWaiting[req.path];
                FWake.wait(lock, [&] { return !FHeld.count(req.path) || FEnding; });
                --FWaiting[req.path];
            }
            auto it = FRoutes.find(req.path);
            if (it != FRoutes.end()) handler = it->second;
        }
        if (handler)
            handler(req, res);
        else
            res.status = 404;
    }

    void Listen() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FGaveUp) return;
            FListening = true;
        }
        FServer.listen_after_bind();
        {
            std::lock_guard<std::mutex> guard(FLock);
            FListenEnded = true;
        }
        FWake.notify_all();
    }

    // Waits until the accept loop runs. A listen that has not begun by the
    // deadline is called off, so the thread always ends and the test fails
    // instead of hanging.
    void Start(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(FLock);
        const auto ready = [&] { return FServer.is_running() || FListenEnded; };
        if (!FWake.wait_for(lock, deadline, ready)) {
            FGaveUp = true;
            // Past FListening the listen is a few instructions away.
            if (FListening) FWake.wait(lock, ready);
        }
        const bool running = FServer.is_running();
        lock.unlock();
        if (!running) {
            Stop();
            throw std::runtime_error("fixture server: did not start within the deadline");
        }
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FEnding = true;
        }
        FWake.notify_all();
        FServer.stop();
        if (FThread.joinable()) FThread.join();
    }

    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::map<std::string, THandler> FRoutes;
    std::vector<TRequest> FRequests;
    std::set<std::string> FHeld;
    std::map<std::string, int> FWaiting;
    int FPermits = 0;
    int FAwaiting = 0; // handlers waiting in AwaitRelease
    bool FEnding = false;
    bool FListening = false, FListenEnded = false, FGaveUp = false;
};

} // namespace tavimo::test
