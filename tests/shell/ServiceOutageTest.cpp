// A music service that stops answering, without widgets: which failed
// requests count as "not answering", how TServiceHealth follows an outage and
// probes the service, and how the player passes over streamed tracks through
// the program's media source and goes on once the service is back. A real
// HTTP server on loopback plays the service; the engine records requests.
#include "FixtureServer.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiLoop.h"
#include "player/uFlashBridge.h"
#include "player/uPlayerLogic.h"
#include "service/ServiceHealth.h"
#include "service/ServiceRequest.h"
#include "service/ServiceWorkers.h"
#include "shell/PlayerAdapters.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tavimo {
namespace {

using namespace std::chrono_literals;

// The engine: keeps the sources it was asked to play.
class TSourceRecorder : public IFlashControl {
public:
    std::string CallFunction(const std::string& request) override {
        pugi::xml_document doc;
        doc.load_string(request.c_str());
        pugi::xml_node invoke = doc.document_element();
        if (std::string(invoke.attribute("name").value()) == "playSong") {
            pugi::xml_node args = invoke.child("arguments");
            pugi::xml_node source = args.first_child().next_sibling();
            Sources.push_back(source.text().get());
        }
        return "<number>0</number>";
    }
    std::vector<std::string> Sources;
};

// The service, switched between answering and not: while Down, every request
// gets a 503.
class TSwitchedService {
public:
    TSwitchedService() {
        Server.On("/track/getTrackMediaUrl", [this](const httplib::Request& req, httplib::Response& res) {
            if (Down) {
                res.status = 503;
                return;
            }
            const std::string id = req.get_param_value("trackId");
            if (id == NoAddress) {
                res.set_content("<result code=\"200\"/>", "text/xml");
                return;
            }
            res.set_content("<result><path>" + Server.Base() + "media/" + id + ".mp3</path></result>", "text/xml");
        });
        Server.On("/", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> guard(Lock);
            ProbeTimes.push_back(std::chrono::steady_clock::now());
            res.status = Down ? 503 : 404;
        });
    }
    // The service's addresses: the media address and the probe ask here.
    TSystemConfig Addresses() const {
        TSystemConfig c = DefaultSystemConfig();
        c.SkpyUserurl = Server.Base();
        return c;
    }
    test::TFixtureServer Server;
    std::atomic<bool> Down{false};
    std::string NoAddress; // this track's answer carries no address
    std::mutex Lock;
    std::vector<std::chrono::steady_clock::time_point> ProbeTimes;
};

// What one GET tells about the service, by how it failed.
TEST(ServiceReach, OnlyNoAnswerOrAServerErrorMeansTheServiceIsNotAnswering) {
    test::TFixtureServer server;
    server.OnXml("/ok", "<result/>");
    server.OnXml("/refused", "<result><err code=\"404\"/></result>");
    server.OnXml("/missing", "gone", 404);
    server.OnXml("/error", "oops", 500);
    server.OnXml("/busy", "later", 503);
    server.OnTruncated("/cut", "<result><path>http://x/y.mp3</path></result>");
    server.OnStall("/slow");
    const THttpTimeouts saved = HttpTimeouts();
    SetHttpTimeouts({1000ms, 1000ms, 1000ms});
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/x";
    struct TCase {
        std::string Address;
        bool Unreachable;
    };
    const TCase cases[] = {
        {server.Base() + "ok", false},      {server.Base() + "refused", false},
        {server.Base() + "missing", false}, {server.Base() + "error", true},
        {server.Base() + "busy", true},     {server.Base() + "cut", true},
        {server.Base() + "slow", true},     {closed, true},
    };
    for (const TCase& c : cases) {
        TServiceReach reach;
        {
            TServiceReachScope scope(reach);
            ServiceGet(c.Address);
        }
        EXPECT_EQ(reach.Unreachable, c.Unreachable) << c.Address;
        EXPECT_EQ(reach.Answered, !c.Unreachable) << c.Address;
    }
    server.Release();
    // A request the program stops itself says nothing about the service.
    TServiceReach reach;
    {
        TPauseGate gate;
        gate.Stop();
        TPauseGateScope stopped(gate);
        TServiceReachScope scope(reach);
        ServiceGet(server.Base() + "ok");
    }
    EXPECT_FALSE(reach.Unreachable);
    EXPECT_FALSE(reach.Answered);
    SetHttpTimeouts(saved);
}

class ServiceOutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Health.Listen(Guard.Token(), [this](bool down) {
            Changes.push_back(down);
            if (!down) Player.ServiceAnswers(); // as the main window wires it
        });
        Player.OnTrackStarted = [this](int index, const std::string&) { Attempts.push_back(index); };
        Player.Sleep = [](int) {};
        Player.InitPlayer();
    }
    void AddTracks(int n) {
        for (int i = 0; i < n; ++i) {
            auto track = std::make_unique<TTrack>();
            track->TrackID = "t" + std::to_string(i);
            List.Add(std::move(track));
        }
    }
    // Waits until the media answers queued so far have reached the player.
    void Settle() {
        for (int i = 0; i < 50; ++i) {
            Loop.RunUntil([] { return false; }, 20ms);
            if (Loop.Pending() == 0 && Media.Idle()) return;
        }
    }

    // Counts the requests in flight, so a test knows when all have come back.
    class TCountedSource : public IMediaAddressSource {
    public:
        TCountedSource(const TSystemConfig& service, TServiceHealth& health) : FReal(service, &health) {}
        void FetchMediaAddress(const std::string& id, std::function<void(const std::string&, bool)> done) override {
            ++FOpen;
            FReal.FetchMediaAddress(id, [this, done = std::move(done)](const std::string& address, bool unreachable) {
                --FOpen;
                done(address, unreachable);
            });
        }
        bool Idle() const { return FOpen == 0; }

    private:
        TServiceMediaSource FReal;
        int FOpen = 0;
    };

    TUiLoop Loop;
    TSwitchedService Service;
    const TSystemConfig Addresses = Service.Addresses();
    TServiceHealth Health{Addresses.SkpyUserurl, TProbeTimes{100ms, 400ms}};
    TCountedSource Media{Addresses, Health};
    TSourceRecorder Engine;
    TPlayerLogic Player{&Engine, nullptr, &Media};
    TPlayList List;
    TOwnerGuard Guard;
    std::vector<bool> Changes;
    std::vector<int> Attempts;
};

// Every track streams and the service is down: each is tried once, playing
// rests instead of going round, the service hears one address request and
// then only the probe, at the pace given; when it answers, the next track
// plays without anyone asking.
TEST_F(ServiceOutageTest, AListOfStreamedTracksRestsUntilTheServiceAnswers) {
    AddTracks(4);
    Service.Down = true;
    Player.SetPlayList(&List, "t1");
    Settle();
    EXPECT_TRUE(Health.Down());
    EXPECT_EQ(Changes, std::vector<bool>{true});
    EXPECT_EQ(Attempts, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_TRUE(Player.WaitingForService());
    EXPECT_TRUE(Engine.Sources.empty());
    EXPECT_EQ(Service.Server.CountTo("/track/getTrackMediaUrl"), 1);

    // Three probes: the first after the short wait, the others apart by the
    // long one.
    ASSERT_TRUE(Loop.RunUntil([&] { return Health.Probes() >= 3; }, 5s));
    {
        std::lock_guard<std::mutex> guard(Service.Lock);
        ASSERT_GE(Service.ProbeTimes.size(), 3u);
        for (std::size_t i = 1; i < Service.ProbeTimes.size(); ++i)
            EXPECT_GE(Service.ProbeTimes[i] - Service.ProbeTimes[i - 1], 390ms) << i;
    }
    EXPECT_EQ(Attempts.size(), 4u);
    EXPECT_EQ(Service.Server.CountTo("/track/getTrackMediaUrl"), 1);

    Service.Down = false;
    ASSERT_TRUE(Loop.RunUntil([&] { return !Engine.Sources.empty(); }, 5s));
    EXPECT_EQ(Changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(Attempts.back(), 1);
    EXPECT_EQ(Engine.Sources.back(), Service.Server.Base() + "media/t1.mp3");
    EXPECT_FALSE(Player.WaitingForService());
    // The probe has ended with the outage.
    const unsigned probes = Health.Probes();
    Loop.RunUntil([] { return false; }, 600ms);
    EXPECT_EQ(Health.Probes(), probes);
}

// An answer without an address is the track's fault, not an outage: the
// service stays "answering", the track counts as failed, and a list of
// such tracks stops as before instead of waiting for the service.
TEST_F(ServiceOutageTest, AnAnswerWithoutAnAddressIsNoOutage) {
    AddTracks(1);
    Service.NoAddress = "t0";
    Player.SetPlayList(&List, "t0");
    Settle();
    EXPECT_FALSE(Health.Down());
    EXPECT_TRUE(Changes.empty());
    EXPECT_FALSE(Player.WaitingForService());
    EXPECT_EQ(Attempts, std::vector<int>{0});
    EXPECT_EQ(Health.Probes(), 0u);
}

} // namespace
} // namespace tavimo
