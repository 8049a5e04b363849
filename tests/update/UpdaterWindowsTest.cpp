// The updater's windows on the offscreen platform against a real FTP server:
// the questions, the download window, the refusals and the single run.
#include "QtWait.h"
#include "UpdateFixture.h"
#include "common/tool.h"
#include "update/uTavimoUpdate.h"
#include "update/uUpdateSequence.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

// The installer of these tests: notes the folder it was started in and the
// home it was given, and what it is.
std::string ScriptInstaller(std::size_t padding = 0, const std::string& name = "good") {
    std::string text = "#!/bin/sh\npwd > installer-ran.txt\necho \"$TAVIMO_HOME\" > installer-home.txt\necho " + name +
                       " > installer-name.txt\nexit 0\n";
    std::string pad(padding, '#');
    for (std::size_t i = 0; i < pad.size(); i += 97) pad[i] = '\n';
    return text + pad;
}

bool AnyVisibleWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return true;
    return false;
}

class UpdaterWindows : public ::testing::Test {
protected:
    void SetUp() override {
        FServed = FHome.Path() / "served";
        FKey = FHome.Path() / "key.pem";
        FPublicKey = MakeKey(FKey);
        ASSERT_FALSE(FPublicKey.empty());
        WriteFile(FHome.Path() / "Lib/libver.ini", "[Product]\nProductver=1.0.0\n");
        PublishInstaller(ScriptInstaller(), false);
    }
    void TearDown() override {
        FUpdater.reset();
        KillProcesses(FHome.File("tavimo")); // a player an updater started again
        for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
        QApplication::processEvents();
    }
    void PublishInstaller(const std::string& content, bool forced, const fs::path& key = {}) {
        WriteFile(FHome.Path() / "setup.sh", content);
        Publish(FServed, FHome.Path() / "setup.sh", "2.0.0", forced, key.empty() ? FKey : key);
    }
    void StartServer(int rate = 0) {
        FServer = std::make_unique<TUpdateServer>(FServed, 0, rate);
        ASSERT_NE(FServer->Port(), 0);
    }
    // Starts an updater and waits until it asks or ends (the version file
    // comes on a worker).
    TFrmTavimoUpdate& StartUpdater(std::function<void(TUpdateSettings&)> change = {},
                                   const std::string& installFolder = {}) {
        FUpdater = MakeUpdater(change, installFolder);
        EXPECT_TRUE(WaitUntil([&] { return FUpdater->DownLoadForm() || FUpdater->IsEnded(); }, 30000));
        return *FUpdater;
    }
    std::unique_ptr<TFrmTavimoUpdate> MakeUpdater(std::function<void(TUpdateSettings&)> change = {},
                                                  const std::string& installFolder = {}) {
        TUpdateSettings s = FServer->Settings(FPublicKey);
        if (change) change(s);
        auto updater = std::make_unique<TFrmTavimoUpdate>(s, installFolder);
        updater->Start();
        return updater;
    }
    fs::path Temp() const { return FHome.Path() / "temp"; }
    // Answers "立即下载" and waits for the download's end.
    void Download() {
        ASSERT_TRUE(FUpdater->DownLoadForm());
        FUpdater->DownLoadForm()->BtnDownload->click();
        EXPECT_TRUE(FUpdater->isVisible());
        ASSERT_TRUE(
            WaitUntil([&] { return FUpdater->MessageForm() || FUpdater->Notice() || FUpdater->IsEnded(); }, 30000));
    }
    fs::path Marker() const { return FHome.Path() / "installer-ran.txt"; }
    bool InstallerRan(const fs::path& folder) {
        return WaitUntil(
            [&] {
                return !ReadFile(folder / "installer-ran.txt").empty() && fs::exists(folder / "installer-name.txt");
            },
            10000);
    }
    bool InstallerRan() { return InstallerRan(FHome.Path()); }
    // A stand-in player that notes each start in started.txt of its folder.
    std::unique_ptr<TChildProcess> StartPlayer() {
        fs::copy_file(FAKE_UPDATER, FHome.Path() / "tavimo", fs::copy_options::overwrite_existing);
        auto player = std::make_unique<TChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "cd \"$0\" && exec ./tavimo", FHome.Path().string()});
        EXPECT_TRUE(WaitUntil([&] { return IsProcessRunning(FHome.File("tavimo")); }));
        return player;
    }
    int PlayerStarts() const {
        const std::string text = ReadFile(FHome.Path() / "started.txt");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    TTempHome FHome;
    fs::path FServed, FKey;
    std::string FPublicKey;
    std::unique_ptr<TUpdateServer> FServer;
    std::unique_ptr<TFrmTavimoUpdate> FUpdater;
};

} // namespace

// Nothing to offer or no version file: the updater ends and shows nothing,
// and nothing large stays in temp/.
TEST_F(UpdaterWindows, SilentEnds) {
    std::string big = ReadFile(FServed / "Lastver.ini");
    while (big.size() < 4 * VersionFileLimit) big += "; padding padding padding padding padding padding\n";
    WriteFile(FServed / "Big.ini", big);
    WriteFile(FServed / "NoVersion.ini", "[ForceUpdate]\nForceVer=0\n");
    StartServer();
    const int closedPort = FreePort();
    struct TCase {
        const char* name;
        std::function<void(TUpdateSettings&)> change;
        std::string installed;
    };
    const TCase cases[] = {
        {"equal versions", {}, "2.0.0"},
        {"server unreachable", [&](TUpdateSettings& s) { s.Port = closedPort; }, "1.0.0"},
        {"login refused", [](TUpdateSettings& s) { s.Password = "nope"; }, "1.0.0"},
        {"version file missing", [](TUpdateSettings& s) { s.VersionFile = "Nothing.ini"; }, "1.0.0"},
        {"version file names no version", [](TUpdateSettings& s) { s.VersionFile = "NoVersion.ini"; }, "1.0.0"},
        {"version file above the limit", [](TUpdateSettings& s) { s.VersionFile = "Big.ini"; }, "1.0.0"},
        {"no public key to check with", [](TUpdateSettings& s) { s.PublicKey.clear(); }, "1.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(FHome.Path() / "Lib/libver.ini", "[Product]\nProductver=" + c.installed + "\n");
        auto& updater = StartUpdater(c.change);
        EXPECT_TRUE(updater.IsEnded());
        EXPECT_FALSE(updater.DownLoadForm());
        QApplication::processEvents();
        EXPECT_FALSE(AnyVisibleWindow());
        std::error_code ec;
        for (fs::recursive_directory_iterator it(Temp(), ec), end; !ec && it != end; it.increment(ec))
            EXPECT_LE(it->is_regular_file() ? it->file_size() : 0, VersionFileLimit) << it->path();
    }
}

// The version file comes on a worker: while it trickles, the UI thread goes
// on, and the overall deadline ends the updater.
TEST_F(UpdaterWindows, TricklingVersionFileNeverHoldsTheUiThread) {
    WriteFile(FServed / "Lastver.ini", ReadFile(FServed / "Lastver.ini") + std::string(300, ';') + "\n");
    StartServer(2);
    FUpdater = MakeUpdater([](TUpdateSettings& s) { s.RequestTimeoutMs = 2000; });
    EXPECT_FALSE(FUpdater->IsEnded());
    bool timerRan = false;
    QTimer::singleShot(100, [&] { timerRan = true; });
    EXPECT_TRUE(WaitUntil([&] { return timerRan; }, 1000));
    EXPECT_FALSE(FUpdater->IsEnded());
    EXPECT_TRUE(WaitUntil([&] { return FUpdater->IsEnded(); }, 10000));
    EXPECT_FALSE(FUpdater->DownLoadForm());
    EXPECT_FALSE(fs::exists(Temp() / "Lastver.ini"));
}

// An optional update asks twice, downloads with progress and starts the
// installer in the program folder; a missing libver.ini offers it too.
TEST_F(UpdaterWindows, OptionalUpdateAsksTwice) {
    StartServer();
    for (bool withLibver : {true, false}) {
        SCOPED_TRACE(withLibver ? "libver 1.0.0" : "no libver.ini");
        fs::remove(Marker());
        if (!withLibver) fs::remove(FHome.Path() / "Lib/libver.ini");
        auto& updater = StartUpdater();
        ASSERT_FALSE(updater.IsEnded());
        ASSERT_TRUE(updater.DownLoadForm());
        EXPECT_EQ(updater.DownLoadForm()->windowTitle(), QString::fromUtf8("Tavimo自动更新程序"));
        EXPECT_EQ(updater.DownLoadForm()->Label1->text(), QString::fromUtf8(OptionalQuestionText));
        EXPECT_FALSE(updater.isVisible());
        Download();
        ASSERT_TRUE(updater.MessageForm());
        EXPECT_EQ(updater.MessageForm()->windowTitle(), QString::fromUtf8("自动更新"));
        EXPECT_EQ(updater.MessageForm()->Label1->text(), QString::fromUtf8(InstallQuestionText));
        EXPECT_EQ(updater.BtnQuite->text(), QString::fromUtf8("完成"));
        EXPECT_FALSE(updater.isVisible());
        EXPECT_EQ(updater.UpdateDownBar->value(), updater.UpdateDownBar->maximum());
        EXPECT_FALSE(fs::exists(Marker()));
        updater.MessageForm()->BtnInstall->click();
        ASSERT_TRUE(InstallerRan());
        EXPECT_EQ(fs::path(Trim(ReadFile(Marker()))), fs::canonical(FHome.Path()));
        EXPECT_TRUE(updater.IsEnded());
    }
}

// With the default skin in the program folder the questions carry the skin's
// banner and the updater its icon, as a user sees them.
TEST_F(UpdaterWindows, TheQuestionsShowTheSkinsBannerAndIcon) {
    fs::copy(ProgramDir() / "images", FHome.Path() / "images", fs::copy_options::recursive);
    EXPECT_FALSE(UpdaterIcon().isNull());
    StartServer();
    auto& updater = StartUpdater();
    ASSERT_TRUE(updater.DownLoadForm());
    for (QWidget* form : {static_cast<QWidget*>(updater.DownLoadForm()), static_cast<QWidget*>(&updater)}) {
        const auto* banner = form->findChild<QLabel*>("Banner");
        ASSERT_TRUE(banner);
        EXPECT_FALSE(banner->pixmap().isNull());
    }
    KeepScreenshot(*updater.DownLoadForm(), "updater-question");
    Download();
    ASSERT_TRUE(updater.MessageForm());
    KeepScreenshot(updater, "updater-download");
    KeepScreenshot(*updater.MessageForm(), "updater-install");
}

// A forced update ends this installation's running player before the
// question, leaves another installation's alone, and installs without a
// second question.
TEST_F(UpdaterWindows, ForcedUpdateEndsThePlayerAndInstalls) {
    PublishInstaller(ScriptInstaller(), true);
    StartServer();
    fs::copy_file("/bin/sleep", FHome.Path() / "tavimo");
    fs::create_directories(FHome.Path() / "other");
    fs::copy_file("/bin/sleep", FHome.Path() / "other/tavimo");
    TChildProcess player((FHome.Path() / "tavimo").string(), {"60"});
    TChildProcess otherPlayer((FHome.Path() / "other/tavimo").string(), {"60"});
    ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(FHome.File("tavimo")); }));

    auto& updater = StartUpdater();
    ASSERT_TRUE(updater.DownLoadForm());
    EXPECT_EQ(player.WaitExit(5000), -2); // ended before the question
    EXPECT_TRUE(otherPlayer.Running());
    EXPECT_EQ(updater.DownLoadForm()->Label1->text(), QString::fromUtf8(ForcedQuestionText));
    Download();
    EXPECT_FALSE(updater.MessageForm());
    ASSERT_TRUE(InstallerRan());
    EXPECT_TRUE(updater.IsEnded());
    EXPECT_EQ(Trim(ReadFile(FHome.Path() / "installer-home.txt")), ""); // the home is the program folder
}

// A forced update that could never be installed (no key to check with, no
// signature, another key's) is not offered, and the player runs on.
TEST_F(UpdaterWindows, NothingOfferedThatCouldNeverInstall) {
    const fs::path otherKey = FHome.Path() / "other.pem";
    ASSERT_FALSE(MakeKey(otherKey).empty());
    StartServer();
    struct TCase {
        const char* name;
        std::function<void()> publish;
        std::string publicKey;
    };
    const TCase cases[] = {
        {"no public key", [&] { PublishInstaller(ScriptInstaller(), true); }, ""},
        {"public key garbled", [&] { PublishInstaller(ScriptInstaller(), true); }, "bm90IGEga2V5"},
        {"no signature", [&] { Publish(FServed, FHome.Path() / "setup.sh", "2.0.0", true, {}); }, FPublicKey},
        {"signed with another key", [&] { PublishInstaller(ScriptInstaller(), true, otherKey); }, FPublicKey},
    };
    auto player = StartPlayer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.publish();
        auto& updater = StartUpdater([&](TUpdateSettings& s) { s.PublicKey = c.publicKey; });
        EXPECT_TRUE(updater.IsEnded());
        EXPECT_FALSE(updater.DownLoadForm());
        EXPECT_TRUE(player->Running());
        EXPECT_TRUE(DownloadFolders(Temp()).empty());
    }
    EXPECT_EQ(PlayerStarts(), 1);
}

// Rollback and freeze: the highest sequence accepted is kept in Lib/ (the
// installed version's own file counts), and a validly signed file with a
// lower one, an expired one, or one sealed without either is not offered;
// as forced updates they would end the player, and the player runs on. The
// same file again, and an older version published with a higher sequence,
// are offered.
TEST_F(UpdaterWindows, ReplayedOrExpiredVersionFilesAreNotOffered) {
    StartServer();
    auto player = StartPlayer();
    const auto kept = [&] { return ReadAcceptedSequence(FHome.Path().string() + "/"); };
    struct TCase {
        const char* name;
        std::string version;
        TSealTerms terms;
        bool forced;
        bool offered;
        long long keptAfter;
        bool unsealedTerms = false; // the published file loses Sequence and Expires
    };
    const std::string ahead = "2999-01-01T00:00:00Z";
    const TCase cases[] = {
        {"the installed version's file", "1.0.0", {50, ahead}, false, false, 50},
        {"an older one played back before any update", "0.9.0", {40, ahead}, true, false, 50},
        {"a new version", "2.0.0", {100, ahead}, false, true, 100},
        {"an older one played back", "1.9.0", {99, ahead}, true, false, 100},
        {"expired", "2.0.1", {101, "2020-01-01T00:00:00Z"}, true, false, 100},
        {"sealed without sequence and expiry", "2.0.1", {101, ahead}, true, false, 100, true},
        {"the same file again", "2.0.0", {100, ahead}, false, true, 100},
        {"an older version sent out on purpose", "1.9.0", {200, ahead}, false, true, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(FHome.Path() / "setup.sh", ScriptInstaller());
        Publish(FServed, FHome.Path() / "setup.sh", c.version, c.forced, FKey, c.terms);
        if (c.unsealedTerms) {
            std::string ini = ReadFile(FServed / "Lastver.ini");
            for (const char* key : {"\nSequence=", "\nExpires="}) {
                const auto pos = ini.find(key);
                ASSERT_NE(pos, std::string::npos);
                ini.erase(pos, ini.find('\n', pos + 1) - pos);
            }
            WriteFile(FServed / "Lastver.ini", ini);
        }
        auto& updater = StartUpdater();
        EXPECT_EQ(updater.DownLoadForm() != nullptr, c.offered);
        EXPECT_EQ(updater.IsEnded(), !c.offered);
        EXPECT_EQ(kept(), c.keptAfter);
        EXPECT_TRUE(player->Running());
        if (updater.DownLoadForm()) updater.DownLoadForm()->BtnCancel->click();
        EXPECT_TRUE(updater.IsEnded());
    }
    EXPECT_EQ(PlayerStarts(), 1);
    EXPECT_FALSE(fs::exists(Marker()));
}

// A forced update whose installer fails its check starts the player it ended
// again and remembers that file: the next updater neither offers it nor ends
// the player for it, so there is no loop. A new file is offered again.
TEST_F(UpdaterWindows, RefusedForcedUpdateIsRememberedAndEndsThePlayerOnce) {
    PublishInstaller(ScriptInstaller(), true);
    const fs::path served = FServed / "Tavimo_1.0 beta.exe";
    std::string altered = ReadFile(served); // same size, "exit 0" becomes "exit 1"
    altered[altered.size() - 2] ^= 1;
    WriteFile(served, altered);
    StartServer();
    auto player = StartPlayer();
    {
        auto& updater = StartUpdater();
        EXPECT_EQ(player->WaitExit(5000), -2);
        ASSERT_TRUE(updater.DownLoadForm());
        updater.DownLoadForm()->BtnDownload->click();
        ASSERT_TRUE(WaitUntil([&] { return updater.Notice() != nullptr; }, 30000));
        EXPECT_EQ(updater.Notice()->text().toStdString(), VerifyResultLine(TVerifyResult::DigestMismatch));
        EXPECT_TRUE(WaitUntil([&] { return PlayerStarts() == 2; }));
        EXPECT_TRUE(IsProcessRunning(FHome.File("tavimo")));
        updater.Notice()->accept();
        EXPECT_TRUE(WaitUntil([&] { return updater.IsEnded(); }));
    }
    EXPECT_NE(ReadFile(Temp() / RefusedInstallersFile).find("2.0.0"), std::string::npos);
    // The player's next start runs the updater again: nothing happens.
    for (int round = 0; round < 2; ++round) {
        auto& again = StartUpdater();
        EXPECT_TRUE(again.IsEnded());
        EXPECT_FALSE(again.DownLoadForm());
        EXPECT_TRUE(IsProcessRunning(FHome.File("tavimo")));
    }
    EXPECT_EQ(PlayerStarts(), 2);
    // A mended installer is published: it is offered (and ends the player) again.
    PublishInstaller(ScriptInstaller(0, "mended"), true);
    auto& mended = StartUpdater();
    ASSERT_TRUE(mended.DownLoadForm());
    EXPECT_FALSE(IsProcessRunning(FHome.File("tavimo")));
    EXPECT_FALSE(fs::exists(Marker()));
    Download();
    ASSERT_TRUE(InstallerRan());
    EXPECT_EQ(Trim(ReadFile(FHome.Path() / "installer-name.txt")), "mended");
}

// Every "取消" and every window closed without an answer ends the updater
// with nothing installed.
TEST_F(UpdaterWindows, CancelAtEachQuestion) {
    StartServer();
    struct TCase {
        const char* name;
        std::function<void(TFrmTavimoUpdate&)> act;
    };
    const TCase cases[] = {
        {"first question cancelled", [](TFrmTavimoUpdate& u) { u.DownLoadForm()->BtnCancel->click(); }},
        {"first question closed", [](TFrmTavimoUpdate& u) { u.DownLoadForm()->close(); }},
        {"install question cancelled",
         [this](TFrmTavimoUpdate& u) {
             Download();
             ASSERT_TRUE(u.MessageForm());
             u.MessageForm()->BtnCancel->click();
         }},
        {"install question closed",
         [this](TFrmTavimoUpdate& u) {
             Download();
             ASSERT_TRUE(u.MessageForm());
             u.MessageForm()->close();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& updater = StartUpdater();
        ASSERT_TRUE(updater.DownLoadForm());
        c.act(updater);
        EXPECT_TRUE(WaitUntil([&] { return updater.IsEnded(); }));
        QApplication::processEvents();
        EXPECT_FALSE(fs::exists(Marker()));
    }
}

// A download that failed, or an installer that does not match its seal,
// runs nothing: one line says why, the installer is gone. A file that failed
// its check is remembered; a broken transfer is not (the next try may work).
TEST_F(UpdaterWindows, RefusedInstallers) {
    const fs::path served = FServed / "Tavimo_1.0 beta.exe";
    struct TCase {
        const char* name;
        std::function<void()> publish;
        std::string line;
        bool remembered;
        int rate = 0;
        bool interrupt = false;
    };
    const TCase cases[] = {
        {"truncated", [&] { fs::resize_file(served, fs::file_size(served) - 3); },
         VerifyResultLine(TVerifyResult::SizeMismatch), true},
        {"altered",
         [&] {
             std::string data = ReadFile(served); // same size, "exit 0" becomes "exit 1"
             data[data.size() - 2] ^= 1;
             WriteFile(served, data);
         },
         VerifyResultLine(TVerifyResult::DigestMismatch), true},
        {"interrupted", [&] { PublishInstaller(ScriptInstaller(4 << 20), false); }, DownloadFailedLine(), false,
         256 * 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Temp() / RefusedInstallersFile);
        PublishInstaller(ScriptInstaller(), false);
        c.publish();
        StartServer(c.rate);
        auto& updater = StartUpdater();
        ASSERT_TRUE(updater.DownLoadForm());
        updater.DownLoadForm()->BtnDownload->click();
        if (c.interrupt) {
            ASSERT_TRUE(WaitUntil([&] { return updater.UpdateDownBar->value() > 0; }, 20000));
            FServer->Stop();
        }
        ASSERT_TRUE(WaitUntil([&] { return updater.Notice() || updater.MessageForm(); }, 30000));
        ASSERT_TRUE(updater.Notice());
        EXPECT_EQ(updater.Notice()->text().toStdString(), c.line);
        EXPECT_EQ(updater.Notice()->windowTitle(), QString::fromUtf8("提示"));
        EXPECT_FALSE(updater.MessageForm());
        EXPECT_TRUE(DownloadFolders(Temp()).empty());
        EXPECT_FALSE(updater.IsEnded());
        updater.Notice()->accept();
        EXPECT_TRUE(WaitUntil([&] { return updater.IsEnded(); }));
        EXPECT_FALSE(fs::exists(Marker()));
        EXPECT_EQ(fs::exists(Temp() / RefusedInstallersFile), c.remembered);
    }
}

// Verification and start are one step on one file: an installer replaced
// after it was verified at the end of the download (while the install
// question waits) is checked again and never starts.
TEST_F(UpdaterWindows, InstallerReplacedAfterTheDownloadNeverStarts) {
    StartServer();
    auto& updater = StartUpdater();
    Download();
    ASSERT_TRUE(updater.MessageForm());
    const fs::path installer = updater.InstallerPath();
    ASSERT_TRUE(fs::exists(installer));
    // Its folder is the updater's own.
    struct stat info {};
    ASSERT_EQ(::stat(installer.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(installer.parent_path().parent_path(), Temp());
    // Same size, other content.
    const std::string good = ReadFile(installer);
    std::string evil = ScriptInstaller(0, "evil");
    evil.resize(good.size(), '#');
    fs::remove(installer);
    WriteFile(installer, evil);
    fs::permissions(installer, fs::perms::owner_all);
    updater.MessageForm()->BtnInstall->click();
    ASSERT_TRUE(WaitUntil([&] { return updater.Notice() != nullptr; }));
    EXPECT_EQ(updater.Notice()->text().toStdString(), VerifyResultLine(TVerifyResult::DigestMismatch));
    EXPECT_FALSE(fs::exists(installer));
    updater.Notice()->accept();
    EXPECT_TRUE(WaitUntil([&] { return updater.IsEnded(); }));
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_FALSE(fs::exists(FHome.Path() / "installer-name.txt"));
    // Changed here, not on the server: the published file is offered again.
    EXPECT_FALSE(fs::exists(Temp() / RefusedInstallersFile));
}

// Two updaters on one program folder download into folders of their own:
// the second one's download (here of an altered file) never touches the
// file the first one verified, and the first installs its own.
TEST_F(UpdaterWindows, TwoDownloadsNeverShareAFile) {
    StartServer();
    auto& first = StartUpdater();
    Download();
    ASSERT_TRUE(first.MessageForm());
    const std::string verified = ReadFile(first.InstallerPath());

    const fs::path served = FServed / "Tavimo_1.0 beta.exe";
    std::string altered = ReadFile(served);
    altered[altered.size() - 2] ^= 1;
    WriteFile(served, altered);
    auto second = MakeUpdater();
    ASSERT_TRUE(WaitUntil([&] { return second->DownLoadForm() || second->IsEnded(); }, 30000));
    ASSERT_TRUE(second->DownLoadForm());
    second->DownLoadForm()->BtnDownload->click();
    ASSERT_TRUE(WaitUntil([&] { return second->Notice() != nullptr; }, 30000));
    EXPECT_NE(second->InstallerPath(), first.InstallerPath());
    EXPECT_EQ(ReadFile(first.InstallerPath()), verified);

    first.MessageForm()->BtnInstall->click();
    ASSERT_TRUE(InstallerRan());
    EXPECT_EQ(Trim(ReadFile(FHome.Path() / "installer-name.txt")), "good");
}

// The question windows answer Return (and the keypad's Enter) with their
// default button: "立即下载", then "立即安装".
TEST_F(UpdaterWindows, QuestionsAnswerReturnWithTheirDefaultButton) {
    StartServer();
    auto& updater = StartUpdater();
    ASSERT_TRUE(updater.DownLoadForm());
    EXPECT_EQ(updater.DownLoadForm()->DefaultButton(), updater.DownLoadForm()->BtnDownload);
    QTest::keyClick(updater.DownLoadForm(), Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return updater.MessageForm() || updater.Notice() || updater.IsEnded(); }, 30000));
    ASSERT_TRUE(updater.MessageForm());
    EXPECT_EQ(updater.MessageForm()->DefaultButton(), updater.MessageForm()->BtnInstall);
    QTest::keyClick(updater.MessageForm(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(InstallerRan());
    EXPECT_TRUE(updater.IsEnded());
}

// Started for a program folder chosen with --home, the updater updates the
// programs beside it: their version, their running player, the installer
// started in their folder and told the home, so the player it starts again
// keeps that home. temp/ stays in the home.
TEST_F(UpdaterWindows, AChosenHomeUpdatesTheProgramsBesideTheUpdater) {
    PublishInstaller(ScriptInstaller(), true);
    StartServer();
    TTempFolder programs; // not a home: FHome stays the one in use
    const fs::path programsPath = programs.Path();
    WriteFile(programsPath / "Lib/libver.ini", "[Product]\nProductver=1.0.0\n");
    fs::copy_file("/bin/sleep", programsPath / "tavimo");
    fs::copy_file("/bin/sleep", FHome.Path() / "tavimo");
    TChildProcess player((programsPath / "tavimo").string(), {"60"});
    TChildProcess homePlayer((FHome.Path() / "tavimo").string(), {"60"});
    ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning((programsPath / "tavimo").string()); }));

    // The home's own copy of libver.ini says the update is in: the programs'
    // one counts.
    WriteFile(FHome.Path() / "Lib/libver.ini", "[Product]\nProductver=2.0.0\n");
    auto& updater = StartUpdater({}, programsPath.string());
    ASSERT_TRUE(updater.DownLoadForm());
    EXPECT_EQ(player.WaitExit(5000), -2);
    EXPECT_TRUE(homePlayer.Running());
    Download();
    ASSERT_TRUE(InstallerRan(programsPath));
    EXPECT_EQ(fs::path(updater.InstallerPath()).parent_path().parent_path(), Temp());
    EXPECT_EQ(fs::path(Trim(ReadFile(programsPath / "installer-ran.txt"))), fs::canonical(programsPath));
    EXPECT_EQ(Trim(ReadFile(programsPath / "installer-home.txt")), ProgramFolder);
    EXPECT_FALSE(fs::exists(Marker()));
    FUpdater.reset();
}

// Closing the download window asks first: No keeps the download going, and
// minimising hides it until the tray icon is clicked; Yes ends everything.
TEST_F(UpdaterWindows, CloseQuestionAndTray) {
    PublishInstaller(ScriptInstaller(1 << 20), false);
    StartServer(512 * 1024);
    auto& updater = StartUpdater();
    ASSERT_TRUE(updater.DownLoadForm());
    // Before the download the tray click shows nothing.
    updater.TrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(updater.isVisible());
    updater.DownLoadForm()->BtnDownload->click();
    ASSERT_TRUE(WaitUntil([&] { return updater.UpdateDownBar->value() > 0; }, 20000));

    updater.close();
    ASSERT_TRUE(updater.CloseQuestion());
    EXPECT_EQ(updater.CloseQuestion()->text(), QString::fromUtf8(CloseQuestionText));
    EXPECT_TRUE(updater.isVisible());
    updater.CloseQuestion()->button(QMessageBox::No)->click();
    EXPECT_TRUE(updater.Downloading());
    EXPECT_TRUE(updater.isVisible());

    updater.showMinimized();
    EXPECT_TRUE(WaitUntil([&] { return !updater.isVisible(); }));
    EXPECT_TRUE(updater.Downloading());
    updater.TrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(updater.isVisible());

    ASSERT_TRUE(WaitUntil([&] { return updater.MessageForm() != nullptr; }, 30000));
    EXPECT_FALSE(updater.IsEnded());

    // A second run, cancelled with Yes through the button.
    FUpdater.reset();
    auto& second = StartUpdater();
    second.DownLoadForm()->BtnDownload->click();
    ASSERT_TRUE(WaitUntil([&] { return second.UpdateDownBar->value() > 0; }, 20000));
    second.BtnQuite->click();
    ASSERT_TRUE(second.CloseQuestion());
    second.CloseQuestion()->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(WaitUntil([&] { return second.IsEnded(); }));
    EXPECT_FALSE(second.Downloading());
    FUpdater.reset(); // the worker is cancelled and gone
    EXPECT_TRUE(DownloadFolders(Temp()).empty());
}
