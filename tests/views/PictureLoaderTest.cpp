// The picture loader against a real HTTP server: downloads land in temp/,
// reports arrive on the UI thread, nothing is fetched twice, failures and
// unusable addresses leave no file, and a terminated loader goes quiet.
#include "common/tool.h"
#include "platform/UiLoop.h"
#include "views/uPictureLoaderThread.h"

#include "FixtureServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace tavimo {
namespace {

class PictureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaders of earlier tests may still be leaving their loop.
        ASSERT_TRUE(Loop.RunUntil([] { return TPictureLoaderThread::LiveThreads() == 0; }));
        Loader = std::make_unique<TPictureLoaderThread>();
        Loader->SetOnPictureReady([this](const std::string& path) {
            Reports.push_back(path);
            ReportedOnUiThread = ReportedOnUiThread && std::this_thread::get_id() == UiThread;
        });
    }

    std::string Cover(const std::string& name) const { return Server.Base() + "covers/" + name; }
    std::string Temp(const std::string& name) const { return Home.File("temp/" + name); }
    bool Reported(const std::string& path) const {
        return std::find(Reports.begin(), Reports.end(), path) != Reports.end();
    }
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Home.File("temp"))) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TTempHome Home{false};
    TUiLoop Loop;
    test::TFixtureServer Server;
    std::unique_ptr<TPictureLoaderThread> Loader;
    std::vector<std::string> Reports;
    const std::thread::id UiThread = std::this_thread::get_id();
    bool ReportedOnUiThread = true;
};

TEST_F(PictureLoaderTest, DownloadsIntoTempAndReportsOnTheUiThread) {
    Server.OnBody("/covers/a.png", "picture-a", "image/png");
    Loader->Start();
    Loader->Enqueue(Cover("a.png"));
    ASSERT_TRUE(Loop.RunUntil([&] { return Reported(Temp("a.png")); }));
    EXPECT_TRUE(ReportedOnUiThread);
    EXPECT_EQ(test::ReadFile(Temp("a.png")), "picture-a");
    // The entry now names the local file.
    EXPECT_EQ(Loader->Queue(), std::vector<std::string>{Temp("a.png")});
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"a.png"});
}

TEST_F(PictureLoaderTest, APictureAlreadyInTempIsNeverFetchedAgain) {
    Server.OnBody("/covers/a.png", "picture-a", "image/png");
    Server.OnBody("/covers/b.png", "picture-b", "image/png");
    Server.OnBody("/covers/late.png", "picture-late", "image/png");
    test::WriteFile(Temp("b.png"), "kept-b");

    // Not queued at all: its file is there.
    Loader->Enqueue(Cover("b.png"));
    // Queued while missing, then present before the loader gets to it: the
    // loader looks again and reports the file without a request.
    Loader->Enqueue(Cover("late.png"));
    test::WriteFile(Temp("late.png"), "kept-late");
    // The same address twice while waiting: one entry.
    Loader->Enqueue(Cover("a.png"));
    Loader->Enqueue(Cover("a.png"));
    EXPECT_EQ(Loader->Queue().size(), 2u);

    Loader->Start();
    ASSERT_TRUE(Loop.RunUntil([&] { return Reported(Temp("a.png")) && Reported(Temp("late.png")); }));
    // Asked for again once it is in temp/: nothing new is queued.
    Loader->Enqueue(Cover("a.png"));
    EXPECT_EQ(Loader->Queue().size(), 2u);

    EXPECT_EQ(Server.CountTo("/covers/a.png"), 1);
    EXPECT_EQ(Server.CountTo("/covers/b.png"), 0);
    EXPECT_EQ(Server.CountTo("/covers/late.png"), 0);
    EXPECT_EQ(test::ReadFile(Temp("b.png")), "kept-b");
    EXPECT_EQ(test::ReadFile(Temp("late.png")), "kept-late");
}

TEST_F(PictureLoaderTest, FailedOrEmptyDownloadsLeaveNoFileAndAreNotRetried) {
    Server.OnBody("/covers/missing.png", "not here", "text/html", 404);
    Server.OnBody("/covers/empty.png", "", "image/png");
    Server.On("/covers/cut.png", [](const httplib::Request&, httplib::Response& res) {
        // Announces more than it sends, then drops the connection.
        res.set_content_provider(1000, "image/png", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write("12345", 5);
            return false;
        });
    });
    Server.OnBody("/covers/good.png", "picture-good", "image/png");
    Loader->Start();
    for (const char* name : {"missing.png", "empty.png", "cut.png", "good.png"}) Loader->Enqueue(Cover(name));
    ASSERT_TRUE(Loop.RunUntil([&] { return Reported(Temp("good.png")); }));

    EXPECT_EQ(Reports, std::vector<std::string>{Temp("good.png")});
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"good.png"});
    for (const char* path : {"/covers/missing.png", "/covers/empty.png", "/covers/cut.png"})
        EXPECT_EQ(Server.CountTo(path), 1) << path;
}

TEST_F(PictureLoaderTest, AddressesWhoseLastSegmentIsNoSafeFileNameAreSkipped) {
    Server.OnBody("/covers/good.png", "picture-good", "image/png");
    Server.On("/covers",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("listing", "text/html"); });
    Server.On("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("root", "text/html"); });
    Loader->Start();
    for (const char* tail :
         {"covers/", "covers/..", "covers/%2e%2e", "covers/..%2F..%2Fescaped.png", "covers/a%2Fb.png"})
        Loader->Enqueue(Server.Base() + tail);
    Loader->Enqueue(Cover("good.png"));
    ASSERT_TRUE(Loop.RunUntil([&] { return Reported(Temp("good.png")); }));

    EXPECT_EQ(Server.Requests(), std::vector<std::string>{"/covers/good.png"});
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"good.png"});
    EXPECT_FALSE(fs::exists(Home.File("escaped.png")));
    EXPECT_EQ(Reports, std::vector<std::string>{Temp("good.png")});
}

TEST_F(PictureLoaderTest, ATerminatedLoaderReportsNothingMoreAndEnds) {
    Server.OnHeld("/covers/slow.png", "picture-slow", "image/png");
    Loader->Start();
    Loader->Enqueue(Cover("slow.png"));
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.CountTo("/covers/slow.png") == 1; }));
    // The owner goes away in the middle of a download.
    Loader.reset();
    Server.Release();
    ASSERT_TRUE(Loop.RunUntil([] { return TPictureLoaderThread::LiveThreads() == 0; }));
    Loop.RunPending();
    EXPECT_TRUE(Reports.empty());
}

TEST_F(PictureLoaderTest, AnIdleLoaderEndsWithoutWaitingForItsNextPoll) {
    Loader->Start();
    Loader->Enqueue(Cover("none.png"));
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.CountTo("/covers/none.png") == 1; }));
    // Once it waits for more work (the poll is 5 s), it is ended.
    ASSERT_TRUE(Loop.RunUntil([&] { return Loader->Idle(); }));
    Loader->Terminate();
    EXPECT_TRUE(Loop.RunUntil([] { return TPictureLoaderThread::LiveThreads() == 0; }, std::chrono::seconds(3)));
}

} // namespace
} // namespace tavimo
