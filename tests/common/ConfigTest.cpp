// The INI configuration on real files in a temporary program folder.
#include "TestSupport.h"
#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"

#include <gtest/gtest.h>

#include <SimpleIni.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <type_traits>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavimo;

namespace {

template <class S>
using TValue = typename TConfigKey<S>::TValue;

template <class S>
TValue<S> Get(const S& s, const TConfigKey<S>& key) {
    return std::visit([&](auto field) -> TValue<S> { return s.*field; }, key.Field);
}

template <class S>
void Set(S& s, const TConfigKey<S>& key, const TValue<S>& value) {
    std::visit([&](auto field) { s.*field = std::get<std::remove_reference_t<decltype(s.*field)>>(value); }, key.Field);
}

// How a value stands in the file.
template <class V>
std::string FileText(const V& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "1" : "0";
            else
                return std::to_string(v);
        },
        value);
}

// A value unlike the key's default and unlike every other key's value; text
// carries Chinese, "=", "%s" and spaces inside, and numbers go past 32 bits
// where the member allows it.
template <class S>
TValue<S> Unlike(const TConfigKey<S>& key, int n) {
    return std::visit(
        [&](const auto& d) -> TValue<S> {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, bool>)
                return !d;
            else if constexpr (std::is_same_v<T, std::string>)
                return "/值 " + std::string(key.Section) + "/" + key.Key + "?a=%s&b=" + std::to_string(n);
            else if constexpr (std::is_same_v<T, long long>)
                return d + 5000000000LL + n;
            else
                return static_cast<T>(d + 1000 + n);
        },
        key.Default);
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Account.clear(); }
    void TearDown() override { Account.clear(); }
    // The settings and the service addresses as read from the account's file.
    void Load(const std::string& account = "") {
        TStoredSettings stored = ReadSettings(account);
        Loaded = stored.Settings;
        Config = stored.Config;
    }

    test::TTempHome home;
    std::string Account; // whose own file the per-user values go to
    TSettings Loaded;
    TSystemConfig Config;
};

TEST_F(ConfigTest, FirstStartCopiesSharedFileAndWritesPeerId) {
    ASSERT_FALSE(fs::exists(home.Path() / "Users"));
    Load();
    const fs::path user = home.Path() / "Users/_config.ini";
    ASSERT_TRUE(fs::exists(user));
    // The copy carries the shared values, and the new peer id was stored.
    const std::string text = test::ReadFile(user);
    EXPECT_NE(text.find("SearchMP3Time=10800000"), std::string::npos);
    EXPECT_EQ(Config.localPeerId.size(), 36u);
    EXPECT_NE(text.find("localPeerId=" + Config.localPeerId), std::string::npos);
    EXPECT_EQ(Config.localchannel, "001");
    EXPECT_EQ(Loaded.SavePath, ProgramFolder + "Music/");
    EXPECT_TRUE(Loaded.IsFirstRun);

    // A second start keeps the same peer id.
    const std::string peer = Config.localPeerId;
    Load();
    EXPECT_EQ(Config.localPeerId, peer);
}

TEST_F(ConfigTest, PerUserFileAfterSignInAndSaveWritesIsFirstRunFalse) {
    Load();
    Loaded.SongNum = 9;
    Loaded.SavePath = "/home/me/音乐/";
    Account = "12345@tavimo.local";
    WriteSettings(Account, Loaded);
    EXPECT_FALSE(Loaded.IsFirstRun);
    const fs::path own = home.Path() / "Users/12345_config.ini";
    ASSERT_TRUE(fs::exists(own));
    const std::string text = test::ReadFile(own);
    EXPECT_NE(text.find("IsFirstRun=0"), std::string::npos);
    EXPECT_NE(text.find("SongNum=9"), std::string::npos);
    EXPECT_NE(text.find("SavePath=/home/me/音乐/"), std::string::npos);
    EXPECT_EQ(text.find(" = "), std::string::npos) << "written as key=value";

    // The next start still reads "_config.ini" (nobody is signed in yet).
    Account.clear();
    Load();
    EXPECT_TRUE(Loaded.IsFirstRun);
    EXPECT_EQ(Loaded.SongNum, 5);
    // An id without "@" names the file "_config.ini".
    Account = "plainid";
    EXPECT_EQ(UserConfigPath(Account), home.File("Users/_config.ini"));
}

TEST_F(ConfigTest, ExistingUserFileIsNeverOverwritten) {
    test::WriteFile(home.Path() / "Users/_config.ini", "[DLSet]\nSongNum=7\n");
    Load();
    EXPECT_EQ(Loaded.SongNum, 7);
    EXPECT_EQ(Loaded.UploadLimit, 300); // absent key: default
}

TEST_F(ConfigTest, MissingSharedFileGivesDefaults) {
    fs::remove(home.Path() / "Data/Config.ini");
    fs::remove(home.Path() / "Data/channel.ini");
    Load();
    EXPECT_TRUE(Loaded.AutoRun);
    EXPECT_EQ(Loaded.FileDirStyle, 2);
    EXPECT_EQ(Loaded.SearchMP3Time, 10800000);
    EXPECT_EQ(Config.localchannel, "001");
    EXPECT_EQ(Config.SkpyUserurl, "http://127.0.0.1:8765/musiclib/rest/");
    EXPECT_EQ(Config.SkpyUserurlPlaylist, "http://127.0.0.1:8765/playlist/");
    EXPECT_EQ(Config.SkpyUserurlFMDJ, "http://127.0.0.1:8765/playlist/");
    EXPECT_FALSE(IsAutoConnectSkype());
    EXPECT_EQ(ReadSharedSetting("BaseSet", "SaveUserID"), "");
}

TEST_F(ConfigTest, ConfiguredLibraryBaseServesBothReadings) {
    test::WriteFile(home.Path() / "Users/_config.ini",
                    "[webServices]\nSkpyUserurl=http://music.example/api/\nGetMusicTrack=t?ids=%s\n");
    Load();
    EXPECT_EQ(Config.SkpyUserurl, "http://music.example/api/");
    EXPECT_EQ(Config.SkpyUserurlPlaylist, "http://music.example/api/");
    EXPECT_EQ(Config.SkpyUserurlFMDJ, "http://127.0.0.1:8765/playlist/");
    EXPECT_EQ(Config.GetMusicTrack, "t?ids=%s");
    EXPECT_EQ(Config.GetSuiBianFolder, "trackGroup/getRandTrack?format=xml&r=%s&size=%s");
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
        ASSERT_NO_THROW(Load());
        EXPECT_EQ(Loaded.SongNum, c.songNum);
        EXPECT_EQ(Loaded.AutoRun, c.autoRun);
        EXPECT_EQ(Config.localchannel, c.channel);
        EXPECT_EQ(Config.localPeerId.size(), 36u);
    }
    test::WriteFile(home.Path() / "Data/channel.ini", "[channelInfo]\nlocalchannel=\n");
    EXPECT_EQ(ReadChannelCode(), "001");
}

TEST_F(ConfigTest, OnDemandKeysAndMoodState) {
    Account = "777@tavimo.local";
    EXPECT_EQ(ReadSynchTime(Account), "");
    WriteSynchTime(Account, "2026-12-15 08:00:00");
    WriteScanDiskTime(Account, "2026/12/15 08:00:00");
    WriteScanType(Account, "1");
    WriteShareTrue(Account, "1");
    EXPECT_EQ(ReadSynchTime(Account), "2026-12-15 08:00:00");
    EXPECT_EQ(ReadScanDiskTime(Account), "2026/12/15 08:00:00");
    EXPECT_EQ(ReadScanType(Account), "1");
    EXPECT_EQ(ReadShareTrue(Account), "1");

    SaveMoodState(Account, "我在听: 歌", false);
    std::string text = test::ReadFile(home.Path() / "Users/777_config.ini");
    EXPECT_NE(text.find("skype_moodFlag=1"), std::string::npos);
    EXPECT_NE(text.find("skype_moodText=我在听: 歌"), std::string::npos);
    SaveMoodState(Account, "ignored", true);
    text = test::ReadFile(home.Path() / "Users/777_config.ini");
    EXPECT_NE(text.find("skype_moodFlag=0"), std::string::npos);
    EXPECT_NE(text.find("skype_moodText=\n"), std::string::npos);
    // The per-user file started as a copy of the shared one.
    EXPECT_NE(text.find("SearchMP3Time=10800000"), std::string::npos);

    WriteSharedSetting("BaseSet", "SaveUserID", "1");
    EXPECT_TRUE(IsAutoConnectSkype());
    EXPECT_NE(test::ReadFile(home.Path() / "Data/Config.ini").find("SaveUserID=1"), std::string::npos);
}

// A value from outside (a Skype mood, a path) is one line in the file
// whatever it holds, reads back exactly, and older files that hold a lone
// backslash read as they always did.
TEST_F(ConfigTest, ValuesWithControlCharactersStayOneLineAndReadBackExactly) {
    Account = "778@tavimo.local";
    struct TCase {
        const char* Name;
        std::string Value;
        std::string InFile; // how it stands after "skype_moodText="
    };
    const TCase cases[] = {
        {"a line break that would start a section", "Sunny\n[BaseSet]\nScanType=0", "Sunny\\n[BaseSet]\\nScanType=0"},
        {"carriage return, tab, other controls", "a\r\tb\x01\x7f", "a\\r\\tb\\x01\\x7F"},
        {"blanks at the ends survive the trimming", "  two  ", "\\x20 two \\x20"},
        {"a backslash", "C:\\music\\new", "C:\\\\music\\\\new"},
        {"plain text is left as it is", "我在听: A <a href=\"x\">B</a>", "我在听: A <a href=\"x\">B</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SaveMoodState(Account, c.Value, false);
        const std::string text = test::ReadFile(home.Path() / "Users/778_config.ini");
        EXPECT_NE(text.find("skype_moodText=" + c.InFile + "\n"), std::string::npos) << text;
        // No line of the value became a line of the file.
        const auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("\n[BaseSet]"), 0u); // the shipped one is the file's first line
        EXPECT_EQ(count("\nScanType="), 1u);
        EXPECT_EQ(ReadMoodState(Account).Text, c.Value);
        EXPECT_EQ(UnescapeIniValue(EscapeIniValue(c.Value)), c.Value);
    }
    // Written by hand or by an older version: a backslash that starts no
    // escape is itself.
    for (const std::string old : {"C:\\music", "end\\", "\\q\\xZZ"}) EXPECT_EQ(UnescapeIniValue(old), old);
}

// Every key of the settings table, set to a value unlike its default, is
// written as key=value and read back the same; IsFirstRun is written as 0 and
// the keys that are only read are left as the file had them.
TEST_F(ConfigTest, EverySettingIsWrittenAndReadBack) {
    Account = "42@tavimo.local";
    Load(Account);
    std::vector<TValue<TSettings>> wanted;
    int n = 0;
    for (const auto& key : SettingsKeys()) {
        wanted.push_back(Unlike(key, n++));
        Set(Loaded, key, wanted.back());
    }
    WriteSettings(Account, Loaded);
    const std::string text = test::ReadFile(home.Path() / "Users/42_config.ini");
    EXPECT_EQ(text.find(" = "), std::string::npos) << "written as key=value";

    Loaded = TSettings();
    Load(Account);
    for (std::size_t i = 0; i < SettingsKeys().size(); ++i) {
        const auto& key = SettingsKeys()[i];
        SCOPED_TRACE(std::string(key.Section) + "/" + key.Key);
        const std::string line = "\n" + std::string(key.Key) + "=" + FileText(wanted[i]) + "\n";
        if (std::string(key.Key) == "IsFirstRun") {
            EXPECT_NE(text.find("\nIsFirstRun=0\n"), std::string::npos);
            EXPECT_EQ(FileText(Get(Loaded, key)), "0");
        } else if (key.Saved) {
            EXPECT_NE(text.find(line), std::string::npos);
            EXPECT_EQ(FileText(Get(Loaded, key)), FileText(wanted[i]));
        } else {
            EXPECT_EQ(text.find(line), std::string::npos);
            EXPECT_EQ(FileText(Get(Loaded, key)), FileText(key.Default));
        }
    }
}

// Every key of the service table is read from the file; one key may fill
// several members.
TEST_F(ConfigTest, EveryServiceKeyIsRead) {
    std::map<std::string, std::map<std::string, std::string>> file; // section -> key -> value
    int n = 0;
    for (const auto& key : SystemConfigKeys()) file[key.Section].emplace(key.Key, FileText(Unlike(key, n++)));
    std::string text;
    for (const auto& [section, keys] : file) {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
    }
    test::WriteFile(home.Path() / "Users/_config.ini", text);
    Load();
    for (const auto& key : SystemConfigKeys()) {
        SCOPED_TRACE(std::string(key.Section) + "/" + key.Key);
        EXPECT_EQ(FileText(Get(Config, key)), file[key.Section][key.Key]);
    }
    // The stored peer id was kept, not replaced.
    EXPECT_EQ(test::ReadFile(home.Path() / "Users/_config.ini"), text);
}

// Without any file every member has its default; SavePath and the peer id
// follow their own rules. The default values are the program's long-standing
// ones, and the shipped Data/Config.ini agrees with them.
TEST_F(ConfigTest, MissingFilesGiveTheTableDefaults) {
    const std::map<std::string, std::string> known = {
        {"AutoRun", "1"},
        {"SavePath", ""},
        {"DLCRL", "0"},
        {"DLFace", "0"},
        {"FileDirStyle", "2"},
        {"NamingStyle", "2"},
        {"AutoPlaying", "1"},
        {"AutoLogin", "0"},
        {"IsFirstRun", "1"},
        {"AutoSearch", "0"},
        {"SongNum", "5"},
        {"UploadLimit", "300"},
        {"DownloadLimt", "200"},
        {"SearchMP3Time", "10800000"},
        {"RequestTimeout", "120"},
        {"DownloadLimt", "200"},
        {"SearchMP3Time", "10800000"},
        {"SkypeCommand", "skype"},
        {"MusicSiteUrl", "http://127.0.0.1:8765/"},
        {"TrackNotices", "1"},
    };
    ASSERT_EQ(SettingsKeys().size(), known.size());
    CSimpleIniA shipped;
    shipped.SetUnicode(true);
    ASSERT_GE(shipped.LoadFile((home.Path() / "Data/Config.ini").c_str()), 0);
    const TSettings constructed;
    for (const auto& key : SettingsKeys()) {
        SCOPED_TRACE(key.Key);
        EXPECT_EQ(FileText(key.Default), known.at(key.Key));
        EXPECT_EQ(FileText(Get(constructed, key)), known.at(key.Key));
        EXPECT_STREQ(shipped.GetValue(key.Section, key.Key, "absent"), known.at(key.Key).c_str());
    }
    const TSystemConfig defaults = DefaultSystemConfig();
    for (const auto& key : SystemConfigKeys()) {
        SCOPED_TRACE(key.Key);
        EXPECT_EQ(FileText(Get(defaults, key)), FileText(key.Default));
        const char* value = shipped.GetValue(key.Section, key.Key, nullptr);
        if (value && *value) {
            EXPECT_EQ(value, FileText(key.Default));
        }
    }

    fs::remove(home.Path() / "Data/Config.ini");
    fs::remove(home.Path() / "Data/channel.ini");
    Load();
    for (const auto& key : SettingsKeys()) {
        SCOPED_TRACE(key.Key);
        if (std::string(key.Key) == "SavePath")
            EXPECT_EQ(Loaded.SavePath, ProgramFolder + "Music/");
        else
            EXPECT_EQ(FileText(Get(Loaded, key)), FileText(key.Default));
    }
    for (const auto& key : SystemConfigKeys()) {
        SCOPED_TRACE(key.Key);
        if (std::string(key.Key) == "localPeerId")
            EXPECT_EQ(Config.localPeerId.size(), 36u);
        else
            EXPECT_EQ(FileText(Get(Config, key)), FileText(key.Default));
    }
    EXPECT_EQ(Config.localchannel, "001");
}

// Values that say nothing: an empty SavePath means the program's own Music
// folder, an empty address the default one, a blank peer id a new one; a
// number out of the member's range keeps the default.
TEST_F(ConfigTest, EmptyOrUnusableValuesFallBack) {
    test::WriteFile(home.Path() / "Users/_config.ini",
                    "[BaseSet]\nSavePath=\nFileDirStyle=99999999999\n[DLSet]\nSongNum=-3\n"
                    "[webServices]\nSkpyUserurl=\nGetMusicTrack=  \n[linkurl]\nuserRegister=\n"
                    "[peerInfo]\nlocalPeerId=   \n[userInfo]\nSearchMP3Time=99999999999\n");
    Load();
    EXPECT_EQ(Loaded.SavePath, ProgramFolder + "Music/");
    EXPECT_EQ(Loaded.FileDirStyle, 2);
    EXPECT_EQ(Loaded.SongNum, -3);
    EXPECT_EQ(Loaded.SearchMP3Time, 99999999999LL);
    const TSystemConfig defaults = DefaultSystemConfig();
    EXPECT_EQ(Config.SkpyUserurl, defaults.SkpyUserurl);
    EXPECT_EQ(Config.SkpyUserurlPlaylist, defaults.SkpyUserurlPlaylist);
    EXPECT_EQ(Config.GetMusicTrack, defaults.GetMusicTrack);
    EXPECT_EQ(Config.userRegister, defaults.userRegister);
    // The blank peer id was replaced, and the new one stored.
    ASSERT_EQ(Config.localPeerId.size(), 36u);
    EXPECT_NE(test::ReadFile(home.Path() / "Users/_config.ini").find("localPeerId=" + Config.localPeerId),
              std::string::npos);
}

// The account id comes from the service: an id that spells a path still
// names one file directly inside "Users/".
TEST_F(ConfigTest, AccountIdsNeverLeaveTheUsersFolder) {
    // The program folder two levels inside home: home/a/<temp home>.
    fs::create_directories(home.Path() / "a");
    std::optional<test::TScopedEnv> under(std::in_place, "TMPDIR", (home.Path() / "a").string());
    std::optional<test::TTempHome> nestedHome(std::in_place);
    under.reset();
    const fs::path nested = nestedHome->Path();
    const auto entries = [&] {
        std::set<fs::path> all;
        for (const auto& entry : fs::recursive_directory_iterator(home.Path())) all.insert(entry.path());
        return all;
    };
    const std::set<fs::path> before = entries();
    for (const std::string& id : std::vector<std::string>{"../../../outside/x@y", "..@y", "../..@y", "/etc/passwd@y",
                                                          std::string("a\0/../b@y", 8)}) {
        SCOPED_TRACE(id);
        Account = id;
        const fs::path file = UserConfigPath(Account);
        EXPECT_EQ(file.parent_path(), nested / "Users");
        WriteSettings(Account, Loaded);
        WriteSynchTime(Account, "1");
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_TRUE(IsScanListMissing(id));
    }
    // Everything new is the "Users" folder or a plain file directly in it.
    for (const fs::path& path : entries())
        if (!before.count(path) && path != nested / "Users" &&
            !(path.parent_path() == nested / "Users" && fs::is_regular_file(path)))
            ADD_FAILURE() << "written elsewhere: " << path;
    nestedHome.reset();
    EXPECT_FALSE(fs::exists(home.Path().parent_path() / "outside"));
}

// Runs body as an ordinary user when the tests run as root, so that file
// permissions apply; the program folder is handed to that user meanwhile.
template <class F>
void AsOrdinaryUser(const fs::path& home, F&& body) {
    if (geteuid() != 0) return body();
    constexpr uid_t Nobody = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(home))
        ASSERT_EQ(lchown(entry.path().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chown(home.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(setegid(Nobody), 0);
    ASSERT_EQ(seteuid(Nobody), 0);
    body();
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
}

std::vector<fs::path> DamagedCopies(const fs::path& file) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
            copies.push_back(entry.path());
    return copies;
}

// A settings file that cannot be read whole is never written over: the next
// write moves it aside (one log line) and writes what could be read plus the
// new value; the new file is whole, so later writes replace it as usual.
TEST_F(ConfigTest, DamagedFilesAreKeptAndTheirValuesCarriedOver) {
    const std::string before =
        "[webServices]\nSkpyUserurl=http://mine/\n[ShareInfo]\nShareTrue=1\n"
        "[skype]\nskype_moodText=心情\n";
    const std::string after = "[DLSet]\nSongNum=9\n";
    struct Case {
        const char* name;
        bool shared;
        std::string damage; // the line between the two halves
        bool unreadable;
        bool carried; // the values of the file reach the new file
    } cases[] = {
        {"NUL in a line, own file", false, std::string("Upload\0Limit=3\n", 16), false, true},
        {"binary junk, own file", false,
         std::string("\x01\x02\xff\x00\x7f\x1b[x]\n", 11) + std::string(64, '\x03') + "\n", false, true},
        {"NUL in a line, shared file", true, std::string("a=\0\n", 4), false, true},
        {"no read permission, own file", false, "", true, false},
        {"no read permission, shared file", true, "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TTempHome caseHome;
        std::optional<tavimo::test::TProgramLog> Log(std::in_place);
        Account = "5@x";
        const fs::path file = caseHome.Path() / (c.shared ? "Data/Config.ini" : "Users/5_config.ini");
        const std::string content = before + c.damage + after;
        if (!c.shared) UserConfigPath(Account); // the user's folder
        test::WriteFile(file, content);
        if (c.unreadable) fs::permissions(file, fs::perms::none);

        AsOrdinaryUser(caseHome.Path(), [&] {
            if (c.shared) {
                WriteSharedSetting("BaseSet", "SaveUserID", "1");
                WriteSharedSetting("BaseSet", "Other", "2"); // the new file is whole: no second copy
            } else {
                Loaded.SongNum = 4;
                WriteSettings(Account, Loaded);
                WriteSynchTime(Account, "t");
            }
        });

        const auto copies = DamagedCopies(file);
        ASSERT_EQ(copies.size(), 1u);
        fs::permissions(copies[0], fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(test::ReadFile(copies[0]), content) << "the damaged file is kept as it was";
        const std::string now = test::ReadFile(file);
        if (c.shared) {
            EXPECT_NE(now.find("SaveUserID=1"), std::string::npos);
            EXPECT_NE(now.find("Other=2"), std::string::npos);
        } else {
            EXPECT_NE(now.find("SongNum=4"), std::string::npos);
            EXPECT_NE(now.find("SynchTime=t"), std::string::npos);
        }
        for (const char* value : {"SkpyUserurl=http://mine/", "ShareTrue=1", "skype_moodText=心情"})
            EXPECT_EQ(now.find(value) != std::string::npos, c.carried) << value;
        if (c.shared && c.carried) {
            EXPECT_NE(now.find("SongNum=9"), std::string::npos) << "lines after the damage";
        }
        const std::string log = test::ReadFile(Log->Unit().LogPath());
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(copies[0].string()), std::string::npos) << log;
        Log.reset();
    }
}

// A folder where the user's file should be: nothing can be written there,
// whatever rights the test runs with.
TEST_F(ConfigTest, UnwritableUserFileFailsSaveButNotReaders) {
    Load();
    Account = "9@x";
    fs::create_directories(home.Path() / "Users/9_config.ini");
    const auto before = test::ReadFile(home.Path() / "Users/_config.ini");
    EXPECT_THROW(WriteSettings(Account, Loaded), std::runtime_error);
    // Nothing but the two account files is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.Path() / "Users")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"9_config.ini", "_config.ini"}));
    EXPECT_EQ(test::ReadFile(home.Path() / "Users/_config.ini"), before);
    EXPECT_NO_THROW(WriteSynchTime(Account, "x"));
    EXPECT_EQ(ReadSynchTime(Account), "");
}

// The state a user leaves: every key, set unlike its default, goes into that
// account's own file and comes back the same; another account and the file
// read before sign-in keep the start values; a playlist name that holds
// line breaks stays one value.
TEST_F(ConfigTest, UserStateIsKeptPerAccount) {
    Load();
    const std::string before = test::ReadFile(home.Path() / "Users/_config.ini");
    TUserState wanted;
    int n = 0;
    for (const auto& key : UserStateKeys()) Set(wanted, key, Unlike(key, n++));
    ASSERT_TRUE(SaveUserState("31@tavimo.local", wanted));
    const std::string text = test::ReadFile(home.Path() / "Users/31_config.ini");
    const TUserState read = ReadUserState("31@tavimo.local");
    const TUserState fresh = ReadUserState("32@tavimo.local");
    for (const auto& key : UserStateKeys()) {
        SCOPED_TRACE(std::string(key.Section) + "/" + key.Key);
        EXPECT_NE(text.find("\n" + std::string(key.Key) + "=" + FileText(Get(wanted, key)) + "\n"), std::string::npos)
            << text;
        EXPECT_EQ(FileText(Get(read, key)), FileText(Get(wanted, key)));
        EXPECT_EQ(FileText(Get(fresh, key)), FileText(key.Default)) << "a new user starts as the program does";
    }
    EXPECT_EQ(TUserState().Volume, -1) << "no volume stored: the strip keeps its own";
    EXPECT_EQ(test::ReadFile(home.Path() / "Users/_config.ini"), before);
    // The settings saved at the end leave the state alone, and the other way round.
    WriteSettings("31@tavimo.local", Loaded);
    EXPECT_EQ(ReadUserState("31@tavimo.local").Playlist, wanted.Playlist);

    TUserState odd;
    odd.Playlist = " 歌单\n[Player]\nVolume=0 ";
    odd.Volume = 40;
    ASSERT_TRUE(SaveUserState("31@tavimo.local", odd));
    EXPECT_EQ(ReadUserState("31@tavimo.local").Playlist, odd.Playlist);
    EXPECT_EQ(ReadUserState("31@tavimo.local").Volume, 40);
    // Numbers that are not numbers read as never stored.
    test::WriteFile(home.Path() / "Users/33_config.ini", "[Player]\nVolume=loud\nPlayMode=\n[MainWindow]\nTab=x2\n");
    const TUserState garbled = ReadUserState("33@tavimo.local");
    EXPECT_EQ(garbled.Volume, -1);
    EXPECT_EQ(garbled.PlayMode, 0);
    EXPECT_EQ(garbled.Tab, 1);
}

// The name typed at the last sign-in that succeeded is kept in the file read
// before sign-in, whatever it holds, and no account's file gets it.
TEST_F(ConfigTest, LastLoginNameIsKeptBeforeSignIn) {
    Load();
    EXPECT_EQ(ReadLastLoginName(), "");
    for (const std::string name : {"demo@tavimo.local", "13800000000", " 张三 =x\n[Login]"}) {
        SCOPED_TRACE(name);
        WriteLastLoginName(name);
        EXPECT_EQ(ReadLastLoginName(), name);
    }
    EXPECT_NE(test::ReadFile(home.Path() / "Users/_config.ini").find("\n[Login]\nLastUserName="), std::string::npos);
    EXPECT_FALSE(fs::exists(home.Path() / "Users/demo_config.ini"));
}

} // namespace
