#pragma once
// The INI configuration: the shared "Data/Config.ini", the per-user
// "Users/<account>_config.ini" made from it on first use, and
// "Data/channel.ini". Every operation opens, uses and closes its file.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavimo {

// Settings loaded at start-up and written back at program end. The defaults
// and the places in the file come from SettingsKeys().
struct TSettings {
    TSettings(); // every member at its default
    // BaseSet
    bool AutoRun;
    std::string SavePath; // empty in the file: program folder + "Music/"
    bool DLCRL;
    bool DLFace;
    int FileDirStyle;
    int NamingStyle;
    bool AutoPlaying;
    bool AutoLogin;
    bool IsFirstRun;
    // DLSet
    int SongNum;
    int UploadLimit;
    int DownloadLimt;
    // SearchMusicInfo
    bool AutoSearch;
    // userInfo: interval of the periodic disk scan, milliseconds
    long long SearchMP3Time;
    // NetSet: seconds a service request may take in all; 0: no limit
    int RequestTimeout;
    // skype: the command that starts the Skype client
    std::string SkypeCommand;
    // linkurl: the music web site's home address (mood and share texts)
    std::string MusicSiteUrl;
    // desktop: a notification when a track starts unseen
    bool TrackNotices;
};

// What the program remembers of a user between runs, kept in the user's own
// file: the player strip's volume, mute and play mode, the main window's
// tab, playlist and category, and its place on the screen. A value never
// stored keeps its default, which leaves the program's own start values.
struct TUserState {
    TUserState(); // every member at its default
    // Player
    int Volume;   // 0..100 as the slider sets it; -1: never stored
    bool Muted;
    int PlayMode; // 0 sequential, 1 random, 2 single-track loop
    // MainWindow
    int Tab;              // 1 My library, 2 Others' songs, 3 Just listen
    std::string Playlist; // the chosen entry of the playlist drop-down
    int Category;         // the chosen category of Others' songs, 0..3
    // The window's place and size on the screen (its inside, as Qt gives
    // it); Width 0: never stored.
    int Left;
    int Top;
    int Width;
    int Height;
};

// Service addresses, link addresses and installation identity.
struct TSystemConfig {
    // Bases of the service's interfaces.
    std::string SkpyUserurl;         // music library
    std::string SkpyUserurlPlaylist; // playlists (same key, second reading)
    std::string SkpyUserurlFMDJ;     // FM lists
    // Templates appended to a base.
    std::string GetFileList;
    std::string GetMusicTrack;
    std::string GetSuiBianFolder;
    std::string GetFolder;
    std::string getFMInfo;
    std::string getFMInfoRecmd;
    std::string getFMIsDJ;
    std::string GetTrackPlayUrl;
    std::string GetMediaFile;
    std::string SaveTrack;
    std::string uploadTrackInfo;
    // Absolute templates.
    std::string UserLoginurl;
    std::string getUserInfoByIds;
    std::string GetZuvOZEFrmID;
    std::string PostHttpFile;
    // Pages opened in the browser.
    std::string userRegister;
    std::string SkypeDownSkype;
    std::string SkypeuserRegister;
    std::string MusicPage;    // the foot bar's link: the site's music page
    std::string EditPlayList; // BtnEdit: the site's playlist editing page
    // Identity of this installation.
    std::string localPeerId;
    std::string localchannel;
};

// Program-wide: loaded once at start, before any thread starts. Afterwards
// only the UI thread changes Settings (the options dialog); a worker gets the
// values it needs as copies when it starts. The start hands the service
// addresses to the session, and a setting that changes what a part does (the
// Skype command, the notices, the site address) to that part.
extern TSettings Settings;
extern TSystemConfig SystemConfig;

// One value of the configuration file: its section and key (both compared
// without case, as in Windows profile files), the member that holds it and
// its default. The default always has the member's type.
template <class S>
struct TConfigKey {
    using TField = std::variant<bool S::*, int S::*, long long S::*, std::string S::*>;
    using TValue = std::variant<bool, int, long long, std::string>;

    template <class T, class D>
    TConfigKey(const char* section, const char* key, T S::*field, D value, bool saved = true)
        : Section(section), Key(key), Field(field), Default(std::in_place_type<T>, std::move(value)), Saved(saved) {}

    const char* Section;
    const char* Key;
    TField Field;
    TValue Default;
    bool Saved; // written back by SaveSettings; false: only ever read
};

// The tables behind loading, saving and the defaults: a key listed here once
// is read and defaulted, and written back when Saved. Loading treats an empty
// or unreadable value as absent. One key may fill several members (webServices/SkpyUserurl is the
// base of both the library and the playlists).
const std::vector<TConfigKey<TSettings>>& SettingsKeys();
const std::vector<TConfigKey<TSystemConfig>>& SystemConfigKeys();
const std::vector<TConfigKey<TUserState>>& UserStateKeys();

// The host of every default address: the bundled reference service.
inline constexpr const char* DefaultServiceHost = "http://127.0.0.1:8765/";

// Fills a TSystemConfig with the defaults of SystemConfigKeys(); the peer id
// and the channel stay empty.
TSystemConfig DefaultSystemConfig();
// The defaults with the bundled service's host (DefaultServiceHost) replaced
// by base: the same service elsewhere.
TSystemConfig DefaultSystemConfigAt(const std::string& base);

// "Data/Config.ini".
std::string SharedConfigPath();
// "Users/<account part>_config.ini" of an account ("Users/_config.ini" before
// sign-in). Every call first makes sure the file exists, copying
// "Data/Config.ini" when it is missing.
std::string UserConfigPath(const std::string& account);

// Reads the account's file; the start, before anyone signed in, reads
// "Users/_config.ini". Writes a new peer id when none is stored. The channel
// comes from "Data/channel.ini".
struct TStoredSettings {
    TSettings Settings;
    TSystemConfig Config;
};
TStoredSettings ReadSettings(const std::string& account = "");
// ReadSettings into the program-wide Settings and SystemConfig.
void LoadSettings(const std::string& account = "");
// Reads the keys of both tables from the text of a settings file the way
// LoadSettings reads the file, over the values settings and config hold;
// false when the text did not load whole (damaged lines are left out).
bool ReadSettingsText(const std::string& text, TSettings& settings, TSystemConfig& config);
// Writes the saved keys of SettingsKeys() to the account's file; IsFirstRun
// is set and written as false. The file is replaced whole or not at all:
// throws std::runtime_error when it cannot be written.
void WriteSettings(const std::string& account, TSettings& settings);
// WriteSettings of the program-wide Settings.
void SaveSettings(const std::string& account);

// A value as it is written into a settings file: one line whatever the text
// holds. Control characters and the backslash are written as escapes (\n,
// \r, \t, \\, \xHH), a blank at either end as \x20, so reading trims
// nothing of it; UnescapeIniValue gives the text back. A backslash that
// starts no escape is read as itself, as older files wrote it.
std::string EscapeIniValue(const std::string& text);
std::string UnescapeIniValue(const std::string& value);

std::string ReadSharedSetting(const std::string& section, const std::string& key);
void WriteSharedSetting(const std::string& section, const std::string& key, const std::string& value);
bool IsAutoConnectSkype();

// Values of an account's own file.
std::string ReadScanDiskTime(const std::string& account);
std::string ReadScanType(const std::string& account);
void WriteScanDiskTime(const std::string& account, const std::string& text);
void WriteScanType(const std::string& account, const std::string& text);
std::string ReadSynchTime(const std::string& account);
void WriteSynchTime(const std::string& account, const std::string& text);
// "ShareInfo"/"ShareTrue" ("1": publish the song as mood).
std::string ReadShareTrue(const std::string& account);
void WriteShareTrue(const std::string& account, const std::string& value);

// skype/skype_moodFlag and skype_moodText: "1" and the user's own mood while
// the program has replaced it.
void SaveMoodState(const std::string& account, const std::string& text, bool restored);
struct TMoodState {
    std::string Flag;
    std::string Text;
};
TMoodState ReadMoodState(const std::string& account);
// The same pair for another messenger, under its own section and keys.
struct TMoodKeys {
    const char* Section;
    const char* Flag;
    const char* Text;
};
void SaveMoodState(const std::string& account, const TMoodKeys& keys, const std::string& text, bool restored);
TMoodState ReadMoodState(const std::string& account, const TMoodKeys& keys);
// Any value of an account's own file (a subsystem's own settings); empty
// when missing or unreadable. Writes are best effort.
std::string ReadUserSetting(const std::string& account, const std::string& section, const std::string& key);
void WriteUserSetting(const std::string& account, const std::string& section, const std::string& key,
                      const std::string& value);
void SavePeerId(const std::string& id);

// The account's remembered state; defaults where nothing (or nothing
// readable) is stored.
TUserState ReadUserState(const std::string& account);
// Writes every key of UserStateKeys() into the account's file, replaced
// whole; false when it cannot be written.
bool SaveUserState(const std::string& account, const TUserState& state);
// Login/LastUserName of the file read before sign-in ("Users/_config.ini"):
// the account name last typed into a sign-in that succeeded. Never a
// password.
std::string ReadLastLoginName();
void WriteLastLoginName(const std::string& name);
// "Data/channel.ini" channelInfo/localchannel, "001" when missing or empty.
std::string ReadChannelCode();

} // namespace tavimo
