// TSkypeP2P against the stand-in client: moods, contacts, chat, re-attach.
#include "SkypeFixture.h"
#include "common/Common_Config.h"
#include "common/tool.h"
#include "skype/uSkype.h"
#include "skype/uSkypeP2P.h"

#include <SimpleIni.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace tavimo;
using namespace tavimo::test;

namespace {

class SkypeBridge : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = std::make_unique<TTempHome>();
        NewRun();
    }
    void TearDown() override { FHome.reset(); }
    // A bridge of this run's link, attached to the running stand-in, its user read.
    std::unique_ptr<TSkypeP2P> Attached() {
        auto bridge = std::make_unique<TSkypeP2P>(State);
        EXPECT_TRUE(bridge->FConnected);
        bridge->SetTimeout(4000);
        EXPECT_EQ(bridge->GetCurrentUser(), "alice");
        // The attach event's own restore has run before the test goes on.
        EXPECT_TRUE(WaitFor([&] { return bridge->Attached(); }));
        EXPECT_TRUE(bridge->WaitQueueIdle(5000));
        return bridge;
    }
    std::string UserValue(const char* key) {
        CSimpleIniA ini;
        ini.SetUnicode(true);
        ini.LoadFile(UserConfigPath(Account).c_str());
        const char* v = ini.GetValue("skype", key, nullptr);
        return v ? v : "<absent>";
    }
    // A new start of the program: a new link whose state knows nothing yet.
    void NewRun() {
        State = std::make_shared<TSkypeState>();
        State->SetAccount(Account);
    }
    const std::string Account = "7@tavimo.local";
    std::unique_ptr<TTempHome> FHome;
    std::shared_ptr<TSkypeState> State;
};

const std::string Song1 = ListeningMoodText("Faye", "http://site/", "Red Bean");
const std::string Song2 = ListeningMoodText("Eason", "http://site/", "Ten Years");

TEST_F(SkypeBridge, OwnMoodIsKeptAcrossSongsAndPutBack) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    auto bridge = Attached();
    bridge->SetListeningMood("Faye", "Red Bean", "http://site/");
    EXPECT_EQ(State->MoodFlag(), "1");
    EXPECT_EQ(State->SavedMood(), "Sunny day");
    EXPECT_EQ(UserValue("skype_moodFlag"), "1");
    EXPECT_EQ(UserValue("skype_moodText"), "Sunny day");
    bridge->SetListeningMood("Eason", "Ten Years", "http://site/");
    EXPECT_EQ(State->SavedMood(), "Sunny day"); // not the first song's text
    bridge->RestoreMood();
    EXPECT_EQ(State->MoodFlag(), "0");
    EXPECT_EQ(UserValue("skype_moodFlag"), "0");
    EXPECT_EQ(UserValue("skype_moodText"), "");
    EXPECT_EQ(
        standIn.Lines("MOOD "),
        (std::vector<std::string>{"MOOD 我在听: Faye <a href=\"http://site/\">Red Bean</a>",
                                  "MOOD 我在听: Eason <a href=\"http://site/\">Ten Years</a>", "MOOD Sunny day"}));
    // Nothing replaced any more: a second restore writes nothing.
    bridge->RestoreMood();
    EXPECT_EQ(standIn.Lines("MOOD ").size(), 3u);
}

TEST_F(SkypeBridge, EmptyOwnMoodComesBackAsABlank) {
    TStandIn standIn({}, "current alice\nmood \n");
    ASSERT_TRUE(standIn.Ready());
    auto bridge = Attached();
    bridge->SetListeningMood("A", "B", "http://site/");
    bridge->RestoreMood();
    EXPECT_EQ(standIn.Lines("MOOD ").back(), "MOOD  ");
}

TEST_F(SkypeBridge, FailingMoodWriteStopsPublishing) {
    TStandIn standIn({"--fail-mood"});
    ASSERT_TRUE(standIn.Ready());
    auto bridge = Attached();
    EXPECT_TRUE(State->MoodAllowed());
    bridge->SetListeningMood("A", "B", "http://site/");
    EXPECT_FALSE(State->MoodAllowed());
    EXPECT_EQ(State->CurrentUser(), "alice");
    bridge->GetCurrentUser(); // read again: the mood may show what is played again
    EXPECT_TRUE(State->MoodAllowed());
    EXPECT_TRUE(standIn.Lines("MOOD ").empty());
}

// A run that ended while "我在听…" was shown (killed, crashed) left the saved
// mood in the user's file: the next run's first mood call puts it back, but
// never over a mood the user set in Skype meanwhile. The saved text may hold
// line breaks and blanks at its ends; it comes back exactly and adds nothing
// to the file.
TEST_F(SkypeBridge, AMoodLeftByARunThatEndedWithoutRestoringComesBack) {
    struct TCase {
        const char* Name;
        std::string Own;         // the user's own mood before the first run
        std::string SetMeanwhile; // what the user set in Skype after the crash, if anything
        std::string Expected;     // the mood after the next run's restore
    };
    const TCase cases[] = {
        {"plain", "Sunny day", "", "Sunny day"},
        {"lines that look like sections", "Sunny\n[BaseSet]\nScanType=0", "", "Sunny\n[BaseSet]\nScanType=0"},
        {"blanks at both ends and a backslash", "  a\\b\t ", "", "  a\\b\t "},
        {"changed by the user meanwhile", "Sunny day", "Rainy", "Rainy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStandIn standIn({}, "current alice\n");
        ASSERT_TRUE(standIn.Ready());
        {
            TSkype own;
            own.SetTimeout(4000);
            own.SetCurrentUserMood(c.Own);
        }
        {
            auto bridge = Attached();
            bridge->SetListeningMood("A", "B", "http://site/");
            // Ends without RestoreMood, as a killed run does.
        }
        NewRun();
        if (!c.SetMeanwhile.empty()) {
            TSkype own;
            own.SetTimeout(4000);
            own.SetCurrentUserMood(c.SetMeanwhile);
        }
        auto bridge = Attached();
        bridge->RestoreMood();
        TSkype own;
        own.SetTimeout(4000);
        EXPECT_EQ(own.CurrentUserMood(), c.Expected);
        EXPECT_EQ(UserValue("skype_moodFlag"), "0");
        EXPECT_EQ(UserValue("skype_moodText"), "");
        // Nothing of the mood became a setting of the user's file.
        CSimpleIniA ini;
        ini.SetUnicode(true);
        ini.LoadFile(UserConfigPath(Account).c_str());
        EXPECT_STREQ(ini.GetValue("BaseSet", "ScanType", "<absent>"), "");
        NewRun();
        std::filesystem::remove(UserConfigPath(Account));
    }
}

TEST_F(SkypeBridge, ANewRunSavesTheLeftMoodNotItsOwnListeningText) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    {
        auto bridge = Attached();
        bridge->SetListeningMood("A", "one", "http://site/");
    }
    NewRun();
    auto bridge = Attached(); // its attach event put "Sunny day" back
    bridge->SetListeningMood("A", "two", "http://site/");
    EXPECT_EQ(State->SavedMood(), "Sunny day");
    bridge->RestoreMood();
    EXPECT_EQ(standIn.Lines("MOOD ").back(), "MOOD Sunny day");
}

TEST_F(SkypeBridge, ContactsAsTheShareDialogGetsThem) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    auto bridge = Attached();
    // Telephone contact left out, carol under her Skype name and twice.
    EXPECT_EQ(bridge->GetContacts(), (TContactList{{"bob", "Bob Smith", true, {}},
                                                  {"carol", "carol", false, {}},
                                                  {"carol", "carol", false, {}},
                                                  {"dave", "Dave Lee", false, {}}}));
    bridge->SendChat("dave", "好听\r\nhttp://site/");
    EXPECT_EQ(standIn.Lines("CHAT "), (std::vector<std::string>{"CHAT dave 好听\\r\\nhttp://site/"}));
    EXPECT_THROW(bridge->SendChat("dave", ""), TSkypeError);
}

TEST_F(SkypeBridge, ShareSwitchIsReadFromTheFileEveryTime) {
    EXPECT_FALSE(TSkypeP2P::IsShareEnabled(Account));
    WriteShareTrue(Account, "1");
    EXPECT_TRUE(TSkypeP2P::IsShareEnabled(Account));
    WriteShareTrue(Account, "0");
    EXPECT_FALSE(TSkypeP2P::IsShareEnabled(Account));
}

TEST_F(SkypeBridge, QueuedMoodsRunInOrderOffTheCallersThread) {
    TStandIn standIn({"--delay", "100"});
    ASSERT_TRUE(standIn.Ready());
    auto bridge = Attached();
    const auto start = std::chrono::steady_clock::now();
    bridge->QueueListeningMood({"A", "one", "u", ""});
    bridge->QueueListeningMood({"A", "two", "u", ""});
    bridge->QueueRestoreMood();
    bridge->QueueListeningMood({"A", "three", "u", ""});
    // Each answer takes 100 ms; asking must not wait for any of them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    ASSERT_TRUE(bridge->WaitQueueIdle(10000));
    EXPECT_EQ(standIn.Lines("MOOD "),
              (std::vector<std::string>{"MOOD 我在听: A <a href=\"u\">one</a>", "MOOD 我在听: A <a href=\"u\">two</a>",
                                        "MOOD Sunny day", "MOOD 我在听: A <a href=\"u\">three</a>"}));
}

TEST_F(SkypeBridge, ReattachesWhenTheClientComesBackAndRestoresTheMood) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    auto bridge = Attached();
    ASSERT_TRUE(WaitFor([&] { return bridge->Attached(); }));
    bridge->SetListeningMood("A", "B", "http://site/");
    ASSERT_TRUE(standIn.Leave());
    ASSERT_TRUE(WaitFor([&] { return !bridge->Attached(); }));
    ASSERT_TRUE(standIn.Return());
    // Status 4: attach again, then the user's own mood goes back.
    ASSERT_TRUE(WaitFor([&] { return bridge->Attached() && State->MoodFlag() == "0"; }));
    EXPECT_EQ(standIn.Lines("MOOD ").back(), "MOOD Sunny day");
    EXPECT_GE(standIn.Lines("ATTACH ok").size(), 2u);
}

TEST_F(SkypeBridge, NoClientMeansNoUserButAUsableObject) {
    auto state = std::make_shared<TSkypeState>();
    state->SetStartCommand("/nonexistent/skype");
    TSkypeP2P bridge(state);
    EXPECT_FALSE(bridge.FConnected); // the client could not be started
    bridge.SetTimeout(500);
    EXPECT_THROW(bridge.GetCurrentUser(), TSkypeError);
    EXPECT_EQ(bridge.GetCurrentMood(), "");
}

} // namespace
