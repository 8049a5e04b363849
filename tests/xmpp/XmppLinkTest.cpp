// The XMPP messenger against a real Prosody on loopback, with friends
// written with slixmpp seeing what it publishes and sends; the UI thread is
// played by the test loop.
#include "XmppFixture.h"
#include "common/Common_Config.h"
#include "platform/UiLoop.h"
#include "xmpp/uXmppMessenger.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// Account name under which the messenger saves its status state; the tests read and write that
// state with the same name.
constexpr const char* Account = "tester";

// Connect, request and end waits of a few seconds and retry delays between 200 and 1000 ms, so
// each failure or reconnect shows well inside Pump's 20 s default.
TXmppWaits FastWaits() {
    TXmppWaits w;
    w.ConnectMs = 5000;
    w.FirstRetryMs = 200;
    w.MaxRetryMs = 1000;
    w.RequestMs = 5000;
    w.EndMs = 3000;
    return w;
}

class XmppLink : public ::testing::Test {
protected:
    void SetUp() override { FHome = std::make_unique<TTempHome>(); }
    void TearDown() override {
        // The messenger is destroyed first, then the UI work it left queued is run while the
        // temporary home still exists. Only after that is the home removed.
        FMessenger.reset();
        FLoop.RunPending();
        FHome.reset();
    }

    bool Pump(const std::function<bool()>& pred, int ms = 20000) {
        // Runs the test's UI loop until pred holds or ms passes. Work the messenger hands to the
        // UI thread runs only here, so waits on the messenger go through Pump.
        return FLoop.RunUntil(pred, std::chrono::milliseconds(ms));
    }

    // A messenger for the account, told to sign in; it is not waited for.
    TXmppMessenger& Make(const TXmppAccount& account) {
        // Assigning FMessenger destroys any earlier messenger first, so tests that loop over cases
        // get a new one each time. Only shown notices are recorded in Notices.
        FMessenger = std::make_unique<TXmppMessenger>(FastWaits());
        FMessenger->SetAccount(Account);
        FMessenger->View.ShowNotice = [this](bool show, const std::string& text, bool) {
            if (show) Notices.push_back(text);
        };
        FMessenger->SetXmppAccount(account);
        return *FMessenger;
    }
    TXmppMessenger& SignIn(const TXmppAccount& account) {
        TXmppMessenger& messenger = Make(account);
        // On a failed sign-in the expectation fails with the failure's text, but the messenger is
        // still returned so the test goes on.
        EXPECT_TRUE(Pump([&] { return messenger.Linked(); })) << XmppFailureText(messenger.LastFailure());
        return messenger;
    }

    std::optional<TContactList> Contacts() {
        std::optional<TContactList> result;
        bool done = false;
        // done tells a finished call apart from an empty answer. The result stays nullopt when the
        // messenger answers with none, or when the pump times out.
        FMessenger->ReadContacts([&](std::optional<TContactList> contacts) {
            result = std::move(contacts);
            done = true;
        });
        EXPECT_TRUE(Pump([&] { return done; }));
        return result;
    }

    // The statuses a friend saw from the program's own resource (another
    // resource of the same account is left out).
    static std::vector<std::string> ProgramStatuses(const TFriend& friendClient, const std::string& otherResource = "") {
        std::vector<std::string> statuses;
        // The prefix "demo@localhost/" takes every resource of demo; an entry is skipped only when
        // its full JID equals otherResource.
        for (auto& event : friendClient.Seen("presence", "demo@localhost/"))
            if (event["type"] == "available" && (otherResource.empty() || event["sender"] != otherResource))
                statuses.push_back(event["status"]);
        return statuses;
    }
    static bool EndsWith(const std::vector<std::string>& statuses, const std::string& status) {
        return !statuses.empty() && statuses.back() == status;
    }
    static bool SawTune(const TFriend& friendClient, const TListening& song) {
        // A tune counts only if all four fields equal the song's, so an earlier tune of another
        // song does not end the wait.
        for (auto& tune : friendClient.Seen("tune", "demo@localhost"))
            if (tune["artist"] == song.Artists && tune["title"] == song.Title && tune["source"] == song.Source &&
                tune["uri"] == song.Link)
                return true;
        return false;
    }
    static bool SawTuneRetracted(const TFriend& friendClient) {
        auto tunes = friendClient.Seen("tune", "demo@localhost");
        // Only the last tune is checked: a retraction arrives as a tune event whose artist and
        // title are empty.
        return !tunes.empty() && tunes.back()["artist"].empty() && tunes.back()["title"].empty();
    }

public:
    // Public so that the lambdas in the ways table, which get an XmppLink&, can reach FMessenger.
    TUiLoop FLoop;
    std::unique_ptr<TTempHome> FHome;
    std::unique_ptr<TXmppMessenger> FMessenger;
    std::vector<std::string> Notices;
};

TEST(XmppTexts, ShareLinkIsTheLastLineWhenItIsAnAddress) {
    const struct {
        const char* text;
        const char* link;
    } cases[] = {
        {"周杰伦  [晴天]，真好听。\r\nhttp://music.example/", "http://music.example/"},
        {"这是由我精选的[夜]音乐选集,你也来听听吧\r\nhttps://music.example/list?id=7 \r\n", "https://music.example/list?id=7"},
        {"no link here", ""},
        {"first\r\nftp://example/x", ""},
        {"text\r\nhttp://a b", ""},
        {"", ""},
    };
    // The cases show the link is the last line once trailing spaces and line ends are cut. It
    // counts only when it is an http or https address without inner spaces.
    for (const auto& c : cases) EXPECT_EQ(ShareTextLink(c.text), c.link) << c.text;
    // Only artist and title enter the status, joined by " - ", with & and < kept as plain
    // characters.
    EXPECT_EQ(XmppListeningStatus({"A & B", "<Title>", "http://x/", ""}), "我在听: A & B - <Title>");
}

// The friend sees the status text and the tune change with each track, and
// the user's own status (here set by the user's other client) come back.
TEST_F(XmppLink, StatusAndTuneFollowEachTrackAndTheOwnStatusComesBack) {
    TProsody server({"demo:secret", "friend1:pw"}, {"demo:friend1:Alice:朋友"});
    TFriend phone(server, "demo", "secret", "available", "在工作"); // the user's other client
    TFriend friend1(server, "friend1", "pw");
    ASSERT_TRUE(WaitFor([&] { return phone.Ready() && friend1.Ready(); }, 20000));
    // The phone's full JID is taken from its ready event, so its own presences, which carry the
    // same bare JID, can be left out of ProgramStatuses.
    const std::string phoneJid = phone.Seen("ready").front()["jid"];

    TXmppMessenger& messenger = SignIn(server.Account("demo", "secret"));
    EXPECT_EQ(messenger.UserName(), "demo@localhost");
    ASSERT_TRUE(Pump([&] { return EndsWith(ProgramStatuses(friend1, phoneJid), "在工作"); }))
        << "the own status read at sign-in shows on the program's resource";

    const TListening songs[] = {
        {"周杰伦", "晴天", "http://music.example/", "叶惠美"},
        {"A & B", "<Title>", "http://music.example/?a=1&b=2", ""},
    };
    for (const TListening& song : songs) {
        messenger.ShowListening(song);
        EXPECT_TRUE(Pump([&] {
            return EndsWith(ProgramStatuses(friend1, phoneJid), XmppListeningStatus(song)) && SawTune(friend1, song);
        })) << song.Title;
        // While a song shows, the saved state still holds flag 1 and the own status. A run that
        // ended now would leave enough to restore at the next start.
        const TMoodState saved = ReadMoodState(Account, XmppStatusKeys);
        EXPECT_EQ(saved.Flag, "1");
        EXPECT_EQ(saved.Text, "在工作");
    }

    messenger.RestoreStatus();
    EXPECT_TRUE(Pump([&] { return EndsWith(ProgramStatuses(friend1, phoneJid), "在工作") && SawTuneRetracted(friend1); }));
    // RestoreStatus leaves the saved state cleared: flag 0 and empty text.
    EXPECT_EQ(ReadMoodState(Account, XmppStatusKeys).Flag, "0");
    EXPECT_EQ(ReadMoodState(Account, XmppStatusKeys).Text, "");
}

// "退出" (the status put back, then the messenger ends at once) and
// "注销账号" (SignOut): either way the own status reaches the friend before
// the program's resource goes. The own status here is the one a run that
// crashed left in the file.
TEST_F(XmppLink, ExitAndSignOutPutTheOwnStatusBackBeforeSigningOff) {
    TProsody server({"demo:secret", "friend1:pw"}, {"demo:friend1:Alice:朋友"});
    TFriend friend1(server, "friend1", "pw");
    ASSERT_TRUE(WaitFor([&] { return friend1.Ready(); }, 20000));
    const struct {
        const char* name;
        std::function<void(XmppLink&)> end;
    } ways[] = {
        {"退出",
         [](XmppLink& t) {
             t.FMessenger->RestoreStatus();
             t.FMessenger.reset();
         }},
        {"注销账号", [](XmppLink& t) { t.FMessenger->SignOut(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Before each sign-in the own status is saved as a crashed run would leave it. seenBefore
        // lets the waits ignore presences left over from the previous way.
        SaveMoodState(Account, XmppStatusKeys, "午休", false);
        const std::size_t seenBefore = friend1.Seen("presence", "demo@localhost/").size();
        TXmppMessenger& messenger = SignIn(server.Account("demo", "secret"));
        ASSERT_TRUE(Pump([&] {
            auto seen = friend1.Seen("presence", "demo@localhost/");
            return seen.size() > seenBefore && seen.back()["type"] == "available" && seen.back()["status"] == "午休";
        }));
        const TListening song{"周杰伦", "晴天", "http://music.example/", ""};
        messenger.ShowListening(song);
        ASSERT_TRUE(Pump([&] { return EndsWith(ProgramStatuses(friend1), XmppListeningStatus(song)); }));

        // After 退出 FMessenger is null, so the Linked check below runs only for 注销账号, where the
        // messenger remains.
        way.end(*this);
        ASSERT_TRUE(Pump([&] {
            auto seen = friend1.Seen("presence", "demo@localhost/");
            return seen.size() > seenBefore && seen.back()["type"] == "unavailable";
        }));
        EXPECT_TRUE(EndsWith(ProgramStatuses(friend1), "午休"));
        EXPECT_TRUE(SawTuneRetracted(friend1));
        EXPECT_EQ(ReadMoodState(Account, XmppStatusKeys).Flag, "0");
        if (FMessenger) {
            EXPECT_FALSE(FMessenger->Linked());
        }
    }
}

TEST_F(XmppLink, EachChosenFriendGetsTheShareOnceWithItsLink) {
    TProsody server({"demo:secret", "friend1:pw", "friend2:pw"},
                    {"demo:friend1:Alice:朋友", "demo:friend2:Bob:同事"});
    TFriend friend1(server, "friend1", "pw");
    TFriend friend2(server, "friend2", "pw");
    ASSERT_TRUE(WaitFor([&] { return friend1.Ready() && friend2.Ready(); }, 20000));
    TXmppMessenger& messenger = SignIn(server.Account("demo", "secret"));

    auto send = [&](TContactList to, const std::string& text) {
        std::optional<TSendOutcome> outcome;
        messenger.Send(std::move(to), text, [&](const TSendOutcome& o) { outcome = o; });
        // Send reports through a callback run on the UI loop, so the helper pumps until the
        // outcome arrives. A timeout yields a default TSendOutcome.
        EXPECT_TRUE(Pump([&] { return outcome.has_value(); }));
        return outcome.value_or(TSendOutcome{});
    };
    const TMessengerContact alice{"friend1@localhost", "Alice", true, {}};
    const TMessengerContact bob{"friend2@localhost", "Bob", true, {}};
    // The link holds &, < and >, so the test sees them arrive unescaped in both body and oob.
    const std::string text = "周杰伦  [晴天]，真好听。\r\nhttp://music.example/?a=1&b=<2>";
    const TSendOutcome outcome = send({alice, bob}, text);
    // SentTo lists the contacts in the order they were given.
    EXPECT_EQ(outcome.SentTo, (std::vector<std::string>{alice.Id, bob.Id}));
    EXPECT_TRUE(outcome.FailedTo.empty());
    // The wait needs exactly one message for each friend, so a duplicate copy to either one keeps
    // it from being met.
    ASSERT_TRUE(WaitFor([&] { return friend1.Seen("message").size() == 1 && friend2.Seen("message").size() == 1; }));
    for (const TFriend* f : {&friend1, &friend2}) {
        auto message = f->Seen("message").front();
        EXPECT_EQ(message["type"], "chat");
        EXPECT_EQ(message["body"], "周杰伦  [晴天]，真好听。\nhttp://music.example/?a=1&b=<2>"); // XML turns CR LF into LF
        EXPECT_EQ(message["oob"], "http://music.example/?a=1&b=<2>");
    }

    // A second share to Alice only: she has two, Bob still one.
    send({alice}, "第二首\r\nhttp://music.example/");
    ASSERT_TRUE(WaitFor([&] { return friend1.Seen("message").size() == 2; }));
    EXPECT_EQ(friend2.Seen("message").size(), 1u);
    EXPECT_EQ(friend1.Seen("message").size(), 2u);
}

TEST_F(XmppLink, ContactsCarryTheirGroupsNamesAndStates) {
    TProsody server({"demo:secret", "avail:pw", "away:pw", "dnd:pw", "xa:pw", "chat:pw", "gone:pw"},
                    {"demo:avail:Avail:G1", "demo:away:Away:G1,G2", "demo:dnd::G2", "demo:xa:Xa:",
                     "demo:chat:Chat:G1", "demo:gone:Gone:G2"});
    std::vector<std::unique_ptr<TFriend>> friends;
    // Each friend's user name is its show value, except that available uses the account avail.
    // gone has an account but no client, so it stays offline.
    for (const char* show : {"available", "away", "dnd", "xa", "chat"})
        friends.push_back(std::make_unique<TFriend>(server, show == std::string("available") ? "avail" : show, "pw",
                                                    show));
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(friends.begin(), friends.end(), [](auto& f) { return f->Ready(); });
    }, 30000));
    SignIn(server.Account("demo", "secret"));

    // Listed in Id order. Online is true only for available and chat; away, dnd and xa count as
    // not online.
    const TContactList expected = {
        {"avail@localhost", "Avail", true, {"G1"}},
        {"away@localhost", "Away", false, {"G1", "G2"}},
        {"chat@localhost", "Chat", true, {"G1"}},
        {"dnd@localhost", "dnd@localhost", false, {"G2"}}, // no name: the bare JID
        {"gone@localhost", "Gone", false, {"G2"}},
        {"xa@localhost", "Xa", false, {}},
    };
    // Groups and entries are sorted before comparing, so the order the roster gives does not
    // matter.
    auto sorted = [](TContactList list) {
        for (auto& c : list) std::sort(c.Groups.begin(), c.Groups.end());
        std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.Id < b.Id; });
        return list;
    };
    auto contacts = Contacts();
    ASSERT_TRUE(contacts.has_value());
    EXPECT_EQ(sorted(*contacts), expected);

    // A contact that goes offline is shown so at the next reading.
    friends.front()->Stop();
    // avail, the first friend stopped, also sorts first by Id, which is why the wait looks at
    // front() of the sorted list.
    EXPECT_TRUE(Pump([&] {
        auto now = Contacts();
        return now && !now->empty() && !sorted(*now).front().Online;
    }));
}

// Each failure is told in its own plain words, after the call returned.
TEST_F(XmppLink, FailuresAreToldInPlainWordsWithoutWaitingForThem) {
    TProsody server({"demo:secret"}, {});
    const struct {
        const char* name;
        std::function<void(TXmppAccount&)> change;
        TXmppFailure failure;
    } cases[] = {
        {"wrong password", [](TXmppAccount& a) { a.Password = "wrong"; }, TXmppFailure::WrongPassword},
        {"untrusted certificate", [](TXmppAccount& a) { a.CaFile.clear(); }, TXmppFailure::Untrusted},
        {"no server", [](TXmppAccount& a) { a.Port = FreePort(); }, TXmppFailure::Unreachable},
        {"CA file missing", [](TXmppAccount& a) { a.CaFile += ".gone"; }, TXmppFailure::CaFileUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TXmppAccount account = server.Account("demo", "secret");
        c.change(account);
        // Probe returns the failure directly, while the messenger below must report the same
        // failure through LastFailure and a notice.
        EXPECT_EQ(TXmppLink::Probe(account, FastWaits()), c.failure);

        Notices.clear();
        TXmppMessenger& messenger = Make(account);
        EXPECT_FALSE(messenger.Linked());
        EXPECT_TRUE(Notices.empty()); // nothing is known yet: the attempt runs elsewhere
        EXPECT_TRUE(Pump([&] { return messenger.LastFailure() == c.failure; }));
        EXPECT_FALSE(messenger.Linked());
        // Songs are kept for a server that may come back, not after a refusal.
        EXPECT_EQ(messenger.CanShowListening(), c.failure == TXmppFailure::Unreachable);
        ASSERT_FALSE(Notices.empty());
        EXPECT_EQ(Notices.front(), XmppFailureText(c.failure));
        // Contacts give no answer while the messenger is not linked.
        EXPECT_FALSE(Contacts().has_value());
    }
    // The unchanged account probes clean, so each failure above comes from its one change.
    EXPECT_EQ(TXmppLink::Probe(server.Account("demo", "secret"), FastWaits()), TXmppFailure::None);
    // The texts differ from each other.
    EXPECT_NE(XmppFailureText(TXmppFailure::WrongPassword), XmppFailureText(TXmppFailure::Untrusted));
    EXPECT_NE(XmppFailureText(TXmppFailure::Untrusted), XmppFailureText(TXmppFailure::Unreachable));
}

TEST_F(XmppLink, AServerThatStopsIsReconnectedWhenItReturns) {
    TProsody server({"demo:secret", "friend1:pw"}, {"demo:friend1:Alice:朋友"});
    TXmppMessenger& messenger = SignIn(server.Account("demo", "secret"));
    const TListening song{"周杰伦", "晴天", "http://music.example/", ""};
    messenger.ShowListening(song);

    // Stopping prosody drops the live connection while the messenger still counts itself as
    // linked.
    server.Stop();
    // Written at once to the connection the server dropped: no SIGPIPE ends
    // the program, the link notices the loss instead.
    for (const char* title : {"雨天", "晴天"}) messenger.ShowListening({"周杰伦", title, "http://music.example/", ""});
    ASSERT_TRUE(Pump([&] { return !messenger.Linked(); }));
    EXPECT_TRUE(Pump([&] { return !Notices.empty() && Notices.back() == XmppNoticeLost; }));
    // Start reuses the same folder and port, so the messenger's retries reach the server again.
    server.Start();
    ASSERT_TRUE(Pump([&] { return messenger.Linked(); }));
    EXPECT_EQ(Notices.back(), XmppNoticeBack);

    // After the return the song is shown again, and contacts can be read.
    TFriend friend1(server, "friend1", "pw");
    // The friend signs in only after the return, so the status it sees was published after the
    // reconnect.
    EXPECT_TRUE(WaitFor([&] { return EndsWith(ProgramStatuses(friend1), XmppListeningStatus(song)); }, 20000));
    auto contacts = Contacts();
    ASSERT_TRUE(contacts.has_value());
    // The roster survives the restart: friend1 is still the one contact.
    EXPECT_EQ(contacts->size(), 1u);
}

} // namespace
