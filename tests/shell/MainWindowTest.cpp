// The main window on the offscreen platform against the reference music
// service on loopback: the synchronised drop-down, a playlist on screen, a
// double-click that plays real sound into a WAV sink and marks the row, the
// tab and the list database, Just listen under the big-play overlay, closing
// to the tray and "退出" emptying the list tables.
#include "service/Session.h"
#include "QtWait.h"
#include "ReferenceService.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "common/widgets/CommonWidgets.h"
#include "controls/Glass.h"
#include "controls/uExImage.h"
#include "controls/uImageButton.h"
#include "platform/QtUiDispatcher.h"
#include "player/uPlayer.h"
#include "service/ServiceHealth.h"
#include "service/ServiceOperations.h"
#include "shell/ufrmLogin.h"
#include "shell/ufrmP2PDownload.h"
#include "store/LocalResourceService.h"
#include "store/P2PDB.h"
#include "views/uFrmMyListView.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace tavimo {
namespace {

int CountRows(const std::string& sql) {
    SQLite::Database db(ListDatabasePath(ProgramFolder));
    return db.execAndGet(sql).getInt();
}

// True when the WAV file holds at least minBytes of sample data that is not
// all silence.
bool WavHasSound(const fs::path& wav, std::size_t minBytes) {
    std::ifstream in(wav, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 44 + minBytes) return false;
    for (std::size_t i = 44; i + 1 < data.size(); i += 2) {
        const auto sample =
            static_cast<int16_t>(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
        if (sample > 500 || sample < -500) return true;
    }
    return false;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Home = std::make_unique<test::TTempHome>();
        if (!test::TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";

        // The skin, so the window draws as shipped.
        std::error_code ec;
        fs::copy(test::ProgramDir() / "images", Home->Path() / "images", fs::copy_options::recursive, ec);

        // One short tone as the whole library: the generated tracks play it.
        Service = std::make_unique<test::TReferenceService>(test::TServiceOptions().ToneLibrary(4).ExtraTracks(30));
        ASSERT_TRUE(Service->Running()) << Service->Error();
        Session.Service = Service->Config();
        Session.SignedInUserId = "demo@tavimo.local";
        CreateLocalDatabases();
        SoundFile = Home->Path() / "played.wav";
        ::setenv("TAVIMO_AUDIO_SINK", ("wavenc ! filesink location=" + SoundFile.string() + " sync=true").c_str(), 1);
    }

    void TearDown() override {
        Window.reset();
        test::DrainUiQueue();
        FreeLocalDatabases();
        ::unsetenv("TAVIMO_AUDIO_SINK");
        Service.reset();
        Home.reset();
    }

    bool Idle() { return Window->Logic().LoaderIdle() && !Window->Logic().Synchronising(); }
    fs::path RequestLog() const { return Service->LogPath(); }
    // Requests the service received whose target holds part.
    int RequestsTo(const std::string& part) const {
        std::istringstream lines(test::ReadFile(RequestLog()));
        int count = 0;
        for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
        return count;
    }
    // Switches one of the service's faults on: path answers only after seconds, once.
    void StallOnce(const std::string& path, int seconds) {
        const std::string base = Session.Service.SkpyUserurl.substr(0, Session.Service.SkpyUserurl.find('/', 7) + 1);
        HttpGetText(base + "__fault?path=" + path + "&mode=stall&count=1&seconds=" + std::to_string(seconds));
    }

    std::unique_ptr<test::TTempHome> Home;
    std::unique_ptr<test::TReferenceService> Service;
    fs::path SoundFile;
    TSession Session;
    std::unique_ptr<TfrmP2PDownload> Window;
};

TEST_F(MainWindowTest, OthersSongsShowTheCategoryLastChosenWhileOtherLoadsRun) {
    Window = std::make_unique<TfrmP2PDownload>(Session);
    TfrmP2PDownload& w = *Window;
    auto* browser = new TFrmMyListView(Session, w.CentrePanel());
    browser->SetMainWindow(w.Handle());
    w.SetListBrowser(browser, [browser](int category) { browser->LoadOthersLists(category); });
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(test::WaitUntil([&] { return w.CBoxPlayList->count() > 0 && Idle(); }, 15000));

    // "别人的歌" is chosen while a random batch still loads, and another
    // category while the browser's first category still loads.
    StallOnce("/musiclib/rest/trackGroup/getRandTrack", 2);
    StallOnce("/playlist/getFMInfo", 2);
    w.Logic().TabClick(TabJustListen);
    ASSERT_TRUE(test::WaitUntil([&] { return RequestsTo("getRandTrack") == 1; }, 15000));
    w.Logic().TabClick(TabOthers);
    ASSERT_TRUE(test::WaitUntil([&] { return RequestsTo("getFMInfo") == 1; }, 15000));
    EXPECT_EQ(w.Logic().ShownListKind, ListKindOthers);
    w.Logic().FMDJBoxChange(3);
    ASSERT_TRUE(test::WaitUntil([&] { return !browser->IsLoading(13) && !browser->Tiles().empty(); }, 15000));

    EXPECT_EQ(RequestsTo("getFMInfo"), 2);
    EXPECT_EQ(RequestsTo("getFMInfo?type=3&"), 1);
    EXPECT_EQ(browser->Category(), 3);
    EXPECT_EQ(Session.UserInfo.FMLists.Category, 3);
    TFMUserPlayLists expected;
    ASSERT_TRUE(LoadFMLists(Session.Service, expected, 3));
    ASSERT_EQ(browser->Tiles().size(), expected.Count());
    for (std::size_t i = 0; i < expected.Count(); ++i)
        EXPECT_EQ(browser->Tiles()[i]->DataAs<TFMPlayList>()->FMID, expected[i]->FMID) << i;
}

// What a user leaves is found again: a window that restores it opens on Just
// listen without asking for the playlists, its strip and its place are as
// they were left, and My library chosen later selects the playlist chosen in
// the last run once the names have come.
TEST_F(MainWindowTest, StateLeftIsFoundAtTheNextStart) {
    // Inside the offscreen screen (800 x 600), above the minimum size, away
    // from where a window opens by itself.
    const QRect place(200, 1, 560, 598);
    TUserState left;
    {
        Window = std::make_unique<TfrmP2PDownload>(Session);
        TfrmP2PDownload& w = *Window;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(test::WaitUntil([&] { return w.CBoxPlayList->count() > 0 && Idle(); }, 15000));
        const int big = w.CBoxPlayList->findText("大歌单");
        ASSERT_GT(big, 0);
        w.CBoxPlayList->setCurrentIndex(big);
        emit w.CBoxPlayList->activated(big);
        ASSERT_TRUE(test::WaitUntil([&] { return w.cxTLDLList->model()->rowCount() == 30 && Idle(); }, 15000));
        // A track plays: the strip's mode button works from then on.
        test::DoubleClickRow(w.cxTLDLList, 1);
        ASSERT_TRUE(test::WaitUntil([&] { return w.Logic().PlayingIndex == 1; }, 5000));
        QTest::mouseClick(w.Tabs[TabJustListen], Qt::LeftButton, {}, QPoint(50, 16));
        ASSERT_TRUE(test::WaitUntil([&] { return w.Logic().ShownListKind == ListKindJustListen && Idle(); }, 15000));
        // As a user would: a click on the volume slider and the mode button twice.
        QTest::mouseClick(w.Player()->imgPlayerVolum, Qt::LeftButton, {}, QPoint(30, 2));
        for (int i = 0; i < 2; ++i) QTest::mouseClick(w.Player()->btnPlayerMode, Qt::LeftButton, {}, QPoint(11, 11));
        w.setGeometry(place);
        left = w.CurrentUserState();
    }
    EXPECT_EQ(left.Tab, TabJustListen);
    EXPECT_EQ(left.Playlist, "大歌单");
    EXPECT_EQ(left.Volume, 30);
    EXPECT_FALSE(left.Muted);
    EXPECT_EQ(left.PlayMode, PlayModeSingleLoop);
    ASSERT_TRUE(SaveUserState(Session.SignedInUserId, left));
    Window.reset();
    test::DrainUiQueue();

    const int playlistRequests = RequestsTo("/playlist/getFolder");
    EXPECT_GT(playlistRequests, 0);
    Window = std::make_unique<TfrmP2PDownload>(Session);
    TfrmP2PDownload& w = *Window;
    w.RestoreUserState(ReadUserState(Session.SignedInUserId));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return w.Logic().ShownListKind == ListKindJustListen && w.cxTLDLList->model()->rowCount() > 0 && Idle(); },
        15000));
    EXPECT_EQ(w.Tabs[TabJustListen]->PictureNormal(), "btn_menu_middle_down.png");
    EXPECT_EQ(w.Tabs[TabMyLibrary]->PictureNormal(), "btn_menu_left_up.png");
    EXPECT_TRUE(w.BtnChange->isVisible());
    EXPECT_TRUE(w.BigPlayPanel != nullptr) << "a batch not playing shows its overlay";
    EXPECT_EQ(RequestsTo("/playlist/getFolder"), playlistRequests) << "no synchronisation while My library is not shown";
    EXPECT_EQ(w.Player()->View().SliderLevel(), 30);
    EXPECT_EQ(w.Player()->Logic().FVolume, 30);
    EXPECT_EQ(w.Player()->Logic().FPlayMode, PlayModeSingleLoop);
    EXPECT_EQ(w.Player()->btnPlayerMode->toolTip(), "单曲循环");
    // The platform may keep room for a frame of 2 pixels around the window.
    EXPECT_NEAR(w.x(), place.x(), 2);
    EXPECT_NEAR(w.y(), place.y(), 2);
    EXPECT_EQ(w.size(), place.size());
    // A place no screen shows any more: the size is kept, the place is not.
    TUserState elsewhere = left;
    elsewhere.Left = 5000;
    elsewhere.Width = 600;
    w.RestoreUserState(elsewhere);
    EXPECT_LT(w.x(), 800);
    EXPECT_EQ(w.size(), QSize(600, place.height()));

    QTest::mouseClick(w.TabCaptions[TabMyLibrary], Qt::LeftButton, {}, QPoint(20, 16));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return w.CBoxPlayList->count() > 0 && w.cxTLDLList->model()->rowCount() == 30 && Idle(); }, 15000));
    EXPECT_EQ(w.CBoxPlayList->currentText(), "大歌单");
    EXPECT_EQ(RequestsTo("/playlist/getFolder"), playlistRequests + 1);
    EXPECT_EQ(w.CurrentUserState().Tab, TabMyLibrary);
}

TEST_F(MainWindowTest, AnUnreadableResourceFileIsReportedToTheUser) {
    test::WriteFile(Home->Path() / "Data" / "LocalRecource.xml", std::string("<resources><item", 16));
    std::vector<std::string> messages;
    TMainWindowHooks hooks;
    hooks.ShowMessageBox = [&](const std::string& text) { messages.push_back(text); };
    Window = std::make_unique<TfrmP2PDownload>(Session, hooks);
    EXPECT_EQ(messages, std::vector<std::string>{"打开文件格式错误！"});
}

TEST_F(MainWindowTest, ShowsPlaysMarksAndExits) {
    int terminations = 0, trayRaises = 0;
    TMainWindowHooks hooks;
    hooks.Terminate = [&] { ++terminations; };
    hooks.RaiseForTrayMenu = [&] { ++trayRaises; };
    std::vector<std::string> opened;
    hooks.OpenUrl = [&](const std::string& url) { opened.push_back(url); };
    Window = std::make_unique<TfrmP2PDownload>(Session, hooks);
    TfrmP2PDownload& w = *Window;
    EXPECT_EQ(w.windowTitle(), "Tavimo  Beta");
    EXPECT_EQ(w.minimumSize(), QSize(503, 596));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // First show: the account's playlists fill the drop-down, the first one's
    // tracks the list.
    ASSERT_TRUE(test::WaitUntil([&] { return w.CBoxPlayList->count() > 0 && Idle(); }, 15000));
    EXPECT_EQ(w.CBoxPlayList->itemText(0), "全部歌曲");
    EXPECT_EQ(w.cxTLDLList->model()->rowCount(), 1);
    EXPECT_EQ(w.Tabs[TabMyLibrary]->PictureNormal(), "btn_menu_left_down.png");
    EXPECT_EQ(w.Tabs[TabJustListen]->PictureNormal(), "btn_menu_middle_up.png");
    EXPECT_TRUE(w.BtnSynchTime->isEnabled());
    EXPECT_FALSE(w.BtnChange->isVisible());
    test::KeepScreenshot(w, "main-window");

    const int big = w.CBoxPlayList->findText("大歌单");
    ASSERT_GE(big, 0);
    w.CBoxPlayList->setCurrentIndex(big);
    emit w.CBoxPlayList->activated(big);
    // The loading box shows 10 pixels left of the centre panel's middle.
    EXPECT_TRUE(w.ImgLoading->isVisible());
    EXPECT_EQ(w.ImgLoading->pos(), LoadingBoxPlace(w.CentrePanel()->size(), 10));
    EXPECT_EQ(w.ImgLoading->pos().x(), w.CentrePanel()->width() / 2 - 18 - 10);
    ASSERT_TRUE(test::WaitUntil([&] { return w.cxTLDLList->model()->rowCount() == 30 && Idle(); }, 15000));

    // A double-click on the third row plays it.
    test::DoubleClickRow(w.cxTLDLList, 2);
    TMainWindowLogic& logic = w.Logic();
    ASSERT_TRUE(test::WaitUntil([&] { return logic.PlayingIndex == 2; }, 5000)) << logic.PlayingIndex;
    EXPECT_EQ(logic.PlayingListKind, ListKindMyLibrary);
    EXPECT_TRUE(logic.RowPlaying(2));
    EXPECT_TRUE(w.imgMenuPlayingIcon->isVisible());
    EXPECT_EQ(w.imgMenuPlayingIcon->x(), 10);
    EXPECT_EQ(w.TabCaptions[TabMyLibrary]->x(), 29);
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM MyPlayList WHERE TrackPlaying = 1 AND PlayListTable = '大歌单' AND "
                        "TrackID = '" +
                        logic.PlayingTrackId + "'"),
              1);
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM MyPlayList WHERE TrackPlaying = 1"), 1);
    // Real sound reaches the sink (about half a second of it).
    ASSERT_TRUE(test::WaitUntil([&] { return WavHasSound(SoundFile, 88200); }, 15000));

    // Closing hides to the tray and the program goes on; where no tray
    // exists (as here, offscreen) nothing could bring the window back, so
    // closing takes the program's normal end.
    w.close();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(logic.ClosedToTray());
        EXPECT_EQ(terminations, 0);
        w.Logic().TrayClick(TrayLeftDown);
        EXPECT_TRUE(w.isVisible());
    } else {
        EXPECT_EQ(terminations, 1);
        EXPECT_EQ(CountRows("SELECT COUNT(*) FROM MyPlayList"), 0);
        terminations = 0; // the hook ends nothing here: the test goes on
    }

    // The player strip's settings button offers "设置" and "退出", tray or not.
    QTest::mouseClick(w.Player()->BtnDesign, Qt::LeftButton, {}, QPoint(11, 11));
    ASSERT_TRUE(test::WaitUntil([&] { return w.TrayMenu->isVisible(); }, 5000));
    QStringList items;
    for (QAction* a : w.TrayMenu->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"设置", "退出"}));
    test::KeepScreenshot(*w.TrayMenu, "main-window-settings-menu");
    w.TrayMenu->hide();
    trayRaises = 0;

    // Just listen: a batch under the big-play overlay, whose button plays it.
    QTest::mouseClick(w.Tabs[TabJustListen], Qt::LeftButton, {}, QPoint(50, 16));
    ASSERT_TRUE(test::WaitUntil([&] { return w.BigPlayPanel != nullptr && Idle(); }, 15000));
    EXPECT_EQ(w.cxTLDLList->model()->rowCount(), 25);
    EXPECT_TRUE(w.BtnChange->isVisible());
    EXPECT_FALSE(w.CBoxPlayList->isVisible());
    EXPECT_TRUE(w.LblCurinfo->isVisible());
    ASSERT_NE(w.BigPlayButton, nullptr);
    // The list reads as dimmed beneath the overlay: blended, so the smoothed
    // text stays whole (a darker pixel beneath stays darker).
    EXPECT_EQ(w.BigPlayPanel->Style(), gsBlend);
    test::KeepScreenshot(w, "main-window-glass");
    const QPointer<QWidget> overlay(w.BigPlayPanel);
    QTest::mouseClick(w.BigPlayButton, Qt::LeftButton, {}, QPoint(61, 61));
    // Hidden at once, destroyed from the event loop after its button's release.
    EXPECT_EQ(w.BigPlayPanel, nullptr);
    ASSERT_FALSE(overlay.isNull());
    EXPECT_FALSE(overlay->isVisible());
    ASSERT_TRUE(test::WaitUntil([&] { return logic.PlayingListKind == ListKindJustListen; }, 5000))
        << logic.PlayingListKind;
    ASSERT_TRUE(test::WaitUntil([&] { return overlay.isNull(); }));
    EXPECT_EQ(logic.PlayingIndex, 0);
    EXPECT_EQ(w.imgMenuPlayingIcon->x(), 110);
    EXPECT_FALSE(w.LblCurinfo->isVisible());
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM DefaultList WHERE TrackPlaying = 1"), 1);
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM MyPlayList WHERE TrackPlaying = 1"), 0);

    // After a tab switch the tab pictures are disabled and their captions
    // take the clicks.
    for (int tab : {TabMyLibrary, TabOthers, TabJustListen}) EXPECT_FALSE(w.Tabs[tab]->isEnabled()) << tab;
    QTest::mouseClick(w.TabCaptions[TabMyLibrary], Qt::LeftButton, {}, QPoint(20, 16));
    EXPECT_EQ(logic.ShownListKind, ListKindMyLibrary);
    EXPECT_EQ(w.Tabs[TabMyLibrary]->PictureNormal(), "btn_menu_left_down.png");
    ASSERT_TRUE(test::WaitUntil([&] { return Idle(); }, 15000));

    // The tool row's skin pictures, and the two site pages the reference
    // service answers: BtnEdit's playlist editing page and the foot bar's
    // music page.
    EXPECT_FALSE(w.BtnEdit->icon().isNull());
    EXPECT_FALSE(w.BtnSynchTime->icon().isNull());
    EXPECT_FALSE(w.BtnSharePlist->icon().isNull());
    EXPECT_FALSE(w.BtnChange->icon().isNull());
    EXPECT_FALSE(w.BtnSeachInfo->icon().isNull());
    QTest::mouseClick(w.BtnEdit, Qt::LeftButton);
    emit w.LblMusicPage->linkActivated("music");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(HttpGetText(opened[0]).find("<title>编辑歌单</title>"), std::string::npos) << opened[0];
    EXPECT_NE(HttpGetText(opened[1]).find("<title>我的音乐</title>"), std::string::npos) << opened[1];

    // The tray menu brings the window to the front before it opens.
    emit w.TrayMenu->aboutToShow();
    EXPECT_EQ(trayRaises, 1);

    // "退出" from the tray menu empties the three list tables.
    QAction* exitAction = nullptr;
    for (QAction* a : w.TrayMenu->actions())
        if (a->text() == "退出") exitAction = a;
    ASSERT_NE(exitAction, nullptr);
    for (QAction* a : w.TrayMenu->actions()) {
        if (a->text() == "设置") {
            EXPECT_FALSE(a->isEnabled());
        }
    }
    exitAction->trigger();
    EXPECT_EQ(terminations, 1);
    for (const char* table : {"MyPlayList", "DefaultList", "FMDJPlayList"})
        EXPECT_EQ(CountRows(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

// The service stops answering in the middle of a list: tracks with a local
// copy go on playing, the streamed ones are passed over with one hint, the
// synchronisation and another batch keep what is shown; once the service
// answers again the next streamed track plays by itself.
TEST_F(MainWindowTest, PlaysThroughAServiceOutage) {
    // Rows 1 and 3 of "大歌单" have a local copy: the service's own tone.
    TFileListAnswer files = ReadFileListAnswer(HttpGetText(ServiceUrl(
        Session.Service.SkpyUserurlPlaylist, Session.Service.GetFileList, {"900", Session.SignedInUserId, "1"})));
    ASSERT_EQ(files.TrackIds.size(), 30u);
    const std::vector<std::string>& ids = files.TrackIds;
    const std::set<int> localRows = {1, 3};
    {
        pugi::xml_document doc;
        auto program = doc.append_child("program");
        for (int row : localRows) {
            auto rool = program.append_child("rool");
            rool.append_attribute("RID") = ids[static_cast<std::size_t>(row)].c_str();
            rool.append_attribute("Path") = (Service->Library() / "tone.mp3").c_str();
        }
        fs::create_directories(Home->Path() / "Data");
        ASSERT_TRUE(doc.save_file((Home->Path() / LocalResourceFile).c_str()));
    }
    TServiceHealth health(Session.Service.SkpyUserurl,
                          TProbeTimes{std::chrono::milliseconds(500), std::chrono::milliseconds(1500)});
    TMainWindowHooks hooks;
    hooks.ServiceHealth = &health;
    Window = std::make_unique<TfrmP2PDownload>(Session, hooks);
    TfrmP2PDownload& w = *Window;
    TMainWindowLogic& logic = w.Logic();
    std::vector<int> starts; // rows in the order the player started them
    TPlayerLogic& player = w.Player()->Logic();
    player.OnTrackStarted = [&, next = player.OnTrackStarted](int index, const std::string& id) {
        starts.push_back(index);
        next(index, id);
    };
    const auto startedSince = [&](std::size_t from, int row) {
        return std::find(starts.begin() + static_cast<std::ptrdiff_t>(std::min(from, starts.size())), starts.end(),
                         row) != starts.end();
    };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(test::WaitUntil([&] { return w.CBoxPlayList->count() > 0 && Idle(); }, 15000));
    const int names = w.CBoxPlayList->count();

    // A batch of Just listen is stored while the service answers.
    QTest::mouseClick(w.Tabs[TabJustListen], Qt::LeftButton, {}, QPoint(50, 16));
    ASSERT_TRUE(test::WaitUntil([&] { return w.BigPlayPanel != nullptr && Idle(); }, 15000));
    ASSERT_EQ(w.cxTLDLList->model()->rowCount(), 25);
    const std::string firstOfBatch = logic.CurrentPlaylist()->Items(0)->TrackID;
    QTest::mouseClick(w.TabCaptions[TabMyLibrary], Qt::LeftButton, {}, QPoint(20, 16));
    ASSERT_TRUE(test::WaitUntil([&] { return Idle(); }, 15000));
    const int big = w.CBoxPlayList->findText("大歌单");
    ASSERT_GE(big, 0);
    w.CBoxPlayList->setCurrentIndex(big);
    emit w.CBoxPlayList->activated(big);
    ASSERT_TRUE(test::WaitUntil([&] { return w.cxTLDLList->model()->rowCount() == 30 && Idle(); }, 15000));

    // The first row streams; while it plays the service stops answering.
    test::DoubleClickRow(w.cxTLDLList, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return RequestsTo("/media/" + ids[0]) > 0; }, 15000));
    for (const char* prefix : {"/musiclib/", "/playlist/"})
        HttpGetText(Service->Base() + "__fault?path=" + prefix + "&mode=500");
    const int addressRequests = RequestsTo("getTrackMediaUrl");

    // Row 1 plays from its local copy, row 2 is passed over, row 3 plays.
    const std::size_t outageFrom = starts.size();
    ASSERT_TRUE(test::WaitUntil([&] { return startedSince(outageFrom, 3); }, 30000)) << starts.size();
    EXPECT_TRUE(startedSince(outageFrom, 1));
    EXPECT_TRUE(health.Down());
    EXPECT_TRUE(w.PnlInit->isVisible());
    EXPECT_EQ(w.LabHintInfo->text().toStdString(), ServiceUnreachableText);
    test::KeepScreenshot(w, "main-window-outage");
    for (int row : localRows) {
        EXPECT_EQ(RequestsTo("trackId=" + ids[static_cast<std::size_t>(row)]), 0) << row;
        EXPECT_EQ(RequestsTo("/media/" + ids[static_cast<std::size_t>(row)]), 0) << row;
    }

    // The user closes the hint; the player goes round the list, past the
    // other 27 streamed rows, to row 1 again: no hint, no further address
    // request for them (the probe alone asks the service), still playing.
    logic.HideHintBar();
    const std::size_t roundFrom = starts.size();
    ASSERT_TRUE(test::WaitUntil([&] { return startedSince(roundFrom, 1); }, 30000));
    for (int row = 4; row < 30; ++row) EXPECT_TRUE(startedSince(roundFrom, row)) << row;
    EXPECT_FALSE(w.PnlInit->isVisible());
    EXPECT_EQ(health.Outages(), 1u);
    EXPECT_EQ(RequestsTo("getTrackMediaUrl"), addressRequests + 1);
    EXPECT_FALSE(player.WaitingForService());

    // The synchronisation says the same and empties nothing.
    QTest::mouseClick(w.BtnSynchTime, Qt::LeftButton);
    ASSERT_TRUE(test::WaitUntil([&] { return Idle() && w.BtnSynchTime->isEnabled(); }, 15000));
    EXPECT_EQ(w.CBoxPlayList->count(), names);
    EXPECT_EQ(w.CBoxPlayList->currentText(), "大歌单");
    EXPECT_EQ(w.cxTLDLList->model()->rowCount(), 30);
    EXPECT_TRUE(w.PnlInit->isVisible());
    EXPECT_EQ(w.LabHintInfo->text().toStdString(), ServiceUnreachableText);

    // So does another batch of Just listen.
    QTest::mouseClick(w.TabCaptions[TabJustListen], Qt::LeftButton, {}, QPoint(20, 16));
    ASSERT_TRUE(test::WaitUntil([&] { return Idle(); }, 15000));
    ASSERT_EQ(w.cxTLDLList->model()->rowCount(), 25);
    logic.HideHintBar();
    QTest::mouseClick(w.BtnChange, Qt::LeftButton);
    ASSERT_TRUE(test::WaitUntil([&] { return Idle() && w.BtnChange->isEnabled(); }, 15000));
    EXPECT_EQ(w.cxTLDLList->model()->rowCount(), 25);
    EXPECT_EQ(logic.CurrentPlaylist()->Items(0)->TrackID, firstOfBatch);
    EXPECT_TRUE(w.PnlInit->isVisible());
    EXPECT_EQ(w.LabHintInfo->text().toStdString(), ServiceUnreachableText);
    // The stored playlist is still there to show.
    QTest::mouseClick(w.TabCaptions[TabMyLibrary], Qt::LeftButton, {}, QPoint(20, 16));
    ASSERT_TRUE(test::WaitUntil([&] { return Idle(); }, 15000));
    EXPECT_EQ(w.cxTLDLList->model()->rowCount(), 30);

    // The service answers again: the probe finds out, the hint goes and the
    // next streamed row plays without anyone touching anything.
    HttpGetText(Service->Base() + "__fault/clear");
    ASSERT_TRUE(test::WaitUntil([&] { return !health.Down(); }, 10000));
    EXPECT_FALSE(w.PnlInit->isVisible());
    // (Rows with a local copy never ask for a stream.)
    const int streamsBefore = RequestsTo("/media/");
    ASSERT_TRUE(test::WaitUntil([&] { return RequestsTo("/media/") > streamsBefore; }, 20000));
    EXPECT_FALSE(localRows.count(logic.PlayingIndex)) << logic.PlayingIndex;
    EXPECT_EQ(health.Outages(), 1u);
}

// A page the desktop cannot open (no browser to start): the user sees a box
// with the address to copy, instead of nothing.
TEST_F(MainWindowTest, APageWithoutABrowserShowsItsAddressToCopy) {
    Window = std::make_unique<TfrmP2PDownload>(Session); // the real way of opening pages
    TfrmP2PDownload& w = *Window;
    w.show();
    ASSERT_TRUE(test::WaitUntil([&] { return w.CBoxPlayList->count() > 0 && Idle(); }, 15000));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path empty = Home->Path() / "no-programs";
    fs::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    ::unsetenv("BROWSER");
    ::unsetenv("DEFAULT_BROWSER");
    QTest::mouseClick(w.BtnEdit, Qt::LeftButton);
    ::setenv("PATH", path.c_str(), 1);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            box = w.findChild<QMessageBox*>(OpenFailedObjectName);
            return box && box->isVisible();
        },
        5000));
    EXPECT_EQ(box->windowTitle(), "提示");
    EXPECT_NE(box->text().indexOf(QString::fromStdString(Session.Service.EditPlayList)), -1)
        << box->text().toStdString();
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    test::KeepScreenshot(*box, "open-failed-box");
    box->accept();
}

// Qt's own buttons speak the user's language, or Chinese as the program does
// when Qt has none for it.
TEST(QtTranslations, ForTheUsersLanguageOrChinese) {
    struct TCase {
        QLocale Locale;
        const char* File;
        const char* Ok;
    };
    const TCase cases[] = {
        {QLocale::c(), "qt_zh_CN.qm", "确定"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "qt_zh_TW.qm", "確定"},
        {QLocale(QLocale::German, QLocale::Germany), "qt_de.qm", "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const QString file = InstallQtTranslations(c.Locale);
        EXPECT_TRUE(file.endsWith(c.File)) << file.toStdString();
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QString(c.Ok));
        for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
}

TEST(MainWindowMinimum, TheWholeWindowKeepsItsMinimumSize) {
    const struct {
        QMargins Frame;
        QSize Client;
    } cases[] = {
        {QMargins(0, 0, 0, 0), QSize(503, 596)},  // no frame (offscreen, no window manager)
        {QMargins(4, 3, 4, 4), QSize(495, 589)},  // the design's thin frame
        {QMargins(1, 37, 1, 1), QSize(501, 558)}, // a tall title bar
    };
    for (const auto& c : cases) EXPECT_EQ(ClientMinimum(c.Frame), c.Client) << c.Frame.top();
}

// As a user would: type the demo account into the login window, then play
// the first track of the first playlist of the main window.
TEST_F(MainWindowTest, SignsInThroughTheLoginWindowAndPlays) {
    Session.SignedInUserId.clear();
    {
        QWidget signedOut; // signing in again: no updater is launched from a test
        TfrmLogin login(Session, &signedOut);
        std::vector<std::string> messages;
        login.ShowInfo = [&](const QString& text) { messages.push_back(text.toStdString()); };
        login.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
        QTest::keyClicks(login.UserNameEdit(), "demo@tavimo.local");
        QTest::keyClick(login.UserNameEdit(), Qt::Key_Return); // Enter moves on to the password
        QTest::keyClicks(login.PasswordEdit(), "demo");
        QTest::keyClick(login.PasswordEdit(), Qt::Key_Return);
        ASSERT_TRUE(test::WaitUntil([&] { return !login.LoggingIn(); }, 15000));
        EXPECT_TRUE(messages.empty());
        ASSERT_EQ(login.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Session.SignedInUserId, "demo@tavimo.local");

    Window = std::make_unique<TfrmP2PDownload>(Session);
    TfrmP2PDownload& w = *Window;
    w.show();
    ASSERT_TRUE(test::WaitUntil([&] { return w.cxTLDLList->model()->rowCount() > 0 && Idle(); }, 15000));
    test::DoubleClickRow(w.cxTLDLList, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return w.Logic().PlayingIndex == 0; }, 5000)) << w.Logic().PlayingIndex;
    ASSERT_TRUE(test::WaitUntil([&] { return WavHasSound(SoundFile, 88200); }, 15000));
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM MyPlayList WHERE TrackPlaying = 1 AND TrackID = '" +
                        w.Logic().PlayingTrackId + "'"),
              1);
}

} // namespace
} // namespace tavimo

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tavimo::TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
