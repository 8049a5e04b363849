// The XMPP messenger's windows against a real Prosody: the share dialog
// filled from the roster (groups and states), a share reaching the chosen
// friend once with the notice strip telling it, and the options dialog with
// the account. Screenshots of both go to TAVIMO_SCREENSHOT_DIR.
#include "QtWait.h"
#include "XmppFixture.h"
#include "common/Common_Config.h"
#include "library/ufrmSetOption.h"
#include "library/ufrmWorkPath.h"
#include "platform/QtUiDispatcher.h"
#include "shell/uMessengerLink.h"
#include "skype/uFrmWaring.h"
#include "skype/uSkypeConnection.h"
#include "skype/uSkypeGuidePages.h"
#include "skype/ufrmDgnGuide.h"
#include "skype/ufrmShare.h"
#include "xmpp/uXmppMessenger.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// The program's own account name, under which the messenger, the options dialog and the guide keep
// their settings. The XMPP accounts come from the server.
constexpr const char* Account = "tester";

// Each test gets a temporary home with the skin images, plus a shown 800×600 main window whose
// centre widget hosts the XMPP windows.
class XmppWindows : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = std::make_unique<TTempHome>();
        std::error_code ec; // the skin: the rows' pictures, the banners
        // The error_code overload reports a failed copy in ec instead of throwing, so the tests
        // run on without pictures.
        std::filesystem::copy(ProgramDir() / "images", FHome->Path() / "images",
                              std::filesystem::copy_options::recursive, ec);
        FMain = std::make_unique<QWidget>();
        FMain->resize(800, 600);
        FCentre = new QWidget(FMain.get());
        FCentre->setGeometry(0, 0, 800, 600);
        FMain->show();
    }
    // The windows, built on the messenger, go first, then the messenger and the main window. The
    // UI queue is drained while the temporary home still exists.
    void TearDown() override {
        FWindows.reset();
        FMessenger.reset();
        FMain.reset();
        DrainUiQueue();
        FHome.reset();
    }
    // The windows are created before the XMPP account is set, so they see the link from its start.
    // Linked() must turn true within 20 seconds.
    void SignIn(const TXmppAccount& account) {
        FMessenger = std::make_unique<TXmppMessenger>();
        FMessenger->SetAccount(Account);
        FWindows = std::make_unique<TXmppWindows>(*FMessenger, FMain.get(), FCentre);
        FMessenger->SetXmppAccount(account);
        ASSERT_TRUE(WaitUntil([&] { return FMessenger->Linked(); }, 20000));
    }
    // Reads one column of the top-level rows only, trimmed, in display order.
    static std::vector<std::string> Column(QTreeWidget* list, int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts.push_back(list->topLevelItem(i)->text(column).trimmed().toStdString());
        return texts;
    }

    std::unique_ptr<TTempHome> FHome;
    std::unique_ptr<QWidget> FMain;
    QWidget* FCentre = nullptr;
    std::unique_ptr<TXmppMessenger> FMessenger;
    std::unique_ptr<TXmppWindows> FWindows;
};

TEST_F(XmppWindows, TheShareDialogShowsTheRosterAndAShareReachesTheFriendOnce) {
    // Accounts are given as name:password. The roster lines give demo's contacts with a display
    // name and comma-separated groups, and carol has no name.
    TProsody server({"demo:secret", "alice:pw", "bob:pw", "carol:pw"},
                    {"demo:alice:Alice:朋友", "demo:bob:Bob:同事,朋友", "demo:carol::同事"});
    TFriend alice(server, "alice", "pw");
    // Bob's presence is away, which the dialog must count as offline.
    TFriend bob(server, "bob", "pw", "away");
    ASSERT_TRUE(WaitFor([&] { return alice.Ready() && bob.Ready(); }, 20000));
    SignIn(server.Account("demo", "secret"));

    // The text mixes CJK, a double space, a CRLF and a URL; the URL must come out as the message's
    // oob value.
    const std::string text = "周杰伦  [晴天]，真好听。\r\nhttp://music.example/";
    FMessenger->Share(text);
    ASSERT_TRUE(WaitUntil([&] { return FWindows->ShareDialog() != nullptr; }, 10000));
    TFrmShare& dialog = *FWindows->ShareDialog();
    // Online first (away counts as offline), each part by name; a contact
    // without a name shows its JID; the groups stand beside the names.
    EXPECT_EQ(Column(dialog.LvPerson, 1), (std::vector<std::string>{"Alice", "Bob", "carol@localhost"}));
    // Bob's two roster groups are shown joined by "、".
    EXPECT_EQ(Column(dialog.LvPerson, 2), (std::vector<std::string>{"朋友", "同事、朋友", "同事"}));
    std::vector<bool> online;
    for (int i = 0; i < dialog.LvPerson->topLevelItemCount(); ++i)
        online.push_back(dialog.RowOnline(dialog.LvPerson->topLevelItem(i)));
    EXPECT_EQ(online, (std::vector<bool>{true, false, false}));
    // The first row is made current so the picture shows it and the choose button below acts on
    // Alice.
    dialog.LvPerson->setCurrentItem(dialog.LvPerson->topLevelItem(0));
    KeepScreenshot(dialog, "xmpp_share");

    dialog.BtnChooseClick(); // Alice
    dialog.RzBitBtn1Click();
    // The dialog closing within 10 seconds is the sign the share went out; delivery is checked
    // only after that.
    ASSERT_TRUE(WaitUntil([&] { return FWindows->ShareDialog() == nullptr; }, 10000));
    // Exactly one message, so a share delivered twice fails here.
    EXPECT_TRUE(WaitUntil([&] { return alice.Seen("message").size() == 1; }, 10000));
    ASSERT_TRUE(FWindows->Notice());
    EXPECT_EQ(FWindows->Notice()->LblInfo->text().toStdString(), ShareOutcomeText(1, {}));
    auto message = alice.Seen("message").front();
    EXPECT_EQ(message["oob"], "http://music.example/");
    EXPECT_TRUE(bob.Seen("message").empty());
}

TEST_F(XmppWindows, WithoutALinkAShareSaysSoInsteadOfOpeningTheDialog) {
    TProsody server({"demo:secret"}, {});
    TXmppAccount account = server.Account("demo", "wrong");
    FMessenger = std::make_unique<TXmppMessenger>();
    FMessenger->SetAccount(Account);
    FWindows = std::make_unique<TXmppWindows>(*FMessenger, FMain.get(), FCentre);
    FMessenger->SetXmppAccount(account);
    // LastFailure is polled because a failed link never becomes Linked().
    ASSERT_TRUE(WaitUntil([&] { return FMessenger->LastFailure() == TXmppFailure::WrongPassword; }, 20000));
    EXPECT_EQ(FWindows->Notice()->LblInfo->text().toStdString(), XmppFailureText(TXmppFailure::WrongPassword));
    FMessenger->Share("text");
    // Without a link there are no contacts, so the share becomes a notice and no dialog opens.
    EXPECT_TRUE(WaitUntil([&] { return FWindows->Notice()->LblInfo->text().toStdString() == XmppNoticeNoContacts; }));
    EXPECT_EQ(FWindows->ShareDialog(), nullptr);
}

// "测试连接" of the options dialog through the shell's tester, against the
// real server: each answer in plain words.
TEST_F(XmppWindows, TheOptionsDialogTestsTheAccountAsTyped) {
    TProsody server({"demo:secret"}, {});
    TSettings settings;
    TfrmSetOption dialog(Account, settings);
    // Returning an empty path keeps any folder chooser from opening in the offscreen run.
    dialog.WorkPath->BrowseForFolder = [] { return QString(); };
    // Runs the real XMPP connection test with a 5-second connect wait, so each case ends well
    // inside the 15 seconds allowed below.
    dialog.TestConnection = [](const TMessengerOptions& options, std::function<void(const std::string&)> done) {
        TXmppWaits waits;
        waits.ConnectMs = 5000;
        TestXmppConnection(options, std::move(done), waits);
    };
    dialog.show();
    dialog.cmbMessenger->setCurrentIndex(1);
    dialog.edtJid->setText("demo@localhost");
    dialog.edtServer->setText("127.0.0.1");
    dialog.edtPort->setText(QString::number(server.Port()));
    dialog.edtCaFile->setText(QString::fromStdString(server.CaFile()));
    // A null caFile puts the server's CA file back, and an empty one clears it. The first case
    // fails on the password, the second on trust, and the third passes.
    const struct {
        const char* password;
        const char* caFile;
        TXmppFailure failure;
    } cases[] = {
        {"wrong", nullptr, TXmppFailure::WrongPassword},
        {"secret", "", TXmppFailure::Untrusted},
        {"secret", nullptr, TXmppFailure::None},
    };
    for (const auto& c : cases) {
        dialog.edtPassword->setText(c.password);
        dialog.edtCaFile->setText(c.caFile ? c.caFile : QString::fromStdString(server.CaFile()));
        dialog.BtnTestXmpp->click();
        EXPECT_EQ(dialog.LblXmppResult->text(), "正在连接…");
        // The button comes back enabled once the test has answered, which ends each case.
        EXPECT_TRUE(WaitUntil([&] { return dialog.BtnTestXmpp->isEnabled(); }, 15000));
        EXPECT_EQ(dialog.LblXmppResult->text().toStdString(), XmppFailureText(c.failure)) << c.password;
    }
    // The password is cleared so it is not in the screenshot.
    dialog.edtPassword->clear();
    KeepScreenshot(dialog, "options_xmpp");
}

// The guide's second step for an account that chose XMPP asks for the
// account; what is given is kept (but for the password) and handed on.
TEST_F(XmppWindows, TheGuideAsksForTheXmppAccountInsteadOfLinkingSkype) {
    // Choosing XMPP in the user settings is what turns the guide's second step into the account
    // page.
    WriteUserSetting(Account, "Messenger", "Kind", "XMPP");
    TSkypeConnection skype;
    TFrmDgnGuide guide(Account, skype);
    std::optional<TMessengerOptions> given;
    guide.XmppAccountGiven = [&](const TMessengerOptions& options) { given = options; };
    guide.show();
    EXPECT_TRUE(guide.XmppStep());
    guide.BtnNextClick(); // the scan folders as they are
    auto* page = qobject_cast<TFrmXmppAccount*>(guide.SkypePage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(guide.Worker(), nullptr) << "no Skype link is tried";
    EXPECT_TRUE(guide.BtnNext->isEnabled());

    // A JID with no domain is refused with XmppJidMissingText, and nothing is handed on.
    page->edtJid->setText("anna@");
    guide.BtnNextClick();
    EXPECT_EQ(page->LblResult->text().toStdString(), XmppJidMissingText);
    EXPECT_FALSE(given.has_value());

    page->edtJid->setText("anna@example.org");
    page->edtPassword->setText("typed-pw");
    page->edtPort->setText("5223");
    KeepScreenshot(guide, "guide_xmpp");
    // Valid input moves the guide to its finish step 5 and hands on the JID, password and port.
    guide.BtnNextClick();
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->Jid, "anna@example.org");
    EXPECT_EQ(given->Password, "typed-pw");
    EXPECT_EQ(given->Port, 5223);
    EXPECT_EQ(guide.Step(), 5);
    EXPECT_TRUE(guide.pnlComp_Finish->isVisible());
    // The JID is saved to the user settings, but the typed password must not appear anywhere in
    // the config file.
    EXPECT_EQ(ReadUserSetting(Account, "xmpp", "Jid"), "anna@example.org");
    EXPECT_EQ(ReadFile(UserConfigPath(Account)).find("typed-pw"), std::string::npos);
    guide.BtnNextClick(); // "完成"
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform must be chosen before QApplication is built. The dispatcher lives
    // through all the tests so UI work queued by the messenger can run.
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
