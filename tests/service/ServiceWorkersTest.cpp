// The service workers: completion on the UI thread in finishing order,
// pausing between requests, the browser hiding of the detail worker, and
// workers that meet a dead or stalled service.
#include "service/Session.h"
#include "ServiceFixture.h"

#include "platform/UiLoop.h"
#include "service/ServiceWorkers.h"

#include <thread>

namespace tavimo::test {
namespace {

using namespace std::chrono_literals;

// Adds a UI loop to the service fixture; the thread id is taken when the fixture is built, on the
// thread that runs the test, so any callback seen on another thread counts as off the UI thread.
class ServiceWorkersTest : public ServiceTest {
protected:
    TUiLoop Loop; // this thread is the UI thread
    const std::thread::id UiThread = std::this_thread::get_id();
};

// The slow request is sent first and held at the server, so the fast one, then the play-list
// worker, finish before it; the expected order is therefore fast, info 1, slow, even though slow
// was started first.
TEST_F(ServiceWorkersTest, CompletionsRunOnTheUiThreadInTheOrderWorkersFinish) {
    Server.OnHeld("/slow", "<r><path>slow</path></r>");
    Server.OnXml("/fast", "<r><path>fast</path></r>");
    Server.OnXml("/playlist/getFolder", "<r><results/></r>");
    std::vector<std::string> done;
    bool offUiThread = false;
    auto record = [&](const std::string& what) {
        // Sticky flag: once any completion runs on a thread other than the UI thread, it stays
        // true for the final check.
        offUiThread = offUiThread || std::this_thread::get_id() != UiThread;
        done.push_back(what);
    };

    TGetMp3Url::Run(Server.Base() + "slow", [&](TGetMp3Url& w) { record(w.Answer); });
    // Waiting until the server has the slow request fixes the order in which the two requests are
    // sent; without it the fast request could arrive first.
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.RequestCount() == 1; }));
    TGetMp3Url::Run(Server.Base() + "fast", [&](TGetMp3Url& w) { record(w.Answer); });
    // Only the fast answer can complete here, because the slow one is still held.
    ASSERT_TRUE(Loop.RunUntil([&] { return done.size() == 1; }));
    TShowInfoThread* info = TShowInfoThread::CreatePlayLists(Session.ListRequest(), true);
    info->OnDone = [&](TShowInfoThread& w) { record("info " + std::to_string(w.Kind)); };
    info->Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return done.size() == 2; }));
    // Releasing the held answer lets the slow worker finish last.
    Server.Release();
    ASSERT_TRUE(Loop.RunUntil([&] { return done.size() == 3; }));

    EXPECT_EQ(done, (std::vector<std::string>{"<r><path>fast</path></r>", "info 1", "<r><path>slow</path></r>"}));
    EXPECT_FALSE(offUiThread);
}

// Three kinds of failure are tried: an HTTP 500 with a body, an empty body, and a refused
// connection on a port nothing listens on. Each must still finish and leave an empty answer.
TEST_F(ServiceWorkersTest, MediaAddressRequestsThatFailGiveAnEmptyAnswer) {
    Server.OnXml("/error", "<r><path>x</path></r>", 500);
    Server.OnXml("/empty", "");
    const std::string addresses[] = {
        Server.Base() + "error",
        Server.Base() + "empty",
        "http://127.0.0.1:" + std::to_string(FreePort()) + "/refused",
    };
    for (const auto& address : addresses) {
        bool finished = false;
        // The "unset" start value shows that the completion really wrote the answer, rather than
        // the string keeping its default.
        std::string answer = "unset";
        TGetMp3Url::Run(address, [&](TGetMp3Url& w) {
            answer = w.Answer;
            finished = true;
        });
        ASSERT_TRUE(Loop.RunUntil([&] { return finished; })) << address;
        EXPECT_EQ(answer, "") << address;
    }
}

TEST_F(ServiceWorkersTest, AStalledAnswerEndsTheWorkerWhileTheUiKeepsRunning) {
    // TearDown puts the HTTP timeouts back to their defaults, so this setting does not leak into
    // other tests.
    SetHttpTimeouts(THttpTimeouts{2000ms, 1000ms});
    Server.OnStall("/musiclib/rest/trackGroup/getRandTrack");
    // Random-list mode with an invalid local cache sends the kind-12 worker to the random-track
    // service, which stalls here.
    Session.Lists.ListMode = 2;
    Session.Lists.CurrentListKey = RandomListName;
    Session.Lists.LocalCacheValid = false;
    // The list passed in is what the worker returns when no answer arrives; its one track "kept"
    // is checked at the end.
    auto kept = std::make_unique<TPlayList>();
    kept->Add(std::make_unique<TTrack>())->TrackID = "kept";
    bool finished = false;
    TShowDetailInfoThread worker(12, Session.ListRequest(), std::move(kept));
    worker.OnDone = [&](TShowDetailInfoThread&) { finished = true; };
    worker.Start();

    ASSERT_TRUE(Loop.RunUntil([&] { return Server.RequestCount() == 1; }));
    bool uiRan = false;
    // Another thread posts to the UI loop while the worker is stalled. The loop runs that task
    // before the worker ends, which shows the stall does not block the UI.
    std::thread([&] { RunOnUiThread([&] { uiRan = true; }); }).join();
    ASSERT_TRUE(Loop.RunUntil([&] { return uiRan; }));
    EXPECT_FALSE(finished);

    // Thirty seconds is far beyond the timeouts set above, so this only bounds a hung test.
    ASSERT_TRUE(Loop.RunUntil([&] { return finished; }, 30s));
    ASSERT_TRUE(worker.Result);
    EXPECT_EQ(TrackIdsOf(*worker.Result), std::vector<std::string>{"kept"});
    // No answer was taken, so the worker must not report the cache as valid.
    EXPECT_FALSE(worker.CacheValidAfter);
}

// Neither a deadline nor the stall rule comes near: telling the worker to
// end stops its request in flight, and it reports within a second.
TEST_F(ServiceWorkersTest, TerminateEndsTheRequestInFlight) {
    SetHttpTimeouts(THttpTimeouts{2000ms, 60000ms, 0ms});
    Server.OnStall("/playlist/getFolder");
    bool finished = false;
    // Starts true so that a false value proves the completion saw no play lists.
    bool gotLists = true;
    TShowInfoThread* worker = TShowInfoThread::CreatePlayLists(Session.ListRequest(), true);
    worker->OnDone = [&](TShowInfoThread& w) {
        gotLists = w.PlayLists != nullptr;
        finished = true;
    };
    worker->Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.RequestCount() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    worker->Terminate();
    ASSERT_TRUE(Loop.RunUntil([&] { return finished; }, 1s));
    // Measured from the Terminate call: ending must cut the stalled request short rather than wait
    // for a deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(gotLists);
    Server.Release();
}

// Each case builds its worker, applies what it returns to a fresh TUserInfo, and counts the server
// requests and the lists received.
TEST_F(ServiceWorkersTest, ShowInfoThreadLoadsByKind) {
    Server.OnXml("/playlist/getFolder",
                 "<r><results><f><favoriteId>1</favoriteId><favoriteName>Mine</favoriteName></f></results></r>");
    Server.OnXml("/playlist/getFMInfo",
                 "<r><results><fm><fm_ascription>u</fm_ascription><fm_id>9</fm_id></fm></results></r>");
    Server.OnXml("/login-share/rest/open/getUserInfoByIds", "<r><userlist/></r>");
    struct TCase {
        int kind;
        bool fetched;
        std::size_t requests;
        std::size_t playLists;
        std::size_t fmLists;
    };
    // Kind 13 makes two requests: the FM info, then the owners by id. Kind 7 is served by a
    // play-list worker that is told not to fetch, so it reports kind 1.
    const TCase cases[] = {
        {1, false, 1, 2, 0}, // the folders and the random entry
        {1, true, 0, 0, 0},  // already fetched: no request, still completes
        {13, false, 2, 0, 1},
        {7, false, 0, 0, 0}, // nothing asked for: no request, still completes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Server.ClearRequests();
        TUserInfo info;
        info.PlayLists.Fetched = c.fetched;
        bool finished = false;
        TShowInfoThread* worker = c.kind == 13 ? TShowInfoThread::CreateFMLists(Session.Service, 0)
                                               : TShowInfoThread::CreatePlayLists(Session.ListRequest(), !c.fetched);
        // Any kind other than 1 or 13 gets a play-list worker with fetching off.
        if (c.kind != 1 && c.kind != 13) worker = TShowInfoThread::CreatePlayLists(Session.ListRequest(), false);
        worker->OnDone = [&](TShowInfoThread& w) {
            EXPECT_EQ(w.Kind, c.kind == 13 ? 13 : 1);
            // Play lists are applied only when the worker fetched them; FM lists are always
            // applied, and are empty for play-list workers.
            if (w.Kind == 1 && w.FetchPlayLists) ApplyPlayLists(info.PlayLists, std::move(w.PlayLists));
            ApplyFMLists(info.FMLists, std::move(w.FMLists));
            finished = true;
        };
        worker->Start();
        ASSERT_TRUE(Loop.RunUntil([&] { return finished; }));
        EXPECT_EQ(Server.RequestCount(), c.requests);
        EXPECT_EQ(info.PlayLists.Count(), c.playLists);
        EXPECT_EQ(info.FMLists.Count(), c.fmLists);
        // For kind 1, Fetched must be true in both cases: preset when already fetched, and
        // otherwise set when the answer is applied.
        EXPECT_TRUE(info.PlayLists.Fetched || c.kind != 1);
    }
}

// The FM worker makes two requests in turn. The first is held so that the pause lands while it is
// in flight.
TEST_F(ServiceWorkersTest, APausedShowInfoThreadWaitsBetweenRequestsUntilResumed) {
    Server.OnHeld("/playlist/getFMInfo",
                  "<r><results><fm><fm_ascription>u</fm_ascription><fm_id>9</fm_id></fm></results></r>");
    Server.OnXml("/login-share/rest/open/getUserInfoByIds",
                 "<r><userlist><u><id>U</id><name>Ann</name></u></userlist></r>");
    TUserInfo info;
    bool finished = false;
    TShowInfoThread* worker = TShowInfoThread::CreateFMLists(Session.Service, 0);
    worker->OnDone = [&](TShowInfoThread&) { finished = true; };
    worker->Start();

    // Paused while its first request is under way: the answer is taken, then
    // the worker stops before the owner request.
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.RequestCount() == 1; }));
    // Pausing does not abort the request under way; the worker stops at the next point between
    // requests.
    worker->Pause();
    Server.Release();
    // HeldAtPause reports that the worker thread is waiting on the pause; until then the request
    // count could still change.
    ASSERT_TRUE(Loop.RunUntil([&] { return worker->HeldAtPause(); }));
    EXPECT_EQ(Server.RequestCount(), 1u);
    EXPECT_TRUE(worker->Paused());
    EXPECT_FALSE(finished);

    // The owner may give it another handler before resuming it.
    bool secondHandler = false;
    // Swapping OnDone while the worker is held is allowed; only this second handler may run.
    worker->OnDone = [&](TShowInfoThread& w) {
        ApplyFMLists(info.FMLists, std::move(w.FMLists));
        secondHandler = finished = true;
    };
    worker->Resume();
    ASSERT_TRUE(Loop.RunUntil([&] { return finished; }));
    EXPECT_TRUE(secondHandler);
    EXPECT_EQ(Server.RequestCount(), 2u);
    ASSERT_EQ(info.FMLists.Count(), 1u);
    // The owner name comes from the second request, matched by the owner id in the user list.
    EXPECT_EQ(info.FMLists[0]->OwnerName, "Ann");
}

// A pause set before Start holds the worker before its first request. Terminate then ends it, and
// OnDone is still called.
TEST_F(ServiceWorkersTest, AWorkerPausedBeforeStartSendsNothingAndTerminateReleasesIt) {
    Server.OnXml("/playlist/getFolder", "<r><results/></r>");
    TUserInfo info;
    info.PlayLists.Add(std::make_unique<TPlayList>())->Name = "Old";
    bool finished = false;
    TShowInfoThread* worker = TShowInfoThread::CreatePlayLists(Session.ListRequest(), true);
    worker->OnDone = [&](TShowInfoThread& w) {
        ApplyPlayLists(info.PlayLists, std::move(w.PlayLists));
        finished = true;
    };
    worker->Pause();
    worker->Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return worker->HeldAtPause(); }));
    EXPECT_EQ(Server.RequestCount(), 0u);
    worker->Terminate();
    ASSERT_TRUE(Loop.RunUntil([&] { return finished; }));
    EXPECT_EQ(Server.RequestCount(), 0u);
    // The worker brought no play lists, so applying them keeps the old entry; the Fetched check
    // shows applying still marks the lists fetched.
    ASSERT_EQ(info.PlayLists.Count(), 1u); // no answer: kept
    EXPECT_TRUE(info.PlayLists.Fetched);
}

// Kind 1 in list mode 1 reads the file list, then the tracks it names, and hides the browser
// before completing. Kind 12 in mode 2 loads random tracks with no hide. Kind 5 loads nothing and
// only completes.
TEST_F(ServiceWorkersTest, DetailThreadHidesTheBrowserOnTheUiThreadForKind1Only) {
    Server.OnXml("/playlist/getFileList!skype", "<r><results><Track><TrackID>a,b</TrackID></Track></results></r>");
    Server.OnXml("/musiclib/rest/track/getTrack", TracksAnswer({"a", "b"}));
    Server.OnXml("/musiclib/rest/trackGroup/getRandTrack", TracksAnswer({"r1"}));
    struct TCase {
        int kind;
        int mode;
        std::vector<std::string> tracks;
        std::vector<std::string> events;
    };
    const TCase cases[] = {
        {1, 1, {"a", "b"}, {"hide", "done"}},
        {12, 2, {"r1"}, {"done"}},
        {5, 1, {}, {"done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Session.Lists.ListMode = c.mode;
        // A different list key for each case, so one case cannot reuse another's key.
        Session.Lists.CurrentListKey = "K" + std::to_string(c.kind);
        std::vector<std::string> events;
        bool offUiThread = false;
        auto worker =
            std::make_unique<TShowDetailInfoThread>(c.kind, Session.ListRequest(), std::make_unique<TPlayList>());
        worker->OnHideBrowser = [&] {
            offUiThread = offUiThread || std::this_thread::get_id() != UiThread;
            events.push_back("hide");
        };
        worker->OnDone = [&](TShowDetailInfoThread&) {
            offUiThread = offUiThread || std::this_thread::get_id() != UiThread;
            events.push_back("done");
        };
        worker->Start();
        // The wait ends on the last "done", so a "hide" arriving first is still recorded.
        ASSERT_TRUE(Loop.RunUntil([&] { return !events.empty() && events.back() == "done"; }));
        EXPECT_EQ(events, c.events);
        ASSERT_TRUE(worker->Result);
        EXPECT_EQ(TrackIdsOf(*worker->Result), c.tracks);
        EXPECT_FALSE(offUiThread);
        EXPECT_TRUE(worker->Finished());
    }
}

// ListRequest gives the worker its own copy of the list state. The changes below must not reach
// the running load, and the worker must not write back into Session.
TEST_F(ServiceWorkersTest, ATrackLoadWorksOnItsRequestCopyNotOnTheSharedState) {
    Server.OnHeld("/musiclib/rest/trackGroup/getRandTrack", TracksAnswer({"r1"}));
    Session.Lists.ListMode = 2;
    Session.Lists.CurrentListKey = RandomListName;
    Session.Lists.LocalCacheValid = false;
    bool finished = false;
    TShowDetailInfoThread worker(12, Session.ListRequest(), std::make_unique<TPlayList>());
    worker.OnDone = [&](TShowDetailInfoThread&) { finished = true; };
    worker.Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.RequestCount() == 1; }));
    // The UI thread changes its state meanwhile: the running load keeps the
    // values it started with, and the shared state is changed by nobody else.
    Session.Lists.ListMode = 1;
    Session.Lists.CurrentListKey = "Other";
    Server.Release();
    ASSERT_TRUE(Loop.RunUntil([&] { return finished; }));
    // The session's cache flag stays as the test set it; the worker reports the new validity only
    // through CacheValidAfter.
    EXPECT_FALSE(Session.Lists.LocalCacheValid);
    EXPECT_TRUE(worker.CacheValidAfter);
    ASSERT_TRUE(worker.Result);
    EXPECT_EQ(TrackIdsOf(*worker.Result), std::vector<std::string>{"r1"});
    TPlayList stored;
    // The random tracks loaded are also written to the local default-list table under the random
    // list's key.
    EXPECT_TRUE(ReadLocalTracks(TableDefaultList, RandomListName, stored));
    EXPECT_EQ(stored.Count(), 1u);
}

// The worker thread is finished but its completion has not been delivered. Destroying the owned
// worker must drop that completion.
TEST_F(ServiceWorkersTest, AnOwnedWorkerDestroyedBeforeItsCompletionIsNeverReported) {
    Server.OnXml("/musiclib/rest/trackGroup/getRandTrack", TracksAnswer({"r1"}));
    Session.Lists.ListMode = 2;
    Session.Lists.CurrentListKey = RandomListName;
    bool reported = false;
    auto worker = std::make_unique<TShowDetailInfoThread>(12, Session.ListRequest(), std::make_unique<TPlayList>());
    worker->OnDone = [&](TShowDetailInfoThread&) { reported = true; };
    worker->Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return worker->Finished(); }));
    EXPECT_EQ(worker->Result->Count(), 1u);
    worker.reset();
    // Runs whatever is still queued on the UI loop; a completion left behind by the destroyed
    // worker must not reach OnDone.
    Loop.RunPending();
    EXPECT_FALSE(reported);
}

} // namespace
} // namespace tavimo::test
