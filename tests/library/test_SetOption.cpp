// The options dialog on a real program folder: the start-with-the-desktop
// entry written, removed and failing, sharing switched on, the folder check
// that keeps the dialog open, loading the stored values, and signing out and
// in again as another account against the reference service.
#include "service/Session.h"
#include "LibraryFixture.h"
#include "QtWait.h"
#include "ReferenceService.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "library/uAddSongScan.h"
#include "library/ufrmSetOption.h"
#include "library/ufrmWorkPath.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "shell/uSignOut.h"
#include "shell/ufrmLogin.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace tavimo::test {
namespace {

TEST(DesktopEntry, ExecIsQuotedForDesktopFiles) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/tavimo/bin/tavimo", "\"/opt/tavimo/bin/tavimo\""},
        {"/home/a b/tavimo", "\"/home/a b/tavimo\""},
        {"/x/$HOME`id`\\\"q\"/t", "\"/x/\\$HOME\\`id\\`\\\\\\\"q\\\"/t\""},
        {"/x/100%/t", "\"/x/100%%/t\""},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopExec(c.path), c.exec) << c.path;
}

// A program folder chosen with --home or TAVIMO_HOME is named in the entry,
// quoted like the executable; without one the entry has the executable alone.
TEST(DesktopEntry, EntryNamesAChosenHome) {
    TTempHome home(false);
    const std::string file = home.File("autostart/tavimo.desktop");
    const struct {
        const char* home;
        const char* exec;
    } cases[] = {
        {"", "Exec=\"/opt/tavimo/bin/tavimo\"\n"},
        {"/home/a b/my $music/", "Exec=\"/opt/tavimo/bin/tavimo\" --home \"/home/a b/my \\$music/\"\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteAutostart(file, "/opt/tavimo/bin/tavimo", c.home));
        EXPECT_NE(ReadFile(file).find(std::string("\n") + c.exec), std::string::npos) << ReadFile(file);
    }
    EXPECT_FALSE(WriteAutostart(file, "/opt/tavimo/bin/tavimo", "/home/a\nExec=/bin/evil"));
}

// What an earlier writer left where it put its temporary (a crash, a folder
// of that name) does not stop the entry from being written.
TEST(DesktopEntry, ALeftoverBesideTheEntryDoesNotStopIt) {
    TTempHome home(false);
    const std::string file = home.File("autostart/tavimo.desktop");
    fs::create_directories(file + ".new");
    ASSERT_TRUE(WriteAutostart(file, "/opt/tavimo/bin/tavimo"));
    EXPECT_NE(ReadFile(file).find("\nExec=\"/opt/tavimo/bin/tavimo\"\n"), std::string::npos) << ReadFile(file);
}

class SetOptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Config = Home.Path() / "config";
        ::setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    std::unique_ptr<TfrmSetOption> Dialog() {
        auto d = std::make_unique<TfrmSetOption>(Account, Options);
        d->ShowMessage = [this](const QString& text) { Messages.push_back(text.toStdString()); };
        d->WorkPath->BrowseForFolder = [] { return QString(); };
        d->show();
        return d;
    }
    // Confirms and applies as the main window does, hearing what the main
    // window is told.
    void Confirm(TfrmSetOption& d) {
        d.OkClick();
        ASSERT_EQ(d.result(), QDialog::Accepted);
        TOptionsEvents events;
        events.Applied = [this] { Received.push_back("applied"); };
        events.ShareCurrentSong = [this] { Received.push_back("share"); };
        events.MessengerApplied = [this](const TMessengerOptions& options) { Messenger = options; };
        d.Apply(events, "/opt/tavimo/bin/tavimo", AutostartFile());
    }
    fs::path Entry() const { return Config / "autostart" / "tavimo.desktop"; }

    TTempHome Home;
    fs::path Config;
    TSettings Options; // the program's settings, as the dialog changes them
    const std::string Account = "anna@tavimo.local";
    std::vector<std::string> Messages;
    std::vector<std::string> Received;
    std::optional<TMessengerOptions> Messenger; // as the main window was told
};

TEST_F(SetOptionTest, StartWithTheDesktopWritesAndRemovesTheEntry) {
    EXPECT_EQ(AutostartFile(), Entry().string());
    {
        auto d = Dialog();
        EXPECT_TRUE(d->chkRunOnStart->isChecked()); // a new account starts with the desktop
        EXPECT_FALSE(d->ChkShareCurSong->isChecked());
        Confirm(*d);
    }
    const std::string entry = ReadFile(Entry());
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // The test's program folder is a chosen home: the entry keeps it.
    EXPECT_NE(entry.find("\nExec=\"/opt/tavimo/bin/tavimo\" --home \"" + ProgramFolder + "\"\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(Options.FileDirStyle, 0);
    EXPECT_EQ(Options.NamingStyle, 3);
    EXPECT_EQ(ReadShareTrue(Account), "0");
    EXPECT_EQ(Received, std::vector<std::string>{"applied"});
    // Unchecked: the entry goes; unchecked again with no entry: nothing shown.
    for (int round = 0; round < 2; ++round) {
        auto d = Dialog();
        EXPECT_EQ(d->chkRunOnStart->isChecked(), round == 0);
        d->chkRunOnStart->setChecked(false);
        Confirm(*d);
        EXPECT_FALSE(fs::exists(Entry()));
        EXPECT_FALSE(Options.AutoRun);
    }
    EXPECT_TRUE(Messages.empty());
}

TEST_F(SetOptionTest, AnEntryThatCannotBeWrittenIsReported) {
    WriteFile(Config / "autostart", "a file where the folder should be");
    auto d = Dialog();
    d->ChkShareCurSong->setChecked(true);
    Confirm(*d);
    EXPECT_EQ(Messages, std::vector<std::string>{"开机启动设置失败"});
    // The rest was applied all the same.
    EXPECT_EQ(ReadShareTrue(Account), "1");
    EXPECT_TRUE(Options.AutoRun);
    // The main window hears of the options, then shares the song.
    EXPECT_EQ(Received, (std::vector<std::string>{"applied", "share"}));
    // Loaded again: sharing shows as on.
    EXPECT_TRUE(Dialog()->ChkShareCurSong->isChecked());
}

// The XMPP account is kept in the account's file, all but the password,
// which only the main window is handed (for the keyring).
TEST_F(SetOptionTest, TheXmppAccountIsKeptAndItsPasswordOnlyHandedOn) {
    const std::string password = "pw-Secret-7";
    {
        auto d = Dialog();
        EXPECT_EQ(d->cmbMessenger->currentText(), "Skype"); // a new account links Skype
        EXPECT_FALSE(d->PnlXmpp->isEnabled());
        d->cmbMessenger->setCurrentIndex(1);
        EXPECT_TRUE(d->PnlXmpp->isEnabled());
        d->edtJid->setText(" anna@example.org ");
        d->edtPassword->setText(QString::fromStdString(password));
        d->edtServer->setText("xmpp.example.org");
        d->edtPort->setText("5223");
        d->edtCaFile->setText("/home/anna/ca.pem");
        Confirm(*d);
    }
    ASSERT_TRUE(Messenger.has_value());
    EXPECT_TRUE(Messenger->Xmpp());
    EXPECT_EQ(Messenger->Jid, "anna@example.org");
    EXPECT_EQ(Messenger->Password, password);
    EXPECT_EQ(Messenger->Server, "xmpp.example.org");
    EXPECT_EQ(Messenger->Port, 5223);
    EXPECT_EQ(Messenger->CaFile, "/home/anna/ca.pem");
    EXPECT_EQ(ReadFile(UserConfigPath(Account)).find(password), std::string::npos);
    for (auto it = fs::recursive_directory_iterator(Home.Path()); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) {
            EXPECT_EQ(ReadFile(it->path()).find(password), std::string::npos) << it->path();
        }
    }

    auto d = Dialog();
    EXPECT_EQ(d->cmbMessenger->currentText(), "XMPP");
    EXPECT_EQ(d->edtJid->text(), "anna@example.org");
    EXPECT_TRUE(d->edtPassword->text().isEmpty());
    EXPECT_EQ(d->edtServer->text(), "xmpp.example.org");
    EXPECT_EQ(d->edtPort->text(), "5223");
    EXPECT_EQ(d->edtCaFile->text(), "/home/anna/ca.pem");
}

TEST_F(SetOptionTest, XmppWithoutAProperJidKeepsTheDialogOpen) {
    for (const char* jid : {"", "anna", "@example.org", "anna@", "a@b@c", "anna@example.org/phone", "an na@example.org"}) {
        Messages.clear();
        auto d = Dialog();
        d->cmbMessenger->setCurrentIndex(1);
        d->edtJid->setText(jid);
        d->RzBitBtn1->click();
        EXPECT_EQ(Messages, std::vector<std::string>{XmppJidMissingText}) << jid;
        EXPECT_NE(d->result(), QDialog::Accepted) << jid;
        d->BtnTestXmpp->click(); // nothing to try either
        EXPECT_EQ(d->LblXmppResult->text().toStdString(), XmppJidMissingText) << jid;
    }
    // With Skype chosen the account fields are not looked at.
    Messages.clear();
    auto d = Dialog();
    d->edtJid->setText("anna");
    Confirm(*d);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(SetOptionTest, TestConnectionTriesTheAccountAsTypedAndShowsTheAnswer) {
    auto d = Dialog();
    std::optional<TMessengerOptions> tried;
    std::function<void(const std::string&)> answer;
    d->TestConnection = [&](const TMessengerOptions& options, std::function<void(const std::string&)> done) {
        tried = options;
        answer = std::move(done);
    };
    d->cmbMessenger->setCurrentIndex(1);
    d->edtJid->setText("anna@example.org");
    d->edtPassword->setText("typed");
    d->edtPort->setText("5299");
    d->BtnTestXmpp->click();
    ASSERT_TRUE(tried.has_value());
    EXPECT_EQ(tried->Jid, "anna@example.org");
    EXPECT_EQ(tried->Password, "typed");
    EXPECT_EQ(tried->Port, 5299);
    EXPECT_FALSE(d->BtnTestXmpp->isEnabled()); // one try at a time
    answer("账号或密码不对，服务器拒绝了登录。");
    EXPECT_EQ(d->LblXmppResult->text().toStdString(), "账号或密码不对，服务器拒绝了登录。");
    EXPECT_TRUE(d->BtnTestXmpp->isEnabled());
    // An answer after the dialog went is dropped.
    d->BtnTestXmpp->click();
    d.reset();
    answer("连接成功。");
}

TEST_F(SetOptionTest, OwnFoldersWithoutAFolderKeepTheDialogOpen) {
    auto d = Dialog();
    d->WorkPath->RbtnDesignPath->setChecked(true);
    d->RzBitBtn1->click();
    EXPECT_EQ(Messages, std::vector<std::string>{"扫描库文件位置不能为空！"});
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(ReadScanType(Account), "");
    EXPECT_TRUE(IsScanListMissing(Account));
    // "取消" closes without saving the edited folders.
    d->RzBitBtn2->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(IsScanListMissing(Account));
    EXPECT_FALSE(fs::exists(Entry()));
}

// ---- signing out --------------------------------------------------------------

class SignOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";
        WriteFile(Home.Path() / "accounts.tsv", "anna\tpw1\tanna@tavimo.local\nbert\tpw2\tbert@tavimo.local\n");
        Service = std::make_unique<TReferenceService>(TServiceOptions().Accounts(Home.File("accounts.tsv")));
        ASSERT_TRUE(Service->Running()) << Service->Error();
        Session.Service = Service->Config();
        Session.SignedInUserId = "anna@tavimo.local";
        CreateLocalDatabases();
        // Anna went through the first-run guide; Bert never did.
        fs::create_directories(Home.Path() / "Users");
        WriteFile(ScanListPath("anna@tavimo.local"), "");
        Window = std::make_unique<TfrmP2PDownload>(Session);
        Window->show();
    }
    void TearDown() override {
        Window.reset();
        DrainUiQueue();
        FreeLocalDatabases();
        Service.reset();
    }
    std::function<int(TfrmLogin&)> LoginAs(const QString& user, const QString& password) {
        return [this, user, password](TfrmLogin& login) {
            LoginShown = true;
            WindowHiddenAtLogin = !Window->isVisible();
            login.ShowInfo = [](const QString&) {};
            login.show();
            login.UserNameEdit()->setText(user);
            login.PasswordEdit()->setText(password);
            login.ClickLogin();
            WaitUntil([&] { return !login.LoggingIn(); }, 20000);
            return login.result();
        };
    }
    int Rows(const char* table) {
        SQLite::Database db(ListDatabasePath(ProgramFolder));
        return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt();
    }

    TTempHome Home;
    std::unique_ptr<TReferenceService> Service;
    TSession Session;
    std::unique_ptr<TfrmP2PDownload> Window;
    bool LoginShown = false;
    bool WindowHiddenAtLogin = false;
};

TEST_F(SignOutTest, BackInAsAnotherAccountEmptiesTheListsAndOffersTheGuide) {
    TTrack track;
    track.TrackID = "t1";
    for (const char* table : {TableMyPlayList, TableDefaultList, TableFMDJPlayList})
        StoreLocalTrack(table, track, "list");
    int guides = 0, signIns = 0;
    EXPECT_TRUE(SignOutAndIn(
        *Window, [&] { ++signIns; }, [&] { ++guides; }, LoginAs("bert", "pw2")));
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(LoginShown);
    EXPECT_TRUE(WindowHiddenAtLogin);
    EXPECT_EQ(Session.SignedInUserId, "bert@tavimo.local");
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(guides, 1);
    for (const char* table : {"MyPlayList", "DefaultList", "FMDJPlayList"}) EXPECT_EQ(Rows(table), 0) << table;
    // Anna has her folder list: no guide for her.
    EXPECT_TRUE(SignOutAndIn(
        *Window, {}, [&] { ++guides; }, LoginAs("anna", "pw1")));
    EXPECT_EQ(Session.SignedInUserId, "anna@tavimo.local");
    EXPECT_EQ(guides, 1);
}

TEST_F(SignOutTest, ACancelledLoginEndsThePlayer) {
    int guides = 0, signIns = 0;
    EXPECT_FALSE(SignOutAndIn(
        *Window, [&] { ++signIns; }, [&] { ++guides; }, [](TfrmLogin&) { return int(QDialog::Rejected); }));
    EXPECT_EQ(signIns, 0);
    EXPECT_TRUE(Session.SignedInUserId.empty());
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(guides, 0);
}

} // namespace
} // namespace tavimo::test
