// The notice strip and the warning dialog, on the offscreen platform, bound
// to the Skype connection.
#include "QtWait.h"
#include "SkypeFixture.h"
#include "platform/QtUiDispatcher.h"
#include "skype/uFrmWaring.h"
#include "skype/uSkypeConnection.h"
#include "skype/uSkypeWindows.h"
#include "skype/ufrmWarnning.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

using test::KeepScreenshot;

// The strip is placed against the panel passed to ShowNotice, and FOnNoticeChanged counts only
// real changes: showing it raises the count to 1, the close picture to 2, and hiding an already
// hidden strip leaves it at 2.
TEST(SkypeWindows, NoticeStripShowsHidesAndFollowsItsPanel) {
    QWidget panel;
    panel.resize(400, 300);
    panel.show();
    TFrmWaring strip(&panel);
    int changed = 0;
    strip.FOnNoticeChanged = [&] { ++changed; };
    strip.ShowNotice(&panel, true, "连接超时请重试。");
    EXPECT_TRUE(strip.Shown());
    EXPECT_TRUE(strip.isVisible());
    EXPECT_EQ(strip.LblInfo->text(), "连接超时请重试。");
    // The strip takes the panel's full width of 400 from its top-left corner.
    EXPECT_EQ(strip.geometry(), QRect(0, 0, 400, 39));
    EXPECT_EQ(changed, 1);
    KeepScreenshot(panel, "skype-notice-strip");
    panel.resize(500, 300);
    // The resize reaches the strip through the event loop, so the test waits for the new width
    // instead of checking at once.
    ASSERT_TRUE(WaitUntil([&] { return strip.width() == 500; }));
    // The close picture moved with the right edge: at the new width of 500 it sits 25 pixels in
    // from it.
    EXPECT_EQ(strip.ImgClose->x(), 475);
    // The close picture hides the strip and tells the owner.
    QTest::mouseClick(strip.ImgClose, Qt::LeftButton);
    EXPECT_FALSE(strip.Shown());
    EXPECT_FALSE(strip.isVisible());
    EXPECT_EQ(changed, 2);
    // false on a strip that is already hidden is no change, so the count stays at 2.
    strip.ShowNotice(&panel, false, "x");
    EXPECT_EQ(changed, 2);
}

// ShowWarning chooses a page by code: code 1 shows pnlTip2 at height 530, codes 0 and 2 show
// pnlTip1 at height 340, and the width is 454 each time.
TEST(SkypeWindows, WarningDialogPagesAndRetry) {
    TTempHome home; // with the default skin
    std::error_code ec;
    // Copy errors go into ec and are ignored, so a missing images folder does not stop the test.
    std::filesystem::copy(ProgramDir() / "images", home.Path() / "images", std::filesystem::copy_options::recursive,
                          ec);
    TfrmWarnning dialog;
    EXPECT_EQ(dialog.windowTitle(), "温馨提示！");
    // Made hidden with the main window: no picture is read before it shows.
    for (QLabel* label : dialog.findChildren<QLabel*>()) EXPECT_TRUE(label->pixmap().isNull());
    struct TCase {
        int code;
        int height;
        bool allowPage;
    } cases[] = {{1, 530, true}, {0, 340, false}, {2, 340, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // With false as the second argument, every code in the table shows the dialog.
        dialog.ShowWarning(c.code, false);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.height(), c.height);
        EXPECT_EQ(dialog.width(), 454);
        EXPECT_EQ(dialog.pnlTip2->isVisible(), c.allowPage);
        EXPECT_EQ(dialog.pnlTip1->isVisible(), !c.allowPage);
        KeepScreenshot(dialog, c.allowPage ? "skype-warning-allow" : "skype-warning-missing");
    }
    // The allow-access page shows the prompt the user is to answer in Skype.
    bool prompt = false;
    // prompt becomes true once any label in pnlTip2 holds a 260 by 110 picture and stays true for
    // the rest of the loop.
    for (QLabel* label : dialog.pnlTip2->findChildren<QLabel*>())
        prompt = prompt || label->pixmap().size() == QSize(260, 110);
    EXPECT_TRUE(prompt);
    dialog.ShowWarning(-1, true); // other codes change nothing
    EXPECT_TRUE(dialog.isVisible());
    // With true, code 2 hides the dialog that code -1 left open.
    dialog.ShowWarning(2, true);
    EXPECT_FALSE(dialog.isVisible());

    // The hooks record their order: a retry on the missing page calls FOnClosed, then FFreeBridge,
    // then FOnRetry, and the dialog is hidden afterwards.
    std::vector<std::string> calls;
    dialog.FFreeBridge = [&] { calls.push_back("free"); };
    dialog.FOnRetry = [&] { calls.push_back("retry"); };
    dialog.FOnClosed = [&] { calls.push_back("closed"); }; // the warnings stop
    // Code 2 with false shows the missing page again, so its retry button can be clicked.
    dialog.ShowWarning(2, false);
    QTest::mouseClick(dialog.pBtn_ReTry, Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"closed", "free", "retry"}));
    EXPECT_FALSE(dialog.isVisible());
}

// The connection's reports reach the strip and the dialog.
TEST(SkypeWindows, ProgressReportsShowInTheWindows) {
    TTempHome home;
    TSkypeConnection connection;
    QWidget main;
    QWidget centre(&main);
    centre.resize(400, 300);
    // The windows react to SkypeProgress at once: each check follows its call directly, with no
    // wait.
    TSkypeWindows windows(connection, &main, &centre);
    main.show();
    // Code 1 fills the strip and opens the dialog at the allow-access height of 530, the same
    // height code 1 gives in ShowWarning.
    connection.SkypeProgress(1, false);
    EXPECT_EQ(windows.Notice()->LblInfo->text(), "您正在尝试与Skype进行关联...");
    EXPECT_TRUE(windows.Warning()->isVisible());
    EXPECT_EQ(windows.Warning()->height(), 530);
    // Code 8 replaces the text, closes the dialog and leaves tmrLogin stopped.
    connection.SkypeProgress(8, false);
    EXPECT_EQ(windows.Notice()->LblInfo->text(), "恭喜！关联成功");
    EXPECT_FALSE(windows.Warning()->isVisible());
    EXPECT_FALSE(windows.tmrLogin.isActive());
    // Closing the warning dialog silences the connection's warnings.
    connection.SkypeProgress(1, false);
    ASSERT_TRUE(windows.Warning()->isVisible());
    windows.Warning()->close();
    EXPECT_FALSE(connection.WarningsEnabled);
}

} // namespace

int main(int argc, char** argv) {
    tavimo::test::TPrivateBus bus;
    // The platform must be chosen before QApplication, which picks it when it is constructed.
    tavimo::test::UseOffscreenPlatform();
    QApplication app(argc, argv);
    tavimo::TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
