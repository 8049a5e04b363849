#include "common/Common_Config.h"

#include "common/SafeFile.h"
#include "common/tool.h"

#include <SimpleIni.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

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

    // A whole number in the file, or nothing when the value is absent, empty
    // or not a number.
    std::optional<long long> ReadNumber(const char* section, const char* key) const {
        const char* value = FIni.GetValue(section, key, nullptr);
        if (!value) return std::nullopt;
        std::string text = Trim(value);
        if (text.empty()) return std::nullopt;
        char* end = nullptr;
        errno = 0;
        long long number = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || !end || *end != '\0') return std::nullopt;
        return number;
    }

    void WriteString(const char* section, const char* key, const std::string& value) {
        FIni.SetValue(section, key, value.c_str());
    }

    // Reads every key of a table into target; a value that is absent, empty
    // or unreadable leaves the member as it was.
    template <class S>
    void ReadKeys(const std::vector<TConfigKey<S>>& keys, S& target) const {
        for (const auto& entry : keys) {
            std::visit(
                [&](auto field) {
                    using T = std::remove_reference_t<decltype(target.*field)>;
                    if constexpr (std::is_same_v<T, std::string>) {
                        std::string value = ReadString(entry.Section, entry.Key, "");
                        if (!value.empty()) target.*field = std::move(value);
                    } else if (auto number = ReadNumber(entry.Section, entry.Key)) {
                        if constexpr (std::is_same_v<T, bool>)
                            target.*field = *number != 0;
                        else if (*number >= std::numeric_limits<T>::min() && *number <= std::numeric_limits<T>::max())
                            target.*field = static_cast<T>(*number);
                    }
                },
                entry.Field);
        }
    }

    // Writes the saved keys of a table from source: numbers in decimal, flags
    // as "1" and "0".
    template <class S>
    void WriteKeys(const std::vector<TConfigKey<S>>& keys, const S& source) {
        for (const auto& entry : keys) {
            if (!entry.Saved) continue;
            std::visit(
                [&](auto field) {
                    const auto& value = source.*field;
                    using T = std::remove_cvref_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::string>)
                        WriteString(entry.Section, entry.Key, value);
                    else if constexpr (std::is_same_v<T, bool>)
                        WriteString(entry.Section, entry.Key, value ? "1" : "0");
                    else
                        WriteString(entry.Section, entry.Key, std::to_string(value));
                },
                entry.Field);
        }
    }

    // The file is replaced whole, never left half-written.
    bool Save() {
        std::string data;
        if (FIni.Save(data, false) < 0) return false;
        return SafeWriteFile(FPath, data);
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

const std::vector<TConfigKey<TSettings>>& SettingsKeys() {
    using S = TSettings;
    static const std::vector<TConfigKey<S>> keys = {
        {"BaseSet", "AutoRun", &S::AutoRun, true},
        {"BaseSet", "SavePath", &S::SavePath, ""},
        {"BaseSet", "DLCRL", &S::DLCRL, false},
        {"BaseSet", "DLFace", &S::DLFace, false},
        {"BaseSet", "FileDirStyle", &S::FileDirStyle, 2},
        {"BaseSet", "NamingStyle", &S::NamingStyle, 2},
        {"BaseSet", "AutoPlaying", &S::AutoPlaying, true},
        {"BaseSet", "AutoLogin", &S::AutoLogin, false},
        {"BaseSet", "IsFirstRun", &S::IsFirstRun, true},
        {"SearchMusicInfo", "AutoSearch", &S::AutoSearch, false},
        {"DLSet", "SongNum", &S::SongNum, 5},
        {"DLSet", "UploadLimit", &S::UploadLimit, 300},
        {"DLSet", "DownloadLimt", &S::DownloadLimt, 200},
        // The scan interval is the options' business: read here, never
        // written back over what they stored.
        {"userInfo", "SearchMP3Time", &S::SearchMP3Time, 10800000LL, false},
        {"skype", "SkypeCommand", &S::SkypeCommand, "skype", false},
        {"linkurl", "MusicSiteUrl", &S::MusicSiteUrl, DefaultServiceHost, false},
    };
    return keys;
}

const std::vector<TConfigKey<TSystemConfig>>& SystemConfigKeys() {
    using C = TSystemConfig;
    // Addresses are never written back: a changed default reaches every
    // user who did not set one.
    static const std::vector<TConfigKey<C>> keys = [] {
        const std::string site = DefaultServiceHost;
        return std::vector<TConfigKey<C>>{
            // One key, two bases: a configured value replaces both defaults.
            {"webServices", "SkpyUserurl", &C::SkpyUserurl, site + "musiclib/rest/", false},
            {"webServices", "SkpyUserurl", &C::SkpyUserurlPlaylist, site + "playlist/", false},
            {"webServices", "SkpyUserurlFMDJ", &C::SkpyUserurlFMDJ, site + "playlist/", false},
            {"webServices", "GetFileList", &C::GetFileList, "getFileList!skype?folderId=%s&ascription=%s&Random=%s",
             false},
            {"webServices", "GetMusicTrack", &C::GetMusicTrack, "track/getTrack?trackIds=%s&format=xml", false},
            {"webServices", "GetSuiBianFolder", &C::GetSuiBianFolder,
             "trackGroup/getRandTrack?format=xml&r=%s&size=%s", false},
            {"webServices", "GetFolder", &C::GetFolder, "genre/getgenreLib?ascription=%s&Random=%s&format=xml", false},
            {"webServices", "getFMInfo", &C::getFMInfo, "getFMInfo?type=%d&page=%d&row=%d&format=xml", false},
            {"webServices", "getFMInfoRecmd", &C::getFMInfoRecmd,
             "getFMInfo?type=1&isRecommend=%d&page=%d&row=%d&format=xml", false},
            {"webServices", "getFMIsDJ", &C::getFMIsDJ, "getFMInfo?isDJ=true&page=%d&row=%d&format=xml", false},
            {"webServices", "GetTrackPlayUrl", &C::GetTrackPlayUrl,
             "track/getTrackMediaUrl?trackId=%s&format=xml&Random=%s", false},
            {"webServices", "GetMediaFile", &C::GetMediaFile, "file/getMediaFile?fileCode=%s&format=xml&Random=%s",
             false},
            {"webServices", "SaveTrack", &C::SaveTrack,
             "saveTrack?fileCode=%s&playTime=%d&imgUrl=%s&ascription=%s&format=xml", false},
            {"webServices", "uploadTrackInfo", &C::uploadTrackInfo,
             "track/uploadTrackInfo?trackId=%s&trackName=%s&genre=%s&duration=%d&releaseDate=%s&lanaguage=%s"
             "&albumName=%s&artistNameList=%s&filePath=%s&fileSize=%d&fileMD5=%s&userId=%s&userName=%s&format=xml",
             false},
            {"webServices", "UserLoginurl", &C::UserLoginurl,
             site + "login-share/rest/login/clientLogin?username=%s&password=%s&Random=%s&format=xml", false},
            {"webServices", "getUserInfoByIds", &C::getUserInfoByIds,
             site + "login-share/rest/open/getUserInfoByIds?ids=%s&format=xml", false},
            {"webServices", "GetZuvOZEFrmID", &C::GetZuvOZEFrmID, site + "fm-player?fmId=%s", false},
            {"webServices", "PostHttpFile", &C::PostHttpFile,
             site +
                 "VorelMusicUpload/UploadServlet?trackId=%s&trackName=%s&fileMD5=%s&userId=%s&userName=%s"
                 "&singername=%s&album=%s",
             false},
            {"linkurl", "userRegister", &C::userRegister, site + "reg/first.aspx", false},
            {"linkurl", "SkypeDownSkype", &C::SkypeDownSkype, site, false},
            {"linkurl", "SkypeuserRegister", &C::SkypeuserRegister, site + "login-share/register.jsp", false},
            // Written once, when a start finds none (see LoadSettings).
            {"peerInfo", "localPeerId", &C::localPeerId, "", false},
        };
    }();
    return keys;
}

namespace {

template <class S>
void ApplyDefaults(const std::vector<TConfigKey<S>>& keys, S& target) {
    for (const auto& entry : keys)
        std::visit(
            [&](auto field) {
                using T = std::remove_reference_t<decltype(target.*field)>;
                target.*field = std::get<T>(entry.Default);
            },
            entry.Field);
}

template <class S>
const TConfigKey<S>& KeyOf(const std::vector<TConfigKey<S>>& keys, std::string S::*field) {
    for (const auto& entry : keys)
        if (const auto* f = std::get_if<std::string S::*>(&entry.Field); f && *f == field) return entry;
    throw std::logic_error("configuration member without a key");
}

} // namespace

TSettings::TSettings() { ApplyDefaults(SettingsKeys(), *this); }

TSystemConfig DefaultSystemConfig() {
    TSystemConfig c;
    ApplyDefaults(SystemConfigKeys(), c);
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
    ini.ReadKeys(SettingsKeys(), s);
    if (s.SavePath.empty()) s.SavePath = ProgramFolder + "Music/";
    TSystemConfig c = DefaultSystemConfig();
    ini.ReadKeys(SystemConfigKeys(), c);
    c.localchannel = ReadChannelCode();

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
    // Whoever saves has run the program once.
    Settings.IsFirstRun = false;
    ini.WriteKeys(SettingsKeys(), Settings);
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
    const auto& entry = KeyOf(SystemConfigKeys(), &TSystemConfig::localPeerId);
    ini.WriteString(entry.Section, entry.Key, id);
    ini.Save();
}

std::string ReadChannelCode() {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    std::string code = TIniFile(ProgramFolder + "Data/channel.ini").ReadString("channelInfo", "localchannel", "");
    return code.empty() ? "001" : code;
}

} // namespace tavimo
