// Requests against a service that trickles or holds its answers: every
// request ends at its deadline, and every way of stopping requests ends one
// in flight within a second.
#include "FixtureServer.h"
#include "common/tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace tavimo;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

// Polls cond until it holds or limit passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    const auto end = TClock::now() + limit;
    while (!cond()) {
        if (TClock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class HttpDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two bytes a second: far above any stall rule, so only a deadline ends it.
        Server.On("/trickle", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/xml", [](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(500ms);
                return sink.is_writable() && sink.write("<", 1);
            });
        });
        Server.OnStall("/stall");
        Server.OnXml("/quick", "<r/>");
    }
    void TearDown() override { SetHttpTimeouts({}); }

    std::string Url(const char* path) const { return Server.Base() + path; }

    test::TFixtureServer Server;
};

TEST_F(HttpDeadlineTest, EveryRequestEndsAtItsDeadline) {
    struct Case {
        const char* name;
        const char* path;
        std::chrono::milliseconds deadline;
        bool answered;
        std::chrono::milliseconds atLeast, atMost;
    } cases[] = {
        {"trickle", "trickle", 1500ms, false, 1400ms, 3000ms},
        {"held answer", "stall", 1500ms, false, 1400ms, 3000ms},
        {"quick answer", "quick", 1500ms, true, 0ms, 1000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetHttpTimeouts({5000ms, 60000ms, c.deadline});
        for (const bool text : {false, true}) {
            const auto start = TClock::now();
            std::string body;
            const bool ok = text ? !(body = HttpGetText(Url(c.path))).empty() : HttpGet(Url(c.path), body);
            const auto took = TClock::now() - start;
            EXPECT_EQ(ok, c.answered);
            EXPECT_GE(took, c.atLeast);
            EXPECT_LE(took, c.atMost);
        }
    }
}

// A deadline of 0 leaves a trickling transfer running (streaming and
// uploads): here it runs until its thread is told to stop.
TEST_F(HttpDeadlineTest, NoDeadlineRunsUntilStopped) {
    SetHttpTimeouts({5000ms, 5000ms, 0ms});
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        THttpStopScope scope([&] { return stop.load(); });
        std::string body;
        EXPECT_FALSE(HttpGet(Url("trickle"), body));
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return Server.CountTo("/trickle") == 1; }));
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 2500ms)) << "no deadline ended it";
    const auto stopped = TClock::now();
    stop = true;
    worker.join();
    EXPECT_LT(TClock::now() - stopped, 1s);
}

// Each way of ending requests, while the request waits for a held answer
// and while a trickle comes in.
TEST_F(HttpDeadlineTest, StoppedRequestsEndWithinASecond) {
    SetHttpTimeouts({5000ms, 60000ms, 0ms});
    enum class TWay { CancelAll, ThreadScope };
    for (const TWay way : {TWay::CancelAll, TWay::ThreadScope}) {
        for (const char* path : {"/stall", "/trickle"}) {
            SCOPED_TRACE(std::string(path) + (way == TWay::CancelAll ? ", all cancelled" : ", thread stopped"));
            Server.ClearRequests();
            std::atomic<bool> stop{false};
            std::atomic<bool> done{false};
            bool ok = true;
            std::thread worker([&] {
                THttpStopScope scope([&] { return stop.load(); });
                std::string body;
                ok = HttpGet(Url(path + 1), body);
                done = true;
            });
            ASSERT_TRUE(WaitUntil([&] { return Server.CountTo(path) == 1; }));
            const auto stopped = TClock::now();
            if (way == TWay::CancelAll)
                CancelHttpRequests();
            else
                stop = true;
            EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 1000ms));
            worker.join();
            EXPECT_LT(TClock::now() - stopped, 1s);
            EXPECT_FALSE(ok);
            if (path == std::string("/stall")) Server.Release(); // the server's side of the held answer
        }
    }
    // Cancelling ends what is in flight, not what comes later; a stopped
    // thread sends nothing at all.
    std::string body;
    EXPECT_TRUE(HttpGet(Url("quick"), body));
    Server.ClearRequests();
    THttpStopScope stopped([] { return true; });
    EXPECT_FALSE(HttpGet(Url("quick"), body));
    EXPECT_EQ(Server.RequestCount(), 0u);
}

// The program's end: the request in flight ends and later ones are never
// sent. (This ends HTTP for the rest of the test program.)
TEST_F(HttpDeadlineTest, ProgramEndEndsEveryRequestForGood) {
    SetHttpTimeouts({5000ms, 60000ms, 0ms});
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::string body;
        EXPECT_FALSE(HttpGet(Url("stall"), body));
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return Server.CountTo("/stall") == 1; }));
    EndHttpRequests();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 1000ms));
    worker.join();
    EXPECT_TRUE(HttpRequestsEnded());
    Server.ClearRequests();
    std::string body;
    EXPECT_FALSE(HttpGet(Url("quick"), body));
    EXPECT_EQ(HttpGetText(Url("quick")), "");
    EXPECT_EQ(Server.RequestCount(), 0u);
    Server.Release();
}

} // namespace
