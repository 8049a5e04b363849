// From the update server to the new program: the build's own installer,
// published and signed with tools/updateserver, is downloaded by the
// updater, verified and installed over a copy of an older program folder.
#include "QtWait.h"
#include "UpdateFixture.h"
#include "common/tool.h"
#include "update/uTavimoUpdate.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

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

} // namespace

TEST(UpdateInstall, DownloadedVerifiedAndInstalledOverAnOlderFolder) {
    TTempHome home(false);
    const fs::path folder = home.Path();
    // An older installation: the built program folder with an old player
    // and version, and the user's own files.
    fs::copy(ProgramDir(), folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(folder / "tavimo");
    WriteFile(folder / "tavimo", "#!/bin/sh\necho tavimo 0.9.0\n");
    fs::permissions(folder / "tavimo", fs::perms::owner_all);
    WriteFile(folder / "Lib/libver.ini", "[Product]\nProductver=0.9.0\n");
    WriteFile(folder / "Data/Config.ini", "[BaseSet]\nAutoPlaying=1\n; the user's own\n");
    WriteFile(folder / "Users/someone_config.ini", "[userInfo]\nSearchMP3Time=5\n");
    ASSERT_EQ(Output(home.File("tavimo"), {"--version"}), "tavimo 0.9.0");

    const fs::path work = folder.parent_path() / (folder.filename().string() + "-server");
    fs::create_directories(work);
    const fs::path installer = MakeInstaller(work / "package");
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
    EXPECT_EQ(ReadFile(folder / "Data/Config.ini"), "[BaseSet]\nAutoPlaying=1\n; the user's own\n");
    EXPECT_EQ(ReadFile(folder / "Users/someone_config.ini"), "[userInfo]\nSearchMP3Time=5\n");
    EXPECT_NE(ReadFile(folder / "tavimo-update.ini").find(publicKey), std::string::npos);
    fs::remove_all(work);
}
