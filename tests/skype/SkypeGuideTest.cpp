// The first-run guide on the offscreen platform, linking to the stand-in
// Skype client on a private bus: every way through its Skype step, the
// countdown, the saved choice, and when the main window shows it.
#include "service/Session.h"
#include "QtWait.h"
#include "SkypeFixture.h"
#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "records/uUserInfo.h"
#include "shell/uGuideLink.h"
#include "shell/ufrmP2PDownload.h"
#include "skype/uSkypeGuidePages.h"
#include "skype/uSkypeP2P.h"
#include "skype/ufrmDgnGuide.h"
#include "store/P2PDB.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

const char* const UserId = "7@tavimo.local";

using test::KeepScreenshot;

TGuideTimings Timings(int countdownMs) {
    TGuideTimings t;
    t.CountdownIntervalMs = countdownMs;
    t.Worker.AfterAttachMs = 50;
    t.Worker.EmptyUserMs = 50;
    t.Worker.BetweenAttemptsMs = 20;
    t.Worker.HoldStepMs = 10;
    t.Worker.TimeoutMs = 1500;
    return t;
}

std::string PageName(QWidget* page) { return page ? page->metaObject()->className() : "none"; }

bool SkypeNameOwned() {
    auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered("com.Skype.API");
}

class SkypeGuide : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Fresh()); }
    void TearDown() override { Done(); }
    // A new home with the default skin, nobody linked, no client running.
    bool Fresh() {
        FHome.reset(); // the old home gives the program folder back first
        FHome = std::make_unique<TTempHome>();
        std::error_code ec;
        fs::copy(ProgramDir() / "images", FHome->Path() / "images", fs::copy_options::recursive, ec);
        FLink = std::make_unique<TSkypeConnection>();
        FLink->SetAccount(UserId);
        // No start command: no client starts unless a stand-in runs.
        WriteSharedSetting("BaseSet", "SaveUserID", "untouched");
        Captions.clear();
        Pages.clear();
        Messages.clear();
        // A stand-in of an earlier case may still be leaving the bus.
        return WaitUntil([] { return !SkypeNameOwned(); }, 10000);
    }
    void Done() {
        FGuide.reset();
        FLink.reset();
        FHome.reset();
    }
    // The guide, shown, with its captions and pages recorded.
    TFrmDgnGuide& MakeGuide(TGuideTimings timings) {
        FGuide = std::make_unique<TFrmDgnGuide>(UserId, *FLink, nullptr, timings);
        FGuide->OpenSite = [](const std::string&) {};
        QObject::connect(FGuide.get(), &TFrmDgnGuide::CaptionChanged,
                         [this](const QString& caption) { Captions.push_back(caption.toStdString()); });
        QObject::connect(FGuide.get(), &TFrmDgnGuide::PagePlaced,
                         [this](QWidget* page) { Pages.push_back(PageName(page)); });
        FGuide->WorkPath()->ShowMessage = [this](const QString& text) { Messages.push_back(text.toStdString()); };
        FGuide->show();
        return *FGuide;
    }
    std::string SaveUserID() const { return ReadSharedSetting("BaseSet", "SaveUserID"); }
    std::string Caption() const { return FGuide->BtnNext->text().toStdString(); }
    bool ShowsPage(const char* name) const {
        return FGuide->pnlSkype_Skype->isVisible() && PageName(FGuide->SkypePage()) == name;
    }
    // Step 1 accepted with all drives: the trying page and its worker.
    void LeaveFolderStep(TFrmDgnGuide& guide) {
        guide.WorkPath()->RbtnAllpath->setChecked(true);
        QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
        ASSERT_TRUE(ShowsPage("tavimo::TFrmTryCnnSkype"));
    }

    std::unique_ptr<TTempHome> FHome;
    std::unique_ptr<TSkypeConnection> FLink; // the program's Skype link, which the guide links
    std::unique_ptr<TFrmDgnGuide> FGuide;
    std::vector<std::string> Captions, Pages, Messages;
};

TEST_F(SkypeGuide, FolderStepComesFirstAndAnEmptyOwnListStopsIt) {
    TFrmDgnGuide& guide = MakeGuide(Timings(1000));
    EXPECT_EQ(guide.windowTitle(), "使用向导");
    EXPECT_EQ(guide.size(), QSize(462, 558));
    EXPECT_TRUE(guide.PnlGuide_Scan->isVisible());
    EXPECT_FALSE(guide.pnlSkype_Skype->isVisible());
    EXPECT_EQ(guide.WorkPath()->geometry(), QRect(0, 120, 460, 250));
    EXPECT_EQ(Caption(), "下一步");
    EXPECT_TRUE(guide.BtnNext->isEnabled());
    EXPECT_EQ(guide.Worker(), nullptr); // nothing links before step 2
    KeepScreenshot(guide, "guide-step1-folders");

    guide.WorkPath()->RbtnDesignPath->setChecked(true);
    QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
    EXPECT_EQ(Messages, std::vector<std::string>{"扫描库文件位置不能为空！"});
    EXPECT_TRUE(guide.PnlGuide_Scan->isVisible());
    EXPECT_EQ(guide.Worker(), nullptr);
}

// From the trying page to the finish panel, by the way the user answers
// Skype's access prompt.
TEST_F(SkypeGuide, SkypeStepByTheUsersAnswer) {
    struct TCase {
        const char* name;
        std::vector<std::string> switches;
        int countdownMs;
        bool linked;
    } cases[] = {
        {"allows at once", {}, 1000, true},
        {"allows after a moment", {"--name-delay", "800"}, 100, true},
        {"never allows", {"--name-delay", "-1"}, 10, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Fresh());
        TStandIn standIn(c.switches);
        ASSERT_TRUE(standIn.Ready());
        const bool shots = c.switches.size() == 2 && c.linked;
        TFrmDgnGuide& guide = MakeGuide(Timings(c.countdownMs));
        ASSERT_NO_FATAL_FAILURE(LeaveFolderStep(guide));
        TFrmTryCnnSkype* trying = static_cast<TFrmTryCnnSkype*>(guide.SkypePage());
        EXPECT_TRUE(trying->Animating());
        EXPECT_FALSE(guide.BtnNext->isEnabled());
        ASSERT_NE(guide.Worker(), nullptr);
        EXPECT_EQ(guide.Worker()->AttemptLimit.load(), 15000);
        EXPECT_TRUE(guide.Worker()->ReportsAttach.load()); // to the trying page
        EXPECT_FALSE(guide.Worker()->ReportsUser.load());
        EXPECT_TRUE(guide.Worker()->Hold.load()); // it waits for the allow-access page
        if (shots) KeepScreenshot(guide, "guide-step2-trying");

        if (c.linked) {
            if (shots) {
                ASSERT_TRUE(WaitUntil([&] { return !Captions.empty() && Captions.back() == "跳过(20)"; }, 10000));
                KeepScreenshot(guide, "guide-step2-allow");
            }
            ASSERT_TRUE(WaitUntil([&] { return ShowsPage("tavimo::TfrmCnnSkypeScc"); }, 15000));
            EXPECT_EQ(Pages, (std::vector<std::string>{"tavimo::TFrmTryCnnSkype", "tavimo::TFrmAbortInstlSype",
                                                       "tavimo::TfrmCnnSkypeScc"}));
            EXPECT_EQ(FLink->UserName(), "alice");
            EXPECT_EQ(Caption(), "下一步");
            EXPECT_TRUE(guide.BtnNext->isEnabled());
            EXPECT_FALSE(guide.TmrSypeOut.isActive());
            EXPECT_EQ(guide.Worker()->AttemptLimit.load(), 0); // ends after this attempt
            EXPECT_EQ(std::count(Captions.begin(), Captions.end(), "跳过"), 0);
            if (shots) KeepScreenshot(guide, "guide-step2-linked");
            ASSERT_TRUE(WaitUntil([&] { return guide.Worker()->Finished(); }, 10000));
            QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
        } else {
            // The allow-access page counts down from 20 to 1, then offers to skip.
            ASSERT_TRUE(WaitUntil([&] { return ShowsPage("tavimo::TFrmAbortInstlSype"); }, 10000));
            // Released: it reports the user to the guide, no longer to the page.
            EXPECT_FALSE(guide.Worker()->Hold.load());
            EXPECT_FALSE(guide.Worker()->ReportsAttach.load());
            EXPECT_TRUE(guide.Worker()->ReportsUser.load());
            ASSERT_TRUE(WaitUntil([&] { return Caption() == "跳过"; }, 10000));
            std::vector<std::string> countdown;
            for (int n = 20; n >= 1; --n) countdown.push_back("跳过(" + std::to_string(n) + ")");
            countdown.push_back("跳过");
            ASSERT_GE(Captions.size(), countdown.size());
            EXPECT_EQ(std::vector<std::string>(Captions.end() - countdown.size(), Captions.end()), countdown);
            EXPECT_TRUE(guide.BtnNext->isEnabled());
            EXPECT_EQ(SaveUserID(), "untouched"); // the guide's worker never writes it
            QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
            EXPECT_EQ(SaveUserID(), "0");
            EXPECT_EQ(guide.Worker()->AttemptLimit.load(), 0);
        }

        // The finish panel.
        EXPECT_TRUE(guide.pnlComp_Finish->isVisible());
        EXPECT_FALSE(guide.pnlSkype_Skype->isVisible());
        EXPECT_FALSE(guide.PnlGuide_Scan->isVisible());
        EXPECT_EQ(Caption(), "完成");
        EXPECT_TRUE(guide.BtnNext->isEnabled());
        if (shots) KeepScreenshot(guide, "guide-step3-finish");
        EXPECT_TRUE(IsScanListMissing(UserId));
        QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
        EXPECT_FALSE(guide.isVisible());
        EXPECT_EQ(guide.result(), QDialog::Accepted);
        EXPECT_EQ(SaveUserID(), c.linked ? "1" : "0");
        EXPECT_FALSE(IsScanListMissing(UserId)); // the folder choice was saved
        EXPECT_EQ(ReadScanType(UserId), "0");
        Done();
    }
}

// The user never allows access and finishes the guide while its worker is
// still waiting for Skype's answer: the guide goes at once, without waiting
// for the worker, which ends on its own.
TEST_F(SkypeGuide, FinishingNeverWaitsForItsWorker) {
    TStandIn standIn({"--name-delay", "-1"});
    ASSERT_TRUE(standIn.Ready());
    TGuideTimings timings = Timings(10);
    timings.Worker.TimeoutMs = 4000; // each try to read the user waits this long
    TFrmDgnGuide& guide = MakeGuide(timings);
    ASSERT_NO_FATAL_FAILURE(LeaveFolderStep(guide));
    ASSERT_TRUE(WaitUntil([&] { return Caption() == "跳过"; }, 10000));
    std::weak_ptr<TSkypeInitThread> worker = guide.Worker();
    QTest::mouseClick(guide.BtnNext, Qt::LeftButton); // "跳过"
    ASSERT_EQ(Caption(), "完成");
    QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
    EXPECT_FALSE(guide.isVisible());
    FGuide.reset();
    EXPECT_FALSE(worker.expired()) << "the worker was waited for";
    ASSERT_TRUE(WaitUntil([&] { return worker.expired(); }, 15000));
}

TEST_F(SkypeGuide, SkypeMissingOffersDownloadAndRetryStartsAFreshTry) {
    TFrmDgnGuide& guide = MakeGuide(Timings(1000));
    ASSERT_NO_FATAL_FAILURE(LeaveFolderStep(guide));
    TSkypeInitThread* firstWorker = guide.Worker().get();
    ASSERT_TRUE(WaitUntil([&] { return ShowsPage("tavimo::TFrmNoInstlSkype"); }, 10000));
    auto* missing = static_cast<TFrmNoInstlSkype*>(guide.SkypePage());
    EXPECT_EQ(Caption(), "跳过");
    EXPECT_TRUE(guide.BtnNext->isEnabled());
    EXPECT_EQ(missing->BtnDownLoad->text(), "下载Skype");
    int downloads = 0;
    missing->OnDownload = [&] { ++downloads; };
    QTest::mouseClick(missing->BtnDownLoad, Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
    KeepScreenshot(guide, "guide-step2-missing");
    ASSERT_TRUE(WaitUntil([&] { return firstWorker->Finished(); }, 10000));

    // Skype is there now: "重试" makes a new trying page with a new worker.
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    QTest::mouseClick(missing->BtnRetry, Qt::LeftButton);
    ASSERT_TRUE(ShowsPage("tavimo::TFrmTryCnnSkype"));
    EXPECT_NE(guide.Worker().get(), firstWorker);
    EXPECT_TRUE(guide.Worker()->ReportsAttach.load()); // to the new trying page
    EXPECT_FALSE(guide.BtnNext->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return ShowsPage("tavimo::TfrmCnnSkypeScc"); }, 15000));
    EXPECT_EQ(Caption(), "下一步");
}

TEST_F(SkypeGuide, SkippingWhenSkypeIsMissingEndsWithoutTheLink) {
    TFrmDgnGuide& guide = MakeGuide(Timings(1000));
    ASSERT_NO_FATAL_FAILURE(LeaveFolderStep(guide));
    ASSERT_TRUE(WaitUntil([&] { return ShowsPage("tavimo::TFrmNoInstlSkype"); }, 10000));
    QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
    EXPECT_EQ(SaveUserID(), "0");
    EXPECT_TRUE(guide.pnlComp_Finish->isVisible());
    QTest::mouseClick(guide.BtnNext, Qt::LeftButton);
    EXPECT_EQ(SaveUserID(), "0");
    EXPECT_FALSE(guide.isVisible());
}

TEST_F(SkypeGuide, TheTitleBarCloseAndEscapeDoNotEndIt) {
    TFrmDgnGuide& guide = MakeGuide(Timings(1000));
    EXPECT_FALSE(guide.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(guide.close());
    EXPECT_TRUE(guide.isVisible());
    QTest::keyClick(&guide, Qt::Key_Escape);
    EXPECT_TRUE(guide.isVisible());
    EXPECT_EQ(guide.result(), 0);
}

// The main window's activation shows the guide once per sign-in while the
// user has no folder list; a new sign-in shows it again.
TEST(GuideLink, ShownOncePerSignInWhileTheListIsMissing) {
    TTempHome home;
    TSession session;
    TGuideLink link(session);
    int shown = 0;
    link.Show = [&] {
        ++shown;
        link.Activated(); // the window is activated again under the modal guide
    };
    session.SignedInUserId = UserId;
    link.Activated();
    link.Activated();
    EXPECT_EQ(shown, 1);
    link.SignedIn(); // the same account signed in again from the options
    EXPECT_EQ(shown, 2);
    link.Activated();
    EXPECT_EQ(shown, 2);

    session.SignedInUserId = "8@tavimo.local"; // another account, also without a list
    link.Activated();
    EXPECT_EQ(shown, 3);

    session.SignedInUserId = "9@tavimo.local";
    fs::create_directories(home.Path() / "Users");
    WriteFile(home.Path() / "Users" / "9.txt", "");
    link.Activated();
    EXPECT_EQ(shown, 3); // a list of its own: no guide
}

// Wired to a real main window: its activation shows the guide before the
// hooks chained after it (the add-songs strip), and only once.
TEST(GuideLink, TheMainWindowsActivationShowsItFirst) {
    TTempHome home;
    CreateLocalDatabases();
    TSession session;
    session.SignedInUserId = UserId;
    {
        TfrmP2PDownload window(session);
        std::vector<std::string> calls;
        TSkypeConnection skype;
        TGuideLink link(session);
        link.Show = [&] { calls.push_back("guide"); };
        link.Attach(window, skype);
        auto guideHook = window.OnActivated;
        window.OnActivated = [&calls, guideHook] {
            guideHook();
            calls.push_back("strip");
        };
        window.show();
        window.activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return calls.size() >= 2; }));
        EXPECT_EQ(calls, (std::vector<std::string>{"guide", "strip"}));
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return other.isActiveWindow(); }));
        window.activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return calls.size() >= 3; }));
        EXPECT_EQ(calls, (std::vector<std::string>{"guide", "strip", "strip"}));
    }
    FreeLocalDatabases();
}

// The whole way as the program takes it: the main window's activation opens
// the modal guide over it, the user goes through it without Skype, and only
// then do the hooks after it (the add-songs strip) run.
TEST(GuideLink, ModalOverTheMainWindowUntilFinished) {
    TTempHome home;
    CreateLocalDatabases();
    TSession session;
    session.SignedInUserId = UserId;
    {
        TSkypeConnection skype;
        TfrmP2PDownload window(session);
        TGuideLink link(session);
        link.Attach(window, skype);
        std::vector<std::string> calls;
        auto guideHook = window.OnActivated;
        window.OnActivated = [&calls, guideHook] {
            guideHook();
            calls.push_back(IsScanListMissing(UserId) ? "strip without folders" : "strip");
        };
        // The user, acting on the modal guide from inside its event loop.
        std::vector<std::string> clicked;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* guide = qobject_cast<TFrmDgnGuide*>(QApplication::activeModalWidget());
            if (!guide || !guide->BtnNext->isEnabled()) return;
            EXPECT_EQ(guide->parentWidget(), &window);
            const std::string caption = guide->BtnNext->text().toStdString();
            if (caption == "下一步" && guide->PnlGuide_Scan->isVisible())
                guide->WorkPath()->RbtnAllpath->setChecked(true);
            else if (caption != "跳过" && caption != "完成")
                return;
            clicked.push_back(caption);
            guide->BtnNext->click();
        });
        user.start();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return !calls.empty(); }, 30000));
        EXPECT_EQ(clicked, (std::vector<std::string>{"下一步", "跳过", "完成"}));
        // The window is activated again as the guide closes; the strip never
        // ran before the guide had saved the folders.
        EXPECT_EQ(calls.front(), "strip");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "strip without folders"), 0);
        EXPECT_EQ(ReadSharedSetting("BaseSet", "SaveUserID"), "0");
    }
    FreeLocalDatabases();
}

} // namespace

int main(int argc, char** argv) {
    tavimo::test::TPrivateBus bus;
    if (!bus.Ok()) {
        std::fprintf(stderr, "cannot start a private dbus-daemon\n");
        return 1;
    }
    tavimo::test::UseOffscreenPlatform();
    QApplication app(argc, argv);
    tavimo::TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
