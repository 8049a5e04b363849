// The add-songs strip in the main window's foot bar, on real music folders
// against the reference service: the first scan of a folder list, the
// interval that puts a second scan off until its timer, the scan button
// holding and releasing a running scan, the roots of "全盘搜索", and a scan
// without folders.
#include "service/Session.h"
#include "LibraryFixture.h"
#include "QtWait.h"
#include "ReferenceService.h"

#include "common/Common_Config.h"
#include "controls/uImageButton.h"
#include "library/uAddSongScan.h"
#include "library/uFindFile.h"
#include "library/uSendSong.h"
#include "library/ufrmSetOption.h"
#include "library/ufrmWorkPath.h"
#include "platform/QtUiDispatcher.h"
#include "records/uUserInfo.h"
#include "shell/uAddSongLink.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <set>

namespace tavimo::test {
namespace {

// ---- the interval rule --------------------------------------------------------

TEST(ScanInterval, WaitFollowsTheLastScanTime) {
    const std::time_t now = ParseScanTime("2026/12/15 11:00:00");
    ASSERT_NE(now, -1);
    const long long hours3 = 10800000;
    struct {
        const char* last;
        long long interval, wait;
    } cases[] = {
        {"", hours3, 0},                          // never scanned
        {"2026/12/15 10:00:00", hours3, 7200000}, // an hour ago: two hours to go
        {"2026/12/15 08:00:00", hours3, 0},       // interval passed exactly
        {"2026/12/14 11:00:00", hours3, 0},
        {"2026/12/15 10:59:59", 3000, 2000},
        {"2026/12/15 12:00:00", hours3, 0}, // in the future: now
        {"2027/01/01 00:00:00", hours3, 0},
        {"yesterday", hours3, 0},           // unreadable: now
        {"2026/02/30 10:00:00", hours3, 0}, // no such day
        {"2026/12/15 10:00:00 junk", hours3, 0},
        {"2026-12-15 10:00:00", hours3, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ScanWait(c.last, now, c.interval), c.wait) << c.last;
    EXPECT_EQ(FormatScanTime(now), "2026/12/15 11:00:00");
}

TEST(ScanRoots, AllDrivesComeFromTheMountTableWithoutSystemTrees) {
    const auto roots = ScanRootsFor("0", "demo@tavimo.local");
    EXPECT_EQ(roots, AllDriveRoots());
    for (const auto& root : roots) {
        EXPECT_EQ(root.back(), '/') << root;
        for (const char* tree : {"/proc/", "/sys/", "/dev/"}) EXPECT_NE(root.rfind(tree, 0), 0u) << root;
    }
    // The same rule on a table with every kind of entry.
    const auto picked = DriveRootsFromMounts(
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "udev /dev devtmpfs rw 0 0\n"
        "/dev/sda1 /home ext4 rw 0 0\n"
        "/dev/sr0 /media/cd iso9660 ro 0 0\n"
        "server:/music /mnt/music nfs4 rw 0 0\n");
    EXPECT_EQ(std::set<std::string>(picked.begin(), picked.end()), (std::set<std::string>{"/home/", "/mnt/music/"}));
}

// ---- the strip in the main window ---------------------------------------------

class AddSongTest : public ::testing::Test {
protected:
    void SetUp() override {
        Home = std::make_unique<TTempHome>();
        if (!TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";
        std::error_code ec;
        fs::copy(ProgramDir() / "images", Home->Path() / "images", fs::copy_options::recursive, ec);
        fs::create_directories(Home->Path() / "Data");
        Service = std::make_unique<TReferenceService>(TServiceOptions().Log(Home->File("requests.log")));
        ASSERT_TRUE(Service->Running()) << Service->Error();
        Session.Service = Service->Config();
        Session.SignedInUserId = User; // the main window's
        CreateLocalDatabases();
        Log.emplace();
        Music = Home->Path() / "music";
        ::setenv("XDG_CONFIG_HOME", Home->File("config").c_str(), 1); // the settings write autostart entries
    }
    void TearDown() override {
        Window.reset();
        DrainUiQueue();
        Link.reset();
        FreeLocalDatabases();
        Log.reset();
        Service.reset();
        ::unsetenv("XDG_CONFIG_HOME");
        Home.reset();
    }

    void FolderList(const std::vector<fs::path>& folders) {
        std::string text;
        for (const auto& f : folders) text += f.string() + "/\n";
        fs::create_directories(Home->Path() / "Users");
        WriteFile(ScanListPath(User), text);
        WriteScanType(User, "1");
    }
    // Whom the scans are for, as the program gives it.
    TScanAccount Account() {
        TScanAccount account;
        account.UserId = [] { return User; };
        account.SkypeUser = [this] { return SkypeName; };
        return account;
    }
    static bool Finished(const TAddSongScan& scan) { return scan.Run().ScanFinished() && scan.Run().UploadFinished(); }
    void Songs(const fs::path& folder, int count, const std::string& prefix = "song") {
        for (int i = 0; i < count; ++i)
            MakeSong(folder / (prefix + std::to_string(i) + ".mp3"), {.Title = prefix + " " + std::to_string(i)});
    }
    // The main window with the strip created as at its first activation.
    TFrmAddSong* OpenWindow() {
        Link = std::make_unique<TAddSongLink>();
        Link->Account = Account();
        Link->ProgramSettings = &Options;
        TMainWindowHooks hooks;
        Link->AddHooks(hooks);
        Window = std::make_unique<TfrmP2PDownload>(Session, hooks);
        Link->Attach(*Window);
        Window->show();
        TFrmAddSong* strip = Link->CreateStrip();
        // Every text the strip showed, in order of first appearance.
        auto draw = strip->Scan().OnChanged;
        strip->Scan().OnChanged = [this, strip, draw] {
            draw();
            for (QLabel* l : {strip->LblScan, strip->LblScanAll, strip->LabAllSong})
                if (Seen.insert(l->text().toStdString()).second) Shown.push_back(l->text().toStdString());
        };
        return strip;
    }
    int Rows(int upload = -1) {
        SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READONLY);
        return db
            .execAndGet(upload < 0 ? std::string("SELECT COUNT(*) FROM SearchMP3")
                                   : "SELECT COUNT(*) FROM SearchMP3 WHERE bUpload = " + std::to_string(upload))
            .getInt();
    }
    bool Showed(const std::string& text) const { return Seen.count(text) > 0; }
    // The Skype names the uploads carried, in their order.
    std::vector<std::string> UploadUserNames() const {
        std::vector<std::string> lines, names;
        SplitAt(ReadFile(Home->Path() / "requests.log"), '\n', lines);
        for (const auto& line : lines) {
            if (line.rfind("POST /VorelMusicUpload/UploadServlet?", 0) != 0) continue;
            const auto at = line.find("&userName=");
            names.push_back(at == std::string::npos ? "?" : line.substr(at + 10, line.find('&', at + 1) - at - 10));
        }
        return names;
    }
    // Holds the running scan as the scan button does, once its search worker
    // has taken `songs` songs (each is handed on); the UI thread has not run
    // since, so the worker may be past its last file.
    void HoldAfter(TFrmAddSong* strip, int songs) {
        ASSERT_TRUE(test::WaitFor([&] { return strip->Scan().Finder().iSearchMP3() >= songs; }, 20000));
        strip->Scan().FindThreadStop(true);
    }

    std::unique_ptr<TTempHome> Home;
    std::optional<TProgramLog> Log;
    std::unique_ptr<TReferenceService> Service;
    std::unique_ptr<TAddSongLink> Link;
    TSettings Options; // the program's settings, which the options dialog changes
    TSession Session;
    std::unique_ptr<TfrmP2PDownload> Window;
    fs::path Music;
    std::set<std::string> Seen;
    std::vector<std::string> Shown;
    std::string SkypeName = "skypedemo"; // the Skype link's account name
};

TEST_F(AddSongTest, FirstScanFindsQueuesAndUploadsThenTheMainWindowSums_up) {
    Songs(Music / "a", 2);
    Songs(Music / "b" / "deeper", 1, "deep");
    FolderList({Music / "a", Music / "b"});
    TFrmAddSong* strip = OpenWindow();
    // No scan time yet: the scan runs at once and the strip shows.
    EXPECT_TRUE(WaitUntil([&] { return strip->isVisible(); }, 3000));
    KeepScreenshot(*Window, "main-window-scan");
    const std::string summary = "搜索完成,共发现 3 首,新上传 3 首 ";
    ASSERT_TRUE(WaitUntil([&] { return Window->Logic().HintText == summary; }, 60000)) << Window->Logic().HintText;
    EXPECT_TRUE(Window->Logic().HintBarVisible);
    EXPECT_TRUE(Finished(strip->Scan()));
    EXPECT_EQ(Rows(1), 3);
    EXPECT_EQ(strip->Scan().QueuedCount(), 3);
    EXPECT_EQ(strip->Scan().Run().Total(), 3);
    EXPECT_EQ(strip->Scan().Run().Uploaded(), 3);
    EXPECT_TRUE(Showed("正在搜索....."));
    EXPECT_TRUE(Showed("共3首"));
    EXPECT_TRUE(Showed("已上传 3首"));
    EXPECT_TRUE(Showed("搜索完毕，正在上传！"));
    for (const char* name : {"song0.mp3", "song1.mp3", "deep0.mp3"}) EXPECT_TRUE(Showed(name)) << name;
    EXPECT_TRUE(Window->Logic().HintLogButton);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_NE(ParseScanTime(ReadScanDiskTime(User)), -1);
    EXPECT_EQ(Window->Logic().ScanButtonTag, 0);
    EXPECT_TRUE(Window->BtnScanDisk->isEnabled());
    const std::string log = ReadFile(Log->Unit().LogPath());
    EXPECT_NE(log.find(std::string(83, '-')), std::string::npos);
    EXPECT_NE(log.find("skype账号：skypedemo TavimoID：demo@tavimo.localSkypeUsname："), std::string::npos);
    // the user's summary counts what the scan run counted
    EXPECT_NE(ReadFile(Log->Unit().UserLogPath()).find("已上传成功MP3总数：3首"), std::string::npos);
}

TEST_F(AddSongTest, ASecondScanWithinTheIntervalWaitsForItsTimer) {
    Songs(Music, 1);
    FolderList({Music});
    TFrmAddSong* strip = OpenWindow();
    strip->Scan().SetInterval(4000);
    ASSERT_TRUE(WaitUntil([&] { return Finished(strip->Scan()) && Rows(1) == 1; }, 60000));
    strip->Scan().TimerFinishEnabled = false; // only the delayed start below may scan
    strip->Timer_Finish->stop();

    Songs(Music, 2, "later");
    strip->StartScan();
    EXPECT_EQ(strip->Scan().RootIndex, -1);
    EXPECT_TRUE(strip->Timer_Finish->isActive());
    EXPECT_LE(strip->Timer_Finish->interval(), 4000);
    EXPECT_GT(strip->Timer_Finish->interval(), 1000);
    // TmrClose hides the strip; nothing is searched before the timer fires.
    EXPECT_TRUE(WaitUntil([&] { return !strip->TmrClose->isActive(); }, 2000));
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(Rows(), 1);
    EXPECT_FALSE(strip->Scan().Finder().Busy());
    ASSERT_TRUE(WaitUntil([&] { return Rows(1) == 3 && strip->Scan().Run().UploadFinished(); }, 60000));
    EXPECT_EQ(strip->Scan().RootIndex, 0);
}

TEST_F(AddSongTest, TheScanButtonHoldsAndReleasesARunningScan) {
    Songs(Music, 40);
    FolderList({Music});
    TFrmAddSong* strip = OpenWindow();
    strip->Scan().Finder().SongPause = std::chrono::milliseconds(100);
    ASSERT_TRUE(WaitUntil([&] { return Rows() >= 2; }, 20000));
    TImageButton* button = Window->BtnScanDisk;
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(Window->Logic().ScanButtonTag, 1);
    button->OnClick();
    EXPECT_FALSE(button->isEnabled()); // until the strip has acted
    ASSERT_TRUE(WaitUntil([&] { return strip->Scan().Finder().Holding(); }, 5000));
    EXPECT_EQ(Window->Logic().ScanButtonTag, 2);
    EXPECT_TRUE(WaitUntil([&] { return button->isEnabled(); }, 2000));
    const int held = Rows();
    EXPECT_LT(held, 40);
    // The worker really stands: no row comes while it is held.
    EXPECT_FALSE(WaitUntil([&] { return Rows() != held; }, 800));
    button->OnClick();
    EXPECT_EQ(Window->Logic().ScanButtonTag, 1);
    ASSERT_TRUE(WaitUntil([&] { return strip->Scan().Run().ScanFinished() && Rows() == 40; }, 60000));
}

// The button holds a scan whose worker is already past its last file: the
// scan ends all the same, and its end lets the held uploads go.
TEST_F(AddSongTest, AScanThatEndsWhileHeldLetsItsUploadsGo) {
    Songs(Music, 2);
    FolderList({Music});
    TFrmAddSong* strip = OpenWindow();
    HoldAfter(strip, 2);
    EXPECT_TRUE(strip->Scan().Paused());
    const std::string summary = "搜索完成,共发现 2 首,新上传 2 首 ";
    ASSERT_TRUE(WaitUntil([&] { return Window->Logic().HintText == summary; }, 30000)) << Window->Logic().HintText;
    EXPECT_TRUE(Finished(strip->Scan()));
    EXPECT_EQ(Rows(1), 2);
    EXPECT_FALSE(strip->Scan().Paused());
    EXPECT_FALSE(strip->Scan().Sender().Holding());
    EXPECT_EQ(Window->Logic().ScanButtonTag, 0);
}

// Held as one root ends, the next root waits for the resume as the uploads
// do; the resume lets both go.
TEST_F(AddSongTest, AHeldScanKeepsItsNextRootUntilResumed) {
    Songs(Music / "a", 2, "a");
    Songs(Music / "b", 2, "b");
    FolderList({Music / "a", Music / "b"});
    TFrmAddSong* strip = OpenWindow();
    HoldAfter(strip, 2);
    ASSERT_TRUE(WaitUntil([&] { return strip->Scan().RootIndex == 1 && !strip->Scan().Finder().Busy(); }, 10000));
    EXPECT_FALSE(WaitUntil([&] { return Rows() > 2 || strip->Scan().Finder().Busy(); }, 800));
    EXPECT_FALSE(strip->Scan().Run().ScanFinished());
    EXPECT_EQ(Rows(1), 0); // the uploads are held too
    strip->Scan().FindThreadStop(false);
    ASSERT_TRUE(WaitUntil([&] { return Finished(strip->Scan()) && Rows(1) == 4; }, 30000));
    EXPECT_FALSE(strip->Scan().Sender().Holding());
}

// The Skype name goes with each song as it is queued: songs queued after the
// Skype client made it known carry it, although the scan began without it.
TEST_F(AddSongTest, SongsCarryTheSkypeNameKnownWhenQueued) {
    SkypeName.clear();
    Songs(Music, 4);
    FolderList({Music});
    TFrmAddSong* strip = OpenWindow();
    HoldAfter(strip, 1);
    TSendSong& sender = strip->Scan().Sender();
    // Every song the worker took before it stood is queued.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return strip->Scan().Finder().Holding() &&
                   strip->Scan().QueuedCount() == strip->Scan().Finder().iSearchMP3() &&
                   sender.QueueSize() == static_cast<std::size_t>(strip->Scan().QueuedCount());
        },
        5000));
    const std::size_t before = sender.QueueSize();
    ASSERT_GE(before, 1u);
    ASSERT_LT(before, 4u);
    SkypeName = "skypelater";
    strip->Scan().FindThreadStop(false);
    ASSERT_TRUE(WaitUntil([&] { return Finished(strip->Scan()) && Rows(1) == 4; }, 30000));
    std::vector<std::string> expected(4, "skypelater");
    std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(before), "");
    EXPECT_EQ(UploadUserNames(), expected);
}

TEST_F(AddSongTest, FoldersChosenInTheSettingsAreScannedAtOnce) {
    Songs(Music / "demo", 2);
    TFrmAddSong* strip = OpenWindow();
    // A new account has no folders: its first scan ends with nothing.
    ASSERT_TRUE(WaitUntil([&] { return Finished(strip->Scan()) && !strip->isVisible(); }, 10000));
    EXPECT_TRUE(strip->Scan().ScanRoots.empty());

    // "设置" → "自定义搜索位置" → "添加(A)" the folder → "确定", in the modal dialog.
    bool driven = false;
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<TfrmSetOption*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->ShowMessage = [](const QString&) {};
        dialog->chkRunOnStart->setChecked(false);
        dialog->WorkPath->RbtnDesignPath->click();
        dialog->WorkPath->BrowseForFolder = [&] { return QString::fromStdString((Music / "demo").string()); };
        dialog->WorkPath->BtnAdd->click();
        driven = dialog->WorkPath->Tiles.size() == 1;
        dialog->RzBitBtn1->click();
    });
    QAction* settings = nullptr;
    for (QAction* a : Window->TrayMenu->actions())
        if (a->text() == "设置") settings = a;
    ASSERT_TRUE(settings && settings->isEnabled());
    settings->trigger();
    ASSERT_TRUE(driven);
    EXPECT_EQ(ReadScanType(User), "1");
    EXPECT_TRUE(WaitUntil([&] { return strip->isVisible() || Rows() > 0; }, 5000));
    const std::string summary = "搜索完成,共发现 2 首,新上传 2 首 ";
    ASSERT_TRUE(WaitUntil([&] { return Window->Logic().HintText == summary; }, 60000)) << Window->Logic().HintText;
    EXPECT_EQ(Rows(1), 2);
}

TEST_F(AddSongTest, ClosingDuringAHeldScanEndsBothWorkers) {
    Songs(Music, 30);
    FolderList({Music});
    TFrmAddSong* strip = OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return Rows() >= 2; }, 20000));
    bool held = false;
    strip->SetFindThreadStop(true, [&] { held = true; });
    ASSERT_TRUE(WaitUntil([&] { return held && strip->Scan().Finder().Holding(); }, 5000));
    const auto start = std::chrono::steady_clock::now();
    Window.reset(); // the strip goes with its window
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const int rows = Rows();
    EXPECT_LT(rows, 30);
    EXPECT_FALSE(WaitUntil([&] { return Rows() != rows; }, 300));
}

TEST_F(AddSongTest, AScanWithoutFoldersEndsAtOnce) {
    fs::create_directories(Home->Path() / "Users");
    WriteFile(ScanListPath(User), "\n\n");
    WriteScanType(User, "1");
    std::vector<std::pair<int, int>> states;
    TAddSongScan scan(Account(), ProgramFolder, UploadAddressesOf(Session.Service));
    scan.OnScanState = [&](int state, int detail, const TScanRun& run) {
        EXPECT_EQ(&run, &scan.Run());
        states.emplace_back(state, detail);
    };
    scan.StartScan();
    EXPECT_TRUE(scan.ScanRoots.empty());
    EXPECT_TRUE(Finished(scan));
    const std::vector<std::pair<int, int>> expected{{1, 11}, {0, 0}, {0, 0}};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(scan.Texts.Scan, "搜索完毕，正在上传！");
    EXPECT_TRUE(scan.TimerFinishEnabled);
}

} // namespace
} // namespace tavimo::test

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    tavimo::TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
