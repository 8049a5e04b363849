// The connection worker and the main window's reactions, against the
// stand-in client, with the UI thread played by the test loop.
#include "SkypeFixture.h"
#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiLoop.h"
#include "skype/uSkypeConnection.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Short waits: the worker's pauses, not the client, set the pace.
TSkypeWaits FastWaits() {
    TSkypeWaits w;
    w.AfterAttachMs = 50;
    w.EmptyUserMs = 50;
    w.BetweenAttemptsMs = 20;
    w.HoldStepMs = 10;
    w.TimeoutMs = 1000;
    return w;
}

class SkypeConnection : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = std::make_unique<TTempHome>();
        WriteSharedSetting("BaseSet", "SaveUserID", "untouched");
        FConn = std::make_unique<TSkypeConnection>(FastWaits());
        FConn->View.Progress = [this](int code, bool last) {
            Progress.push_back(std::to_string(code) + (last ? " true" : " false"));
        };
        FConn->View.ShowNotice = [this](bool show, const std::string& text, bool) {
            if (show) Notices.push_back(text);
        };
        FConn->View.ShowWarning = [this](int code, bool hide) {
            Warnings.push_back(std::to_string(code) + (hide ? " hide" : " show"));
        };
        FConn->View.HideWarning = [this] { Warnings.push_back("hidden"); };
        FConn->View.OpenShare = [this](const std::string& text, const TContactList&) { Shared.push_back(text); };
    }
    void TearDown() override {
        FConn.reset();
        FHome.reset();
    }
    bool RunUntilIdle(int ms = 20000) {
        return FLoop.RunUntil([&] { return FConn->Idle(); }, std::chrono::milliseconds(ms));
    }
    TUiLoop FLoop;
    std::unique_ptr<TTempHome> FHome;
    std::unique_ptr<TSkypeConnection> FConn;
    std::vector<std::string> Progress, Notices, Warnings, Shared;
};

TEST_F(SkypeConnection, BothKnownAtTheFirstAttemptGivesOneCodeEight) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    FConn->SetAccount("7@tavimo.local");
    FConn->ConnectSkype();
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(Progress, (std::vector<std::string>{"8 false"}));
    EXPECT_EQ(Notices, (std::vector<std::string>{"恭喜！关联成功"}));
    EXPECT_EQ(Warnings, (std::vector<std::string>{"hidden"}));
    EXPECT_EQ(FConn->UserName(), "alice");
    EXPECT_EQ(ReadSharedSetting("BaseSet", "SaveUserID"), "1");
    EXPECT_FALSE(FConn->LoginTimerEnabled);
    EXPECT_FALSE(FConn->AttachFailed);
    // The bridge is attached: connecting again does nothing.
    EXPECT_TRUE(FConn->Linked());
    FConn->Connect();
    EXPECT_TRUE(FConn->Idle());
}

// A client that answers every command after 600 ms, against 1000 ms per
// command: linked at the first attempt, where a deadline shared by the
// handshake and the first command failed every attempt.
TEST_F(SkypeConnection, ASlowClientIsLinkedAtTheFirstAttempt) {
    TStandIn standIn({"--delay", "600"});
    ASSERT_TRUE(standIn.Ready());
    FConn->SetAccount("7@tavimo.local");
    FConn->ConnectSkype();
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(Progress, (std::vector<std::string>{"8 false"}));
    EXPECT_EQ(FConn->UserName(), "alice");
}

TEST_F(SkypeConnection, SkypeNotRunningReportsCodeTwoAndAPendingShareOpensNothing) {
    FConn->State()->SetStartCommand("/nonexistent/skype");
    FConn->SetAccount("7@tavimo.local");
    FConn->ConnectForShare("分享的歌");
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(Progress, (std::vector<std::string>{"2 false"}));
    EXPECT_TRUE(FConn->AttachFailed);
    EXPECT_TRUE(Shared.empty());
    EXPECT_EQ(Warnings, (std::vector<std::string>{"2 show"}));
    EXPECT_EQ(Notices.front(), "您正在尝试与Skype进行关联...");
    EXPECT_EQ(ReadSharedSetting("BaseSet", "SaveUserID"), "untouched");
}

TEST_F(SkypeConnection, ShareOpensOnceConnected) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    FConn->SetAccount("7@tavimo.local");
    FConn->ConnectForShare("分享的歌");
    ASSERT_TRUE(RunUntilIdle());
    // The contacts are read off the UI thread before the dialog opens.
    ASSERT_TRUE(FLoop.RunUntil([&] { return !Shared.empty(); }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(Shared, (std::vector<std::string>{"分享的歌"}));
}

// Nobody signed in to Skype: six attempts, each reported with code 1, no
// final report; the watch timer runs only when no account is signed in either.
TEST_F(SkypeConnection, SignedOutSkypeMakesSixAttempts) {
    TStandIn standIn({"--signed-out"});
    ASSERT_TRUE(standIn.Ready());
    for (const bool accountSignedIn : {false, true}) {
        SCOPED_TRACE(accountSignedIn);
        Progress.clear();
        FConn->SetAccount(accountSignedIn ? "7@tavimo.local" : "");
        // The attempts attach one bridge again on its own connection, not a
        // new bridge (and bus connection) each.
        std::set<TSkypeP2P*> bridges;
        FConn->View.ShowWarning = [&](int, bool) { bridges.insert(FConn->Bridge().get()); };
        FConn->ConnectSkype();
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_EQ(Progress, std::vector<std::string>(6, "1 false"));
        EXPECT_EQ(bridges.size(), 1u);
        EXPECT_EQ(FConn->LoginTimerEnabled, !accountSignedIn);
        EXPECT_EQ(ReadSharedSetting("BaseSet", "SaveUserID"), "0");
        EXPECT_EQ(FConn->UserName(), "");
    }
}

TEST_F(SkypeConnection, PendingAccessThenAllowed) {
    TStandIn standIn({"--name-delay", "1500"});
    ASSERT_TRUE(standIn.Ready());
    FConn->SetAccount("7@tavimo.local");
    FConn->ConnectSkype();
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_GE(Progress.size(), 2u);
    EXPECT_EQ(Progress.front(), "1 false");
    EXPECT_EQ(Progress.back(), "8 false");
    EXPECT_EQ(FConn->UserName(), "alice");
}

TEST_F(SkypeConnection, SignedInSkypeWithoutAccountEndsWithCodeZero) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    FConn->ConnectSkype();
    ASSERT_TRUE(RunUntilIdle());
    std::vector<std::string> expected(6, "1 false");
    expected.push_back("0 false");
    EXPECT_EQ(Progress, expected);
}

// The first-run guide's link: the guide hears of the attach and, once it
// released the worker, of the user; the connection's progress hears nothing
// and SaveUserID stays as it was.
TEST_F(SkypeConnection, TheGuidesLinkReportsToTheGuide) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    FConn->SetAccount("7@tavimo.local");
    std::vector<std::string> steps;
    std::optional<bool> linked;
    TGuideLinkReports reports;
    reports.AttachStep = [&](int step) { steps.push_back("attach " + std::to_string(step)); };
    reports.UserStep = [&] { steps.push_back("user"); };
    reports.Done = [&](bool ok) { linked = ok; };
    auto worker = FConn->StartGuideLink(reports, FastWaits(), 15000);
    ASSERT_TRUE(FLoop.RunUntil([&] { return !steps.empty(); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"attach 0"}));
    EXPECT_TRUE(worker->Hold.load());
    // Released by the guide: it reports the user now.
    worker->ReportsAttach = false;
    worker->ReportsUser = true;
    worker->Hold = false;
    ASSERT_TRUE(FLoop.RunUntil([&] { return linked.has_value(); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"attach 0", "user"}));
    EXPECT_TRUE(*linked);
    EXPECT_EQ(FConn->UserName(), "alice");
    EXPECT_TRUE(FConn->Linked());
    EXPECT_TRUE(Progress.empty());
    EXPECT_EQ(ReadSharedSetting("BaseSet", "SaveUserID"), "untouched");
    EXPECT_TRUE(FConn->Idle());
}

TEST_F(SkypeConnection, WatchTimerWarnsAndStopsWhenSkypeIsGone) {
        // A client that answers with an empty user.
    auto standIn = std::make_unique<TStandIn>(std::vector<std::string>{}, "mood x\n");
    ASSERT_TRUE(standIn->Ready());
    FConn->ConnectSkype();
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(FConn->LoginTimerEnabled);
    Warnings.clear();
    FConn->LoginTimerTick();
    ASSERT_TRUE(FLoop.RunUntil([&] { return !FConn->Checking(); }));
    EXPECT_EQ(Warnings, (std::vector<std::string>{"1 show"})); // Skype runs: allow access
    EXPECT_TRUE(FConn->LoginTimerEnabled);
    standIn.reset();
    FConn->LoginTimerTick();
    ASSERT_TRUE(FLoop.RunUntil([&] { return !FConn->Checking(); }));
    EXPECT_EQ(Warnings, (std::vector<std::string>{"1 show", "2 show"})); // gone: install Skype
    EXPECT_FALSE(FConn->LoginTimerEnabled);
}

TEST_F(SkypeConnection, ProgressWhileWarningsAreOffOnlySetsAttachFailed) {
    FConn->WarningsEnabled = false;
    FConn->SkypeProgress(2, false);
    EXPECT_TRUE(FConn->AttachFailed);
    EXPECT_TRUE(Warnings.empty());
    FConn->SkypeProgress(1, false);
    EXPECT_FALSE(FConn->AttachFailed);
    FConn->WarningsEnabled = true;
    FConn->SkypeProgress(-1, true);
    EXPECT_EQ(Warnings, (std::vector<std::string>{"-1 hide"}));
}

} // namespace
