// The whole link as the program builds it: sign in against the reference
// service with the stand-in Skype client running, play a track, see the
// listening mood arrive in the stand-in, and get the user's own mood back
// on "退出".
#include "service/Session.h"
#include "QtWait.h"
#include "ReferenceService.h"
#include "SkypeFixture.h"
#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "shell/ufrmLogin.h"
#include "shell/uSkypeLink.h"
#include "shell/ufrmP2PDownload.h"
#include "skype/uSkypeConnection.h"
#include "skype/uSkypeWindows.h"
#include "store/P2PDB.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

TEST(SkypeApp, ListeningMoodFollowsTheTrackAndTheOwnMoodComesBackOnExit) {
    // Without a built reference service the test is reported as skipped, not failed.
    if (!TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";
    TTempHome home;
    std::error_code ec;
    // The error code absorbs a failed copy of the program's images folder, so a missing folder
    // does not stop the test.
    fs::copy(ProgramDir() / "images", home.Path() / "images", fs::copy_options::recursive, ec);
    TReferenceService devservice(TServiceOptions().ToneLibrary(2));
    ASSERT_TRUE(devservice.Running()) << devservice.Error();
    ::setenv("TAVIMO_AUDIO_SINK", "fakesink", 1);
    // Local databases are made before sign-in and freed only after both windows below are
    // destroyed.
    CreateLocalDatabases();
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    // The user linked Skype before and shares what plays.
    WriteSharedSetting("BaseSet", "SaveUserID", "1");

    TSession session;
    session.Service = devservice.Config();
    {
        // The dialog and its parent are scoped so both are gone before the main window opens;
        // ShowInfo is emptied so no message blocks the run.
        QWidget signedOut;
        TfrmLogin login(session, &signedOut);
        login.ShowInfo = [](const QString&) {};
        login.show();
        QTest::keyClicks(login.UserNameEdit(), "demo@tavimo.local");
        QTest::keyClick(login.UserNameEdit(), Qt::Key_Return);
        QTest::keyClicks(login.PasswordEdit(), "demo");
        QTest::keyClick(login.PasswordEdit(), Qt::Key_Return);
        // LoggingIn turning false only means the attempt ended; the result check separates success
        // from refusal.
        ASSERT_TRUE(WaitUntil([&] { return !login.LoggingIn(); }, 15000));
        ASSERT_EQ(login.result(), QDialog::Accepted);
    }
    // The share switch is keyed by the signed-in id, which exists only after login.
    WriteShareTrue(session.SignedInUserId, "1");

    {
        TSkypeConnection skype;
        skype.SetAccount(session.SignedInUserId);
        int terminations = 0;
        TMainWindowHooks hooks;
        FillSkypeHooks(hooks, skype);
        hooks.MusicSiteUrl = "http://music.example/";
        // The hook only counts calls, so 退出 ends no real process and the test can check that it
        // ran exactly once.
        hooks.Terminate = [&] { ++terminations; };
        auto window = std::make_unique<TfrmP2PDownload>(session, std::move(hooks));
        // TSkypeWindows keeps the window and its centre panel, so it is reset before the window.
        auto windows = std::make_unique<TSkypeWindows>(skype, window.get(), window->CentrePanel());
        skype.MainWindowCreated();
        window->show();
        // The worker must be idle with listening allowed before a track plays, or the mood may
        // never be written.
        ASSERT_TRUE(WaitUntil([&] { return skype.Idle() && skype.CanShowListening(); }, 15000));
        EXPECT_EQ(skype.UserName(), "alice");

        TfrmP2PDownload& w = *window;
        // Rows must exist and the loader be idle, or the double-click on row 0 finds nothing.
        ASSERT_TRUE(WaitUntil([&] { return w.cxTLDLList->model()->rowCount() > 0 && w.Logic().LoaderIdle(); }, 15000));
        test::DoubleClickRow(w.cxTLDLList, 0);
        ASSERT_TRUE(WaitUntil([&] { return w.Logic().PlayingIndex == 0; }, 10000));
        const TTrack* track = w.Logic().PlayingList()->Items(0);
        ASSERT_NE(track, nullptr);
        const std::string expected =
            "MOOD 我在听: " + track->ArtistNameList + " <a href=\"http://music.example/\">" + track->TrackName + "</a>";
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto moods = standIn.Lines("MOOD ");
                // Only the newest MOOD line counts, since earlier ones may come from before the
                // track.
                return !moods.empty() && moods.back() == expected;
            },
            10000))
            << expected;

        // "退出" from the tray menu, then the program's end.
        for (QAction* a : w.TrayMenu->actions())
            if (a->text() == "退出") a->trigger();
        EXPECT_EQ(terminations, 1);
        windows.reset();
        window.reset();
    }
    // Once the connection is destroyed, the last mood written must be the user's own, "Sunny day".
    EXPECT_EQ(standIn.Lines("MOOD ").back(), "MOOD Sunny day");

    FreeLocalDatabases();
    ::unsetenv("TAVIMO_AUDIO_SINK");
}

} // namespace

int main(int argc, char** argv) {
    // The private bus is created before the application and lives through every test.
    tavimo::test::TPrivateBus bus;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The setenv just above passes 0, so a platform already set in the environment is kept.
    QApplication app(argc, argv);
    // The dispatcher is created after QApplication and kept for the whole run.
    tavimo::TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
