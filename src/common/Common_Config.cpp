#include "common/Common_Config.h"

#include "common/tool.h"

#include <SimpleIni.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tavimo {

TSettings Settings;
TSystemConfig SystemConfig;

namespace {

// Threads write these files too (the Skype worker, the options dialog): one
// lock keeps a read-modify-write of a file from losing another's change.
std::recursive_mutex GConfigLock;

class TIniFile {
public:
    explicit TIniFile(std::string path) : FPath(std::move(path)) {
        FIni.SetUnicode(true);   // skips a UTF-8 byte order mark
        FIni.SetSpaces(false);   // key=value, as profile files are written
        FIni.SetMultiKey(false);
        FLoaded = FIni.LoadFile(FPath.c_str()) >= 0;
    }

    bool Loaded() const { return FLoaded; }

    bool Has(const char* section, const char* key) const {
        return FIni.GetValue(section, key, nullptr) != nullptr;
    }

    std::string ReadString(const char* section, const char* key, const std::string& fallback) const {
        const char* value = FIni.GetValue(section, key, nullptr);
        return value ? GbkToUtf8IfNeeded(Trim(value)) : fallback;
    }

    long long ReadInteger(const char* section, const char* key, long long fallback) const {
        const char* value = FIni.GetValue(section, key, nullptr);
        if (!value) return fallback;
        std::string text = Trim(value);
        if (text.empty()) return fallback;
        char* end = nullptr;
        errno = 0;
        long long number = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || !end || *end != '\0') return fallback;
        return number;
    }

    bool ReadBool(const char* section, const char* key, bool fallback) const {
        return ReadInteger(section, key, fallback ? 1 : 0) != 0;
    }

    void WriteString(const char* section, const char* key, const std::string& value) {
        FIni.SetValue(section, key, value.c_str());
    }
    void WriteInteger(const char* section, const char* key, long long value) {
        WriteString(section, key, std::to_string(value));
    }
    void WriteBool(const char* section, const char* key, bool value) { WriteString(section, key, value ? "1" : "0"); }

    // Writes through a temporary file and a rename, so a crash or a full
    // disk never leaves a half-written configuration behind.
    bool Save() {
        std::string data;
        if (FIni.Save(data, false) < 0) return false;
        const std::string temp = FPath + ".tmp";
        FILE* out = std::fopen(temp.c_str(), "wb");
        if (!out) return false;
        bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
        ok = (std::fflush(out) == 0) && ok;
        ok = (std::fclose(out) == 0) && ok;
        std::error_code ec;
        if (ok) fs::rename(temp, FPath, ec);
        if (!ok || ec) {
            fs::remove(temp, ec);
            return false;
        }
        return true;
    }

private:
    std::string FPath;
    CSimpleIniA FIni;
    bool FLoaded = false;
};

std::string SharedPath() { return ProgramFolder + "Data/Config.ini"; }

std::string ReadUserString(const char* section, const char* key) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        return TIniFile(ConfigFilePath(false)).ReadString(section, key, "");
    } catch (...) {
        return {};
    }
}

void WriteUserString(const char* section, const char* key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        TIniFile ini(ConfigFilePath(false));
        ini.WriteString(section, key, value);
        ini.Save();
    } catch (...) {
        // On-demand writes are best effort.
    }
}

} // namespace

TSystemConfig DefaultSystemConfig() {
    const std::string site = DefaultServiceHost;
    TSystemConfig c;
    c.SkpyUserurl = site + "musiclib/rest/";
    c.SkpyUserurlPlaylist = site + "playlist/";
    c.SkpyUserurlFMDJ = site + "playlist/";
    c.GetFileList = "getFileList!skype?folderId=%s&ascription=%s&Random=%s";
    c.GetMusicTrack = "track/getTrack?trackIds=%s&format=xml";
    c.GetSuiBianFolder = "trackGroup/getRandTrack?format=xml&r=%s&size=%s";
    c.GetFolder = "genre/getgenreLib?ascription=%s&Random=%s&format=xml";
    c.getFMInfo = "getFMInfo?type=%d&page=%d&row=%d&format=xml";
    c.getFMInfoRecmd = "getFMInfo?type=1&isRecommend=%d&page=%d&row=%d&format=xml";
    c.getFMIsDJ = "getFMInfo?isDJ=true&page=%d&row=%d&format=xml";
    c.GetTrackPlayUrl = "track/getTrackMediaUrl?trackId=%s&format=xml&Random=%s";
    c.GetMediaFile = "file/getMediaFile?fileCode=%s&format=xml&Random=%s";
    c.SaveTrack = "saveTrack?fileCode=%s&playTime=%d&imgUrl=%s&ascription=%s&format=xml";
    c.uploadTrackInfo =
        "track/uploadTrackInfo?trackId=%s&trackName=%s&genre=%s&duration=%d&releaseDate=%s&lanaguage=%s"
        "&albumName=%s&artistNameList=%s&filePath=%s&fileSize=%d&fileMD5=%s&userId=%s&userName=%s&format=xml";
    c.UserLoginurl = site + "login-share/rest/login/clientLogin?username=%s&password=%s&Random=%s&format=xml";
    c.getUserInfoByIds = site + "login-share/rest/open/getUserInfoByIds?ids=%s&format=xml";
    c.GetZuvOZEFrmID = site + "fm-player?fmId=%s";
    c.PostHttpFile = site +
                     "VorelMusicUpload/UploadServlet?trackId=%s&trackName=%s&fileMD5=%s&userId=%s&userName=%s"
                     "&singername=%s&album=%s";
    c.userRegister = site + "reg/first.aspx";
    c.SkypeDownSkype = site;
    c.SkypeuserRegister = site + "login-share/register.jsp";
    return c;
}

std::string ConfigFilePath(bool shared) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    const std::string users = ProgramFolder + "Users/";
    const std::string userPath = users + AccountPart(SignedInUserId) + "_config.ini";
    std::error_code ec;
    fs::create_directories(users, ec);
    if (!fs::exists(userPath, ec) && fs::exists(SharedPath(), ec))
        fs::copy_file(SharedPath(), userPath, fs::copy_options::skip_existing, ec);
    return shared ? SharedPath() : userPath;
}

void LoadSettings() {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    TIniFile ini(ConfigFilePath(false));
    TSettings s;
    s.AutoRun = ini.ReadBool("BaseSet", "AutoRun", s.AutoRun);
    s.SavePath = ini.ReadString("BaseSet", "SavePath", "");
    if (s.SavePath.empty()) s.SavePath = ProgramFolder + "Music/";
    s.DLCRL = ini.ReadBool("BaseSet", "DLCRL", s.DLCRL);
    s.DLFace = ini.ReadBool("BaseSet", "DLFace", s.DLFace);
    s.FileDirStyle = static_cast<int>(ini.ReadInteger("BaseSet", "FileDirStyle", s.FileDirStyle));
    s.NamingStyle = static_cast<int>(ini.ReadInteger("BaseSet", "NamingStyle", s.NamingStyle));
    s.AutoPlaying = ini.ReadBool("BaseSet", "AutoPlaying", s.AutoPlaying);
    s.AutoLogin = ini.ReadBool("BaseSet", "AutoLogin", s.AutoLogin);
    s.IsFirstRun = ini.ReadBool("BaseSet", "IsFirstRun", s.IsFirstRun);
    s.SongNum = static_cast<int>(ini.ReadInteger("DLSet", "SongNum", s.SongNum));
    s.UploadLimit = static_cast<int>(ini.ReadInteger("DLSet", "UploadLimit", s.UploadLimit));
    s.DownloadLimt = static_cast<int>(ini.ReadInteger("DLSet", "DownloadLimt", s.DownloadLimt));

    // An empty value counts as absent: an empty address would break every request.
    auto text = [&ini](const char* section, const char* key, const std::string& fallback) {
        std::string value = ini.ReadString(section, key, "");
        return value.empty() ? fallback : value;
    };
    TSystemConfig c = DefaultSystemConfig();
    // One key, two bases: a configured value replaces both defaults.
    c.SkpyUserurl = text("webServices", "SkpyUserurl", c.SkpyUserurl);
    c.SkpyUserurlPlaylist = text("webServices", "SkpyUserurl", c.SkpyUserurlPlaylist);
    c.SkpyUserurlFMDJ = text("webServices", "SkpyUserurlFMDJ", c.SkpyUserurlFMDJ);
    for (auto [key, field] : std::initializer_list<std::pair<const char*, std::string TSystemConfig::*>>{
             {"GetFileList", &TSystemConfig::GetFileList},
             {"GetMusicTrack", &TSystemConfig::GetMusicTrack},
             {"GetSuiBianFolder", &TSystemConfig::GetSuiBianFolder},
             {"GetFolder", &TSystemConfig::GetFolder},
             {"getFMInfo", &TSystemConfig::getFMInfo},
             {"getFMInfoRecmd", &TSystemConfig::getFMInfoRecmd},
             {"getFMIsDJ", &TSystemConfig::getFMIsDJ},
             {"GetTrackPlayUrl", &TSystemConfig::GetTrackPlayUrl},
             {"GetMediaFile", &TSystemConfig::GetMediaFile},
             {"SaveTrack", &TSystemConfig::SaveTrack},
             {"uploadTrackInfo", &TSystemConfig::uploadTrackInfo},
             {"UserLoginurl", &TSystemConfig::UserLoginurl},
             {"getUserInfoByIds", &TSystemConfig::getUserInfoByIds},
             {"GetZuvOZEFrmID", &TSystemConfig::GetZuvOZEFrmID},
             {"PostHttpFile", &TSystemConfig::PostHttpFile},
         })
        c.*field = text("webServices", key, c.*field);
    for (auto [key, field] : std::initializer_list<std::pair<const char*, std::string TSystemConfig::*>>{
             {"userRegister", &TSystemConfig::userRegister},
             {"SkypeDownSkype", &TSystemConfig::SkypeDownSkype},
             {"SkypeuserRegister", &TSystemConfig::SkypeuserRegister},
         })
        c.*field = text("linkurl", key, c.*field);
    c.localchannel = ReadChannelCode();
    s.SearchMP3Time = ini.ReadInteger("userInfo", "SearchMP3Time", s.SearchMP3Time);
    s.AutoSearch = ini.ReadBool("SearchMusicInfo", "AutoSearch", s.AutoSearch);
    c.localPeerId = ini.ReadString("peerInfo", "localPeerId", "");

    Settings = s;
    SystemConfig = c;
    if (Trim(SystemConfig.localPeerId).empty()) {
        SystemConfig.localPeerId = NewUniqueId();
        SavePeerId(SystemConfig.localPeerId);
    }
}

void SaveSettings() {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    const std::string path = ConfigFilePath(false);
    TIniFile ini(path);
    Settings.IsFirstRun = false;
    const TSettings& s = Settings;
    ini.WriteBool("BaseSet", "AutoRun", s.AutoRun);
    ini.WriteString("BaseSet", "SavePath", s.SavePath);
    ini.WriteBool("BaseSet", "DLCRL", s.DLCRL);
    ini.WriteBool("BaseSet", "DLFace", s.DLFace);
    ini.WriteInteger("BaseSet", "FileDirStyle", s.FileDirStyle);
    ini.WriteInteger("BaseSet", "NamingStyle", s.NamingStyle);
    ini.WriteBool("BaseSet", "AutoPlaying", s.AutoPlaying);
    ini.WriteBool("BaseSet", "AutoLogin", s.AutoLogin);
    ini.WriteBool("BaseSet", "IsFirstRun", s.IsFirstRun);
    ini.WriteBool("SearchMusicInfo", "AutoSearch", s.AutoSearch);
    ini.WriteInteger("DLSet", "SongNum", s.SongNum);
    ini.WriteInteger("DLSet", "UploadLimit", s.UploadLimit);
    ini.WriteInteger("DLSet", "DownloadLimt", s.DownloadLimt);
    if (!ini.Save()) throw std::runtime_error("cannot write " + path);
}

std::string ReadSharedSetting(const std::string& section, const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        return TIniFile(ConfigFilePath(true)).ReadString(section.c_str(), key.c_str(), "");
    } catch (...) {
        return {};
    }
}

void WriteSharedSetting(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        TIniFile ini(ConfigFilePath(true));
        ini.WriteString(section.c_str(), key.c_str(), value);
        ini.Save();
    } catch (...) {
    }
}

bool IsAutoConnectSkype() { return ReadSharedSetting("BaseSet", "SaveUserID") == "1"; }

std::string ReadScanDiskTime() { return ReadUserString("BaseSet", "ScanDiskTime"); }
std::string ReadScanType() { return ReadUserString("BaseSet", "ScanType"); }
void WriteScanDiskTime(const std::string& text) { WriteUserString("BaseSet", "ScanDiskTime", text); }
void WriteScanType(const std::string& text) { WriteUserString("BaseSet", "ScanType", text); }
std::string ReadSynchTime() { return ReadUserString("BaseSet", "SynchTime"); }
void WriteSynchTime(const std::string& text) { WriteUserString("BaseSet", "SynchTime", text); }
std::string ReadShareTrue() { return ReadUserString("ShareInfo", "ShareTrue"); }
void WriteShareTrue(const std::string& value) { WriteUserString("ShareInfo", "ShareTrue", value); }

void SaveMoodState(const std::string& text, bool restored) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    TIniFile ini(ConfigFilePath(false));
    ini.WriteString("skype", "skype_moodFlag", restored ? "0" : "1");
    ini.WriteString("skype", "skype_moodText", restored ? std::string() : text);
    ini.Save();
}

void SavePeerId(const std::string& id) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    TIniFile ini(ConfigFilePath(false));
    ini.WriteString("peerInfo", "localPeerId", id);
    ini.Save();
}

std::string ReadChannelCode() {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    std::string code = TIniFile(ProgramFolder + "Data/channel.ini").ReadString("channelInfo", "localchannel", "");
    return code.empty() ? "001" : code;
}

} // namespace tavimo
