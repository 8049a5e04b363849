// The main window's playlist drop-down with very many playlists, from the
// playlist answer of a fixture service on loopback to the filled box.
#include "service/Session.h"
#include "FixtureServer.h"
#include "QtWait.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "shell/uMainWindowLogic.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>

#include <chrono>
#include <filesystem>

using namespace tavimo;
using namespace std::chrono_literals;

namespace {

// Builds a playlist answer with count folders whose ids run from 1000 and whose names run "歌单 0",
// "歌单 1", and so on. The reserve allows about 110 bytes per folder, so large counts append without
// repeated reallocation.
std::string FolderAnswer(std::size_t count) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><results>";
    body.reserve(count * 110 + 100);
    for (std::size_t i = 0; i < count; ++i)
        body += "<folder><favoriteId>" + std::to_string(1000 + i) +
                "</favoriteId><isFM>false</isFM><favoriteName>歌单 " + std::to_string(i) + "</favoriteName></folder>";
    return body + "</results></result>";
}

class PlaylistBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These timeouts hold for the whole test and are reset to the defaults in TearDown.
        SetHttpTimeouts({2000ms, 10000ms, 30000ms});
        Session.Service = DefaultSystemConfigAt(Server.Base());
        Session.SignedInUserId = "demo@tavimo.local";
        CreateLocalDatabases();
        Log.emplace();
        Server.OnXml("/playlist/getFileList!skype",
                     "<result><results><Track><TrackID></TrackID></Track></results></result>");
    }
    void TearDown() override {
        // The window is destroyed first, before the log and local databases that were set up
        // alongside it are released.
        Window.reset();
        Log.reset();
        FreeLocalDatabases();
        SetHttpTimeouts({});
    }

    test::TTempHome Home;
    std::optional<test::TProgramLog> Log;
    test::TFixtureServer Server;
    TSession Session;
    std::unique_ptr<TfrmP2PDownload> Window;
};

// 100,000 playlists appear in one fill, in the answer's order; one more is
// cut off with one log line. Filling the box once per name took 18 s for
// 10,000 names.
TEST_F(PlaylistBoxTest, AHundredThousandPlaylistsFillTheBoxAtOnce) {
    struct Case {
        std::size_t answered, shown;
        int logLines;
    } cases[] = {{MaxPlaylistNames, MaxPlaylistNames, 0}, {MaxPlaylistNames + 1, MaxPlaylistNames, 1}, {3, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answered);
        Server.OnXml("/playlist/getFolder", FolderAnswer(c.answered));
        Log.emplace();
        // A fresh log object can still point at a file left by an earlier case, so the file is
        // deleted to start the line count from zero.
        std::filesystem::remove(Log->Unit().LogPath()); // named by the second: an earlier case may have written it
        Window.reset();
        // Names from the previous case are cleared so they cannot reach the new window.
        Session.UserInfo.PlayLists.Clear();
        Window = std::make_unique<TfrmP2PDownload>(Session);
        const auto start = std::chrono::steady_clock::now();
        Window->show();
        QComboBox* box = Window->CBoxPlayList;
        ASSERT_TRUE(test::WaitUntil([&] { return box->count() > 0; }, 20000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "answer, reading and fill";
        // This runs right after the first non-empty count, so an exact match shows the box was
        // filled in one step rather than one item at a time.
        ASSERT_EQ(box->count(), static_cast<int>(c.shown));
        EXPECT_EQ(box->itemText(0).toStdString(), "歌单 0");
        // For the limit plus one, the last shown name is "歌单 " followed by the limit minus one, so
        // the extra playlist is the one dropped.
        EXPECT_EQ(box->itemText(box->count() - 1).toStdString(), "歌单 " + std::to_string(c.shown - 1));
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_EQ(Window->Logic().PlaylistNames.size(), c.shown);
        // Loading and synchronising must finish before the log is read, or the cut-off line could
        // still be missing.
        ASSERT_TRUE(test::WaitUntil([&] { return Window->Logic().LoaderIdle() && !Window->Logic().Synchronising(); }));
        const std::string log = test::ReadFile(Log->Unit().LogPath());
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.logLines) << log;
        if (c.logLines) {
            // The cut-off line carries the answered count, for example the limit plus one.
            EXPECT_NE(log.find(std::to_string(c.answered)), std::string::npos) << log;
        }
        Window.reset();
        Log.reset();
    }
}

} // namespace

int main(int argc, char** argv) {
    // The platform is chosen before QApplication is built, because Qt fixes it on construction;
    // the dispatcher lives for the whole test run.
    test::UseOffscreenPlatform();
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
