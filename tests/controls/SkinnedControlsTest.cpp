// The picture-skinned controls: which picture file is shown in which state,
// where the slices land, and that missing files draw nothing.
#include "QtWait.h"
#include "SkinFixture.h"

#include "controls/uEffectImage.h"
#include "controls/uExImage.h"
#include "controls/uHintInfo.h"
#include "controls/uImageButton.h"
#include "controls/uSkin.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

namespace tavimo::test {
namespace {

// All six colours differ from HostColour and from each other, so a sampled pixel tells which
// picture covers it.
const QColor Red(220, 20, 20), Green(20, 200, 20), Blue(20, 20, 220);
const QColor Grey(128, 128, 128), Yellow(230, 210, 0), Cyan(0, 200, 200);

// The enter event goes straight to the widget, with no real cursor moving, at local point (2, 2).
// It is delivered before sendEvent returns.
void Enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &event);
}

// A plain Leave event, with no position, is enough to end the hover look.
void Leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

// A move with no buttons held. Its global position is mapped from the widget, so handlers that use
// either coordinate see the same place.
void Move(QWidget* w, QPoint at) {
    QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// ---- picture lookup -------------------------------------------------------

using SkinLookupTest = SkinFixture;

// The lookup ignores case but returns the name as spelled on disk. It gives an empty path for a
// missing name, an empty name, or a relative path that climbs out of the folder. A full path that
// already lies inside the images folder is returned unchanged.
TEST_F(SkinLookupTest, FindsNamesIgnoringCaseAndNeverLeavesTheImagesFolder) {
    Picture("btn_menu_left_up.png", 4, 4, Red);
    const QString folder = QString::fromStdString(ImagesFolder());
    EXPECT_EQ(SkinPicturePath("btn_menu_left_up.png"), folder + "btn_menu_left_up.png");
    EXPECT_EQ(SkinPicturePath("BTN_Menu_Left_UP.PNG"), folder + "btn_menu_left_up.png");
    EXPECT_FALSE(LoadSkinPicture("Btn_Menu_Left_Up.png").isNull());
    EXPECT_TRUE(SkinPicturePath("missing.png").isEmpty());
    EXPECT_TRUE(SkinPicturePath("").isEmpty());
    EXPECT_TRUE(SkinPicturePath("../images/btn_menu_left_up.png").isEmpty());
    EXPECT_EQ(SkinPicturePath(folder + "btn_menu_left_up.png"), folder + "btn_menu_left_up.png");
}

// The file exists but cannot be decoded, so the load gives a null image instead of failing.
TEST_F(SkinLookupTest, AFileThatIsNoPictureLoadsAsNothing) {
    WriteFile(ImagesFolder() + "broken.png", "not a picture at all");
    EXPECT_TRUE(LoadSkinPicture("broken.png").isNull());
}

// ---- TEffectImage ---------------------------------------------------------

class EffectImageTest : public SkinFixture {
protected:
    // The caps are 4 and 6 wide in the normal look and 2 and 2 in the down look, all 10 high. The
    // control is 40 x 12 at (10, 10), so every slice is stretched to 12 rows.
    void SetUp() override {
        SkinFixture::SetUp();
        Picture("n_l.png", 4, 10, Red);
        Picture("n_c.png", 3, 10, Green);
        Picture("n_r.png", 6, 10, Blue);
        Picture("d_l.png", 2, 10, Yellow);
        Picture("d_c.png", 3, 10, Cyan);
        Picture("d_r.png", 2, 10, Grey);
        FImage = new TEffectImage(FHost.get());
        FImage->setGeometry(10, 10, 40, 12);
        FImage->SetPictureNormal("n_l.png", "n_c.png", "n_r.png");
        FImage->SetPictureDown("d_l.png", "d_c.png", "d_r.png");
        FImage->show();
    }
    // The colours at the left cap, the middle and the right cap (image
    // coordinates relative to the control).
    std::array<QColor, 3> Slices() {
        // The samples are at x 11 (left cap), 30 (middle) and 49 (the control's last column), all
        // at y 15, the middle of its height.
        const QImage shot = Shot();
        return {At(shot, 10 + 1, 15), At(shot, 10 + 20, 15), At(shot, 10 + 39, 15)};
    }
    TEffectImage* FImage = nullptr;
};

// With W = 40, L = 4 and R = 6, the control covers host columns 10..49. The left cap fills 10..13,
// the centre 14..43 (up to W - R = 34), and the right cap 44..49. Row 21 is the last row, 10 + 12
// - 1, and column 50 is past the control.
TEST_F(EffectImageTest, SlicesFillTheWholeHeightAtTheirPlaces) {
    EXPECT_EQ(FImage->ImageState(), eisNormal);
    const QImage shot = Shot();
    EXPECT_EQ(At(shot, 10, 10), Red);
    EXPECT_EQ(At(shot, 13, 21), Red);        // left cap keeps its width, stretched to 12 high
    EXPECT_EQ(At(shot, 14, 21), Green);      // centre from L ...
    EXPECT_EQ(At(shot, 10 + 33, 15), Green); // ... to W - R
    EXPECT_EQ(At(shot, 10 + 34, 15), Blue);
    EXPECT_EQ(At(shot, 49, 21), Blue);
    EXPECT_EQ(At(shot, 50, 15), HostColour);
}

// Only a left press shows the down look, and only a left press followed by its release counts as a
// click. Each look's pictures are read and drawn at the change.
TEST_F(EffectImageTest, LeftPressAndReleaseSwitchBetweenNormalAndDown) {
    int clicks = 0, downs = 0, ups = 0;
    FImage->OnClick = [&] { ++clicks; };
    FImage->OnMouseDown = [&](Qt::MouseButton, QPoint) { ++downs; };
    FImage->OnMouseUp = [&](Qt::MouseButton, QPoint) { ++ups; };

    QTest::mousePress(FImage, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FImage->ImageState(), eisDown);
    EXPECT_EQ(Slices(), (std::array<QColor, 3>{Yellow, Cyan, Grey}));
    QTest::mouseRelease(FImage, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FImage->ImageState(), eisNormal);
    EXPECT_EQ(Slices(), (std::array<QColor, 3>{Red, Green, Blue}));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);

    // A right press still calls OnMouseDown, which makes downs 2, but it neither changes the look
    // nor clicks.
    QTest::mousePress(FImage, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(FImage->ImageState(), eisNormal);
    QTest::mouseRelease(FImage, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(downs, 2);
}

// With both caps empty, the centre alone spans the 40 columns. While unselected, presses and
// releases leave the state as it is.
TEST_F(EffectImageTest, UnselectedStateIsLeftAloneByTheMouse) {
    Picture("u_c.png", 3, 10, Grey);
    FImage->SetPictureUnSelect("", "u_c.png", "");
    FImage->SetImageState(eisUnSelect);
    EXPECT_EQ(Slices(), (std::array<QColor, 3>{Grey, Grey, Grey})); // no caps: the centre spans it all
    QTest::mousePress(FImage, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FImage->ImageState(), eisUnSelect);
    QTest::mouseRelease(FImage, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FImage->ImageState(), eisUnSelect);
}

// The missing normal pictures leave the host showing through. The down pictures still exist, so a
// press draws them.
TEST_F(EffectImageTest, MissingPicturesDrawNothing) {
    FImage->SetPictureNormal("gone_l.png", "gone_c.png", "gone_r.png");
    EXPECT_EQ(Slices(), (std::array<QColor, 3>{HostColour, HostColour, HostColour}));
    QTest::mousePress(FImage, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Slices(), (std::array<QColor, 3>{Yellow, Cyan, Grey}));
}

// d_c.png is rewritten after setup. The press shows the new colour, so no picture is kept from
// before the change of look.
TEST_F(EffectImageTest, PicturesAreReadAgainAtEachChangeOfLook) {
    Picture("d_c.png", 3, 10, Red); // the skin file changed on disk
    QTest::mousePress(FImage, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Slices()[1], Red);
}

// ---- TExImage -------------------------------------------------------------

class ExImageTest : public SkinFixture {
protected:
    // The bar is 20 x 8 at the host's origin. Its right cap is only 5 rows high, which the row 6
    // checks rely on.
    void SetUp() override {
        SkinFixture::SetUp();
        Picture("p_l.png", 3, 8, Red);
        Picture("p_c.png", 2, 8, Green);
        Picture("p_r.png", 4, 5, Blue); // shorter than the bar: the centre takes its height
        FBar = new TExImage(FHost.get());
        FBar->setGeometry(0, 0, 20, 8);
        FBar->SetPictures("p_l.png", "p_c.png", "p_r.png");
        FBar->show();
    }
    // Row 2 (inside every slice) and row 6 (below the right cap's height).
    QString Row(int y) { return RowOf(Shot(), y); }
    // Reads 21 columns, one past the bar's width of 20, so the last letter is always the host. '?'
    // marks any pixel that matches none of the colours, such as a blend.
    static QString RowOf(const QImage& shot, int y) {
        QString row;
        for (int x = 0; x < 21; ++x) {
            const QColor c = At(shot, x, y);
            row += c == Red ? 'L' : c == Green ? 'C' : c == Blue ? 'R' : c == HostColour ? '.' : '?';
        }
        return row;
    }
    // The window's own pixels once the pending updates are drawn: only what
    // was asked to be drawn again has changed there.
    QImage Shown() {
        // Posted update requests are flushed first, so what has been asked to be drawn again is
        // painted. The window's pixels are then taken from the screen. Unlike grab(), nothing is
        // drawn afresh, so unrepainted columns keep their old look.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        return FHost->screen()->grabWindow(FHost->winId()).toImage();
    }
    TExImage* FBar = nullptr;
};

// The left cap is drawn whole once progress is at least 1, even at 1 or 2. The centre fills from
// column 3 up to progress, and the right cap (columns 16..19) appears only at the full width. Row
// 6 shows only the left cap, so centre and right cap end at the right cap's 5 rows. A negative
// progress is kept as given and draws nothing.
TEST_F(ExImageTest, DrawsTheSlicesUpToTheProgressWidth) {
    struct Case {
        int progress;
        const char* row2;
        const char* row6;
    };
    const Case cases[] = {
        {0, ".....................", "....................."},  {-4, ".....................", "....................."},
        {1, "LLL..................", "LLL.................."},  {2, "LLL..................", "LLL.................."},
        {4, "LLLC.................", "LLL.................."},  {10, "LLLCCCCCCC...........", "LLL.................."},
        {19, "LLLCCCCCCCCCCCCCCCC..", "LLL.................."}, {20, "LLLCCCCCCCCCCCCCRRRR.", "LLL.................."},
    };
    for (const Case& c : cases) {
        FBar->SetProgressWidth(c.progress);
        EXPECT_EQ(FBar->ProgressWidth(), c.progress);
        EXPECT_EQ(Row(2), c.row2) << "progress " << c.progress;
        EXPECT_EQ(Row(6), c.row6) << "progress " << c.progress;
    }
}

// 500 is clamped to the bar's width of 20, which shows the full bar with its right cap.
TEST_F(ExImageTest, ProgressIsAtMostTheWidth) {
    FBar->SetProgressWidth(5);
    FBar->SetProgressWidth(500);
    EXPECT_EQ(FBar->ProgressWidth(), 20);
    EXPECT_EQ(Row(2), "LLLCCCCCCCCCCCCCRRRR.");
}

// Part progress is scaled to the new width. Traced: 20 of 20 to 60 gives 60; 30 of 60 to 90 gives
// 90 * 30 / 60 = 45; 7 of 90 to 10 gives 70 / 90, truncated to 0. From width 0 there is no ratio,
// so the bar becomes full.
TEST_F(ExImageTest, ResizingKeepsAFullBarFullAndAPartBarInProportion) {
    TExImage fresh;
    EXPECT_EQ(fresh.size(), QSize(100, 30));
    EXPECT_EQ(fresh.ProgressWidth(), 100); // full at creation

    FBar->SetProgressWidth(20);
    FBar->resize(60, 8);
    EXPECT_EQ(FBar->ProgressWidth(), 60);
    FBar->SetProgressWidth(30);
    FBar->resize(90, 8);
    EXPECT_EQ(FBar->ProgressWidth(), 45);
    FBar->SetProgressWidth(7);
    FBar->resize(10, 8);
    EXPECT_EQ(FBar->ProgressWidth(), 0); // Trunc(10 * 7 / 90)
    FBar->resize(0, 8);
    FBar->resize(50, 8); // from width 0 the bar becomes full
    EXPECT_EQ(FBar->ProgressWidth(), 50);
}

// The region a widget was asked to draw, over all its paint events.
struct TPaintLog : QObject {
    // Paint regions are added together, so over several paint events the bounding rectangle spans
    // every column drawn.
    QRegion Painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) Painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets each paint event go on to the widget, so logging does not stop
        // drawing.
        return false;
    }
};

// What the window really shows after the updates since the last look, drawn
// only where the bar asked, against a full drawing of the same state; and how
// many columns were drawn again for each change.
TEST_F(ExImageTest, AChangeRedrawsOnlyTheColumnsBetweenTheOldAndTheNewEnd) {
    TPaintLog paints;
    FBar->installEventFilter(&paints);
    FBar->SetProgressWidth(10);
    // Waits until the window can be grabbed from the screen before any comparison.
    ASSERT_TRUE(WaitUntil([&] { return !Shown().isNull(); }));
    struct Case {
        int progress;
        int columns; // drawn again; 0: nothing
    };
    // Columns traced from the left cap's width of 3: 9 to 2 repaints 3..8, which is 6; 2 to 0
    // removes the cap, 3; 20 to 19 swaps the right cap for centre, 16..19, which is 4; 500 clamps
    // to 20 again, 0; 17 to -3 clears 0..16, which is 17; -3 to -1 both draw nothing, 0.
    const Case cases[] = {
        {11, 1},  {11, 0}, {14, 3}, {9, 5},   {2, 6},  {0, 3},   {1, 3},  {4, 1},
        {20, 16}, {19, 4}, {20, 4}, {500, 0}, {17, 4}, {-3, 17}, {-1, 0},
    };
    for (const Case& c : cases) {
        paints.Painted = {};
        FBar->SetProgressWidth(c.progress);
        const QImage screen = Shown();
        const int columns = paints.Painted.boundingRect().width();
        // Shot() redraws the whole bar, so it shows what the screen should hold for this progress.
        const QImage full = Shot(); // draws everything again
        EXPECT_EQ(RowOf(screen, 2).toStdString(), RowOf(full, 2).toStdString()) << "progress " << c.progress;
        EXPECT_EQ(RowOf(screen, 6).toStdString(), RowOf(full, 6).toStdString()) << "progress " << c.progress;
        EXPECT_EQ(columns, c.columns) << "progress " << c.progress;
    }
}

// A centre slice with a pattern across is stretched anew at each width, so
// the whole bar is drawn again.
TEST_F(ExImageTest, APatternedCentreRedrawsTheWholeBar) {
    // A 2-wide picture with a green column and a yellow column, so stretching it to another width
    // moves the stripes.
    QImage stripes(2, 8, QImage::Format_ARGB32);
    stripes.fill(Green);
    for (int y = 0; y < 8; ++y) stripes.setPixelColor(1, y, Yellow);
    ASSERT_TRUE(stripes.save(QString::fromStdString(ImagesFolder()) + "p_s.png", "PNG"));
    FBar->SetPicture("p_s.png");
    FBar->SetProgressWidth(10);
    ASSERT_TRUE(WaitUntil([&] { return !Shown().isNull(); }));
    TPaintLog paints;
    // The log starts only after the first drawing, so it records just the change from 10 to 11.
    FBar->installEventFilter(&paints);
    FBar->SetProgressWidth(11);
    Shown();
    EXPECT_EQ(paints.Painted.boundingRect(), FBar->rect());
}

// None of the three files exist, so even a full bar leaves every column showing the host.
TEST_F(ExImageTest, MissingPicturesDrawNothing) {
    FBar->SetPictures("x_l.png", "x_c.png", "x_r.png");
    FBar->SetProgressWidth(20);
    EXPECT_EQ(Row(2), ".....................");
}

// ---- TImageButton ---------------------------------------------------------

class ImageButtonTest : public SkinFixture {
protected:
    // Four 10 x 10 single-colour looks fill the whole button, so the centre pixel tells which look
    // is shown.
    void SetUp() override {
        SkinFixture::SetUp();
        Picture("b.png", 10, 10, Red);
        Picture("b_over.png", 10, 10, Green);
        Picture("b_down.png", 10, 10, Blue);
        Picture("b_off.png", 10, 10, Grey);
        FButton = new TImageButton(FHost.get());
        FButton->setGeometry(0, 0, 10, 10);
        FButton->SetPictures("b.png", "b_down.png", "b_over.png", "b_off.png");
        FButton->OnClick = [this] { ++FClicks; };
        FButton->show();
    }
    QColor Shown() { return At(Shot(), 5, 5); }
    TImageButton* FButton = nullptr;
    int FClicks = 0;
};

// Hover, press, release and leave are traced. The release inside returns to the over look, not the
// normal one, and counts one click.
TEST_F(ImageButtonTest, MouseOverPressAndLeaveSwitchPictures) {
    EXPECT_EQ(FButton->CurrentPicture(), "b.png");
    EXPECT_EQ(Shown(), Red);
    Enter(FButton);
    EXPECT_EQ(FButton->CurrentPicture(), "b_over.png");
    EXPECT_EQ(Shown(), Green);
    QTest::mousePress(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FButton->CurrentPicture(), "b_down.png");
    EXPECT_EQ(Shown(), Blue);
    QTest::mouseRelease(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FButton->CurrentPicture(), "b_over.png");
    EXPECT_EQ(FClicks, 1);
    Leave(FButton);
    EXPECT_EQ(FButton->CurrentPicture(), "b.png");
    EXPECT_EQ(Shown(), Red);
}

// A release at (30, 30) lies outside the 10 x 10 button, so there is no click and the normal look
// returns. A right press never shows the down look.
TEST_F(ImageButtonTest, OnlyALeftReleaseInsideClicks) {
    QTest::mousePress(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(FButton, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(FClicks, 0);
    EXPECT_EQ(FButton->CurrentPicture(), "b.png");
    QTest::mousePress(FButton, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(FButton->CurrentPicture(), "b.png");
    QTest::mouseRelease(FButton, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(FClicks, 0);
}

// With only the normal picture set, hover and press keep showing b.png, and a left click still
// counts.
TEST_F(ImageButtonTest, MissingOptionalPicturesFallBackToTheNormalOne) {
    FButton->SetPictures("b.png");
    Enter(FButton);
    QTest::mousePress(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FButton->CurrentPicture(), "b.png");
    EXPECT_EQ(Shown(), Red);
    QTest::mouseRelease(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FClicks, 1);
}

// With no disabled picture, the normal one is drawn faded, so the magenta host mixes in but red
// stays the strongest channel. Turning FadeWhenDisabled off is seen only after Repaint(). Enabling
// again restores clicks.
TEST_F(ImageButtonTest, DisabledShowsItsPictureOrAFadedNormalAndIgnoresClicks) {
    FButton->setEnabled(false);
    EXPECT_EQ(FButton->CurrentPicture(), "b_off.png");
    EXPECT_EQ(Shown(), Grey);
    QTest::mouseClick(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FClicks, 0);

    FButton->SetPictureDisabled("");
    EXPECT_EQ(FButton->CurrentPicture(), "b.png");
    const QColor faded = Shown();
    EXPECT_NE(faded, Red);
    EXPECT_NE(faded, HostColour);
    EXPECT_GT(faded.red(), faded.green()); // red over magenta, not something else

    FButton->FadeWhenDisabled = false;
    FButton->Repaint();
    EXPECT_EQ(Shown(), Red);

    FButton->setEnabled(true);
    EXPECT_EQ(Shown(), Red);
    QTest::mouseClick(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FClicks, 1);
}

// Clicks do not depend on the pictures: with both files missing, nothing is drawn and a click
// still counts.
TEST_F(ImageButtonTest, MissingPictureFilesDrawNothingAndStillClick) {
    FButton->SetPictures("none.png", "none_down.png");
    EXPECT_EQ(Shown(), HostColour);
    QTest::mouseClick(FButton, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(FClicks, 1);
}

// b_over.png is rewritten after setup, and hovering shows the new colour.
TEST_F(ImageButtonTest, ReadsThePictureFileAtEachChangeOfLook) {
    Picture("b_over.png", 10, 10, Yellow);
    Enter(FButton);
    EXPECT_EQ(Shown(), Yellow);
}

// AutoSize is set before the pictures, so SetPictures resizes the button to the normal picture's
// 30 x 12.
TEST_F(ImageButtonTest, AutoSizeTakesTheNormalPicturesSize) {
    Picture("wide.png", 30, 12, Red);
    FButton->AutoSize = true;
    FButton->SetPictures("wide.png");
    EXPECT_EQ(FButton->size(), QSize(30, 12));
}

// ---- THintInfo ------------------------------------------------------------

class HintInfoTest : public SkinFixture {
protected:
    void SetUp() override {
        SkinFixture::SetUp();
        // The background picture is written under the name THintInfo uses by default, so a hint
        // made without arguments finds it. It is 20 high, which sets the hint's height.
        Picture("tips_bg.png", 10, 20, Yellow);
        FList = new QWidget(FHost.get());
        FList->setGeometry(0, 0, 180, 90);
        FList->show();
    }
    QWidget* FList = nullptr;
};

// The background lies along the list's lower edge: y = 90 - 20 = 70, x 1, and the list's 180
// width. The text sits 4 rows lower at 74. Pixel (3, 88) falls inside the stretched background.
TEST_F(HintInfoTest, ShowsAlongTheLowerEdgeOfTheList) {
    THintInfo hint;
    ASSERT_TRUE(hint.HasImage());
    EXPECT_FALSE(hint.IsShown());
    hint.ShowHint("播放音乐 song", FList);
    ASSERT_TRUE(hint.IsShown());
    EXPECT_EQ(hint.Text(), "播放音乐 song");
    EXPECT_EQ(hint.Image()->parentWidget(), FList);
    EXPECT_EQ(hint.Image()->geometry(), QRect(1, 70, 180, 20));
    EXPECT_EQ(hint.Label()->parentWidget(), FList);
    EXPECT_EQ(hint.Label()->x(), 1);
    EXPECT_EQ(hint.Label()->y(), 74);
    EXPECT_EQ(hint.Label()->width(), 180);
    EXPECT_TRUE(hint.TimerActive());
    EXPECT_EQ(At(Shot(), 3, 88), Yellow); // the stretched background is drawn

    hint.HideHint();
    EXPECT_FALSE(hint.IsShown());
    EXPECT_FALSE(hint.TimerActive());
}

// The hint is set to hide after 50 ms and is given up to 5000 ms to do so.
TEST_F(HintInfoTest, HidesWhenItsTimeIsUp) {
    THintInfo hint;
    hint.SetHideDelay(50);
    hint.ShowHint("a", FList);
    EXPECT_TRUE(hint.IsShown());
    ASSERT_TRUE(test::WaitUntil([&] { return !hint.IsShown(); }, 5000));
}

// The default delay is 3000 ms. Showing again after 400 ms restarts it, so more than 2800 ms
// remain. A null list reuses the list from before.
TEST_F(HintInfoTest, ShowingAgainRestartsTheTime) {
    THintInfo hint;
    EXPECT_EQ(hint.HideDelay(), 3000);
    hint.ShowHint("a", FList);
    QTest::qWait(400);
    hint.ShowHint("b", nullptr); // same place as before
    EXPECT_TRUE(hint.IsShown());
    EXPECT_EQ(hint.Text(), "b");
    EXPECT_EQ(hint.Image()->parentWidget(), FList);
    EXPECT_GT(hint.RemainingTime(), 2800);
}

// A move over either the text or the background hides the hint and stops its timer.
TEST_F(HintInfoTest, AMouseMoveOverTheHintHidesIt) {
    THintInfo hint;
    hint.ShowHint("a", FList);
    Move(hint.Label(), QPoint(3, 3));
    EXPECT_FALSE(hint.IsShown());
    EXPECT_FALSE(hint.TimerActive());
    hint.ShowHint("a", FList);
    Move(hint.Image(), QPoint(3, 3));
    EXPECT_FALSE(hint.IsShown());
}

// Without its background picture the hint never shows, and it adds no labels to the list.
TEST_F(HintInfoTest, WithoutItsPictureItNeverShows) {
    THintInfo hint("no_such_tip.png");
    EXPECT_FALSE(hint.HasImage());
    hint.ShowHint("a", FList);
    EXPECT_FALSE(hint.IsShown());
    EXPECT_TRUE(FList->findChildren<QLabel*>().isEmpty());
}

// With no list given and none from before, nothing is shown, and no label appears as a visible
// window of its own.
TEST_F(HintInfoTest, WithoutAnyListItDoesNotBecomeAWindow) {
    THintInfo hint;
    hint.ShowHint("a", nullptr);
    EXPECT_FALSE(hint.IsShown());
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QLabel*>(w) && w->isVisible());
}

// Deleting the list hides the hint without leaving it broken. A later show on a 100 x 50 list
// places it at (1, 50 - 20 = 30).
TEST_F(HintInfoTest, OutlivesTheListItWasShownOn) {
    THintInfo hint;
    hint.ShowHint("a", FList);
    delete FList;
    FList = nullptr;
    EXPECT_FALSE(hint.IsShown());
    hint.HideHint();
    QWidget other(FHost.get());
    other.setGeometry(0, 0, 100, 50);
    other.show();
    hint.ShowHint("b", &other);
    EXPECT_TRUE(hint.IsShown());
    EXPECT_EQ(hint.Image()->geometry(), QRect(1, 30, 100, 20));
}

// When the hint goes out of scope, its labels are taken out of the list, so none remain as
// children.
TEST_F(HintInfoTest, DestroyingTheHintTakesItsPartsOutOfTheList) {
    {
        THintInfo hint;
        hint.ShowHint("a", FList);
    }
    EXPECT_TRUE(FList->findChildren<QLabel*>().isEmpty());
}

} // namespace
} // namespace tavimo::test
