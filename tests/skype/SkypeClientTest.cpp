// TSkype against the stand-in client on a private bus.
#include "SkypeFixture.h"
#include "skype/uSkype.h"

#include <gtest/gtest.h>

#include <chrono>

#include <mutex>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Records the attachment statuses a TSkype reports.
struct TStatusLog {
    explicit TStatusLog(TSkype& skype) {
        skype.SetOnAttachmentStatus([this](int status) {
            std::lock_guard<std::mutex> lock(FLock);
            FSeen.push_back(status);
        });
    }
    std::vector<int> Seen() {
        std::lock_guard<std::mutex> lock(FLock);
        return FSeen;
    }
    bool WaitFor(int status, int ms = 10000) {
        return test::WaitFor(
            [&] {
                auto seen = Seen();
                return std::find(seen.begin(), seen.end(), status) != seen.end();
            },
            ms);
    }
    std::mutex FLock;
    std::vector<int> FSeen;
};

TEST(SkypeClient, AttachesAndSpeaksEveryCommandTheProgramUses) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    TSkype skype;
    TStatusLog statuses(skype);
    skype.SetTimeout(4000);
    EXPECT_TRUE(skype.IsRunning());
    skype.Attach(5, false);
    ASSERT_TRUE(statuses.WaitFor(SkypeAttachSuccess));
    EXPECT_EQ(skype.AttachmentStatus(), SkypeAttachSuccess);

    EXPECT_EQ(skype.CurrentUserHandle(), "alice");
    EXPECT_EQ(skype.CurrentUserMood(), "Sunny day");
    skype.SetCurrentUserMood("我在听: A <a href=\"http://x/\">B</a>");
    EXPECT_EQ(skype.CurrentUserMood(), "我在听: A <a href=\"http://x/\">B</a>");
    EXPECT_EQ(skype.GroupIds(), (std::vector<std::string>{"11", "12"}));
    EXPECT_EQ(skype.GroupUsers("11"), (std::vector<std::string>{"bob", "carol", "+8613800001111"}));
    EXPECT_EQ(skype.UserFullName("bob"), "Bob Smith");
    EXPECT_EQ(skype.UserFullName("carol"), "");
    EXPECT_EQ(skype.UserOnlineStatus("bob"), SkypeOnline);
    EXPECT_EQ(skype.UserOnlineStatus("dave"), 0); // AWAY is not online
    skype.SendMessage("bob", "听听这首\r\nhttp://x/");

    // An "ERROR n text" answer raises with its code.
    try {
        skype.UserFullName("nobody");
        ADD_FAILURE() << "no error raised";
    } catch (const TSkypeError& e) {
        EXPECT_EQ(e.Code, 26);
    }
    // Questions sent together come back in order; a failed one raises.
    const auto infos = skype.UsersInfo({"carol", "bob"});
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].FullName, "");
    EXPECT_EQ(infos[0].OnlineStatus, 0);
    EXPECT_EQ(infos[1].FullName, "Bob Smith");
    EXPECT_EQ(infos[1].OnlineStatus, SkypeOnline);
    try {
        skype.UsersInfo({"bob", "nobody", "dave"});
        ADD_FAILURE() << "no error raised";
    } catch (const TSkypeError& e) {
        EXPECT_EQ(e.Code, 26);
    }
    EXPECT_EQ(standIn.Lines("MOOD "), (std::vector<std::string>{"MOOD 我在听: A <a href=\"http://x/\">B</a>"}));
    EXPECT_EQ(standIn.Lines("CHAT "), (std::vector<std::string>{"CHAT bob 听听这首\\r\\nhttp://x/"}));
}

// How the client answers NAME decides the status reported and whether
// commands go through.
TEST(SkypeClient, HandshakeOutcomes) {
    struct TCase {
        const char* name;
        std::vector<std::string> switches;
        int expected;
    } cases[] = {
        {"refused", {"--refuse"}, SkypeAttachRefused},
        {"signed out", {"--signed-out"}, SkypeAttachNotAvailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStandIn standIn(c.switches);
        ASSERT_TRUE(standIn.Ready());
        TSkype skype;
        TStatusLog statuses(skype);
        skype.SetTimeout(2000);
        skype.Attach(5, false);
        ASSERT_TRUE(statuses.WaitFor(c.expected));
        EXPECT_EQ(statuses.Seen().back(), c.expected);
        EXPECT_THROW(skype.CurrentUserHandle(), TSkypeError);
    }
}

TEST(SkypeClient, PendingUntilTheUserAllowsThenAttached) {
    TStandIn standIn({"--name-delay", "1500"});
    ASSERT_TRUE(standIn.Ready());
    TSkype skype;
    TStatusLog statuses(skype);
    skype.SetTimeout(300);
    skype.Attach(5, false);
    ASSERT_TRUE(statuses.WaitFor(SkypeAttachPending));
    // A command while access is pending fails after the time-out, without
    // starting a second handshake.
    EXPECT_THROW(skype.CurrentUserHandle(), TSkypeError);
    ASSERT_TRUE(statuses.WaitFor(SkypeAttachSuccess));
    EXPECT_EQ(statuses.Seen(), (std::vector<int>{SkypeAttachPending, SkypeAttachSuccess}));
    skype.SetTimeout(4000);
    EXPECT_EQ(skype.CurrentUserHandle(), "alice");
    EXPECT_EQ(standIn.Lines("ATTACH").size(), 1u);
}

// Each command is answered after 600 ms against a time-out of 1000 ms: the
// handshake and every command get a time-out of their own, so a first
// command sent unattached (handshake + command) and a message (chat +
// message) both go through, where one shared deadline would fail them.
TEST(SkypeClient, ASlowClientGetsATimeOutPerCommand) {
    TStandIn standIn({"--delay", "600"});
    ASSERT_TRUE(standIn.Ready());
    TSkype skype;
    skype.SetTimeout(1000);
    EXPECT_EQ(skype.CurrentUserHandle(), "alice");
    EXPECT_NO_THROW(skype.SendMessage("bob", "听听这首"));
    EXPECT_EQ(standIn.Lines("CHAT "), (std::vector<std::string>{"CHAT bob 听听这首"}));
    // A command slower than the time-out still fails.
    skype.SetTimeout(300);
    EXPECT_THROW(skype.CurrentUserMood(), TSkypeError);
}

TEST(SkypeClient, NoClientOnTheBus) {
    TSkype skype;
    TStatusLog statuses(skype);
    skype.SetTimeout(1000);
    EXPECT_FALSE(skype.IsRunning());
    skype.Attach(5, false);
    ASSERT_TRUE(statuses.WaitFor(SkypeAttachNotAvailable));
    EXPECT_THROW(skype.CurrentUserHandle(), TSkypeError);
    EXPECT_THROW(skype.Attach(5, true), TSkypeError);
}

TEST(SkypeClient, ClientLeavingAndComingBackIsReportedAsThreeThenFour) {
    TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    TSkype skype;
    TStatusLog statuses(skype);
    skype.SetTimeout(4000);
    skype.Attach(5, false);
    ASSERT_TRUE(statuses.WaitFor(SkypeAttachSuccess));
    ASSERT_TRUE(standIn.Leave());
    ASSERT_TRUE(statuses.WaitFor(SkypeAttachNotAvailable));
    EXPECT_THROW(skype.CurrentUserHandle(), TSkypeError);
    ASSERT_TRUE(standIn.Return());
    ASSERT_TRUE(statuses.WaitFor(SkypeAttachAvailable));
    // The client forgot us: the next command attaches again first.
    EXPECT_EQ(skype.CurrentUserHandle(), "alice");
    const auto seen = statuses.Seen();
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 3),
              (std::vector<int>{SkypeAttachSuccess, SkypeAttachNotAvailable, SkypeAttachAvailable}));
}

} // namespace
