// The album tile on the offscreen platform: cover fitting and framing, title
// shortening with the label's own font, the playing icon, shared handlers and
// the owner's hover picture.
#include "views/uAlbumPanel.h"

#include "ViewsFixture.h"

#include <QFontMetrics>
#include <QPointer>
#include <QTest>

namespace tavimo {
namespace {

// Each test gets a shown 500x120 host; tiles are created as its children, so a tile a test does
// not delete goes away when Host is reset.
class AlbumPanelTest : public test::ViewsFixture {
protected:
    void SetUp() override {
        ViewsFixture::SetUp();
        Host = std::make_unique<QWidget>();
        Host->resize(500, 120);
        Host->show();
    }
    void TearDown() override {
        // Resetting Host first destroys it and, through Qt parent ownership, every tile still
        // under it, before the base fixture tears down.
        Host.reset();
        ViewsFixture::TearDown();
    }

    // The caller may delete the returned tile; otherwise Host owns it. FDefaultPicture is set
    // before show, so a tile with no usable picture falls back to the fixture's default image.
    TAlbumPanel* NewTile(TTileLook look = {}) {
        auto* tile = new TAlbumPanel(Host.get(), look);
        tile->FDefaultPicture = Image("Player_DefaultCD.png");
        tile->show();
        return tile;
    }

    std::unique_ptr<QWidget> Host;
};

TEST_F(AlbumPanelTest, DownloadedPicturesAreFittedCentredAndFramed) {
    struct Case {
        int w, h;
        QRect cover;
    };
    // Covers are fitted into an 80x80 box at (10,10). A 200x100 picture scales by 0.4 to 80x40 and
    // is centred vertically at y = 10 + (80 - 40) / 2 = 30. A 40x40 picture is not enlarged and is
    // centred at 10 + 20 = 30. A 100x100 picture fills the box.
    const Case cases[] = {
        {200, 100, QRect(10, 30, 80, 40)},
        {40, 40, QRect(30, 30, 40, 40)},
        {100, 100, QRect(10, 10, 80, 80)},
    };
    for (const auto& c : cases) {
        const std::string name = "p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
        WritePng(Temp(name), c.w, c.h);
        TAlbumPanel* tile = NewTile();
        // The file already sits in Temp under the address's last segment, so the tile is expected
        // to switch to that local path.
        tile->SetPicture("http://pictures.test/covers/" + name);
        SCOPED_TRACE(name);
        EXPECT_EQ(tile->PictureAddress(), Temp(name));
        EXPECT_EQ(tile->Cover()->geometry(), c.cover);
        // Only the label's geometry is scaled; the pixmap keeps the picture's own size.
        EXPECT_EQ(tile->Cover()->pixmap().size(), QSize(c.w, c.h));
        // The frame reaches 2 pixels beyond the cover on every side.
        EXPECT_EQ(tile->Frame()->geometry(), c.cover.adjusted(-2, -2, 2, 2));
        EXPECT_TRUE(tile->Frame()->isVisible());
        // Grey outer line, white inner line, nothing inside.
        const QImage frame = tile->Frame()->pixmap().toImage();
        // Pixel (0,0) is the opaque grey outer line and (1,1) the white inner line. The inner
        // corner at width - 2 is white as well, and (5,5) is already transparent.
        EXPECT_NE(frame.pixelColor(0, 0), QColor(Qt::white));
        EXPECT_EQ(frame.pixelColor(0, 0).alpha(), 255);
        EXPECT_EQ(frame.pixelColor(1, 1), QColor(Qt::white));
        EXPECT_EQ(frame.pixelColor(frame.width() - 2, frame.height() - 2), QColor(Qt::white));
        EXPECT_EQ(frame.pixelColor(5, 5).alpha(), 0);
        // Each case deletes its tile, with its cover and frame, so the next case starts on a fresh
        // tile.
        delete tile;
    }
}

TEST_F(AlbumPanelTest, WithoutADownloadedFileTheDefaultPictureIsShown) {
    // The look's first value, 45, turns up as the cover box size, while the default pixmap stays
    // 80x80.
    TAlbumPanel* tile = NewTile({45, false});
    tile->SetPicture("http://pictures.test/covers/absent.png");
    // No file exists in Temp, so the address is kept exactly as given and the frame stays hidden.
    EXPECT_EQ(tile->PictureAddress(), "http://pictures.test/covers/absent.png");
    EXPECT_EQ(tile->Cover()->pixmap().size(), QSize(80, 80));
    EXPECT_EQ(tile->Cover()->geometry(), QRect(10, 10, 45, 45));
    EXPECT_FALSE(tile->Frame()->isVisible());
}

TEST_F(AlbumPanelTest, AFileThatIsNoPictureLeavesTheDefaultPicture) {
    test::WriteFile(Temp("broken.png"), "<html>not a picture</html>");
    TAlbumPanel* tile = NewTile();
    tile->SetPicture("http://pictures.test/covers/broken.png");
    const QImage shown = tile->Cover()->pixmap().toImage();
    // The shown pixmap may use a different image format, so the default image is converted before
    // comparing.
    EXPECT_EQ(shown, QImage(QString::fromStdString(Image("Player_DefaultCD.png"))).convertToFormat(shown.format()));
    // Loading the unreadable file directly must not replace the picture already shown.
    tile->LoadCachedPicture(Temp("broken.png"));
    EXPECT_EQ(tile->Cover()->pixmap().toImage(), shown);
}

// The picture arrives after SetPicture. Unlike the first test's 10,30,80,40, the cover keeps the
// full 80x80 box it had for the default picture.
TEST_F(AlbumPanelTest, ACachedPictureArrivingLaterKeepsTheCoverPlace) {
    TAlbumPanel* tile = NewTile();
    tile->SetPicture("http://pictures.test/covers/wide.png");
    WritePng(Temp("wide.png"), 200, 100, Qt::blue);
    tile->LoadCachedPicture(Temp("wide.png"));
    EXPECT_EQ(tile->PictureAddress(), Temp("wide.png"));
    EXPECT_EQ(tile->Cover()->pixmap().size(), QSize(200, 100));
    EXPECT_EQ(tile->Cover()->geometry(), QRect(10, 10, 80, 80));
}

TEST_F(AlbumPanelTest, TitlesAreShortenedToTheLabelWithItsFont) {
    TAlbumPanel* tile = NewTile();
    tile->resize(300, 100);
    const QFontMetrics metrics(tile->TitleLabel()->font());
    const int width = tile->TitleLabel()->width();
    // The title label is the tile width less 85, here 215 pixels.
    ASSERT_EQ(width, 300 - 85);

    tile->SetTitle("早晨");
    EXPECT_EQ(tile->TitleLabel()->text(), QString("早晨"));

    // A Latin title and a CJK title, both too long for 215 pixels, so both must be cut.
    for (const std::string& title :
         {std::string(60, 'W'), std::string("早晨的歌早晨的歌早晨的歌早晨的歌早晨的歌早晨的歌")}) {
        tile->SetTitle(title);
        EXPECT_EQ(tile->Title(), title);
        const QString shown = tile->TitleLabel()->text();
        ASSERT_TRUE(shown.endsWith("...")) << shown.toStdString();
        // Only the kept prefix, without the three dots, is measured against the label width.
        const QString kept = shown.chopped(3);
        EXPECT_FALSE(kept.isEmpty());
        EXPECT_TRUE(QString::fromStdString(title).startsWith(kept));
        EXPECT_LE(metrics.horizontalAdvance(kept), width);
    }

    // A wider tile shows more of the same title.
    const int before = tile->TitleLabel()->text().size();
    // The label grows to 450 - 85 = 365 pixels, so the shortening is redone with room for more
    // characters.
    tile->resize(450, 100);
    EXPECT_GT(tile->TitleLabel()->text().size(), before);
}

TEST_F(AlbumPanelTest, ThePlayingIconSitsAtTheRightEdge) {
    TAlbumPanel* tile = NewTile();
    tile->resize(300, 100);
    EXPECT_FALSE(tile->PlayingIcon()->isVisible());
    tile->SetPlaying(true);
    EXPECT_TRUE(tile->PlayingIcon()->isVisible());
    // x = 300 - 20 for a 14-wide icon; y = (100 - 14) / 2 + 5 = 48.
    EXPECT_EQ(tile->PlayingIcon()->geometry(), QRect(280, (100 - 14) / 2 + 5, 14, 14));
    tile->SetPlaying(false);
    EXPECT_FALSE(tile->PlayingIcon()->isVisible());

    // Once the icon image is gone, a tile made afterwards still records the playing state but
    // shows no icon.
    std::filesystem::remove(Image("Icon_list_playing.png"));
    TAlbumPanel* other = NewTile();
    other->SetPlaying(true);
    EXPECT_TRUE(other->Playing());
    EXPECT_FALSE(other->PlayingIcon()->isVisible());
}

TEST_F(AlbumPanelTest, EveryPartSharesTheClickHandlersAndLeavingRestoresTheLook) {
    TAlbumPanel* tile = NewTile();
    tile->SetPicture(Image("Player_DefaultCD.png"));
    int clicks = 0, doubles = 0;
    tile->SetClickHandler([&](TAlbumPanel& t) {
        EXPECT_EQ(&t, tile);
        ++clicks;
    });
    tile->SetDoubleClickHandler([&](TAlbumPanel&) { ++doubles; });
    // One click on each of the four parts reaches the same handler, which receives the tile
    // itself.
    for (QWidget* part :
         std::initializer_list<QWidget*>{tile->TitleLabel(), tile->SubtitleLabel(), tile->Cover(), tile->Background()})
        QTest::mouseClick(part, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks, 4);
    QTest::mouseDClick(tile->Cover(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(doubles, 1);

    // A leave event on any part restores the tile's look from Tag: 1 gives the selected colours, 0
    // the normal ones.
    tile->Tag = 1;
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tile->TitleLabel(), &leave);
    EXPECT_EQ(tile->Color(), TileColorSelected);
    EXPECT_EQ(tile->palette().color(QPalette::Window), QColor(255, 249, 197));
    EXPECT_EQ(tile->TitleLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
    tile->Tag = 0;
    QCoreApplication::sendEvent(tile->Cover(), &leave);
    EXPECT_EQ(tile->Color(), TileColorNormal);
}

// The hover picture is owned by Host, not by any tile, and is moved between tiles.
TEST_F(AlbumPanelTest, TheHoverPictureCoversTheCoverAndOutlivesItsTile) {
    auto* hover = new TTilePart(Host.get());
    hover->hide();
    // The QPointer turns null if the widget is deleted, so the later asserts prove that deleting a
    // tile does not delete the hover picture.
    QPointer<TTilePart> alive(hover);
    TAlbumPanel* first = NewTile();
    WritePng(Temp("wide.png"), 200, 100);
    first->SetPicture("http://pictures.test/wide.png");
    int clicks = 0;
    first->SetClickHandler([&](TAlbumPanel&) { ++clicks; });

    first->PlaceHoverImage(nullptr); // nothing to place
    // Placing reparents the picture onto the tile over the cover's geometry and shows it. Clicks
    // on it then reach the tile's click handler.
    first->PlaceHoverImage(hover);
    EXPECT_EQ(hover->parentWidget(), first);
    EXPECT_EQ(hover->geometry(), first->Cover()->geometry());
    EXPECT_TRUE(hover->isVisible());
    QTest::mouseClick(hover, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks, 1);

    // Moved on to a second tile, then both tiles go.
    TAlbumPanel* second = NewTile();
    second->PlaceHoverImage(hover);
    EXPECT_EQ(hover->parentWidget(), second);
    // The first tile no longer holds the picture, so its deletion leaves it untouched.
    delete first;
    ASSERT_TRUE(alive);
    delete second;
    ASSERT_TRUE(alive);
    // With its last tile gone, the picture ends up hidden under Host, and clicks on it reach no
    // handler.
    EXPECT_EQ(hover->parentWidget(), Host.get());
    EXPECT_FALSE(hover->isVisible());
    QTest::mouseClick(hover, Qt::LeftButton, {}, QPoint(2, 2)); // no tile behind it any more
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace tavimo
