// The strip as Qt widgets on the offscreen platform, with the default skin:
// it shows the logic's state and forwards clicks and drags to it.
#include "QtWait.h"
#include "TestSupport.h"

#include "common/tool.h"
#include "controls/uExImage.h"
#include "controls/uImageButton.h"
#include "platform/UiLoop.h"
#include "player/uPlayer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace tavimo {
namespace {

// Answers the two queries with set values; other requests are counted.
class TQuietControl : public IFlashControl {
public:
    std::string CallFunction(const std::string& request) override {
        if (request.find("\"getPosition\"") != std::string::npos) return NumberReply(Position);
        if (request.find("\"getLoadingPosition\"") != std::string::npos) return NumberReply(Loading);
        Requests.push_back(request);
        return {};
    }
    int Position = 0;
    int Loading = 0;
    std::vector<std::string> Requests;
};

void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QPointF local(at);
    QMouseEvent event(type, local, widget->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class PlayerFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec; // the default skin
        std::filesystem::copy(test::ProgramDir() / "images", Home.Path() / "images",
                              std::filesystem::copy_options::recursive, ec);
        Frame = std::make_unique<TfraPlayer>(nullptr, &Control, nullptr, nullptr);
        Frame->Logic().Sleep = [](int) {};
        Frame->InitPlayer();
        for (int i = 0; i < 3; ++i) {
            auto track = std::make_unique<TTrack>();
            track->TrackID = "t" + std::to_string(i);
            track->TrackName = "晴天 " + std::to_string(i);
            track->ArtistNameList = "周杰伦";
            List.Add(std::move(track));
        }
        Frame->show();
    }
    void TearDown() override { Frame.reset(); }

    test::TTempHome Home{false};
    TUiLoop Loop;
    TQuietControl Control;
    TPlayList List;
    std::unique_ptr<TfraPlayer> Frame;
};

TEST_F(PlayerFrameTest, RendersThePlayingStrip) {
    EXPECT_EQ(Frame->size(), QSize(495, 105));
    TPlayerLogic& logic = Frame->Logic();
    logic.SetControls({true, true, true, true, true});
    Frame->SetPlayList(&List, "t1");
    logic.OnFlashCall(StatusCallbackText(2, 200000));
    Control.Position = 75000;
    Control.Loading = 150000;
    logic.TimerPositionTimer();

    EXPECT_EQ(Frame->labMusicName->text(), QString("晴天 1 - 周杰伦"));
    EXPECT_EQ(Frame->labMusicName->toolTip(), Frame->labMusicName->text());
    EXPECT_EQ(Frame->Lb_PlayTime->text(), QString("03:20 / 01:15"));
    EXPECT_EQ(Frame->btnPlayerBtn_Play->PictureNormal(), QString("PlayerBtn_Pause.png"));
    EXPECT_EQ(Frame->btnPlayerBtn_Play->Hint(), QString("暂停"));
    EXPECT_EQ(Frame->imgPlayerProgress_Playing->ProgressWidth(), 75000 * 375 / 200000);
    EXPECT_EQ(Frame->imgPlayerProgress_Loaded->ProgressWidth(), 150000 * 375 / 200000);
    EXPECT_EQ(Frame->btnPlayerProgress->x(), Frame->View().btnPlayerProgress.Left);
    EXPECT_TRUE(Frame->TimerPosition->isActive());
    EXPECT_FALSE(Frame->ImgMusicCover->pixmap().isNull());
    EXPECT_EQ(Frame->BtnDesign->x(), 460);
    EXPECT_EQ(Frame->btnPlayerMode->x(), 432);

    // The picture is kept as a test artifact for people to look at.
    QImage shot = Frame->grab().toImage();
    std::filesystem::create_directories("artifacts");
    EXPECT_TRUE(shot.save("artifacts/player_strip.png"));
    EXPECT_EQ(shot.size(), QSize(495, 105));
}

TEST_F(PlayerFrameTest, ClicksAndDragsReachTheLogic) {
    TPlayerLogic& logic = Frame->Logic();
    logic.SetControls({.Play = true, .Progress = true});
    Frame->SetPlayList(&List, "t0");
    ASSERT_TRUE(Frame->btnPlayerBtn_Play->isEnabled());

    QTest::mouseClick(Frame->btnPlayerBtn_Play, Qt::LeftButton);
    EXPECT_EQ(logic.FPlayState, PlayStatePaused);
    EXPECT_EQ(Frame->btnPlayerBtn_Play->PictureNormal(), QString("PlayerBtn_Play.png"));
    QTest::mouseClick(Frame->btnPlayerBtn_Play, Qt::LeftButton);
    EXPECT_EQ(logic.FPlayState, PlayStatePlaying);

    // Dragging the progress knob 60 pixels seeks there on release.
    logic.OnFlashCall(StatusCallbackText(2, 375000));
    Control.Requests.clear();
    QWidget* knob = Frame->btnPlayerProgress;
    int startLeft = knob->x();
    Mouse(knob, QEvent::MouseButtonPress, {6, 6}, Qt::LeftButton);
    EXPECT_FALSE(Frame->TimerPosition->isActive());
    Mouse(knob, QEvent::MouseMove, {36, 6}, Qt::LeftButton);
    Mouse(knob, QEvent::MouseMove, {36, 6}, Qt::LeftButton);
    EXPECT_EQ(knob->x(), startLeft + 60);
    Mouse(knob, QEvent::MouseButtonRelease, {6, 6}, Qt::NoButton);
    ASSERT_FALSE(Control.Requests.empty());
    EXPECT_EQ(Control.Requests.front(), SetPositionRequest(60000));
    EXPECT_TRUE(Frame->TimerPosition->isActive());

    // A click on the volume slider beyond 38 pixels gives 38.
    QTest::mouseClick(Frame->imgPlayerVolum_BG, Qt::LeftButton, {}, QPoint(90, 2));
    EXPECT_EQ(logic.FVolume, 38);
    EXPECT_EQ(Frame->imgPlayerVolumBtn->x(), 38 + 230 - 13 + 5);

    QTest::mouseClick(Frame->btnPlayerBtn_Volum, Qt::LeftButton);
    EXPECT_TRUE(logic.FMuted);
    EXPECT_EQ(Frame->btnPlayerBtn_Volum->PictureNormal(), QString("btn_sound_1.png"));
}

// Counts the paint events of the strip's widgets.
class TPaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++Painted[watched];
        return false;
    }
    std::map<QObject*, int> Painted;
};

// Polls that find the sound where it was repaint nothing; a moved position
// repaints the progress bar, its knob and the time text, nothing else.
TEST_F(PlayerFrameTest, RepaintsOnlyWhatMoved) {
    Frame->Logic().SetControls({true, true, true, true, true});
    Frame->SetPlayList(&List, "t0");
    Frame->Logic().OnFlashCall(StatusCallbackText(2, 240000));
    Control.Position = 75000;
    Frame->Logic().TimerPositionTimer();
    QTest::qWait(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));

    TPaintCounter counter;
    QList<QWidget*> widgets = Frame->findChildren<QWidget*>();
    widgets.push_back(Frame.get());
    for (QWidget* widget : widgets) widget->installEventFilter(&counter);
    auto settle = [&] {
        // Paint events are posted; let every pending one through.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    settle();
    counter.Painted.clear();

    for (int tick = 0; tick < 20; ++tick) {
        Frame->Logic().TimerPositionTimer();
        settle();
    }
    EXPECT_TRUE(counter.Painted.empty()) << counter.Painted.size() << " widgets repainted";

    Control.Position = 76000; // a pixel and a second on
    Frame->Logic().TimerPositionTimer();
    settle();
    std::set<QObject*> allowed = {
        Frame->imgPlayerProgress_Playing, Frame->btnPlayerProgress, Frame->Lb_PlayTime,  Frame->imgPlayerProgress_BG,
        Frame->imgPlayerProgress_Loaded,  Frame->glsPlayer,         Frame->EffectImage1, Frame.get()};
    EXPECT_GT(counter.Painted[Frame->Lb_PlayTime], 0);
    EXPECT_GT(counter.Painted[Frame->imgPlayerProgress_Playing], 0);
    for (const auto& [widget, count] : counter.Painted)
        EXPECT_TRUE(allowed.count(widget))
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    for (QWidget* widget :
         {static_cast<QWidget*>(Frame->labMusicName), static_cast<QWidget*>(Frame->btnPlayerBtn_Play),
          static_cast<QWidget*>(Frame->imgPlayerVolumBtn), static_cast<QWidget*>(Frame->ImgMusicCover)})
        EXPECT_EQ(counter.Painted.count(widget), 0u);
}

// The poll after a position comes when the bar would move its next pixel
// while the strip is seen, and only at the turn of the second while it is
// hidden or minimised; shown again, it polls at once.
TEST_F(PlayerFrameTest, HiddenOrMinimisedItPollsOnlyAtTheTurnOfTheSecond) {
    TPlayerLogic& logic = Frame->Logic();
    Frame->SetPlayList(&List, "t0");
    logic.OnFlashCall(StatusCallbackText(1));
    logic.OnFlashCall(StatusCallbackText(2, 60000));
    ASSERT_TRUE(Frame->TimerPosition->isActive());
    Control.Loading = 60000; // all loaded: the poll follows what is shown
    Control.Position = 10100;
    enum TLook { Seen, Minimised, Hidden };
    struct Case {
        TLook look;
        int due; // ms
    };
    // 375 pixels for 60 s: a pixel per 160 ms, the next one at 10240 ms.
    const Case cases[] = {{Seen, 145}, {Minimised, 905}, {Seen, 145}, {Hidden, 905}};
    for (const Case& c : cases) {
        if (c.look == Seen) Frame->showNormal();
        if (c.look == Minimised) Frame->showMinimized();
        if (c.look == Hidden) Frame->hide();
        logic.TimerPositionTimer();
        EXPECT_EQ(logic.PollIntervalMs, c.due) << "look " << c.look;
    }

    Control.Position = 10300;
    Frame->show();
    EXPECT_TRUE(test::WaitUntil([&] { return logic.FPosition == 10300; }));
    EXPECT_TRUE(test::WaitUntil([&] { return Frame->TimerPosition->interval() == 105; }));
}

} // namespace
} // namespace tavimo

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
