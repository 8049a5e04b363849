/*
 * Wraps an httplib::Server that listens on a thread of its own and sends every GET through one
 * catch-all route into Serve. Serve logs the full target and picks the handler registered for the
 * exact path, answering 404 when there is none. The routes, the request log and the release
 * permits share one mutex. Handlers made by OnHeld block on a condition variable until Release or
 * the destructor wakes them. Register a path before the code under test asks for it.
 */
#pragma once
// A real HTTP server on 127.0.0.1 for the browser's tests: each path answers
// what the test put there, every request target is logged in arrival order,
// and a path can hold its answer until the test releases it.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavimo::test {

class TViewsServer {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // The port is bound before the listening thread starts, so Base is correct as soon as the
    // constructor returns. The wait below then holds the constructor until the server is
    // accepting.
    TViewsServer() {
        FServer.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // FReleasedAll is set before stop, so every handler still blocked in OnHeld wakes and answers
    // before the server stops and its thread is joined.
    ~TViewsServer() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FReleasedAll = true;
        }
        FWake.notify_all();
        FServer.stop();
        if (FThread.joinable()) FThread.join();
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

    // Registering a path again replaces its handler. Routes can change while requests arrive,
    // because Serve reads the map under the same lock.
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
    // Answers body only once Release is called (or the server ends).
    void OnHeld(const std::string& path, const std::string& body, const std::string& type) {
        // Each Release lets one waiting request through. Permits given while none waits are kept,
        // so two Release calls followed by three requests answer two and hold the third. Once
        // FReleasedAll is set, every request passes without using a permit.
        On(path, [this, body, type](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [&] { return FPermits > 0 || FReleasedAll; });
            if (FPermits > 0) --FPermits;
            lock.unlock();
            res.set_content(body, type);
        });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            ++FPermits;
        }
        FWake.notify_all();
    }

    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FRequests;
    }
    // Requests whose path (without the query) is path.
    int CountTo(const std::string& path) const {
        // The query is cut at the first '?'; a target without one (find gives npos) is compared
        // whole. So "/a?x=1" and "/a" both count for "/a".
        int count = 0;
        for (const auto& target : Requests())
            if (target.substr(0, target.find('?')) == path) ++count;
        return count;
    }

private:
    // The handler is copied out under the lock and run after the lock is released. A blocking
    // handler therefore never keeps other requests from being logged or routed. Routing uses
    // req.path, while the log keeps req.target with its query.
    void Serve(const httplib::Request& req, httplib::Response& res) {
        THandler handler;
        {
            std::lock_guard<std::mutex> guard(FLock);
            FRequests.push_back(req.target);
            auto it = FRoutes.find(req.path);
            if (it != FRoutes.end()) handler = it->second;
        }
        if (handler)
            handler(req, res);
        else
            res.status = 404;
    }

    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::map<std::string, THandler> FRoutes;
    std::vector<std::string> FRequests;
    // Release calls not yet used up by a held request.
    int FPermits = 0;
    bool FReleasedAll = false;
};

} // namespace tavimo::test
