// The real tavimo program, driven as a user would on Qt's VNC platform
// against the reference service: what the user changed (volume, mute, play
// mode, playlist, tab) is there again after "退出" and a new start, and the
// account name typed at sign-in is offered again.
#include "ProgramDriver.h"
#include "ReferenceService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <SimpleIni.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using namespace tavimo;

namespace {

using test::TTraceListener;
using test::TVncUser;

// Where the user clicks, in the main window at the screen's top left, 560
// pixels wide (the player strip's and the tab page's places).
constexpr int WindowWidth = 560;
constexpr int VolumeSliderX = 230 + 30, VolumeSliderY = 78; // 30 % of the slider
constexpr int MuteX = 217, MuteY = 78;
constexpr int ModeX = WindowWidth - 35 - 28 + 11, ModeY = 78;
constexpr int SettingsX = WindowWidth - 35 + 11, SettingsY = 78;
constexpr int PlaylistBoxX = 150, PlaylistBoxY = 105 + 53;
constexpr int JustListenX = 160, JustListenY = 105 + 16;
constexpr int RowX = 150, RowY = 265; // a row of the first list
constexpr unsigned KeyUp = 0xff52, KeyDown = 0xff54, KeyReturn = 0xff0d;

// The remembered keys of a settings file, section/key -> value.
std::map<std::string, std::string> Remembered(const fs::path& file) {
    CSimpleIniA ini;
    ini.LoadFile(file.c_str());
    std::map<std::string, std::string> values;
    for (const char* section : {"Player", "MainWindow"}) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section, keys);
        for (const auto& key : keys)
            values[std::string(section) + "/" + key.pItem] = ini.GetValue(section, key.pItem, "");
    }
    return values;
}

class RememberedStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        setenv("TAVIMO_AUDIO_SINK", "fakesink sync=true", 1);
    }
    void TearDown() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("TAVIMO_AUDIO_SINK");
    }
    // Starts the program on a VNC screen of its own; the user is at it once
    // the login window shows.
    std::unique_ptr<test::TChildProcess> Start(const fs::path& home, TTraceListener& trace, TVncUser& user) {
        const int port = test::FreePort();
        setenv("QT_QPA_PLATFORM", ("vnc:size=800x600:port=" + std::to_string(port)).c_str(), 1);
        auto player = std::make_unique<test::TChildProcess>((test::ProgramDir() / "tavimo").string(),
                                                            std::vector<std::string>{"--home", home.string()});
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        EXPECT_TRUE(trace.WaitFor("Login shown", 20000));
        EXPECT_TRUE(test::WaitForPort(port));
        EXPECT_TRUE(user.Connect(port));
        return player;
    }
    // "退出" of the strip's settings menu (its last entry), once the menu
    // has opened and takes keys.
    static void Quit(TVncUser& user, TTraceListener& trace) {
        user.Click(SettingsX, SettingsY);
        ASSERT_TRUE(trace.WaitFor("Menu shown", 10000));
        user.Key(KeyUp);
        user.Key(KeyReturn);
    }

    test::TTempHome runtime{false};
};

TEST_F(RememberedStateTest, WhatTheUserChangedIsThereAfterTheNextStart) {
    if (!test::TReferenceService::Built()) GTEST_SKIP() << "the service is not built";
    test::TReferenceService devservice(test::TServiceOptions().Library(test::DemoLibrary()));
    ASSERT_TRUE(devservice.Running()) << devservice.Error();
    const std::string base = devservice.Base();
    test::TTempHome home(false);
    std::string shared = test::ReadFile(test::ProgramDir() / "Data/Config.ini");
    shared = std::regex_replace(shared, std::regex("http://127\\.0\\.0\\.1:8765/"), base);
    shared = std::regex_replace(shared, std::regex("\\[webServices\\]"), "[webServices]\nSkpyUserurl=" + base);
    test::WriteFile(home.Path() / "Data/Config.ini", shared);
    test::WriteFile(home.Path() / "Users/demo.txt", ""); // folders chosen before: no first-run guide
    const fs::path own = home.Path() / "Users/demo_config.ini";
    // The window was made wider before, at the screen's top left.
    test::WriteFile(own, shared + "\n[MainWindow]\nLeft=0\nTop=0\nWidth=" + std::to_string(WindowWidth) +
                             "\nHeight=598\n");
    const fs::path beforeSignIn = home.Path() / "Users/_config.ini";

    // A track of the first playlist played (the mode button works once a
    // list plays), then the second playlist chosen; Just listen; the volume
    // at 30 %, muted; random play. Then "退出".
    {
        TTraceListener trace(runtime.File("tavimo-trace"));
        TVncUser user;
        auto player = Start(home.Path(), trace, user);
        user.Type("demo@tavimo.local\ndemo\n");
        ASSERT_TRUE(trace.WaitFor("End show", 30000)) << "the first playlist is shown";
        user.DoubleClick(RowX, RowY);
        // A right click gives the drop-down the focus without opening its
        // list (which this platform would never close); Down chooses the
        // next playlist.
        user.RightClick(PlaylistBoxX, PlaylistBoxY);
        user.Key(KeyDown);
        ASSERT_TRUE(trace.WaitFor("End show", 30000)) << "the second playlist is shown";
        user.Click(JustListenX, JustListenY);
        ASSERT_TRUE(trace.WaitFor("End show", 30000)) << "a batch of Just listen is shown";
        user.Click(VolumeSliderX, VolumeSliderY);
        user.Click(MuteX, MuteY);
        user.Click(ModeX, ModeY);
        Quit(user, trace);
        ASSERT_EQ(player->WaitExit(10000), 0) << "ended through 退出";
    }
    const auto left = Remembered(own);
    EXPECT_EQ(left.at("Player/Volume"), "30");
    EXPECT_EQ(left.at("Player/Muted"), "1");
    EXPECT_EQ(left.at("Player/PlayMode"), "1");
    EXPECT_EQ(left.at("MainWindow/Tab"), "3");
    EXPECT_EQ(left.at("MainWindow/Playlist"), "我上传的歌曲");
    EXPECT_EQ(left.at("MainWindow/Left"), "0");
    EXPECT_EQ(left.at("MainWindow/Width"), std::to_string(WindowWidth));
    EXPECT_EQ(left.at("MainWindow/Height"), "598");
    const std::string names = test::ReadFile(beforeSignIn);
    EXPECT_NE(names.find("LastUserName=demo@tavimo.local\n"), std::string::npos) << names;
    // The password ("demo") is no value in either file.
    EXPECT_EQ(names.find("=demo\n"), std::string::npos);
    EXPECT_EQ(test::ReadFile(own).find("=demo\n"), std::string::npos);
    // Dated back: a save of the next run gives it the time of that run. (Its
    // inode would not tell: two saves in a row may give the first one's back.)
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(own, longAgo);

    // The next start: the name is offered (Enter takes it), Just listen
    // opens with its batch, and "退出" at once saves what was found.
    {
        TTraceListener trace(runtime.File("tavimo-trace"));
        TVncUser user;
        auto player = Start(home.Path(), trace, user);
        user.Type("\ndemo\n");
        ASSERT_TRUE(trace.WaitFor("End show", 30000)) << "signed in with the offered name, a list is shown";
        Quit(user, trace);
        ASSERT_EQ(player->WaitExit(10000), 0) << "ended through 退出";
    }
    EXPECT_GT(fs::last_write_time(own), longAgo + std::chrono::hours(24)) << "the second run saved its own state";
    EXPECT_EQ(Remembered(own), left);
}

} // namespace
