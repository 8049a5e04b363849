// Sharing with Skype contacts: the share dialog's rules, the dialog against
// the stand-in client, and every way the main window shares a song or a
// list, down to the chat lines the stand-in received.
#include "service/Session.h"
#include "QtWait.h"
#include "ReferenceService.h"
#include "SkypeFixture.h"
#include "common/Common_Config.h"
#include "common/tool.h"
#include "controls/uImageButton.h"
#include "controls/uSkin.h"
#include "platform/QtUiDispatcher.h"
#include "platform/WindowMessages.h"
#include "player/uPlayer.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "service/ServiceRequest.h"
#include "shell/uMainWindowLogic.h"
#include "shell/uSkypeLink.h"
#include "shell/ufrmLogin.h"
#include "shell/ufrmP2PDownload.h"
#include "skype/uFrmWaring.h"
#include "skype/uSkypeConnection.h"
#include "skype/uSkypeWindows.h"
#include "skype/ufrmShare.h"
#include "skype/ufrmWarnning.h"
#include "store/P2PDB.h"
#include "views/TileLogic.h"
#include "views/uFrmMyListView.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

// A contact in two groups (carol), a telephone contact, two contacts shown
// as "Ann" (ann2 comes first in the groups), names differing in case only
// by their first letter.
const char* const ShareAccount =
    "current alice\n"
    "group 11 bob carol +8613800001111 ann2\n"
    "group 12 carol dave ann1 Eve\n"
    "user bob ONLINE Bob Smith\n"
    "user carol OFFLINE\n"
    "user dave AWAY Dave Lee\n"
    "user ann1 ONLINE Ann\n"
    "user ann2 ONLINE Ann\n"
    "user Eve ONLINE eve adams\n"
    "user +8613800001111 SKYPEOUT Phone\n";

// The text sharing the FM list "私人电台 *" with id 301 made by "我"; the message box later shows it
// with the carriage return gone.
const std::string PlaylistText = "这是由我精选的[私人电台]音乐选集,你也来听听吧\r\nhttp://music.example/fm?id=301";

// A chat line as the stand-in writes it: line ends and backslashes escaped.
std::string Logged(const std::string& handle, std::string text) {
    // One pass, character by character: a backslash becomes two, and CR LF becomes a backslash, r,
    // backslash, n, so the whole message stays on one logged line.
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return "CHAT " + handle + " " + out;
}

using test::KeepScreenshot;

// Top-level row names in display order, read through the dialog's own RowName.
std::vector<std::string> Names(QTreeWidget* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names.push_back(TFrmShare::RowName(list->topLevelItem(i)).toStdString());
    return names;
}

// The row of a contact, by its Skype name.
QTreeWidgetItem* Row(const TFrmShare& dialog, QTreeWidget* list, const std::string& handle) {
    // Linear search; null when the handle has no row in that list.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (dialog.RowHandle(list->topLevelItem(i)) == handle) return list->topLevelItem(i);
    return nullptr;
}

// Each handle's row is made current and the choose button clicked, so the chosen list receives
// them in the given order; false at the first handle not found, with earlier ones already moved.
bool Choose(TFrmShare& dialog, const std::vector<std::string>& handles) {
    for (const auto& handle : handles) {
        QTreeWidgetItem* row = Row(dialog, dialog.LvPerson, handle);
        if (!row) return false;
        dialog.LvPerson->setCurrentItem(row);
        dialog.BtnChoose->click();
    }
    return true;
}

// Both sides are compared at 16 by 16 and the skin picture is converted to the icon's pixel
// format, so a format difference alone does not make them unequal.
bool SamePicture(const QTreeWidgetItem* row, const char* picture) {
    return row->icon(0).pixmap(16, 16).toImage() ==
           LoadSkinPicture(picture).toImage().convertToFormat(row->icon(0).pixmap(16, 16).toImage().format());
}

// ---- the rules ------------------------------------------------------------------------

TEST(ShareRules, SortContactsListsEachContactOnceOnlineFirst) {
    // Each contact is given as Skype name, shown name, online flag and an empty last field.
    struct TCase {
        const char* Name;
        TContactList In, Out;
    };
    // Duplicates are found by the Skype name ignoring case, the first kept ("bob" and "BOB");
    // equal shown names with different Skype names stay separate rows; each of the online and
    // offline groups is sorted by shown name ignoring case, accented letters included.
    const TCase cases[] = {
        {"nothing", {}, {}},
        {"a contact of two groups once, the Skype name ignoring case",
         {{"bob", "Bob", true, {}}, {"carol", "carol", false, {}}, {"BOB", "Bob", true, {}}, {"carol", "carol", false, {}}},
         {{"bob", "Bob", true, {}}, {"carol", "carol", false, {}}}},
        {"online first, each sorted by name ignoring case",
         {{"d", "dave", false, {}}, {"z", "zed", true, {}}, {"a", "Amy", true, {}}, {"c", "Carol", false, {}}, {"b", "bob", true, {}}},
         {{"a", "Amy", true, {}}, {"b", "bob", true, {}}, {"z", "zed", true, {}}, {"c", "Carol", false, {}}, {"d", "dave", false, {}}}},
        {"two contacts with one shown name keep a row each",
         {{"bob2", "Bob Smith", false, {}}, {"bob1", "Bob Smith", true, {}}, {"bob3", "Bob Smith", true, {}}},
         {{"bob1", "Bob Smith", true, {}}, {"bob3", "Bob Smith", true, {}}, {"bob2", "Bob Smith", false, {}}}},
        {"letters beyond ASCII fold too",
         {{"z", "Zoë", false, {}}, {"e", "Émile", true, {}}, {"a", "ämy", true, {}}},
         {{"a", "ämy", true, {}}, {"e", "Émile", true, {}}, {"z", "Zoë", false, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SortContacts(c.In), c.Out);
    }
}

TEST(ShareRules, OutcomeTexts) {
    struct TCase {
        std::size_t Sent;
        std::vector<std::string> Failed;
        std::string Text;
    };
    // Failed names are joined with "、"; beyond three only the first three are named, followed by
    // the total, e.g. five failures give "a、b、c 等 5 位".
    const TCase cases[] = {
        {3, {}, "已发送给 3 位好友"},
        {1, {"Dave Lee"}, "已发送给 1 位好友，未能发送给：Dave Lee"},
        {0, {"Ann", "Bob"}, "已发送给 0 位好友，未能发送给：Ann、Bob"},
        {2, {"a", "b", "c", "d", "e"}, "已发送给 2 位好友，未能发送给：a、b、c 等 5 位"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShareOutcomeText(c.Sent, c.Failed), c.Text);
}

// The main window's messages, down to the corner cases of empty values.
TEST(ShareRules, MessageTexts) {
    TSystemConfig service;
    // The list page address has one %s, filled with the list id.
    service.GetZuvOZEFrmID = "http://music.example/fm?id=%s";
    struct TCase {
        const char* Name;
        std::string Text, Expected;
    };
    // A song is artist, two blanks, title in brackets, then the address, and empty values keep
    // that frame; a list name is kept only when it carries the " *" mark, which is removed; the id
    // is percent-encoded, so "1&a=2" cannot add a parameter.
    const TCase cases[] = {
        {"a song", SongShareText("Faye", "Red Bean", "http://music.example/"),
         "Faye  [Red Bean]，真好听。\r\nhttp://music.example/"},
        {"no song published yet", SongShareText("", "", "http://music.example/"),
         "  []，真好听。\r\nhttp://music.example/"},
        {"an FM playlist", ShareListText(service, "我", SharedPlaylistName("私人电台 *"), "301"), PlaylistText},
        {"a name without the mark", ShareListText(service, "我", SharedPlaylistName("私人电台"), "301"),
         "这是由我精选的[]音乐选集,你也来听听吧\r\nhttp://music.example/fm?id=301"},
        {"an id that would change the address", ShareListText(service, "我", "x", "1&a=2"),
         "这是由我精选的[x]音乐选集,你也来听听吧\r\nhttp://music.example/fm?id=1%26a%3D2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Text, c.Expected);
    }
}

// ---- the dialog against the stand-in -----------------------------------------------------

class ShareDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a temporary home holding a copy of the program's images; copy errors go
        // to ec and are not checked.
        FHome = std::make_unique<TTempHome>();
        std::error_code ec;
        fs::copy(ProgramDir() / "images", FHome->Path() / "images", fs::copy_options::recursive, ec);
    }
    void TearDown() override {
        // The link is dropped first, while the temporary home still exists.
        Link.reset();
        FHome.reset();
    }
    // A new Skype link with its bridge attached to the stand-in; the contacts
    // it reads.
    std::optional<TContactList> Connect(int timeoutMs = 4000) {
        // Each call replaces Link, dropping any earlier connection; the bridge shares its state.
        Link = std::make_unique<TSkypeConnection>();
        auto bridge = std::make_shared<TSkypeP2P>(Link->State());
        bridge->SetTimeout(timeoutMs);
        // Contacts are read only once the bridge has attached, then the bridge is handed to the
        // link; no attachment within the wait gives nullopt, the dialog's "no contact list" case.
        if (!WaitFor([&] { return bridge->Attached(); })) return std::nullopt;
        TContactList list = bridge->GetContacts();
        Link->SetBridge(bridge);
        return list;
    }
    std::unique_ptr<TSkypeConnection> Link;
    std::unique_ptr<TTempHome> FHome;
};

TEST_F(ShareDialog, ListsEachContactOnceOnlineFirstWithItsPicture) {
    TStandIn standIn({}, ShareAccount);
    ASSERT_TRUE(standIn.Ready());
    auto contacts = Connect();
    ASSERT_TRUE(contacts);
    TFrmShare dialog(contacts, *Link);
    EXPECT_FALSE(dialog.FNoContacts);
    EXPECT_EQ(dialog.windowTitle(), "给好友分享");
    EXPECT_EQ(dialog.width(), TFrmShare::ClientWidth);
    // Equal minimum and maximum widths fix the dialog's width.
    EXPECT_EQ(dialog.minimumWidth(), dialog.maximumWidth());
    // carol once, no telephone contact, both contacts shown as "Ann" told
    // apart by their Skype names; a blank stays in front of each name.
    EXPECT_EQ(Names(dialog.LvPerson), (std::vector<std::string>{" Ann (ann2)", " Ann (ann1)", " Bob Smith", " eve adams",
                                                                " carol", " Dave Lee"}));
    EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvPerson, "ann1"), "SkypeOnline.bmp"));
    EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvPerson, "carol"), "SkypeOffline.bmp"));
    EXPECT_TRUE(dialog.BtnChoose->isEnabled());
    // Nothing is chosen yet, so removing is disabled.
    EXPECT_FALSE(dialog.BtnDel->isEnabled());

    // Moving there and back: the focused row carries the focused picture,
    // a row moved back goes to the end.
    ASSERT_TRUE(Choose(dialog, {"carol", "bob"}));
    // Chosen rows keep the order they were chosen in, not the sorted order.
    EXPECT_EQ(Names(dialog.LvSelected), (std::vector<std::string>{" carol", " Bob Smith"}));
    // bob, chosen last, is current in the chosen list, so only he shows the focused "_" picture.
    EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvSelected, "bob"), "SkypeOnline_.bmp"));
    EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvSelected, "carol"), "SkypeOffline.bmp"));
    EXPECT_TRUE(dialog.BtnDel->isEnabled());
    // Making carol current moves the focused picture from bob to her.
    dialog.LvSelected->setCurrentItem(Row(dialog, dialog.LvSelected, "carol"));
    EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvSelected, "carol"), "SkypeOffline_.bmp"));
    EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvSelected, "bob"), "SkypeOnline.bmp"));
    // carol goes back to the end of the contact list, not to her sorted place, and bob is no
    // longer listed there.
    dialog.BtnDel->click();
    EXPECT_EQ(Names(dialog.LvPerson),
              (std::vector<std::string>{" Ann (ann2)", " Ann (ann1)", " eve adams", " Dave Lee", " carol"}));
    EXPECT_EQ(Names(dialog.LvSelected), (std::vector<std::string>{" Bob Smith"}));
    // Every row of both lists shows its own contact's state, the focused
    // one of each list its focused picture.
    for (QTreeWidget* list : {dialog.LvPerson, dialog.LvSelected})
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list->topLevelItem(i);
            // E.g. an online contact whose row is current expects "SkypeOnline_.bmp", an offline
            // one that is not current "SkypeOffline.bmp".
            const std::string picture = std::string(dialog.RowOnline(row) ? "SkypeOnline" : "SkypeOffline") +
                                        (row == list->currentItem() ? "_" : "") + ".bmp";
            EXPECT_TRUE(SamePicture(row, picture.c_str())) << dialog.RowHandle(row);
        }

    // Double-clicks move rows too.
    dialog.SetMessage(PlaylistText);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The message box shows the shared text with its "\r\n" as a single line break.
    EXPECT_EQ(dialog.TxtMessage->toPlainText().toStdString(), "这是由我精选的[私人电台]音乐选集,你也来听听吧\nhttp://music.example/fm?id=301");
    QTreeWidgetItem* eve = Row(dialog, dialog.LvPerson, "Eve");
    dialog.LvPerson->setCurrentItem(eve);
    const QPoint at = dialog.LvPerson->visualItemRect(eve).center();
    // A single click at the row's centre comes first, then the double-click that moves Eve after
    // Bob.
    QTest::mouseClick(dialog.LvPerson->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(dialog.LvPerson->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Names(dialog.LvSelected), (std::vector<std::string>{" Bob Smith", " eve adams"}));
    KeepScreenshot(dialog, "share-dialog");
}

// Two contacts shown under one name are two rows, each with its own state,
// and a message goes to the contact of the row chosen, once.
TEST_F(ShareDialog, ContactsWithOneShownNameEachGetTheirOwnMessage) {
    // Two contacts share the shown name "Bob Smith", one online and one offline.
    TStandIn standIn({}, "current alice\ngroup 11 bob1 bob2\nuser bob1 ONLINE Bob Smith\nuser bob2 OFFLINE Bob Smith\n");
    ASSERT_TRUE(standIn.Ready());
    struct TCase {
        const char* Name;
        std::vector<std::string> Chosen, Received;
    };
    const TCase cases[] = {
        {"the offline one", {"bob2"}, {"bob2"}},
        {"both", {"bob2", "bob1"}, {"bob2", "bob1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto contacts = Connect();
        ASSERT_TRUE(contacts);
        TFrmShare dialog(contacts, *Link);
        EXPECT_EQ(Names(dialog.LvPerson), (std::vector<std::string>{" Bob Smith (bob1)", " Bob Smith (bob2)"}));
        EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvPerson, "bob1"), "SkypeOnline.bmp"));
        EXPECT_TRUE(SamePicture(Row(dialog, dialog.LvPerson, "bob2"), "SkypeOffline.bmp"));
        // Earlier chat lines are counted, so only those this case produces are compared.
        const std::size_t before = standIn.Lines("CHAT ").size();
        dialog.SetMessage("x");
        dialog.show();
        ASSERT_TRUE(Choose(dialog, c.Chosen));
        // Sending hides the dialog once every message is out, waited for up to 15 s.
        dialog.RzBitBtn1->click();
        ASSERT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }, 15000));
        std::vector<std::string> received;
        const auto lines = standIn.Lines("CHAT ");
        for (std::size_t i = before; i < lines.size(); ++i) received.push_back(lines[i]);
        std::vector<std::string> expected;
        // One line per chosen contact in the chosen order, each under that contact's own Skype
        // name, so the offline bob2 is reached by his own handle and not through the shared shown
        // name.
        for (const auto& handle : c.Received) expected.push_back(Logged(handle, "x"));
        EXPECT_EQ(received, expected);
        Link.reset();
    }
}

TEST_F(ShareDialog, NothingChosenShowsTheReminderAndCancelSendsNothing) {
    TStandIn standIn({}, ShareAccount);
    ASSERT_TRUE(standIn.Ready());
    auto contacts = Connect();
    ASSERT_TRUE(contacts);
    TFrmShare dialog(contacts, *Link);
    std::vector<QString> reminders;
    // Reminders are collected instead of being shown.
    dialog.ShowReminder = [&](const QString& text) { reminders.push_back(text); };
    dialog.SetMessage(PlaylistText);
    dialog.show();
    // Sending with nobody chosen only gives the reminder: the dialog stays open and nothing is
    // under way.
    dialog.RzBitBtn1->click();
    EXPECT_EQ(reminders, (std::vector<QString>{"请选择要点歌的好友！"}));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.Sending());

    ASSERT_TRUE(Choose(dialog, {"bob"}));
    // Cancel rejects and closes without sending to the contact already chosen.
    dialog.RzBitBtn2->click(); // "取消"
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Nothing was started that could still send.
    EXPECT_FALSE(dialog.Sending());
    EXPECT_TRUE(dialog.Outcome.SentTo.empty());
    EXPECT_TRUE(standIn.Lines("CHAT ").empty());
}

TEST_F(ShareDialog, NoContactListMeansNoDialog) {
    TSkypeConnection link;
    // No contact list sets FNoContacts and leaves the contact list without rows.
    TFrmShare dialog(std::nullopt, link);
    EXPECT_TRUE(dialog.FNoContacts);
    EXPECT_EQ(dialog.LvPerson->topLevelItemCount(), 0);
}

// Sending goes in the order of the chosen list, to each chosen contact; a
// contact that fails is named in the outcome and the others still get the
// message. A slow client gets a time-out per command, so a share reaches
// every contact. The window keeps running meanwhile.
TEST_F(ShareDialog, SendsToEveryChosenContactInOrderAndNamesThoseItCouldNotReach) {
    struct TCase {
        const char* Name;
        // Switches change how TStandIn behaves, making chats to one contact fail or every answer
        // late; TimeoutMs is the bridge's time-out per command.
        std::vector<std::string> Switches;
        int TimeoutMs;
        std::vector<std::string> Chosen;
        std::vector<std::string> Received; // handles, in order
        std::vector<std::string> Failed;   // shown names
    };
    const TCase cases[] = {
        {"all three", {}, 4000, {"ann2", "dave", "bob"}, {"ann2", "dave", "bob"}, {}},
        {"the second fails", {"--fail-chat", "dave"}, 4000, {"ann2", "dave", "bob"}, {"ann2", "bob"}, {"Dave Lee"}},
        {"the first fails", {"--fail-chat", "ann2"}, 4000, {"ann2", "bob"}, {"bob"}, {"Ann (ann2)"}},
        // Each command answered after 600 ms, each allowed 1000 ms.
        {"a slow client", {"--delay", "600"}, 1000, {"carol", "Eve", "bob"}, {"carol", "Eve", "bob"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStandIn standIn(c.Switches, ShareAccount);
        ASSERT_TRUE(standIn.Ready());
        auto contacts = Connect(c.TimeoutMs);
        ASSERT_TRUE(contacts);
        TFrmShare dialog(contacts, *Link);
        dialog.SetMessage(PlaylistText);
        std::optional<TSendOutcome> heard;
        // FOnSent keeps the outcome passed out when sending ends.
        dialog.FOnSent = [&](const TSendOutcome& outcome) { heard = outcome; };
        dialog.show();
        ASSERT_TRUE(Choose(dialog, c.Chosen));

        int ticks = 0;
        // A 20 ms timer counts ticks while sending; three answers at 600 ms each take about 1.8 s,
        // so more than ten ticks show the event loop kept running.
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
        beat.start(20);
        dialog.RzBitBtn1->click();
        // Under way: nothing can be clicked, the busy text shows.
        EXPECT_TRUE(dialog.Sending());
        EXPECT_TRUE(dialog.LabSending->isVisible());
        for (QWidget* w : std::initializer_list<QWidget*>{dialog.RzBitBtn1, dialog.RzBitBtn2, dialog.BtnChoose,
                                                          dialog.BtnDel, dialog.LvSelected})
            EXPECT_FALSE(w->isEnabled());
        // A reject while sending does not close the dialog; it closes by itself once done, with
        // the result Accepted.
        dialog.reject(); // closing waits for the messages
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }, 30000));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        if (std::string(c.Name) == "a slow client") {
            EXPECT_GT(ticks, 10); // the event loop ran meanwhile
        }

        std::vector<std::string> expected;
        for (const auto& handle : c.Received) expected.push_back(Logged(handle, PlaylistText));
        // Each case starts its own TStandIn, so all of its chat lines belong to this case.
        EXPECT_EQ(standIn.Lines("CHAT "), expected);
        EXPECT_EQ(dialog.Outcome.SentTo, c.Received);
        EXPECT_EQ(dialog.Outcome.FailedTo, c.Failed);
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->FailedTo, c.Failed);
        // The link goes before the next case starts another TStandIn.
        Link.reset();
    }
}

// ---- the main window's shares -----------------------------------------------------------

// Opens the share dialog through click(), picks Bob and sends; the chat line
// Bob received.
std::string ShareToBob(TSkypeWindows& windows, TStandIn& standIn, const std::function<void()>& click) {
    // Chat lines already logged are counted, so a new line can be told apart.
    const std::size_t before = standIn.Lines("CHAT ").size();
    click();
    // Each early return names the step that did not happen, so a mismatch shows where the share
    // stopped.
    if (!WaitUntil([&] { return windows.ShareDialog() && windows.ShareDialog()->isVisible(); }, 15000))
        return "no dialog";
    TFrmShare& dialog = *windows.ShareDialog();
    if (!Choose(dialog, {"bob"})) return "no Bob";
    dialog.RzBitBtn1->click();
    // Both the dialog closing and a new chat line are awaited; the newest line is Bob's.
    if (!WaitUntil([&] { return !windows.ShareDialog() && standIn.Lines("CHAT ").size() > before; }, 15000))
        return "nothing sent";
    return standIn.Lines("CHAT ").back();
}

TEST(MainWindowShare, SongPlaylistAndTileReachTheChosenContact) {
    // The test needs the reference service program and is skipped without it.
    if (!TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";
    TTempHome home;
    std::error_code ec;
    fs::copy(ProgramDir() / "images", home.Path() / "images", fs::copy_options::recursive, ec);
    TReferenceService devservice(TServiceOptions().ToneLibrary(2));
    ASSERT_TRUE(devservice.Running()) << devservice.Error();
    ::setenv("TAVIMO_AUDIO_SINK", "fakesink", 1);
    // The local databases made here are freed at the end, after the inner scope has destroyed
    // everything that uses them.
    CreateLocalDatabases();
    auto standIn = std::make_unique<TStandIn>();
    ASSERT_TRUE(standIn->Ready());
    WriteSharedSetting("BaseSet", "SaveUserID", "1");

    // Signing in by typing into the login dialog, Return after each field, and waiting until it is
    // accepted.
    TSession session;
    session.Service = devservice.Config();
    {
        QWidget signedOut;
        TfrmLogin login(session, &signedOut);
        login.ShowInfo = [](const QString&) {};
        login.show();
        QTest::keyClicks(login.UserNameEdit(), "demo@tavimo.local");
        QTest::keyClick(login.UserNameEdit(), Qt::Key_Return);
        QTest::keyClicks(login.PasswordEdit(), "demo");
        QTest::keyClick(login.PasswordEdit(), Qt::Key_Return);
        ASSERT_TRUE(WaitUntil([&] { return !login.LoggingIn(); }, 15000));
        ASSERT_EQ(login.result(), QDialog::Accepted);
    }
    WriteShareTrue(session.SignedInUserId, "1");

    {
        // Everything the window uses lives in this scope and is destroyed before the databases are
        // freed.
        TSkypeConnection skype;
        skype.SetAccount(session.SignedInUserId);
        std::vector<std::string> opened;
        TMainWindowHooks hooks;
        FillSkypeHooks(hooks, skype);
        hooks.MusicSiteUrl = "http://music.example/";
        // The music site address ends each song text; opened addresses are recorded instead of
        // opened.
        hooks.OpenUrl = [&](const std::string& url) { opened.push_back(url); };
        auto window = std::make_unique<TfrmP2PDownload>(session, std::move(hooks));
        TfrmP2PDownload& w = *window;
        // The tile browser as the program wires it.
        auto* browser = new TFrmMyListView(session, w.CentrePanel());
        browser->SetMainWindow(w.Handle());
        w.SetListBrowser(browser, [browser](int category) { browser->LoadOthersLists(category); });
        // Opening a tile opens its list page by its FM id; a tile's share text goes to
        // ShareWithFriends with empty song fields.
        browser->FOnOpenList = [&w](TAlbumPanel& tile) {
            if (const auto* list = tile.DataAs<TFMPlayList>()) w.Logic().OpenListPage(list->FMID);
        };
        browser->FOnShareText = [&w](const std::string& text) { w.Logic().ShareWithFriends("", "", text, ""); };
        auto windows = std::make_unique<TSkypeWindows>(skype, window.get(), w.CentrePanel());
        FollowNoticeStrip(*windows, w);
        skype.MainWindowCreated();
        window->show();
        // The share needs the Skype side idle and allowed to show listening before anything is
        // clicked.
        ASSERT_TRUE(WaitUntil([&] { return skype.Idle() && skype.CanShowListening(); }, 15000));

        // A song plays: its mood is published, so the player's share button
        // shares it.
        ASSERT_TRUE(WaitUntil([&] { return w.cxTLDLList->model()->rowCount() > 0 && w.Logic().LoaderIdle(); }, 15000));
        // The share button stays disabled until a song plays.
        EXPECT_FALSE(w.Player()->BtnShare->isEnabled());
        // Double-clicking the first row starts playing that track.
        test::DoubleClickRow(w.cxTLDLList, 0);
        ASSERT_TRUE(WaitUntil([&] { return !w.Logic().NowSong.empty(); }, 10000));
        const TTrack* track = w.Logic().PlayingList()->Items(0);
        ASSERT_NE(track, nullptr);
        ASSERT_TRUE(w.Player()->BtnShare->isEnabled());
        KeepScreenshot(*w.Player(), "player-share-button");
        // The expected song text is built from the playing track's own fields.
        EXPECT_EQ(
            ShareToBob(*windows, *standIn, [&] { QTest::mouseClick(w.Player()->BtnShare, Qt::LeftButton); }),
            Logged("bob", track->ArtistNameList + "  [" + track->TrackName + "]，真好听。\r\nhttp://music.example/"));
        // The user hears that it went out; the strip pushes the list down
        // instead of covering its first row, until it is closed.
        EXPECT_EQ(windows->Notice()->LblInfo->text(), "已发送给 1 位好友");
        EXPECT_TRUE(windows->Notice()->isVisible());
        EXPECT_EQ(windows->Notice()->ImgIcon->pixmap().toImage(), LoadSkinPicture("icon_info.png").toImage());
        // The strip takes the top StripHeight pixels and the list starts below it, its bottom
        // still at the panel's last row.
        EXPECT_EQ(w.cxTLDLList->geometry().top(), TFrmWaring::StripHeight);
        EXPECT_EQ(w.cxTLDLList->geometry().bottom(), w.CentrePanel()->height() - 1);
        KeepScreenshot(w, "main-window-notice");
        windows->Notice()->CloseClick();
        // Closing the strip moves the list back to the top.
        EXPECT_EQ(w.cxTLDLList->geometry().top(), 0);

        // BtnSharePlist shares the FM playlist on screen, made by "我".
        const int fm = w.CBoxPlayList->findText("私人电台 *");
        ASSERT_GE(fm, 0);
        w.CBoxPlayList->setCurrentIndex(fm);
        // activated is emitted by hand because setCurrentIndex alone does not emit it.
        emit w.CBoxPlayList->activated(fm);
        ASSERT_TRUE(WaitUntil([&] { return w.Logic().LoaderIdle() && w.BtnSharePlist->isEnabled(); }, 15000));
        EXPECT_EQ(ShareToBob(*windows, *standIn, [&] { w.BtnSharePlist->click(); }),
                  Logged("bob", "这是由我精选的[私人电台]音乐选集,你也来听听吧\r\n" +
                                    ListPageAddress(session.Service, "301")));

        // A tile shares its list under its owner's name; opening a list hides
        // the tab's playing picture.
        EXPECT_GE(w.Logic().TabPlaces.PlayingIconLeft, 0);
        w.Logic().TabClick(TabOthers);
        ASSERT_TRUE(WaitUntil([&] { return !browser->Tiles().empty(); }, 15000));
        TAlbumPanel* tile = browser->Tiles().front();
        const TFMPlayList* list = tile->DataAs<TFMPlayList>();
        ASSERT_NE(list, nullptr);
        TImageButton* share = nullptr;
        TImageButton* open = nullptr;
        // The tile's buttons are found by their hint text.
        for (auto* b : tile->findChildren<TImageButton*>()) {
            if (b->Hint() == "分享") share = b;
            if (b->Hint() == "播放歌曲") open = b;
        }
        ASSERT_TRUE(share && open);
        EXPECT_EQ(ShareToBob(*windows, *standIn, [&] { share->OnClick(); }),
                  Logged("bob", ShareListText(session.Service, list->OwnerName, list->FMName, list->FMID)));
        // The shared list text carries the escaped line break before the address.
        EXPECT_NE(Logged("bob", ShareListText(session.Service, list->OwnerName, list->FMName, list->FMID))
                      .find("\\r\\nhttp://"),
                  std::string::npos);
        // Opening hands the list page address to OpenUrl and hides the tab's playing picture.
        open->OnClick();
        ASSERT_TRUE(WaitUntil([&] { return !opened.empty(); }, 5000));
        EXPECT_EQ(opened.back(), ListPageAddress(session.Service, list->FMID));
        EXPECT_EQ(w.Logic().TabPlaces.PlayingIconLeft, -1);
        EXPECT_FALSE(w.imgMenuPlayingIcon->isVisible());

        // Skype gone: the share connects again, fails, warns, opens nothing.
        standIn.reset();
        // Sharing is retried only after the link has noticed that Skype is gone.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !skype.Linked();
            },
            10000));
        // The share has to connect again; the failed attach shows the warning's Skype-missing
        // panel and opens no dialog.
        w.Logic().ShareWithFriends("", "", PlaylistText, "");
        ASSERT_TRUE(WaitUntil([&] { return skype.Idle() && windows->Warning()->isVisible(); }, 15000));
        EXPECT_TRUE(windows->Warning()->pnlTip1->isVisible()); // Skype missing
        EXPECT_TRUE(skype.AttachFailed);
        EXPECT_EQ(windows->ShareDialog(), nullptr);
        windows->Warning()->hide();

        // The Skype windows go before the main window they were given.
        windows.reset();
        window.reset();
    }
    FreeLocalDatabases();
    ::unsetenv("TAVIMO_AUDIO_SINK");
}

// No contact list obtainable (nobody signed in to Skype): the connection
// runs its attempts, then the notice says so and no dialog opens.
TEST(ShareConnection, NoContactsGivesTheTimeoutNotice) {
    TTempHome home;
    // A signed-out TStandIn gives no contact list to read.
    TStandIn standIn({"--signed-out"});
    ASSERT_TRUE(standIn.Ready());
    TSkypeWaits waits;
    // Short waits between attempts and a 1 s time-out keep the attempts brief.
    waits.BetweenAttemptsMs = 10;
    waits.TimeoutMs = 1000;
    TSkypeConnection skype(waits);
    QWidget main;
    QWidget centre(&main);
    main.resize(500, 400);
    centre.setGeometry(0, 0, 500, 400);
    TSkypeWindows windows(skype, &main, &centre);
    main.show();
    skype.Share(PlaylistText);
    // Up to 30 s for the attempts to run out and the time-out text to show.
    ASSERT_TRUE(
        WaitUntil([&] { return skype.Idle() && windows.Notice()->LblInfo->text() == "连接超时请重试。"; }, 30000));
    EXPECT_TRUE(windows.Notice()->isVisible());
    EXPECT_EQ(windows.ShareDialog(), nullptr);
    EXPECT_TRUE(standIn.Lines("CHAT ").empty());
}

} // namespace

int main(int argc, char** argv) {
    // Without the private bus the tests cannot run and the program exits with 1.
    tavimo::test::TPrivateBus bus;
    if (!bus.Ok()) {
        std::fprintf(stderr, "cannot start a private dbus-daemon\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen platform is set beforehand unless the environment already names one.
    QApplication app(argc, argv);
    // The dispatcher lives for the whole test run.
    tavimo::TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
