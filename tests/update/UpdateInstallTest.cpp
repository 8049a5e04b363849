// From the update server to the new program: the build's own installer,
// published and signed with tools/updateserver, is downloaded by the
// updater, verified and installed over a copy of an older program folder;
// an installer run that fails leaves the older programs whole and running.
#include "QtWait.h"
#include "UpdateFixture.h"
#include "common/tool.h"
#include "update/uTavimoUpdate.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

// The build's installer, made fresh by cpack into folder.
fs::path MakeInstaller(const fs::path& folder) {
    TChildProcess cpack(CPACK_COMMAND, {"--config", BUILD_DIR "/CPackConfig.cmake", "-B", folder.string()});
    while (!cpack.ReadLine(120000).empty()) {
    }
    EXPECT_EQ(cpack.WaitExit(120000), 0);
    return folder / ("Tavimo-" TAVIMO_VERSION_TEXT "-setup.sh");
}

std::string Output(const std::string& program, const std::vector<std::string>& args) {
    TChildProcess child(program, args);
    std::string line = child.ReadLine(20000);
    child.WaitExit(20000);
    return line;
}

// An older installation at folder: the built program folder with a stand-in
// player of version 0.9.0 (it notes each start in started.txt) and the
// user's own files.
void MakeOlderFolder(const fs::path& folder) {
    fs::copy(ProgramDir(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(folder / "tavimo");
    WriteFile(folder / "tavimo",
              "#!/bin/sh\n[ \"$1\" = --version ] && { echo tavimo 0.9.0; exit 0; }\n"
              "echo started >> started.txt\n");
    fs::permissions(folder / "tavimo", fs::perms::owner_all);
    WriteFile(folder / "Lib/libver.ini", "[Product]\nProductver=0.9.0\n");
    WriteFile(folder / "Data/Config.ini", "[BaseSet]\nAutoPlaying=1\n; the user's own\n");
    WriteFile(folder / "Users/someone_config.ini", "[userInfo]\nSearchMP3Time=5\n");
}

// The build's installer, made once for the tests of this program.
const fs::path& BuiltInstaller() {
    static const fs::path installer = [] {
        const fs::path folder = fs::temp_directory_path() / ("tavimo-installer-" + std::to_string(::getpid()));
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("tavimo-installer-" + std::to_string(::getpid())), ec);
        });
        return MakeInstaller(folder);
    }();
    return installer;
}

} // namespace

TEST(UpdateInstall, DownloadedVerifiedAndInstalledOverAnOlderFolder) {
    TTempHome home(false);
    const fs::path folder = home.Path();
    MakeOlderFolder(folder);
    ASSERT_EQ(Output(home.File("tavimo"), {"--version"}), "tavimo 0.9.0");

    const fs::path work = folder.parent_path() / (folder.filename().string() + "-server");
    fs::create_directories(work);
    const fs::path installer = BuiltInstaller();
    ASSERT_TRUE(fs::exists(installer));
    const std::string publicKey = MakeKey(work / "key.pem");
    Publish(work / "served", installer, TAVIMO_VERSION_TEXT, false, work / "key.pem");
    TUpdateServer server(work / "served");
    ASSERT_NE(server.Port(), 0);

    // The installation's own settings point at the server and hold the key.
    WriteFile(folder / "tavimo-update.ini", "[UpdateServer]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                                                "\nUser=" + FtpUser + "\nPassword=" + FtpPassword +
                                                "\nPublicKey=" + publicKey + "\n");
    TFrmTavimoUpdate updater(LoadUpdateSettings(home.File("tavimo-update.ini")));
    updater.Start();
    ASSERT_TRUE(WaitUntil([&] { return updater.DownLoadForm() || updater.IsEnded(); }, 30000));
    ASSERT_TRUE(updater.DownLoadForm());
    updater.DownLoadForm()->BtnDownload->click();
    ASSERT_TRUE(WaitUntil([&] { return updater.MessageForm() || updater.Notice(); }, 60000));
    ASSERT_TRUE(updater.MessageForm()) << (updater.Notice() ? updater.Notice()->text().toStdString() : "");
    updater.MessageForm()->BtnInstall->click();

    // The installer starts the new player when it is done.
    ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(home.File("tavimo")); }, 60000));
    KillProcesses(home.File("tavimo"));
    EXPECT_EQ(Output(home.File("tavimo"), {"--version"}), "tavimo " TAVIMO_VERSION_TEXT);
    EXPECT_EQ(Trim(ReadFile(folder / "Lib/libver.ini")), Trim(ReadFile(ProgramDir() / "Lib/libver.ini")));
    // The modules the player opens later sit beside it, where it looks first.
    for (const char* module : {"tavimo-engine.so", "tavimo-xmpp.so"})
        EXPECT_TRUE(fs::is_regular_file(folder / module)) << module;
    EXPECT_EQ(ReadFile(folder / "Data/Config.ini"), "[BaseSet]\nAutoPlaying=1\n; the user's own\n");
    EXPECT_EQ(ReadFile(folder / "Users/someone_config.ini"), "[userInfo]\nSearchMP3Time=5\n");
    EXPECT_NE(ReadFile(folder / "tavimo-update.ini").find(publicKey), std::string::npos);
    fs::remove_all(work);
}

// An installer run that fails, before or in the middle of switching the new
// files in, leaves the older installation as it was (the files switched
// already go back, Lib/libver.ini still names the old version, so the update
// is offered again) and starts the old player again.
TEST(UpdateInstall, AFailedRunLeavesTheOldProgramsRunning) {
    const fs::path installer = BuiltInstaller();
    ASSERT_TRUE(fs::exists(installer));
    struct TCase {
        const char* name;
        std::function<fs::path(const fs::path& folder)> prepare; // the installer to run
    };
    const TCase cases[] = {
        {"a folder where a picture goes (switched after the programs)",
         [&](const fs::path& folder) {
             fs::remove(folder / "images/update_banner.png");
             WriteFile(folder / "images/update_banner.png/inside.txt", "in the way");
             return installer;
         }},
        {"a damaged archive",
         [&](const fs::path& folder) {
             const fs::path damaged = folder.parent_path() / (folder.filename().string() + "-damaged.sh");
             std::string data = ReadFile(installer);
             data.resize(data.size() - data.size() / 3);
             WriteFile(damaged, data);
             fs::permissions(damaged, fs::perms::owner_all);
             return damaged;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempHome home(false);
        const fs::path folder = home.Path();
        MakeOlderFolder(folder);
        const std::string updaterBefore = ReadFile(folder / "tavimo-update");
        const fs::path run = c.prepare(folder);
        // Its messages, then its exit code on a line of its own (gzip starts
        // its message with an empty line).
        TChildProcess child("/bin/sh",
                            {"-c", "cd \"$0\" && \"$1\" 2>&1; echo \"exit $?\"", folder.string(), run.string()});
        std::string output, line;
        for (int i = 0; i < 1000 && !line.starts_with("exit "); ++i) {
            line = child.ReadLine(60000);
            output += line + "\n";
        }
        EXPECT_EQ(line, "exit 1") << output;
        EXPECT_NE(output.find("installer: "), std::string::npos) << output;

        EXPECT_EQ(Output(home.File("tavimo"), {"--version"}), "tavimo 0.9.0");
        EXPECT_EQ(ReadFile(folder / "tavimo-update"), updaterBefore);
        EXPECT_EQ(ReadFile(folder / "Lib/libver.ini"), "[Product]\nProductver=0.9.0\n");
        EXPECT_EQ(ReadFile(folder / "Data/Config.ini"), "[BaseSet]\nAutoPlaying=1\n; the user's own\n");
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tavimo-install")) << entry.path();
        // The old player runs again.
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(folder / "started.txt") == "started\n"; }, 10000));
        std::error_code ec;
        fs::remove(folder.parent_path() / (folder.filename().string() + "-damaged.sh"), ec);
    }
}
