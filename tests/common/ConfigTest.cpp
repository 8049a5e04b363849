// The INI configuration on real files in a temporary program folder.
#include "common/Common_Config.h"
#include "common/tool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace tavimo;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        SignedInUserId.clear();
        Settings = TSettings();
        SystemConfig = TSystemConfig();
    }
    void TearDown() override { SignedInUserId.clear(); }

    test::TTempHome home;
};

TEST_F(ConfigTest, FirstStartCopiesSharedFileAndWritesPeerId) {
    ASSERT_FALSE(fs::exists(home.Path() / "Users"));
    LoadSettings();
    const fs::path user = home.Path() / "Users/_config.ini";
    ASSERT_TRUE(fs::exists(user));
    // The copy carries the shared values, and the new peer id was stored.
    const std::string text = test::ReadFile(user);
    EXPECT_NE(text.find("SearchMP3Time=10800000"), std::string::npos);
    EXPECT_EQ(SystemConfig.localPeerId.size(), 36u);
    EXPECT_NE(text.find("localPeerId=" + SystemConfig.localPeerId), std::string::npos);
    EXPECT_EQ(SystemConfig.localchannel, "001");
    EXPECT_EQ(Settings.SavePath, ProgramFolder + "Music/");
    EXPECT_TRUE(Settings.IsFirstRun);

    // A second start keeps the same peer id.
    const std::string peer = SystemConfig.localPeerId;
    LoadSettings();
    EXPECT_EQ(SystemConfig.localPeerId, peer);
}

TEST_F(ConfigTest, PerUserFileAfterSignInAndSaveWritesIsFirstRunFalse) {
    LoadSettings();
    Settings.SongNum = 9;
    Settings.SavePath = "/home/me/音乐/";
    SignedInUserId = "12345@tavimo.local";
    SaveSettings();
    EXPECT_FALSE(Settings.IsFirstRun);
    const fs::path own = home.Path() / "Users/12345_config.ini";
    ASSERT_TRUE(fs::exists(own));
    const std::string text = test::ReadFile(own);
    EXPECT_NE(text.find("IsFirstRun=0"), std::string::npos);
    EXPECT_NE(text.find("SongNum=9"), std::string::npos);
    EXPECT_NE(text.find("SavePath=/home/me/音乐/"), std::string::npos);
    EXPECT_EQ(text.find(" = "), std::string::npos) << "written as key=value";

    // The next start still reads "_config.ini" (nobody is signed in yet).
    SignedInUserId.clear();
    LoadSettings();
    EXPECT_TRUE(Settings.IsFirstRun);
    EXPECT_EQ(Settings.SongNum, 5);
    // An id without "@" names the file "_config.ini".
    SignedInUserId = "plainid";
    EXPECT_EQ(ConfigFilePath(false), home.File("Users/_config.ini"));
}

TEST_F(ConfigTest, ExistingUserFileIsNeverOverwritten) {
    test::WriteFile(home.Path() / "Users/_config.ini", "[DLSet]\nSongNum=7\n");
    LoadSettings();
    EXPECT_EQ(Settings.SongNum, 7);
    EXPECT_EQ(Settings.UploadLimit, 300);  // absent key: default
}

TEST_F(ConfigTest, MissingSharedFileGivesDefaults) {
    fs::remove(home.Path() / "Data/Config.ini");
    fs::remove(home.Path() / "Data/channel.ini");
    LoadSettings();
    EXPECT_TRUE(Settings.AutoRun);
    EXPECT_EQ(Settings.FileDirStyle, 2);
    EXPECT_EQ(Settings.SearchMP3Time, 10800000);
    EXPECT_EQ(SystemConfig.localchannel, "001");
    EXPECT_EQ(SystemConfig.SkpyUserurl, "http://127.0.0.1:8765/musiclib/rest/");
    EXPECT_EQ(SystemConfig.SkpyUserurlPlaylist, "http://127.0.0.1:8765/playlist/");
    EXPECT_EQ(SystemConfig.SkpyUserurlFMDJ, "http://127.0.0.1:8765/playlist/");
    EXPECT_FALSE(IsAutoConnectSkype());
    EXPECT_EQ(ReadSharedSetting("BaseSet", "SaveUserID"), "");
}

TEST_F(ConfigTest, ConfiguredLibraryBaseServesBothReadings) {
    test::WriteFile(home.Path() / "Users/_config.ini",
                    "[webServices]\nSkpyUserurl=http://music.example/api/\nGetMusicTrack=t?ids=%s\n");
    LoadSettings();
    EXPECT_EQ(SystemConfig.SkpyUserurl, "http://music.example/api/");
    EXPECT_EQ(SystemConfig.SkpyUserurlPlaylist, "http://music.example/api/");
    EXPECT_EQ(SystemConfig.SkpyUserurlFMDJ, "http://127.0.0.1:8765/playlist/");
    EXPECT_EQ(SystemConfig.GetMusicTrack, "t?ids=%s");
    EXPECT_EQ(SystemConfig.GetSuiBianFolder, "trackGroup/getRandTrack?format=xml&r=%s&size=%s");
}

// Files written by other programs: BOM, CRLF, lower-case keys, junk lines,
// values that are not numbers, binary noise.
TEST_F(ConfigTest, OddFilesGiveDefaultsForWhatCannotBeRead) {
    struct Case {
        const char* name;
        std::string content;
        int songNum;
        bool autoRun;
        std::string channel;
    } cases[] = {
        {"bom+crlf", "\xEF\xBB\xBF[DLSet]\r\nSongNum=8\r\n[BaseSet]\r\nAutoRun=0\r\n", 8, false, "002"},
        {"case", "[dlset]\nsongnum=4\n[BASESET]\nautorun=0\n", 4, false, "002"},
        {"garbage", "junk line\n=novalue\n[DLSet\nSongNum=abc\n[BaseSet]\nAutoRun=yes\n", 5, true, "002"},
        {"nonzero", "[BaseSet]\nAutoRun=7\n[DLSet]\nSongNum= 6 \n", 6, true, "002"},
        {"binary", std::string("\x00\xff\xfe[\x01\x02]\n\x7f=\x80\n", 13) + std::string(500, '\xff'), 5, true, "002"},
        {"empty", "", 5, true, "002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(home.Path() / "Users/_config.ini", c.content);
        test::WriteFile(home.Path() / "Data/channel.ini", "\xEF\xBB\xBF[channelInfo]\r\nlocalchannel=002\r\n");
        ASSERT_NO_THROW(LoadSettings());
        EXPECT_EQ(Settings.SongNum, c.songNum);
        EXPECT_EQ(Settings.AutoRun, c.autoRun);
        EXPECT_EQ(SystemConfig.localchannel, c.channel);
        EXPECT_EQ(SystemConfig.localPeerId.size(), 36u);
    }
    test::WriteFile(home.Path() / "Data/channel.ini", "[channelInfo]\nlocalchannel=\n");
    EXPECT_EQ(ReadChannelCode(), "001");
}

TEST_F(ConfigTest, OnDemandKeysAndMoodState) {
    SignedInUserId = "777@tavimo.local";
    EXPECT_EQ(ReadSynchTime(), "");
    WriteSynchTime("2026-12-15 08:00:00");
    WriteScanDiskTime("2026/12/15 08:00:00");
    WriteScanType("1");
    WriteShareTrue("1");
    EXPECT_EQ(ReadSynchTime(), "2026-12-15 08:00:00");
    EXPECT_EQ(ReadScanDiskTime(), "2026/12/15 08:00:00");
    EXPECT_EQ(ReadScanType(), "1");
    EXPECT_EQ(ReadShareTrue(), "1");

    SaveMoodState("我在听: 歌", false);
    std::string text = test::ReadFile(home.Path() / "Users/777_config.ini");
    EXPECT_NE(text.find("skype_moodFlag=1"), std::string::npos);
    EXPECT_NE(text.find("skype_moodText=我在听: 歌"), std::string::npos);
    SaveMoodState("ignored", true);
    text = test::ReadFile(home.Path() / "Users/777_config.ini");
    EXPECT_NE(text.find("skype_moodFlag=0"), std::string::npos);
    EXPECT_NE(text.find("skype_moodText=\n"), std::string::npos);
    // The per-user file started as a copy of the shared one.
    EXPECT_NE(text.find("SearchMP3Time=10800000"), std::string::npos);

    WriteSharedSetting("BaseSet", "SaveUserID", "1");
    EXPECT_TRUE(IsAutoConnectSkype());
    EXPECT_NE(test::ReadFile(home.Path() / "Data/Config.ini").find("SaveUserID=1"), std::string::npos);
}

// A folder where the user's file should be: nothing can be written there,
// whatever rights the test runs with.
TEST_F(ConfigTest, UnwritableUserFileFailsSaveButNotReaders) {
    LoadSettings();
    SignedInUserId = "9@x";
    fs::create_directories(home.Path() / "Users/9_config.ini");
    EXPECT_THROW(SaveSettings(), std::runtime_error);
    EXPECT_FALSE(fs::exists(home.Path() / "Users/9_config.ini.tmp"));
    EXPECT_NO_THROW(WriteSynchTime("x"));
    EXPECT_EQ(ReadSynchTime(), "");
}

} // namespace
