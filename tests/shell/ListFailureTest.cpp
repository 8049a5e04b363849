// The main window's hint for a list the service did not deliver, against a
// fixture service on loopback: a failed request says the service cannot be
// reached, and only a list that is really empty says it has no songs.
#include "service/Session.h"
#include "FixtureServer.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiLoop.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "service/ServiceRequest.h"
#include "shell/uMainWindowLogic.h"
#include "store/P2PDB.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavimo {
namespace {

using namespace std::chrono_literals;

const char* Folders =
    "<?xml version=\"1.0\"?><result><results><folder><favoriteId>11</favoriteId><isFM>false</isFM>"
    "<favoriteName>Rock</favoriteName></folder></results></result>";
const char* FileList =
    "<?xml version=\"1.0\"?><result><results><Track><TrackID>a1,a2</TrackID></Track></results></result>";
const char* EmptyFileList =
    "<?xml version=\"1.0\"?><result><results><Track><TrackID></TrackID></Track></results></result>";
const char* Tracks =
    "<?xml version=\"1.0\"?><result><tracks><track><TrackID>a1</TrackID><TrackName>One</TrackName></track>"
    "<track><TrackID>a2</TrackID><TrackName>Two</TrackName></track></tracks></result>";
const char* EmptyTracks = "<?xml version=\"1.0\"?><result><tracks/></result>";

constexpr const char* FolderPath = "/playlist/getFolder";
constexpr const char* FileListPath = "/playlist/getFileList!skype";
constexpr const char* DetailPath = "/musiclib/rest/track/getTrack";
constexpr const char* RandomPath = "/musiclib/rest/trackGroup/getRandTrack";

class ListFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHttpTimeouts({2000ms, 2000ms, 2000ms});
        Session.Service = DefaultSystemConfigAt(Server.Base());
        Session.SignedInUserId = "demo@tavimo.local";
        CreateLocalDatabases();
        Server.OnXml(FolderPath, Folders);
        Server.OnXml(FileListPath, FileList);
        Server.OnXml(DetailPath, Tracks);
        Server.OnXml(RandomPath, Tracks);
    }
    void TearDown() override {
        Logic.reset();
        FreeLocalDatabases();
        SetHttpTimeouts({});
    }
    bool Settle() {
        return Loop.RunUntil([&] { return Logic->LoaderIdle() && !Logic->Synchronising(); }, 20s);
    }

    TUiLoop Loop;
    test::TTempHome Home;
    test::TFixtureServer Server;
    TSession Session;
    std::unique_ptr<TMainWindowLogic> Logic;
};

using TServe = std::function<void(test::TFixtureServer&, const char* path, const char* good)>;

struct TFailure {
    const char* Name;
    TServe Serve;
    bool Held = false;   // the server holds the request until released
    bool Outage = false; // the service did not answer at all
};

const TFailure Failures[] = {
    {"HTTP 500", [](auto& s, auto path, auto good) { s.OnXml(path, good, 500); }, false, true},
    {"empty answer", [](auto& s, auto path, auto) { s.OnXml(path, ""); }},
    {"not XML", [](auto& s, auto path, auto) { s.OnBody(path, "<html>busy", "text/html"); }},
    {"broken transfer", [](auto& s, auto path, auto good) { s.OnTruncated(path, good); }, false, true},
    {"error element", [](auto& s, auto path, auto) { s.OnXml(path, "<result><err code=\"500\"/></result>"); }},
    {"no answer in time", [](auto& s, auto path, auto) { s.OnStall(path); }, true, true},
};

// My library: the folder list, the playlist's track ids and their details,
// each failing in every way, against the playlist that is really empty.
TEST_F(ListFailureTest, MyLibrarySaysWhenTheServiceFailed) {
    struct TStep {
        const char* Path;
        const char* Good;
    } steps[] = {{FolderPath, Folders}, {FileListPath, FileList}, {DetailPath, Tracks}};
    for (const auto& step : steps) {
        for (const auto& f : Failures) {
            SCOPED_TRACE(std::string(step.Path) + ": " + f.Name);
            Server.OnXml(FolderPath, Folders);
            Server.OnXml(FileListPath, FileList);
            Server.OnXml(DetailPath, Tracks);
            f.Serve(Server, step.Path, step.Good);
            Logic = std::make_unique<TMainWindowLogic>(Session, nullptr);
            Logic->FirstShow();
            ASSERT_TRUE(Settle());
            EXPECT_EQ(Logic->RowCount(), 0);
            EXPECT_TRUE(Logic->HintBarVisible);
            EXPECT_EQ(Logic->HintText, ServiceUnreachableText);
            Logic.reset();
            if (f.Held) Server.ReleaseWaiting();
        }
    }
    Server.OnXml(FileListPath, EmptyFileList);
    Logic = std::make_unique<TMainWindowLogic>(Session, nullptr);
    Logic->FirstShow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->RowCount(), 0);
    EXPECT_EQ(Logic->HintText, EmptyListHint);
}

// Just listen: a random batch that failed, against one that came back empty.
TEST_F(ListFailureTest, RandomBatchSaysWhenTheServiceFailed) {
    Logic = std::make_unique<TMainWindowLogic>(Session, nullptr);
    Logic->FirstShow();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(Logic->RowCount(), 2);
    for (const auto& f : Failures) {
        SCOPED_TRACE(f.Name);
        f.Serve(Server, RandomPath, Tracks);
        Logic->TabClick(TabJustListen);
        Logic->ChangeClick(); // the stored batch, if any, is not used
        ASSERT_TRUE(Settle());
        EXPECT_EQ(Logic->RowCount(), 0);
        EXPECT_TRUE(Logic->HintBarVisible);
        EXPECT_EQ(Logic->HintText, ServiceUnreachableText);
        if (f.Held) Server.ReleaseWaiting();
    }
    Server.OnXml(RandomPath, EmptyTracks);
    Logic->ChangeClick();
    ASSERT_TRUE(Settle());
    // An empty batch is no failure: the failure text goes, and an empty
    // batch (unlike a playlist) has no hint of its own.
    EXPECT_EQ(Logic->RowCount(), 0);
    EXPECT_FALSE(Logic->HintBarVisible);
    Server.OnXml(RandomPath, Tracks);
    Logic->ChangeClick();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->RowCount(), 2);
}

// The synchronisation and another batch while the service does not answer
// keep the lists shown and the tables they came from, and say why; a batch
// the service answered without a list replaces the rows as before.
TEST_F(ListFailureTest, AnOutageKeepsTheListsShown) {
    for (const auto& f : Failures) {
        SCOPED_TRACE(f.Name);
        Server.OnXml(FolderPath, Folders);
        Server.OnXml(RandomPath, Tracks);
        Logic = std::make_unique<TMainWindowLogic>(Session, nullptr);
        Logic->FirstShow();
        ASSERT_TRUE(Settle());
        ASSERT_EQ(Logic->RowCount(), 2);

        f.Serve(Server, FolderPath, Folders);
        const int fileLists = Server.CountTo(FileListPath);
        Logic->SynchTimeClick();
        ASSERT_TRUE(Settle());
        if (f.Held) Server.ReleaseWaiting();
        EXPECT_EQ(Logic->RowCount(), 2);
        EXPECT_EQ(Logic->PlaylistNames, std::vector<std::string>{"Rock"});
        if (f.Outage) {
            EXPECT_EQ(Server.CountTo(FileListPath), fileLists);
            EXPECT_TRUE(Logic->HintBarVisible);
            EXPECT_EQ(Logic->HintText, ServiceUnreachableText);
            EXPECT_TRUE(Logic->SynchTimeEnabled);
        }

        Server.OnXml(FolderPath, Folders);
        Logic->TabClick(TabJustListen);
        ASSERT_TRUE(Settle());
        ASSERT_EQ(Logic->RowCount(), 2);
        f.Serve(Server, RandomPath, Tracks);
        Logic->ChangeClick();
        ASSERT_TRUE(Settle());
        if (f.Held) Server.ReleaseWaiting();
        EXPECT_EQ(Logic->RowCount(), f.Outage ? 2 : 0);
        EXPECT_TRUE(Logic->HintBarVisible);
        EXPECT_EQ(Logic->HintText, ServiceUnreachableText);
        EXPECT_TRUE(Logic->ChangeEnabled);
        if (f.Outage) {
            // The stored batch is still there for the next visit.
            Logic->TabClick(TabMyLibrary);
            ASSERT_TRUE(Settle());
            Logic->TabClick(TabJustListen);
            ASSERT_TRUE(Settle());
            EXPECT_EQ(Logic->RowCount(), 2);
        }
        Logic.reset();
    }
}

// "退出" while a list waits for the service: the load ends within a second,
// with no deadline near.
TEST_F(ListFailureTest, ExitEndsALoadThatWaitsForTheService) {
    SetHttpTimeouts({2000ms, 60000ms, 0ms});
    Server.OnStall(FileListPath);
    int quits = 0;
    TMainWindowHooks hooks;
    hooks.Terminate = [&] { ++quits; };
    Logic = std::make_unique<TMainWindowLogic>(Session, nullptr, hooks);
    Logic->FirstShow();
    ASSERT_TRUE(Loop.RunUntil([&] { return Server.CountTo(FileListPath) == 1; }));
    const auto start = std::chrono::steady_clock::now();
    Logic->ExitProgram();
    EXPECT_EQ(quits, 1);
    ASSERT_TRUE(Loop.RunUntil([&] { return Logic->LoaderIdle(); }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    Server.Release();
}

} // namespace
} // namespace tavimo
