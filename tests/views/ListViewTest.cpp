// The list browser against a real music-service stand-in on 127.0.0.1: tiles
// for other users' lists with their covers, the user's playlist names for the
// main window, switching kinds while tiles are built, opening and sharing a
// list, and the resize and wheel rules.
#include "service/Session.h"
#include "common/Common_Config.h"
#include "controls/uImageButton.h"
#include "platform/WindowMessages.h"
#include "service/ServiceOperations.h"
#include "views/uFrmMyListView.h"

#include "FixtureServer.h"
#include "ViewsFixture.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace tavimo {
namespace {

// Receives the pages the browser opens, instead of a desktop browser.
class TPageCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses in the order the view opened them.
    std::vector<std::string> Opened;
public slots:
    // setUrlHandler refers to this slot by the name "Open", so it must stay a slot with this name.
    void Open(const QUrl& url) { Opened.push_back(url.toString().toStdString()); }
};

struct TList {
    std::string id, name, owner, listeners, cover;
};

// Builds the getFMInfo answer, one fm element per list in the given order. owner goes into
// fm_ascription, listeners into fm_listen_num and cover into fm_img_url.
std::string FmAnswer(const std::vector<TList>& lists) {
    std::string xml = "<r><results>";
    for (const auto& l : lists)
        xml += "<fm><fm_ascription>" + l.owner + "</fm_ascription><fm_id>" + l.id + "</fm_id><fm_name>" + l.name +
               "</fm_name><fm_listen_num>" + l.listeners + "</fm_listen_num><fm_img_url>" + l.cover +
               "</fm_img_url></fm>";
    return xml + "</results></r>";
}

// Maps user ids to display names: alice to Alice and bob to 鲍勃. The id "nobody" is absent, so its
// maker name comes out empty.
const char* const UsersAnswer =
    "<r><userlist><user><id>alice</id><name>Alice</name></user><user><id>bob</id><name>鲍勃</name></user></userlist></"
    "r>";
// Two folders, the second marked isFM; it later appears as "早晨 *" in the main window's list names.
const char* const FoldersAnswer =
    "<r><results><f><favoriteId>7</favoriteId><favoriteName>Rock</favoriteName><isFM>false</isFM></f>"
    "<f><favoriteId>8</favoriteId><favoriteName>早晨</favoriteName><isFM>true</isFM></f></results></r>";

class ListViewTest : public test::ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        // The handlers are registered before the view exists, so its first requests already get
        // these answers.
        Server.OnBody("/users", UsersAnswer);
        Server.OnBody("/playlist/getFolder", FoldersAnswer);
        // Workers may still be finishing after a test; each test's records
        // therefore live on to the end of the program.
        Session = new TSession;
        Session->Service = DefaultSystemConfig();
        // Both list addresses point at playlist/, so getFMInfo and getFolder requests land on the
        // fixture handlers. The %s placeholders are filled in by the view.
        Session->Service.SkpyUserurlFMDJ = Server.Base() + "playlist/";
        Session->Service.SkpyUserurlPlaylist = Server.Base() + "playlist/";
        Session->Service.getUserInfoByIds = Server.Base() + "users?ids=%s&format=xml";
        // Both the play action and the shared text use this page address, with the list id in
        // place of %s.
        Session->Service.GetZuvOZEFrmID = Server.Base() + "fm-player?fmId=%s";
        Info = &Session->UserInfo;
        Host = std::make_unique<QWidget>();
        Host->resize(428, 300);
        Host->show();
        View = new TFrmMyListView(*Session, Host.get());
        View->show();
        // Opening any http address now calls Pages.Open instead of a desktop browser. TearDown
        // removes the handler before Pages is destroyed.
        QDesktopServices::setUrlHandler("http", &Pages, "Open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("http");
        // Deleting Host also deletes View, its child.
        Host.reset();
        ViewsFixture::TearDown();
    }

    std::string Cover(const std::string& name) const { return Server.Base() + "covers/" + name; }

    // Shows kind 13 and waits for its tiles.
    void ShowLists(const std::vector<TList>& lists) {
        // Loading is shown before the forced ShowView, as the view would do. The wait ends once
        // the tile count matches and BuildingKind() is back to 0, as it is after a build.
        Server.OnBody("/playlist/getFMInfo", FmAnswer(lists));
        View->ShowLoading(true);
        View->ShowView(13, true);
        // A failing ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(WaitFor([&] { return View->Tiles().size() == lists.size() && View->BuildingKind() == 0; }));
    }

    QList<TAlbumPanel*> ContentTiles() const {
        // Counts the widgets actually in the scroll content, apart from Tiles(), so stale tiles
        // that were not deleted would show up here.
        return View->ScrollBox()->widget()->findChildren<TAlbumPanel*>(Qt::FindDirectChildrenOnly);
    }

    // Finds a tile's button by its hint text, returning nullptr when there is none; callers assert
    // on that before using it.
    static TImageButton* Button(TAlbumPanel* tile, const char* hint) {
        for (auto* b : tile->findChildren<TImageButton*>())
            if (b->Hint() == QString::fromUtf8(hint)) return b;
        return nullptr;
    }

    // Declared first and so destroyed last, after Pages and the widgets.
    test::TFixtureServer Server;
    TSession* Session = nullptr;
    TUserInfo* Info = nullptr;
    std::unique_ptr<QWidget> Host;
    TFrmMyListView* View = nullptr;
    TPageCatcher Pages;
};

TEST_F(ListViewTest, OthersListsShowAsTilesWithTheirCovers) {
    WritePng(Temp("ignored.txt"), 1, 1); // unrelated files in temp/ do not matter
    Server.On("/covers/same.png", [](const httplib::Request&, httplib::Response& res) {
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        res.set_content(bytes.toStdString(), "image/png");
    });
    Server.OnBody("/covers/page.png", "<html>no picture here</html>", "image/png");
    // fm2's cover address is the same as fm1's apart from the surrounding spaces, fm3's serves
    // HTML and fm4 has none.
    ShowLists({{"fm1", "早晨", "alice", "12", Cover("same.png")},
               {"fm2", "Night", "bob", "3", " " + Cover("same.png") + " "},
               {"fm3", "Broken", "alice", "0", Cover("page.png")},
               {"fm4", "Plain", "nobody", "1", ""}});
    const auto& tiles = View->Tiles();
    // The loading image is hidden once the tiles are built.
    EXPECT_FALSE(View->LoadingImage()->isVisible());

    EXPECT_EQ(tiles[0]->TitleLabel()->text(), QString("早晨"));
    EXPECT_EQ(tiles[0]->Subtitle(), "制作人：Alice");
    EXPECT_EQ(tiles[0]->Detail(), "当前听众：12");
    EXPECT_EQ(tiles[1]->Subtitle(), "制作人：鲍勃");
    EXPECT_EQ(tiles[3]->Subtitle(), "制作人：");
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tiles[i]->FKind, 13);
        // Rows are 100 pixels high and stacked from 0. Four rows fit without a scroll bar, so
        // tiles are 426 wide.
        EXPECT_EQ(tiles[i]->geometry(), QRect(0, static_cast<int>(i) * 100, 426, 100));
        ASSERT_NE(Button(tiles[i], "播放歌曲"), nullptr);
        ASSERT_NE(Button(tiles[i], "分享"), nullptr);
        // Buttons are placed from the view width of 428, not the tile width. Play sits at x = 361,
        // share 55 further left at 306, and both at y = 33 on the 100-high row.
        EXPECT_EQ(Button(tiles[i], "播放歌曲")->geometry(), QRect(428 - 70 + 3, 50 - 17, 35, 35));
        EXPECT_EQ(Button(tiles[i], "分享")->geometry(), QRect(428 - 70 + 3 - 55, 50 - 17, 35, 35));
        ASSERT_NE(tiles[i]->DataAs<TFMPlayList>(), nullptr);
    }
    EXPECT_EQ(tiles[2]->DataAs<TFMPlayList>()->FMID, "fm3");

    // Both tiles of the same picture get it from one download.
    ASSERT_TRUE(WaitFor([&] {
        return tiles[0]->PictureAddress() == Temp("same.png") && tiles[1]->PictureAddress() == Temp("same.png") &&
               tiles[2]->PictureAddress() == Temp("page.png");
    }));
    // Trimming the spaces makes both addresses one entry, fetched once.
    EXPECT_EQ(Server.CountTo("/covers/same.png"), 1);
    for (int i : {0, 1}) EXPECT_EQ(tiles[i]->Cover()->pixmap().size(), QSize(200, 100));

    // A cover that is no picture leaves the default one, as does a list
    // without a picture address.
    const QImage standard(QString::fromStdString(Image("Player_DefaultCD.png")));
    for (int i : {2, 3}) {
        SCOPED_TRACE(i);
        const QImage shown = tiles[i]->Cover()->pixmap().toImage();
        EXPECT_EQ(shown, standard.convertToFormat(shown.format()));
        EXPECT_EQ(tiles[i]->Cover()->geometry(), QRect(10, 10, 80, 80));
    }
    // The tile with no address reports the default image's path, while the broken cover still
    // reports its temp file.
    EXPECT_EQ(tiles[3]->PictureAddress(), Image("Player_DefaultCD.png"));
}

TEST_F(ListViewTest, APictureAlreadyInTempShowsAtOnceWithoutARequest) {
    WritePng(Temp("kept.png"), 40, 40, Qt::green);
    Server.OnBody("/covers/fresh.png", "fresh-bytes", "image/png");
    ShowLists({{"fm1", "Kept", "alice", "1", Cover("kept.png")}, {"fm2", "Fresh", "alice", "1", Cover("fresh.png")}});
    EXPECT_EQ(View->Tiles()[0]->PictureAddress(), Temp("kept.png"));
    // The file was there before loading, so it is shown at once: 40x40 centred in the 80x80 box at
    // 10 + 20 = 30.
    EXPECT_EQ(View->Tiles()[0]->Cover()->geometry(), QRect(30, 30, 40, 40));
    // The loader has handled the later entry, so it is past the kept one too.
    ASSERT_TRUE(WaitFor([&] { return View->Tiles()[1]->PictureAddress() == Temp("fresh.png"); }));
    EXPECT_EQ(Server.CountTo("/covers/kept.png"), 0);
    EXPECT_EQ(Server.CountTo("/covers/fresh.png"), 1);
}

TEST_F(ListViewTest, MoreListsThanRowsThatFitUseTheNarrowerWidth) {
    struct Case {
        int lists;
        int width;
    };
    // 300 pixels high: five rows fit; 428 wide: 426 without, 410 with scroll bar.
    for (const Case c : {Case{6, 410}, Case{5, 426}}) {
        SCOPED_TRACE(c.lists);
        std::vector<TList> lists;
        // Empty cover addresses keep the loader out of this test.
        for (int i = 0; i < c.lists; ++i) lists.push_back({"fm" + std::to_string(i), "L", "alice", "1", ""});
        // The second pass reuses the same view, so the six tiles from the first pass must be
        // replaced.
        ShowLists(lists);
        EXPECT_EQ(View->Metrics().RowsFit, 5);
        for (TAlbumPanel* tile : View->Tiles()) EXPECT_EQ(tile->width(), c.width);
        EXPECT_EQ(ContentTiles().size(), c.lists); // the earlier tiles are gone
    }
}

TEST_F(ListViewTest, AskingForAnotherKindWhileTilesAreBuiltLeavesNoTiles) {
    ShowLists({{"fm1", "A", "alice", "1", ""}, {"fm2", "B", "bob", "1", ""}, {"fm3", "C", "bob", "1", ""}});
    // The hover picture is now a child of the first tile, which will be discarded.
    View->ShowHover(*View->Tiles()[0]);
    QPointer<TTilePart> hover(View->HoverImage());
    ASSERT_EQ(hover->parentWidget(), View->Tiles()[0]);

    std::vector<std::string> names;
    int cleared = 0;
    View->FOnClearListNames = [&] {
        ++cleared;
        names.clear();
    };
    View->FOnAddListName = [&](const std::string& name) { names.push_back(name); };
    std::vector<LPARAM> loaded;
    // Stands in for the main window and records the lParam of each playlists-loaded message.
    TWindowHandle mainWindow([&](unsigned msg, WPARAM, LPARAM lParam) -> LRESULT {
        if (msg == WM_PLAYLISTSLOADED) loaded.push_back(lParam);
        return 0;
    });
    View->SetMainWindow(mainWindow.Handle());

    // The user switches to My library while the tiles are being made: the
    // request is waiting in the event queue the builder handles.
    QMetaObject::invokeMethod(
        View, [this] { View->ShowView(1, true); }, Qt::QueuedConnection);
    // The builder runs here and handles the queued switch to kind 1 while building. It stops
    // without leaving any tile, and takes the hover picture back to the view so it is not deleted
    // with the tiles.
    View->BuildFmTiles();
    EXPECT_EQ(View->RequestedKind(), 1);
    EXPECT_EQ(View->BuildingKind(), 0);
    EXPECT_TRUE(View->Tiles().empty());
    EXPECT_TRUE(ContentTiles().empty());
    ASSERT_TRUE(hover); // the hover picture went back to the browser
    EXPECT_EQ(hover->parentWidget(), View);

    ASSERT_TRUE(WaitFor([&] { return loaded.size() == 1; }));
    EXPECT_EQ(cleared, 1);
    // The names are cleared once first. Folders follow in their answer's order, an isFM folder
    // gets " *", and RandomListName comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"Rock", "早晨 *", RandomListName}));
    EXPECT_EQ(loaded, std::vector<LPARAM>{0});
    EXPECT_EQ(Session->Lists.ListMode, 1);
    EXPECT_TRUE(ContentTiles().empty());
}

TEST_F(ListViewTest, ACategoryChosenWhileAnotherLoadsIsShownAfterIt) {
    // The recommended lists come only when released; type 2 answers at once.
    struct TGate {
        std::mutex Lock;
        std::condition_variable Wake;
        bool Released = false;
        void Release() {
            {
                std::lock_guard<std::mutex> guard(Lock);
                Released = true;
            }
            Wake.notify_all();
        }
    };
    auto gate = std::make_shared<TGate>();
    // Recommended requests block until the gate opens; typed requests answer at once with id "t"
    // plus the type, so type 2 gives "t2".
    Server.On("/playlist/getFMInfo", [gate](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("isRecommend")) {
            std::unique_lock<std::mutex> guard(gate->Lock);
            gate->Wake.wait(guard, [&] { return gate->Released; });
            res.set_content(FmAnswer({{"r1", "Recommended", "alice", "1", ""}}), "text/xml");
        } else {
            res.set_content(FmAnswer({{"t" + req.get_param_value("type"), "Typed", "bob", "1", ""},
                                      {"t2b", "Typed too", "bob", "1", ""}}),
                            "text/xml");
        }
    });
    // Released on every way out, so the server can stop.
    std::unique_ptr<TGate, void (*)(TGate*)> releaseAtEnd(gate.get(), [](TGate* g) { g->Release(); });
    auto release = [gate] { gate->Release(); };

    View->LoadOthersLists(0);
    EXPECT_TRUE(View->LoadingImage()->isVisible());
    // The recommended request has reached the server and is now blocked.
    ASSERT_TRUE(WaitFor([&] { return Server.CountTo("/playlist/getFMInfo") == 1; }));
    View->LoadOthersLists(2);
    EXPECT_EQ(Info->FMLists.Category, 0); // not changed under the running load
    release();

    // Two tiles, with the first "t2", show the typed answer won. The recommended answer, released
    // earlier, is not the one left shown.
    ASSERT_TRUE(WaitFor([&] { return View->Tiles().size() == 2 && !View->IsLoading(13); }));
    EXPECT_EQ(View->Tiles()[0]->DataAs<TFMPlayList>()->FMID, "t2");
    EXPECT_EQ(Info->FMLists.Category, 2);
    EXPECT_EQ(Server.CountTo("/playlist/getFMInfo"), 2);
    EXPECT_FALSE(View->LoadingImage()->isVisible());
}

TEST_F(ListViewTest, TheSameKindAgainReloadsOnlyWhenForced) {
    int loaded = 0;
    TWindowHandle mainWindow([&](unsigned msg, WPARAM, LPARAM) -> LRESULT {
        loaded += msg == WM_PLAYLISTSLOADED;
        return 0;
    });
    View->SetMainWindow(mainWindow.Handle());
    View->ShowView(1, true);
    ASSERT_TRUE(WaitFor([&] { return loaded == 1; }));
    // The same kind unforced does not start a load; forced, it loads again and sends a second
    // message.
    View->ShowView(1, false);
    EXPECT_FALSE(View->IsLoading(1));
    View->ShowView(1, true);
    EXPECT_TRUE(View->IsLoading(1));
    ASSERT_TRUE(WaitFor([&] { return loaded == 2; }));
}

TEST_F(ListViewTest, PlayDoubleClickAndPlaySelectedOpenTheListsPage) {
    // The second id holds a space and an ampersand to check how they are encoded in the page
    // address.
    ShowLists({{"fm1", "A", "alice", "1", ""}, {"fm 2&x", "B", "bob", "1", ""}});
    const auto tiles = View->Tiles();
    QTest::mouseClick(Button(tiles[0], "播放歌曲"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Pages.Opened.size() == 1; }));
    EXPECT_EQ(Pages.Opened[0], Server.Base() + "fm-player?fmId=fm1");

    QTest::mouseDClick(tiles[1]->TitleLabel(), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(WaitFor([&] { return Pages.Opened.size() == 2; }));
    // In the query the space becomes + and the ampersand %26.
    EXPECT_EQ(QUrl(QString::fromStdString(Pages.Opened[1])).query(QUrl::FullyEncoded).toStdString(), "fmId=fm+2%26x");

    // A click selects; the main window's play command opens the selected list.
    EXPECT_FALSE(View->OpenSelectedList());
    QTest::mouseClick(tiles[1]->Cover(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(tiles[1]->Tag, 1);
    EXPECT_EQ(tiles[1]->Color(), TileColorSelected);
    EXPECT_EQ(tiles[0]->Color(), TileColorNormal);
    // Clicking another tile moves the selection and resets the old tile's Tag and colour.
    QTest::mouseClick(tiles[0]->TitleLabel(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(tiles[1]->Tag, 0);
    EXPECT_EQ(tiles[1]->Color(), TileColorNormal);

    std::vector<std::string> handed;
    // With FOnOpenList set, both the play command and the play button hand over the tile instead
    // of opening a page; Pages stays at two.
    View->FOnOpenList = [&](TAlbumPanel& tile) { handed.push_back(tile.DataAs<TFMPlayList>()->FMID); };
    EXPECT_TRUE(View->OpenSelectedList());
    QTest::mouseClick(Button(tiles[1], "播放歌曲"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return handed.size() == 2; }));
    EXPECT_EQ(handed, (std::vector<std::string>{"fm1", "fm 2&x"}));
    EXPECT_EQ(Pages.Opened.size(), 2u);
}

TEST_F(ListViewTest, ShareComposesTheListsText) {
    ShowLists({{"fm1", "早晨", "alice", "1", ""}});
    std::vector<std::string> texts;
    View->FOnShareText = [&](const std::string& text) { texts.push_back(text); };
    QTest::mouseClick(Button(View->Tiles()[0], "分享"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return texts.size() == 1; }));
    // The text holds the maker's display name, looked up from the owner id, the list name in
    // brackets, CRLF and then the list's page address.
    EXPECT_EQ(texts[0], "这是由Alice精选的[早晨]音乐选集,你也来听听吧\r\n" + Server.Base() + "fm-player?fmId=fm1");
}

TEST_F(ListViewTest, ResizeAndWheelFollowTheBrowsersRules) {
    std::vector<TList> lists;
    for (int i = 0; i < 6; ++i) lists.push_back({"fm" + std::to_string(i), "L", "alice", "1", ""});
    ShowLists(lists);
    // Only the tile whose list id matches is marked as playing.
    View->SetPlayingListId("fm2");
    EXPECT_TRUE(View->Tiles()[2]->Playing());
    EXPECT_FALSE(View->Tiles()[1]->Playing());

    Host->resize(500, 400);
    ASSERT_EQ(View->size(), QSize(500, 400));
    for (TAlbumPanel* tile : View->Tiles()) {
        // At 500 wide, tiles are 495 and play sits at 433. Share sits at 378, the same 122 pixels
        // from the right edge as 306 was at 428, and the bevel frame follows the tile width.
        EXPECT_EQ(tile->width(), 495);
        EXPECT_EQ(Button(tile, "播放歌曲")->x(), 500 - 70 + 3);
        EXPECT_EQ(Button(tile, "分享")->x(), 500 - 35 - 87);
        EXPECT_EQ(tile->findChild<QFrame*>("bevel")->width(), 495);
    }
    View->ShowLoading(true);
    EXPECT_TRUE(View->LoadingImage()->isVisible());
    // The loading image is placed 18 pixels up and left of the view centre (250,200), then 10 more
    // to the left: (222,182).
    EXPECT_EQ(View->LoadingImage()->pos(), QPoint(250 - 18 - 10, 200 - 18));
    View->ShowLoading(false);
    EXPECT_FALSE(View->LoadingImage()->isVisible());

    // Back at 428x300 with six lists, the scroll bar appears.
    Host->resize(428, 300);
    QScrollBar* bar = View->ScrollBox()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    auto wheel = [&](int delta) {
        QWidget* viewport = View->ScrollBox()->viewport();
        // The event's angle delta is (0, delta); 120 is one wheel notch.
        QWheelEvent event(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
    };
    wheel(-120);
    // One notch down scrolls a whole page step, held at the maximum; one notch up returns to the
    // top.
    EXPECT_EQ(bar->value(), std::min(bar->pageStep(), bar->maximum()));
    wheel(120);
    EXPECT_EQ(bar->value(), 0);
}

} // namespace
} // namespace tavimo

#include "ListViewTest.moc"
