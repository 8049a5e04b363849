#pragma once
// The INI configuration: the shared "Data/Config.ini", the per-user
// "Users/<account>_config.ini" made from it on first use, and
// "Data/channel.ini". Every operation opens, uses and closes its file.
#include <string>

namespace tavimo {

// Settings loaded at start-up and written back at program end.
struct TSettings {
    // BaseSet
    bool AutoRun = true;
    std::string SavePath;          // empty in the file: program folder + "Music/"
    bool DLCRL = false;
    bool DLFace = false;
    int FileDirStyle = 2;
    int NamingStyle = 2;
    bool AutoPlaying = true;
    bool AutoLogin = false;
    bool IsFirstRun = true;
    // DLSet
    int SongNum = 5;
    int UploadLimit = 300;
    int DownloadLimt = 200;
    // SearchMusicInfo
    bool AutoSearch = false;
    // userInfo: interval of the periodic disk scan, milliseconds
    long long SearchMP3Time = 10800000;
};

// Service addresses, link addresses and installation identity.
struct TSystemConfig {
    // Bases of the service's interfaces.
    std::string SkpyUserurl;          // music library
    std::string SkpyUserurlPlaylist;  // playlists (same key, second reading)
    std::string SkpyUserurlFMDJ;      // FM lists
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
    // Identity of this installation.
    std::string localPeerId;
    std::string localchannel;
};

extern TSettings Settings;
extern TSystemConfig SystemConfig;

// The host of every default address: the bundled reference service.
inline constexpr const char* DefaultServiceHost = "http://127.0.0.1:8765/";

// Fills a TSystemConfig with the built-in defaults.
TSystemConfig DefaultSystemConfig();

// The shared path when shared is true, else the per-user path of
// SignedInUserId. Every call first makes sure the per-user file exists,
// copying "Data/Config.ini" when it is missing.
std::string ConfigFilePath(bool shared);

// Start-up loader (before login: reads "Users/_config.ini"); writes a new
// peer id when none is stored.
void LoadSettings();
// Writes the loaded values to the signed-in account's file; IsFirstRun is
// always written as false. Throws std::runtime_error when the file cannot be
// written.
void SaveSettings();

std::string ReadSharedSetting(const std::string& section, const std::string& key);
void WriteSharedSetting(const std::string& section, const std::string& key, const std::string& value);
bool IsAutoConnectSkype();

std::string ReadScanDiskTime();
std::string ReadScanType();
void WriteScanDiskTime(const std::string& text);
void WriteScanType(const std::string& text);
std::string ReadSynchTime();
void WriteSynchTime(const std::string& text);
// "ShareInfo"/"ShareTrue" of the per-user file ("1": publish the song as mood).
std::string ReadShareTrue();
void WriteShareTrue(const std::string& value);

void SaveMoodState(const std::string& text, bool restored);
void SavePeerId(const std::string& id);
// "Data/channel.ini" channelInfo/localchannel, "001" when missing or empty.
std::string ReadChannelCode();

} // namespace tavimo
