// The updater's windows on the offscreen platform against a real FTP server:
// the questions, the download window, the refusals and the single run.
#include "QtWait.h"
#include "UpdateFixture.h"
#include "common/tool.h"
#include "update/uTavimoUpdate.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

// The installer of these tests: notes the folder it was started in.
std::string ScriptInstaller(std::size_t padding = 0) {
    std::string text = "#!/bin/sh\npwd > installer-ran.txt\nexit 0\n";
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
    TFrmTavimoUpdate& StartUpdater(std::function<void(TUpdateSettings&)> change = {}) {
        TUpdateSettings s = FServer->Settings(FPublicKey);
        if (change) change(s);
        FUpdater = std::make_unique<TFrmTavimoUpdate>(s);
        FUpdater->Start();
        return *FUpdater;
    }
    // Answers "立即下载" and waits for the download's end.
    void Download() {
        ASSERT_TRUE(FUpdater->DownLoadForm());
        FUpdater->DownLoadForm()->BtnDownload->click();
        EXPECT_TRUE(FUpdater->isVisible());
        ASSERT_TRUE(
            WaitUntil([&] { return FUpdater->MessageForm() || FUpdater->Notice() || FUpdater->IsEnded(); }, 30000));
    }
    fs::path Marker() const { return FHome.Path() / "installer-ran.txt"; }
    bool InstallerRan() {
        return WaitUntil([&] { return fs::exists(Marker()) && !ReadFile(Marker()).empty(); }, 10000);
    }

    TTempHome FHome;
    fs::path FServed, FKey;
    std::string FPublicKey;
    std::unique_ptr<TUpdateServer> FServer;
    std::unique_ptr<TFrmTavimoUpdate> FUpdater;
};

} // namespace

// Nothing to offer or no version file: the updater ends and shows nothing.
TEST_F(UpdaterWindows, SilentEnds) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(FHome.Path() / "Lib/libver.ini", "[Product]\nProductver=" + c.installed + "\n");
        auto& updater = StartUpdater(c.change);
        EXPECT_TRUE(updater.IsEnded());
        EXPECT_FALSE(updater.DownLoadForm());
        QApplication::processEvents();
        EXPECT_FALSE(AnyVisibleWindow());
    }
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
}

// A forced update whose installer is refused starts the player it ended
// again, so the user keeps a working player.
TEST_F(UpdaterWindows, RefusedForcedUpdateBringsThePlayerBack) {
    fs::create_directories(FServed);
    WriteFile(FHome.Path() / "setup.sh", ScriptInstaller());
    Publish(FServed, FHome.Path() / "setup.sh", "2.0.0", true, {}); // no signature
    StartServer();
    // The stand-in player notes each start in started.txt of its folder.
    fs::copy_file(FAKE_UPDATER, FHome.Path() / "tavimo");
    TChildProcess player("/bin/sh", {"-c", "cd \"$0\" && exec ./tavimo", FHome.Path().string()});
    ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(FHome.File("tavimo")); }));
    auto& updater = StartUpdater();
    EXPECT_EQ(player.WaitExit(5000), -2);
    ASSERT_TRUE(updater.DownLoadForm());
    updater.DownLoadForm()->BtnDownload->click();
    ASSERT_TRUE(WaitUntil([&] { return updater.Notice() != nullptr; }, 30000));
    EXPECT_EQ(updater.Notice()->text().toStdString(), VerifyResultLine(TVerifyResult::NoSignature));
    EXPECT_TRUE(
        WaitUntil([&] { return Trim(ReadFile(FHome.Path() / "started.txt")).find('\n') != std::string::npos; }));
    EXPECT_TRUE(IsProcessRunning(FHome.File("tavimo")));
    KillProcesses(FHome.File("tavimo"));
    EXPECT_FALSE(fs::exists(Marker()));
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
// runs nothing: one line says why, the installer is gone.
TEST_F(UpdaterWindows, RefusedInstallers) {
    const fs::path otherKey = FHome.Path() / "other.pem";
    ASSERT_FALSE(MakeKey(otherKey).empty());
    const fs::path served = FServed / "Tavimo_1.0 beta.exe";
    struct TCase {
        const char* name;
        std::function<void()> publish;
        std::string line;
        int rate = 0;
        bool interrupt = false;
    };
    const TCase cases[] = {
        {"truncated", [&] { fs::resize_file(served, fs::file_size(served) - 3); },
         VerifyResultLine(TVerifyResult::SizeMismatch)},
        {"altered",
         [&] {
             std::string data = ReadFile(served); // same size, "exit 0" becomes "exit 1"
             data[data.size() - 2] ^= 1;
             WriteFile(served, data);
         },
         VerifyResultLine(TVerifyResult::DigestMismatch)},
        {"signed with another key", [&] { PublishInstaller(ScriptInstaller(), false, otherKey); },
         VerifyResultLine(TVerifyResult::BadSignature)},
        {"no signature", [&] { Publish(FServed, FHome.Path() / "setup.sh", "2.0.0", false, {}); },
         VerifyResultLine(TVerifyResult::NoSignature)},
        {"interrupted", [&] { PublishInstaller(ScriptInstaller(4 << 20), false); }, DownloadFailedLine(), 256 * 1024,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
        EXPECT_FALSE(fs::exists(updater.InstallerPath()));
        EXPECT_FALSE(updater.IsEnded());
        updater.Notice()->accept();
        EXPECT_TRUE(WaitUntil([&] { return updater.IsEnded(); }));
        EXPECT_FALSE(fs::exists(Marker()));
    }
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
    EXPECT_FALSE(fs::exists(ProgramFolder + "temp/Tavimo_1.0 beta.exe"));
}

// Two real updaters of one installation: the second one, started while the
// first asks, brings the first back and ends.
TEST_F(UpdaterWindows, SecondUpdaterBringsTheFirstBack) {
    StartServer();
    const std::string home = FHome.Path().string();
    WriteFile(FHome.Path() / "tavimo-update.ini",
              "[UpdateServer]\nHost=127.0.0.1\nPort=" + std::to_string(FServer->Port()) + "\nUser=" + FtpUser +
                  "\nPassword=" + FtpPassword + "\nPublicKey=" + FPublicKey + "\n");
    const std::string program = (ProgramDir() / "tavimo-update").string();
    auto logText = [&] {
        std::string all;
        if (fs::exists(FHome.Path() / "Log"))
            for (const auto& f : fs::directory_iterator(FHome.Path() / "Log")) all += ReadFile(f.path());
        return all;
    };
    TChildProcess first(program, {"--home", home});
    ASSERT_TRUE(WaitUntil([&] { return logText().find("question shown") != std::string::npos; }, 20000)) << logText();
    EXPECT_EQ(logText().find(FtpPassword), std::string::npos); // the password is never logged
    TChildProcess second(program, {"--home", home});
    EXPECT_EQ(second.WaitExit(10000), 0);
    EXPECT_TRUE(WaitUntil([&] { return logText().find("brought back by a second start") != std::string::npos; }));
    EXPECT_TRUE(first.Running());
}
