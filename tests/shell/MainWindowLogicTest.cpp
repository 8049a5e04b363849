// The main window's logic without widgets: tab switches against list loads
// served by a real HTTP service on loopback, the stored-list paths, the
// playing marks in the SQLite list database (the real player logic tells of
// each track started), the window messages and the border zones.
#include "service/Session.h"
#include "ListService.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "library/uScanRun.h"
#include "platform/UiLoop.h"
#include "player/uMusicPlayerService.h"
#include "player/uPlayerLogic.h"
#include "service/ServiceOperations.h"
#include "shell/uMainPlayer.h"
#include "shell/uMainWindowLogic.h"
#include "store/P2PDB.h"
#include "store/uListTrack.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <map>

namespace tavimo {
namespace {

using test::TListService;

std::vector<std::string> RowIds(const TMainWindowLogic& logic) {
    std::vector<std::string> ids;
    if (logic.CurrentPlaylist())
        for (const auto& t : *logic.CurrentPlaylist()) ids.push_back(t->TrackID);
    return ids;
}

// TrackID -> TrackPlaying of one table's rows under a key.
std::map<std::string, int> Marks(const std::string& table, const std::string& key) {
    SQLite::Database db(ListDatabasePath(ProgramFolder));
    SQLite::Statement q(db, "SELECT TrackID, TrackPlaying FROM " + table + " WHERE PlayListTable = ?");
    q.bind(1, key);
    std::map<std::string, int> marks;
    while (q.executeStep()) marks[q.getColumn(0).getString()] = q.getColumn(1).getInt();
    return marks;
}

int RowsIn(const std::string& table) {
    SQLite::Database db(ListDatabasePath(ProgramFolder));
    return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt();
}

class MainWindowLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        Home = std::make_unique<test::TTempHome>();
        Session.Service = DefaultSystemConfigAt(Service.Base());
        Session.SignedInUserId = "demo@tavimo.local";
        CreateLocalDatabases();
        Service.SetFolders(
            {{"11", "Rock", false, {"a1", "a2", "a3"}}, {"12", "Mix", true, {"b1", "b2"}}, {"13", "Empty", false, {}}});

        Hooks.ShowHint = [this](const std::string& text) { Hints.push_back(text); };
        Hooks.HideHint = [this] { ++HintsHidden; };
        Hooks.ShowFromTray = [this] { ++TrayShows; };
        Hooks.RaiseForTrayMenu = [this] { ++TrayMenus; };
        Hooks.Terminate = [this] { ++Terminations; };
        Hooks.LoadOthersLists = [this](int category) { OthersLoads.push_back(category); };

        Engine = std::make_unique<TMusicPlayerService>("fakesink");
        PlayerLogic = std::make_unique<TPlayerLogic>(Engine.get(), nullptr, nullptr);
        PlayerLogic->Sleep = [](int) {};
        Player = std::make_unique<TMainPlayer>(*PlayerLogic);
        Logic = std::make_unique<TMainWindowLogic>(Session, Player.get(), Hooks);
        PlayerLogic->InitPlayer();
        PlayerLogic->OnTrackStarted = [this](int index, const std::string& id) { Logic->TrackStarted(index, id); };
    }

    void TearDown() override {
        Logic.reset();
        Player.reset();
        PlayerLogic.reset();
        Engine.reset();
        FreeLocalDatabases();
        Home.reset();
    }

    // Runs the UI loop until the loads have ended.
    bool Settle() {
        return Loop.RunUntil([&] { return Logic->LoaderIdle() && !Logic->Synchronising(); });
    }
    void StartInMyLibrary() {
        Logic->FirstShow();
        ASSERT_TRUE(Settle());
        ASSERT_EQ(RowIds(*Logic), (std::vector<std::string>{"a1", "a2", "a3"}));
    }
    void StoreRandomList(const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            TTrack t;
            t.TrackID = id;
            t.TrackName = "Song " + id;
            StoreLocalTrack(TableDefaultList, t, RandomListName);
        }
    }

    TUiLoop Loop;
    TListService Service;
    std::unique_ptr<test::TTempHome> Home;
    TSession Session;
    TMainWindowHooks Hooks;
    std::unique_ptr<TMusicPlayerService> Engine;
    std::unique_ptr<TPlayerLogic> PlayerLogic;
    std::unique_ptr<TMainPlayer> Player;
    std::unique_ptr<TMainWindowLogic> Logic;
    std::vector<std::string> Hints;
    std::vector<int> OthersLoads;
    int TrayShows = 0, TrayMenus = 0, Terminations = 0, HintsHidden = 0;
};

TEST_F(MainWindowLogicTest, FirstShowSynchronisesPlaylistsAndShowsTheFirst) {
    StartInMyLibrary();
    EXPECT_EQ(Logic->ShownListKind, ListKindMyLibrary);
    // The random entry the service client adds is not offered in the drop-down.
    EXPECT_EQ(Logic->PlaylistNames, (std::vector<std::string>{"Rock", "Mix *", "Empty"}));
    EXPECT_EQ(Logic->PlaylistText(), "Rock");
    EXPECT_TRUE(Logic->SynchTimeEnabled);
    EXPECT_TRUE(Logic->PlayListBoxEnabled);
    EXPECT_FALSE(Logic->Loading);
    EXPECT_EQ(Logic->FocusedRow, 0);
    EXPECT_EQ(Marks(TableMyPlayList, "Rock").size(), 3u);
    EXPECT_FALSE(ReadSynchTime(Session.SignedInUserId).empty());
    EXPECT_NE(Logic->SynchTimeHint().find("上次同步刷新："), std::string::npos);

    // An FM playlist enables list sharing; an empty one shows the hint bar.
    Logic->PlayListBoxChange(1);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(RowIds(*Logic), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(Logic->SharePlistEnabled);
    Logic->PlayListBoxChange(2);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->RowCount(), 0);
    EXPECT_TRUE(Logic->HintBarVisible);
    EXPECT_EQ(Logic->HintText, EmptyListHint);
    EXPECT_FALSE(Logic->SharePlistEnabled);
}

TEST_F(MainWindowLogicTest, StoredListsAreShownWithoutAskingTheService) {
    StartInMyLibrary();
    const int requests = Service.RequestCount();

    // Just listen from the stored "zuvoze" rows: at once, under the overlay.
    StoreRandomList({"z1", "z2"});
    Logic->TabClick(TabJustListen);
    EXPECT_EQ(RowIds(*Logic), (std::vector<std::string>{"z1", "z2"}));
    EXPECT_TRUE(Logic->BigPlayShown);
    EXPECT_TRUE(Logic->ChangeEnabled);
    EXPECT_FALSE(Logic->ListEnabled == false && Logic->Layout != 3);
    EXPECT_EQ(Logic->Layout, 3);

    // Back to My library: the playlist stored by the first load.
    Logic->TabClick(TabMyLibrary);
    EXPECT_EQ(RowIds(*Logic), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_TRUE(Logic->LoaderIdle());
    EXPECT_EQ(Service.RequestCount(), requests);

    // A trimmed name still finds its record (the FM mark of "Mix *").
    Logic->PlaylistNames[1] = "Mix *  ";
    Logic->PlayListBoxChange(1);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Logic->SharePlistEnabled);
}

TEST_F(MainWindowLogicTest, AnotherBatchReplacesTheStoredRandomList) {
    StartInMyLibrary();
    Service.SetRandomBatch("r", 25);
    Logic->TabClick(TabJustListen); // nothing stored: the service answers
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->RowCount(), 25);
    EXPECT_TRUE(Logic->BigPlayShown);

    Service.SetRandomBatch("n", 3);
    Logic->ChangeClick();
    EXPECT_FALSE(Logic->ChangeEnabled);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(RowIds(*Logic), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_EQ(Marks(TableDefaultList, RandomListName).size(), 3u);
    EXPECT_TRUE(Logic->ChangeEnabled);
}

TEST_F(MainWindowLogicTest, SwitchingTabsWhileABatchLoadsDropsTheStaleResult) {
    StartInMyLibrary();
    Service.Hold("/musiclib/rest/trackGroup/getRandTrack");
    Logic->TabClick(TabJustListen);
    ASSERT_TRUE(Loop.RunUntil([&] { return Service.Waiting("/musiclib/rest/trackGroup/getRandTrack"); }));
    EXPECT_FALSE(Logic->LoaderIdle());

    // While the batch loads nothing else starts: another batch, a
    // synchronisation and the My library load all wait.
    const int requests = Service.RequestCount();
    Logic->ChangeClick();
    Logic->TabClick(TabMyLibrary);
    EXPECT_TRUE(Logic->ShowCancelled);
    EXPECT_EQ(Logic->ShownListKind, ListKindMyLibrary);
    Logic->SynchTimeClick();
    EXPECT_EQ(Service.RequestCount(), requests);

    Service.Release("/musiclib/rest/trackGroup/getRandTrack");
    ASSERT_TRUE(Settle());
    // The batch is not shown; My library was set up again instead.
    EXPECT_EQ(Logic->ShownListKind, ListKindMyLibrary);
    EXPECT_EQ(RowIds(*Logic), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_FALSE(Logic->BigPlayShown);
    EXPECT_FALSE(Logic->ShowCancelled);
}

TEST_F(MainWindowLogicTest, TheOthersTabChosenWhileATrackListLoadsIsSetUpWhenTheLoadEnds) {
    // From My library and from Just listen: the load in the way is dropped and
    // the browser asked for the chosen category once it has ended.
    for (int from : {TabMyLibrary, TabJustListen}) {
        SCOPED_TRACE(from);
        const std::string path =
            from == TabJustListen ? "/musiclib/rest/trackGroup/getRandTrack" : "/playlist/getFileList!skype";
        if (from == TabMyLibrary) {
            StartInMyLibrary();
            Session.Lists.LocalCacheValid = false;
            Service.Hold(path);
            Logic->PlayListBoxChange(1);
        } else {
            Service.Hold(path);
            Logic->TabClick(TabJustListen);
        }
        ASSERT_TRUE(Loop.RunUntil([&] { return Service.Waiting(path); }));
        OthersLoads.clear();
        Logic->TabClick(TabOthers);
        Logic->FMDJBoxChange(3);
        EXPECT_TRUE(OthersLoads.empty()); // held back by the running load
        Service.Release(path);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(Logic->ShownListKind, ListKindOthers);
        EXPECT_EQ(OthersLoads, std::vector<int>{3});
        EXPECT_EQ(Logic->RowCount(), 0);
    }
}

TEST_F(MainWindowLogicTest, ALoadEndingWhileTheWindowPumpsEventsDuringAnotherShowIsHandled) {
    // A redraw that pumps the event loop while rows are shown lets the next
    // completion in: that second show must not wait on the first.
    StartInMyLibrary();
    Session.Lists.LocalCacheValid = false;
    Logic->PlayListBoxChange(0);
    int shows = 0;
    bool nestedDone = false;
    Logic->OnRowsChanged = [&] {
        if (++shows != 1) return;
        Logic->TabClick(TabJustListen);
        nestedDone = Loop.RunUntil([&] { return Logic->RowCount() == 25; });
    };
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Loop.RunUntil([&] { return shows >= 2; }));
    Logic->OnRowsChanged = nullptr;
    EXPECT_TRUE(nestedDone);
    EXPECT_EQ(Logic->ShownListKind, ListKindJustListen);
}

TEST_F(MainWindowLogicTest, ReturningToTheLoadingTabShowsItsResult) {
    StartInMyLibrary();
    Service.Hold("/musiclib/rest/trackGroup/getRandTrack");
    Logic->TabClick(TabJustListen);
    ASSERT_TRUE(Loop.RunUntil([&] { return Service.Waiting("/musiclib/rest/trackGroup/getRandTrack"); }));
    Logic->TabClick(TabMyLibrary);
    Logic->TabClick(TabJustListen);
    Service.Release("/musiclib/rest/trackGroup/getRandTrack");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->ShownListKind, ListKindJustListen);
    EXPECT_EQ(Logic->RowCount(), 25);
    EXPECT_TRUE(Logic->BigPlayShown);
}

TEST_F(MainWindowLogicTest, OthersTabHandsTheCategoryToTheBrowser) {
    StartInMyLibrary();
    Logic->TabClick(TabOthers);
    Logic->FMDJBoxChange(2);
    EXPECT_EQ(OthersLoads, (std::vector<int>{0, 2}));
    // The browser owns the category: the main window never writes it.
    EXPECT_EQ(Session.UserInfo.FMLists.Category, 0);
    EXPECT_EQ(Logic->Layout, 2);
    EXPECT_EQ(Logic->NameCaption, "选集名称");
    EXPECT_EQ(Logic->SingerCaption, "制作人");
    EXPECT_EQ(Logic->ListLabel, "分类:");
}

TEST_F(MainWindowLogicTest, DoubleClickPlaysAndMarksRowTabAndDatabase) {
    StartInMyLibrary();
    Logic->RowClicked(1);
    Logic->ListDoubleClick();
    // The real player strip sent the track-started message back.
    EXPECT_EQ(Logic->PlayingListKind, ListKindMyLibrary);
    EXPECT_EQ(Logic->PlayingIndex, 1);
    EXPECT_EQ(Logic->PlayingTrackId, "a2");
    EXPECT_EQ(PlayerLogic->FTrackIndex, 1);
    EXPECT_TRUE(Logic->RowPlaying(1));
    EXPECT_FALSE(Logic->RowPlaying(0));
    EXPECT_EQ(Logic->TabPlaces.PlayingIconLeft, 10);
    EXPECT_EQ(Logic->TabPlaces.MyLibraryCaption, 29);
    EXPECT_TRUE(Logic->PlayerButtonsOn);
    EXPECT_EQ(Marks(TableMyPlayList, "Rock"), (std::map<std::string, int>{{"a1", 0}, {"a2", 1}, {"a3", 0}}));
    ASSERT_FALSE(Hints.empty());
    EXPECT_EQ(Hints.back(), "播放音乐 Song a2");

    // The player keeps its own copy: reloading the list leaves it intact.
    ASSERT_NE(Logic->PlayingList(), Logic->CurrentPlaylist());
    Logic->PlayListBoxChange(0);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(PlayerLogic->FTrackList->Count(), 3u);
    // The reloaded rows carry the stored playing mark.
    EXPECT_TRUE(Logic->RowPlaying(1));

    // Just listen shown while My library plays: marks written, pictures kept.
    StoreRandomList({"z1", "z2"});
    Logic->TabClick(TabJustListen);
    PlayerLogic->NextTrack();
    EXPECT_EQ(Logic->PlayingTrackId, "a3");
    EXPECT_EQ(Marks(TableMyPlayList, "Rock")["a3"], 1);
    EXPECT_FALSE(Logic->RowPlaying(0));
    EXPECT_FALSE(Logic->RowPlaying(1));
    EXPECT_EQ(Logic->TabPlaces.PlayingIconLeft, 10);

    // The big play button starts Just listen from its first track.
    EXPECT_TRUE(Logic->BigPlayShown);
    Logic->BigPlayClick();
    EXPECT_FALSE(Logic->BigPlayShown);
    EXPECT_EQ(Logic->PlayingListKind, ListKindJustListen);
    EXPECT_EQ(Logic->PlayingTrackId, "z1");
    EXPECT_TRUE(Logic->RowPlaying(0));
    EXPECT_EQ(Logic->TabPlaces.PlayingIconLeft, 110);
    EXPECT_EQ(Logic->TabPlaces.JustListenCaption, 129);
    EXPECT_EQ(Marks(TableDefaultList, RandomListName), (std::map<std::string, int>{{"z1", 1}, {"z2", 0}}));
    EXPECT_EQ(Marks(TableMyPlayList, "Rock")["a3"], 0);
}

TEST_F(MainWindowLogicTest, JustListenIgnoresDoubleClickAndPlayNeedsAStartedList) {
    StoreRandomList({"z1", "z2"});
    StartInMyLibrary();
    Logic->TabClick(TabJustListen);
    EXPECT_FALSE(Logic->PlayClickAllowed());
    Logic->RowClicked(1);
    Logic->ListDoubleClick();
    EXPECT_EQ(Logic->PlayingListKind, 0);
    EXPECT_EQ(PlayerLogic->FTrackList, nullptr);
    Logic->PlayLinkClick(); // the header link plays the focused row
    EXPECT_EQ(Logic->PlayingTrackId, "z2");
    EXPECT_TRUE(Logic->PlayClickAllowed());
}

TEST_F(MainWindowLogicTest, MarkPlayingBindsItsValues) {
    TTrack t;
    for (const char* id : {"x1", "it's"}) {
        t.TrackID = id;
        StoreLocalTrack(TableMyPlayList, t, "Rock");
        StoreLocalTrack(TableMyPlayList, t, "O'Hara");
        StoreLocalTrack(TableDefaultList, t, RandomListName);
    }
    const struct {
        int Kind;
        std::string Id, Playlist;
        std::map<std::string, int> Rock, OHara, Random;
    } cases[] = {
        {ListKindMyLibrary,
         "it's",
         "O'Hara",
         {{"x1", 0}, {"it's", 0}},
         {{"x1", 0}, {"it's", 1}},
         {{"x1", 0}, {"it's", 0}}},
        {ListKindJustListen,
         "x1",
         "Rock",
         {{"x1", 0}, {"it's", 0}},
         {{"x1", 0}, {"it's", 0}},
         {{"x1", 1}, {"it's", 0}}},
        {ListKindMyLibrary, "x1", "Rock", {{"x1", 1}, {"it's", 0}}, {{"x1", 0}, {"it's", 0}}, {{"x1", 0}, {"it's", 0}}},
        {0, "x1", "Rock", {{"x1", 0}, {"it's", 0}}, {{"x1", 0}, {"it's", 0}}, {{"x1", 0}, {"it's", 0}}},
    };
    for (const auto& c : cases) {
        Logic->MarkPlaying(c.Kind, c.Id, c.Playlist);
        EXPECT_EQ(Marks(TableMyPlayList, "Rock"), c.Rock) << c.Kind << " " << c.Id;
        EXPECT_EQ(Marks(TableMyPlayList, "O'Hara"), c.OHara) << c.Kind << " " << c.Id;
        EXPECT_EQ(Marks(TableDefaultList, RandomListName), c.Random) << c.Kind << " " << c.Id;
    }
}

TEST_F(MainWindowLogicTest, MessagesOfTheTable) {
    StartInMyLibrary();
    const HWND w = Logic->Handle();

    // Tray clicks show the window only once someone has signed in.
    for (unsigned mouse : {TrayLeftDown, TrayLeftDoubleClick}) Logic->TrayClick(mouse);
    EXPECT_EQ(TrayShows, 2);
    Session.SignedInUserId.clear();
    Logic->TrayClick(TrayLeftDown);
    EXPECT_EQ(TrayShows, 2);
    Logic->TrayClick(TrayRightDown);
    EXPECT_EQ(TrayMenus, 1);
    Session.SignedInUserId = "demo@tavimo.local";

    // The browser's "lists loaded": 1 reloads the others' lists.
    SendMessage(w, WM_PLAYLISTSLOADED, 0, 1);
    EXPECT_EQ(OthersLoads, (std::vector<int>{0}));

    // Numbers nothing in the program sends change nothing (among them those
    // the first design accepted from outside: 0xCAD to 0xCBB).
    for (unsigned msg : {0x3F6u, 0x3F9u, 0xCADu, 0xCAEu, 0xCAFu, 0xCB1u, 0xCB4u, 0xCB6u, 0xCB8u, 0xCBBu, 0x1234u})
        EXPECT_EQ(SendMessage(w, msg, 1, 1), 0) << msg;
    EXPECT_EQ(Logic->PlayingTrackId, "");
    EXPECT_EQ(Logic->ShownListKind, ListKindMyLibrary);
}

TEST_F(MainWindowLogicTest, ScanProgressClampsUploadsAndShowsTheFinishText) {
    const struct {
        int State;
        int Detail;
        bool Finished;
        bool HintShown;
        bool ButtonEnabled;
        int Tag; // a running scan's button pauses it
    } cases[] = {
        {1, 0, false, false, true, 1},
        {0, 0, true, true, true, 0},
        {0, 11, true, false, true, 0},
        {1, 0, true, false, true, 1},
    };
    for (const auto& c : cases) {
        Logic->HintBarVisible = false;
        // 10 songs found, 12 uploads counted (a song in two folders)
        TScanRun run;
        run.Start(10, 12);
        if (c.Finished) {
            run.SearchEnded();
            ASSERT_TRUE(run.UploadsEnded());
        }
        Logic->ScanStateChanged(c.State, c.Detail, run);
        EXPECT_EQ(run.Uploaded(), 10);
        EXPECT_EQ(Logic->HintBarVisible, c.HintShown) << c.State << "/" << c.Detail;
        EXPECT_EQ(Logic->ScanButtonEnabled, c.ButtonEnabled) << c.State << "/" << c.Detail;
        EXPECT_EQ(Logic->ScanButtonTag, c.Tag) << c.State << "/" << c.Detail;
        if (c.HintShown) {
            EXPECT_EQ(Logic->HintText, "搜索完成,共发现 10 首,新上传 10 首 ");
            EXPECT_TRUE(Logic->HintLogButton);
        }
    }
}

TEST_F(MainWindowLogicTest, ExitEmptiesTheThreeListTables) {
    StartInMyLibrary();
    StoreRandomList({"z1"});
    P2PDBHelper->ExecListStatement("INSERT INTO FMDJPlayList (TrackID, PlayListTable) VALUES (?, ?)", {"f1", "fm"});
    ASSERT_GT(RowsIn(TableMyPlayList), 0);
    ASSERT_GT(RowsIn(TableFMDJPlayList), 0);
    Logic->ExitProgram();
    EXPECT_EQ(Terminations, 1);
    for (const char* table : {TableMyPlayList, TableDefaultList, TableFMDJPlayList})
        EXPECT_EQ(RowsIn(table), 0) << table;
}

TEST_F(MainWindowLogicTest, RowColoursFollowClickedAndSelectedRows) {
    StartInMyLibrary();
    const unsigned white = 0xFFFFFF, odd = 0xF5F9FC, clicked = 0xD9ECFB, chosen = 0xFFF9C7;
    // Before any click the list keeps its ordinary look: the first row was
    // selected by the load, not clicked.
    EXPECT_TRUE(Logic->CellColours(0, 1, true).Default);
    EXPECT_TRUE(Logic->CellColours(1, 1, false).Default);
    Logic->RowClicked(1);
    EXPECT_FALSE(Logic->CellColours(0, 1, false).Default);
    const struct {
        int Row, Column;
        bool Selected;
        unsigned Text, Background;
    } cases[] = {
        {0, 1, false, 0x333333, white}, {2, 2, false, 0x666666, white}, {1, 1, false, 0x333333, clicked},
        {1, 2, true, 0x666666, chosen}, {0, 1, true, 0x333333, chosen}, {3, 0, false, 0x666666, odd},
    };
    for (const auto& c : cases) {
        const TCellColours colours = Logic->CellColours(c.Row, c.Column, c.Selected);
        EXPECT_EQ(colours.Text, c.Text) << c.Row << "," << c.Column;
        EXPECT_EQ(colours.Background, c.Background) << c.Row << "," << c.Column;
    }
    // A clicked row of a list that is not the playing one is not tinted.
    Logic->MarkPlayingRows = false;
    EXPECT_EQ(Logic->CellColours(1, 1, false).Background, odd);
}

TEST_F(MainWindowLogicTest, TabSwitchesHideTheHintPopupAndHandClicksToTheCaptions) {
    Logic->FirstShow();
    ASSERT_TRUE(Settle());
    // The first show sets tab 1 up without a switch: the pictures still act.
    EXPECT_TRUE(Logic->TabPicturesEnabled);
    EXPECT_EQ(HintsHidden, 0);
    for (int tab : {TabJustListen, TabOthers, TabMyLibrary}) {
        SCOPED_TRACE(tab);
        const int hidden = HintsHidden;
        Logic->TabClick(tab);
        EXPECT_EQ(HintsHidden, hidden + 1);
        EXPECT_FALSE(Logic->TabPicturesEnabled);
        EXPECT_EQ(Logic->SelectedTab, tab);
        ASSERT_TRUE(Settle());
    }
}

TEST_F(MainWindowLogicTest, PlaylistsLoadedReloadsTheChosenPlaylistWhicheverTabIsShown) {
    StartInMyLibrary();
    Logic->TabClick(TabOthers);
    ASSERT_TRUE(Settle());
    // The browser finished a synchronisation while Others' songs is shown,
    // with "Mix" chosen in the drop-down.
    Logic->PlaylistIndex = 1;
    SendMessage(Logic->Handle(), WM_PLAYLISTSLOADED, 0, 0);
    EXPECT_EQ(Logic->RequestedListKind, ListKindMyLibrary);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(RowIds(*Logic), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_FALSE(Logic->ShowCancelled);
}

// The playlist chosen stays chosen when the names come again, from a new
// synchronisation or at the next start that restores it, while the account
// still has it. A restored Just listen or Others' songs opens at once
// without a synchronisation; an unknown tab or category is left at the start.
TEST_F(MainWindowLogicTest, RestoredChoicesAndTheChosenPlaylist) {
    StartInMyLibrary();
    Logic->PlayListBoxChange(1);
    ASSERT_TRUE(Settle());
    Logic->SynchTimeClick();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->PlaylistText(), "Mix *");
    EXPECT_EQ(RowIds(*Logic), (std::vector<std::string>{"b1", "b2"}));

    Service.SetRandomBatch("r", 4);
    struct TCase {
        const char* name;
        int tab;
        std::string playlist;
        int category;
        int shownKind;
        bool synchronised; // the names are there at once
        std::string chosen; // once My library is chosen
        int shownCategory;
    };
    const TCase cases[] = {
        {"Just listen", TabJustListen, "Mix *", 2, ListKindJustListen, false, "Mix *", 2},
        {"Others' songs", TabOthers, "Empty", 3, ListKindOthers, false, "Empty", 3},
        {"My library", TabMyLibrary, "Mix *", 1, ListKindMyLibrary, true, "Mix *", 1},
        {"unknown tab, a playlist gone", 9, "Gone", 7, ListKindMyLibrary, true, "Rock", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logic.reset();
        Session.UserInfo.PlayLists.Clear();
        Logic = std::make_unique<TMainWindowLogic>(Session, Player.get(), Hooks);
        OthersLoads.clear();
        Logic->RestoreChoices(c.tab, c.playlist, c.category);
        Logic->FirstShow();
        ASSERT_TRUE(Settle());
        EXPECT_EQ(Logic->ShownListKind, c.shownKind);
        EXPECT_EQ(Logic->PlaylistNames.empty(), !c.synchronised);
        EXPECT_EQ(Logic->FMDJIndex, c.shownCategory);
        if (c.shownKind == ListKindJustListen) {
            EXPECT_EQ(Logic->RowCount(), 4);
            EXPECT_TRUE(Logic->BigPlayShown);
        }
        if (c.shownKind == ListKindOthers) {
            EXPECT_EQ(OthersLoads, std::vector<int>{c.category});
        }
        // Left before anything was synchronised: what was restored is kept.
        EXPECT_EQ(Logic->ChosenPlaylist(), c.synchronised ? c.chosen : c.playlist);
        Logic->TabClick(TabMyLibrary);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(Logic->PlaylistText(), c.chosen);
        EXPECT_EQ(Logic->ChosenTab(), TabMyLibrary);
    }
}

TEST_F(MainWindowLogicTest, EmptyListHintAndBigPlayFollowTheListKind) {
    StartInMyLibrary();
    // An empty batch from the service: no hint (the hint is for playlists),
    // the overlay as the batch is not playing.
    Service.SetRandomBatch("r", 0);
    Logic->TabClick(TabJustListen);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->RowCount(), 0);
    EXPECT_FALSE(Logic->HintBarVisible);
    EXPECT_TRUE(Logic->BigPlayShown);

    // An empty playlist from the service shows the hint.
    Logic->TabClick(TabMyLibrary);
    ASSERT_TRUE(Settle());
    Session.Lists.LocalCacheValid = false;
    Logic->PlayListBoxChange(2); // "Empty"
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->RowCount(), 0);
    EXPECT_TRUE(Logic->HintBarVisible);
    EXPECT_EQ(Logic->HintText, EmptyListHint);

    // A batch that arrives while a synchronisation holds BtnSynchTime gets
    // no overlay.
    Service.SetRandomBatch("s", 4);
    Service.Hold("/musiclib/rest/trackGroup/getRandTrack");
    Logic->TabClick(TabJustListen);
    ASSERT_TRUE(Loop.RunUntil([&] { return Service.Waiting("/musiclib/rest/trackGroup/getRandTrack"); }));
    Logic->SynchTimeEnabled = false;
    Service.Release("/musiclib/rest/trackGroup/getRandTrack");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Logic->RowCount(), 4);
    EXPECT_FALSE(Logic->BigPlayShown);
}

TEST(MainWindowZones, BorderHitTest) {
    const int W = 503, H = 596;
    const struct {
        int X, Y, Result;
    } cases[] = {
        {5, 5, HTTOPLEFT},
        {W - 5, 5, HTTOPRIGHT},
        {W - 5, H - 5, HTBOTTOMRIGHT},
        {5, H - 5, HTBOTTOMLEFT},
        {200, 5, HTTOP},
        {5, 200, HTLEFT},
        {W - 5, 200, HTRIGHT},
        {200, H - 5, HTBOTTOM},
        {200, 200, 0},
        {10, 10, 0},
        {W - 11, H - 11, 0},
        {9, 9, HTTOPLEFT},
    };
    for (const auto& c : cases) EXPECT_EQ(BorderHitTest(c.X, c.Y, W, H), c.Result) << c.X << "," << c.Y;
}

TEST(MainWindowLook, TabPlaces) {
    EXPECT_EQ(TabPlacesFor(0).PlayingIconLeft, -1);
    EXPECT_EQ(TabPlacesFor(ListKindMyLibrary).JustListenCaption, 124);
    EXPECT_EQ(TabPlacesFor(ListKindJustListen).MyLibraryCaption, 24);
    EXPECT_EQ(TabPlacesFor(ListKindJustListen).OthersCaption, 224);
}

} // namespace
} // namespace tavimo
