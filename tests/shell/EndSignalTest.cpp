// SIGTERM while the main window is up: the program takes its normal end
// (mood restored, list tables emptied, the application told to quit), run
// from the event loop, not from the signal handler.
#include "service/Session.h"
#include "QtWait.h"
#include "TestSupport.h"

#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "shell/StartUp.h"
#include "shell/uMainWindowLogic.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <QApplication>

#include <signal.h>

using namespace tavimo;

namespace {

// Counts a table's rows through a separate connection to the list database under ProgramFolder;
// the table name is joined into the SQL text, so callers pass only the fixed table constants.
int Rows(const char* table) {
    SQLite::Database db(ListDatabasePath(ProgramFolder));
    return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt();
}

// Counts what the end asks of the messenger; nothing else is asked here.
struct TCountingMessenger : IMessenger {
    bool Linked() const override { return true; }
    void Connect() override {}
    std::string UserName() const override { return "alice"; }
    bool CanShowListening() const override { return true; }
    void ShowListening(const TListening&) override {}
    // RestoreStatus is the only call this messenger counts, and the test expects exactly one of it
    // for a single end.
    void RestoreStatus() override { ++Restores; }
    void ReadContacts(std::function<void(std::optional<TContactList>)>) override {}
    void Send(TContactList, std::string, std::function<void(const TSendOutcome&)>) override {}
    int Restores = 0;
};

TEST(EndSignalTest, SigtermTakesTheNormalEndOfTheMainWindow) {
    test::TTempHome home;
    TSession Session;
    Session.SignedInUserId = "demo@tavimo.local";
    CreateLocalDatabases();
    TTrack track;
    track.TrackID = "t1";
    // One row in each list table, so that the zero count after the end shows that both tables were
    // emptied and not just one.
    StoreLocalTrack(TableMyPlayList, track, "Rock");
    StoreLocalTrack(TableDefaultList, track, RandomListName);
    ASSERT_EQ(Rows(TableMyPlayList) + Rows(TableDefaultList), 2);

    int quits = 0;
    TCountingMessenger messenger;
    TMainWindowHooks hooks;
    hooks.Messenger = &messenger;
    // Terminate stands in for the application's quit, so the test can see that the end ran to its
    // last step while the test process keeps running.
    hooks.Terminate = [&] { ++quits; };
    {
        auto window = std::make_unique<TfrmP2PDownload>(Session, hooks);
        TEndRequests requests;
        // End goes to the window's own ExitProgram, so the signal takes the same path as the exit
        // command.
        requests.End = [&] { window->Logic().ExitProgram(); };
        // raise runs the handler before it returns; the end itself is awaited afterwards, while
        // WaitUntil polls the quit count with a limit of 2000.
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(test::WaitUntil([&] { return quits > 0; }, 2000));
        EXPECT_EQ(messenger.Restores, 1);
        // Exactly one quit shows that the end did not run a second time.
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(Rows(TableMyPlayList) + Rows(TableDefaultList), 0);
    }
    FreeLocalDatabases();
}

} // namespace

int main(int argc, char** argv) {
    test::UseOffscreenPlatform();
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
