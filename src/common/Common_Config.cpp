/*
 * Reads and writes the program's INI settings: a shared Data/Config.ini, a per-account copy under
 * Users/ and a channel file. Tables of TConfigKey entries tie a section and key to a member of
 * TSettings, TSystemConfig or TUserState, with a default and a flag for whether it is written
 * back. The same tables drive default construction, reading and writing through TIniFile. TIniFile
 * wraps SimpleIni, drops lines holding control bytes and escapes values. It replaces a file whole
 * and moves a file that did not load whole aside before writing over it. Every public read or
 * write holds one recursive mutex, and a per-account file is seeded from the shared file on first
 * use.
 */
#include "common/Common_Config.h"

#include "common/LogTool.h"
#include "common/SafeFile.h"
#include "common/tool.h"

#include <SimpleIni.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace fs = std::filesystem;

namespace tavimo {

// Process-wide copies that LoadSettings fills; SaveSettings writes Settings back to the account's
// file.
TSettings Settings;
TSystemConfig SystemConfig;

namespace {

// Threads write these files too (the Skype worker, the options dialog): one
// lock keeps a read-modify-write of a file from losing another's change.
std::recursive_mutex GConfigLock;

// Holds one INI file in memory for a single read or read-modify-write; nothing on disk changes
// until Save.
class TIniFile {
public:
    explicit TIniFile(std::string path) : FPath(std::move(path)) {
        FIni.SetUnicode(true); // skips a UTF-8 byte order mark
        FIni.SetSpaces(false); // key=value, as profile files are written
        FIni.SetMultiKey(false);
        std::error_code ec;
        const fs::file_status status = fs::status(FPath, ec);
        // A missing path stays empty and whole, so Save writes it directly without moving anything
        // aside.
        if (status.type() == fs::file_type::not_found) return; // a new file
        std::string data;
        // A directory, an unreadable path or a failed read leaves no data and marks the file not
        // whole; Save then tries MoveAside, which refuses anything but a regular file, so nothing
        // is written.
        if (status.type() != fs::file_type::regular || !ReadWholeFile(FPath, data)) {
            FWhole = false;
            return;
        }
        LoadText(data);
    }

    // A file's text without the file (nothing is ever saved from it).
    struct TFromText {};
    TIniFile(TFromText, const std::string& data) {
        FIni.SetUnicode(true);
        FIni.SetSpaces(false);
        FIni.SetMultiKey(false);
        LoadText(data);
    }

    void LoadText(const std::string& data) {
        // The reader stops at a NUL byte and skips what it cannot take: a
        // file with bytes no settings file holds is read without the lines
        // that carry them, and counts as damaged.
        std::string clean = WithoutDamagedLines(data);
        // Dropping any line shortens the text, so a size change alone shows that something was
        // lost: 100 bytes in, one 12-byte line with a NUL removed, 88 bytes out, not whole.
        if (clean.size() != data.size()) FWhole = false;
        // On a parse failure everything read is discarded, so reads fall back to defaults and a
        // save writes only the new values, after moving the old file aside.
        if (FIni.LoadData(clean) < 0) {
            FIni.Reset();
            FWhole = false;
        }
    }

    // False when the file exists but could not be read whole (unreadable,
    // not a file, or damaged): saving then keeps it aside first.
    bool Whole() const { return FWhole; }

    bool Has(const char* section, const char* key) const { return FIni.GetValue(section, key, nullptr) != nullptr; }

    std::string ReadString(const char* section, const char* key, const std::string& fallback) const {
        const char* value = FIni.GetValue(section, key, nullptr);
        // The value is trimmed and passed through GbkToUtf8IfNeeded, then the escapes are undone.
        // A key present with an empty value returns empty, not the fallback.
        return value ? UnescapeIniValue(GbkToUtf8IfNeeded(Trim(value))) : fallback;
    }

    // A whole number in the file, or nothing when the value is absent, empty
    // or not a number.
    std::optional<long long> ReadNumber(const char* section, const char* key) const {
        const char* value = FIni.GetValue(section, key, nullptr);
        if (!value) return std::nullopt;
        std::string text = Trim(value);
        if (text.empty()) return std::nullopt;
        char* end = nullptr;
        // errno is cleared first so an out-of-range value (ERANGE) is not confused with an error
        // left over from earlier.
        errno = 0;
        long long number = std::strtoll(text.c_str(), &end, 10);
        // Any trailing character rejects the value: "12" gives 12, while "12ms" and "0x10" give
        // nothing, since parsing stops at the letter.
        if (errno != 0 || !end || *end != '\0') return std::nullopt;
        return number;
    }

    void WriteString(const char* section, const char* key, const std::string& value) {
        FIni.SetValue(section, key, EscapeIniValue(value).c_str());
    }

    // Reads every key of a table into target; a value that is absent, empty
    // or unreadable leaves the member as it was.
    template <class S>
    void ReadKeys(const std::vector<TConfigKey<S>>& keys, S& target) const {
        // Each entry's Field is a variant of member pointers; visiting it picks the member's type
        // at compile time, so one loop serves strings, flags and numbers.
        for (const auto& entry : keys) {
            std::visit(
                [&](auto field) {
                    using T = std::remove_reference_t<decltype(target.*field)>;
                    if constexpr (std::is_same_v<T, std::string>) {
                        std::string value = ReadString(entry.Section, entry.Key, "");
                        // An empty string keeps the current value, so an empty key in the file
                        // cannot blank out a default.
                        if (!value.empty()) target.*field = std::move(value);
                    } else if (auto number = ReadNumber(entry.Section, entry.Key)) {
                        // A flag takes any nonzero number as true. Other numbers outside the
                        // member's range are skipped: 5000000000 for a 32-bit int member leaves it
                        // unchanged.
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
            // Entries flagged not saved are read but never written, so what other code stores in
            // those keys survives. Numbers are written by std::to_string in decimal, the form
            // ReadNumber parses back.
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

    // The file is replaced whole, never left half-written. A file that did
    // not load whole is never written over: it is moved aside as
    // NAME.damaged-DATE first (and nothing is written when that fails), so
    // whatever it still holds can be recovered.
    bool Save() {
        std::string data;
        // The text is built before anything on disk changes, so a serialisation failure leaves the
        // file untouched.
        if (FIni.Save(data, false) < 0) return false;
        // Only a file that failed to load whole is moved aside; if that move fails, Save returns
        // false and writes nothing.
        if (!FWhole && !MoveAside()) return false;
        return SafeWriteFile(FPath, data);
    }

private:
    static bool ReadWholeFile(const std::string& path, std::string& data) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::ostringstream buffer;
        buffer << in.rdbuf();
        // Only a stream error on the input rejects the file; an empty file yields empty data and
        // the call still succeeds.
        if (in.bad()) return false;
        data = buffer.str();
        return true;
    }

    // Settings files are text: NUL and control bytes other than tab and the
    // line ends only come from damage.
    static bool DamagedByte(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F; }

    static std::string WithoutDamagedLines(const std::string& data) {
        std::string out;
        out.reserve(data.size());
        std::size_t start = 0;
        // The text is split after each newline, which stays with its line; the last line may have
        // none. A whole line goes if any byte in it is damaged: "a=1", "b=" followed by a NUL,
        // "c=3" keeps only the first and last lines.
        while (start < data.size()) {
            std::size_t end = data.find('\n', start);
            end = end == std::string::npos ? data.size() : end + 1;
            bool damaged = false;
            for (std::size_t i = start; i < end && !damaged; ++i)
                damaged = DamagedByte(static_cast<unsigned char>(data[i]));
            if (!damaged) out.append(data, start, end - start);
            start = end;
        }
        return out;
    }

    bool MoveAside() {
        std::error_code ec;
        // Only a regular file is renamed; a missing path or a directory fails here, which makes
        // Save write nothing.
        if (fs::status(FPath, ec).type() != fs::file_type::regular) return false;
        std::string aside = FPath + ".damaged-" + NowStamp();
        // When the stamped name already exists, the suffixes -2, -3 and so on are tried until a
        // free name turns up.
        for (int n = 2; fs::exists(aside, ec); ++n) aside = FPath + ".damaged-" + NowStamp() + "-" + std::to_string(n);
        fs::rename(FPath, aside, ec);
        if (ec) {
            WriteLogSafe("Settings file " + FPath + " could not be read whole and not be moved aside (" + ec.message() +
                         "); it is left as it is and the new values are not saved");
            return false;
        }
        WriteLogSafe("Settings file " + FPath + " could not be read whole; kept as " + aside +
                     " and the readable values written anew");
        // The path is now free, so a later Save on this object writes directly without moving
        // anything again.
        FWhole = true;
        return true;
    }

    std::string FPath;
    CSimpleIniA FIni;
    bool FWhole = true;
};

// ProgramFolder is joined with no separator added, so it must already end in one.
std::string SharedPath() { return ProgramFolder + "Data/Config.ini"; }

// Any failure, including an exception from building the path or loading the file, reads as an
// empty string.
std::string ReadUserString(const std::string& account, const char* section, const char* key) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        return TIniFile(UserConfigPath(account)).ReadString(section, key, "");
    } catch (...) {
        return {};
    }
}

// The whole file is loaded, one key changed and the file saved under the lock, so concurrent
// writers do not drop each other's keys; a failed save is ignored.
void WriteUserString(const std::string& account, const char* section, const char* key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        TIniFile ini(UserConfigPath(account));
        ini.WriteString(section, key, value);
        ini.Save();
    } catch (...) {
        // On-demand writes are best effort.
    }
}

} // namespace

// Makes a value fit on one INI line. Backslash, LF, CR and tab get letter escapes, other controls
// and DEL become \xHH, and a space at either end becomes \x20 because ReadString trims values. For
// example, space, a, tab is written as \x20a\t.
std::string EscapeIniValue(const std::string& text) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (c == ' ' && (i == 0 || i + 1 == text.size()))) {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reverses EscapeIniValue. A lone trailing backslash is copied as it is, and \x needs two hex
// digits after it, so \x4 at the end stays literal. \x41 gives A, and a doubled backslash before n
// gives a backslash followed by n.
std::string UnescapeIniValue(const std::string& value) {
    const auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[i + 1];
        if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
            ++i;
        } else if (next == 'x' && i + 3 < value.size() && hexDigit(value[i + 2]) >= 0 && hexDigit(value[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(value[i + 2]) * 16 + hexDigit(value[i + 3]));
            i += 3;
        } else {
            // An unknown escape keeps its backslash, and the following character is copied on the
            // next pass.
            out += value[i];
        }
    }
    return out;
}

// Parses settings from text without touching disk. Members keep their current values wherever the
// text has no usable key, and the result tells whether the text was read whole.
bool ReadSettingsText(const std::string& text, TSettings& settings, TSystemConfig& config) {
    TIniFile ini(TIniFile::TFromText{}, text);
    ini.ReadKeys(SettingsKeys(), settings);
    ini.ReadKeys(SystemConfigKeys(), config);
    return ini.Whole();
}

// These entries also give the defaults that the TSettings constructor applies. Entries ending in
// false are read but never written back.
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
        {"NetSet", "RequestTimeout", &S::RequestTimeout, 120},
        {"skype", "SkypeCommand", &S::SkypeCommand, "skype", false},
        {"linkurl", "MusicSiteUrl", &S::MusicSiteUrl, DefaultServiceHost, false},
        {"desktop", "TrackNotices", &S::TrackNotices, true},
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
            {"webServices", "GetSuiBianFolder", &C::GetSuiBianFolder, "trackGroup/getRandTrack?format=xml&r=%s&size=%s",
             false},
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
             site + "VorelMusicUpload/UploadServlet?trackId=%s&trackName=%s&fileMD5=%s&userId=%s&userName=%s"
                    "&singername=%s&album=%s",
             false},
            {"linkurl", "userRegister", &C::userRegister, site + "reg/first.aspx", false},
            {"linkurl", "SkypeDownSkype", &C::SkypeDownSkype, site, false},
            {"linkurl", "SkypeuserRegister", &C::SkypeuserRegister, site + "login-share/register.jsp", false},
            {"linkurl", "MusicPage", &C::MusicPage, site + "music", false},
            {"linkurl", "EditPlayList", &C::EditPlayList, site + "playlist/edit", false},
            // Written once, when a start finds none (see LoadSettings).
            {"peerInfo", "localPeerId", &C::localPeerId, "", false},
        };
    }();
    return keys;
}

// Player and window state per account; every entry is saved, and a fresh file yields these
// defaults.
const std::vector<TConfigKey<TUserState>>& UserStateKeys() {
    using U = TUserState;
    static const std::vector<TConfigKey<U>> keys = {
        {"Player", "Volume", &U::Volume, -1},
        {"Player", "Muted", &U::Muted, false},
        {"Player", "PlayMode", &U::PlayMode, 0},
        {"MainWindow", "Tab", &U::Tab, 1},
        {"MainWindow", "Playlist", &U::Playlist, ""},
        {"MainWindow", "Category", &U::Category, 0},
        {"MainWindow", "Left", &U::Left, 0},
        {"MainWindow", "Top", &U::Top, 0},
        {"MainWindow", "Width", &U::Width, 0},
        {"MainWindow", "Height", &U::Height, 0},
    };
    return keys;
}

namespace {

// std::get throws bad_variant_access if an entry's default holds a type other than its member's,
// so defaults must match member types exactly, as the LL suffix on the scan interval does.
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

// Finds the entry for a string member so that its section and key are named only in the table. A
// member with no entry throws logic_error.
template <class S>
const TConfigKey<S>& KeyOf(const std::vector<TConfigKey<S>>& keys, std::string S::*field) {
    for (const auto& entry : keys)
        if (const auto* f = std::get_if<std::string S::*>(&entry.Field); f && *f == field) return entry;
    throw std::logic_error("configuration member without a key");
}

} // namespace

// A newly constructed TSettings or TUserState already holds every table default, the same result
// an empty file gives.
TSettings::TSettings() { ApplyDefaults(SettingsKeys(), *this); }
TUserState::TUserState() { ApplyDefaults(UserStateKeys(), *this); }

TSystemConfig DefaultSystemConfig() {
    TSystemConfig c;
    ApplyDefaults(SystemConfigKeys(), c);
    return c;
}

// Moves every string default that starts with DefaultServiceHost onto base. With host H and base
// B, H followed by playlist/ becomes B followed by playlist/, while relative paths such as
// track/getTrack... are left alone.
TSystemConfig DefaultSystemConfigAt(const std::string& base) {
    TSystemConfig c = DefaultSystemConfig();
    const std::string host = DefaultServiceHost;
    for (const auto& key : SystemConfigKeys()) {
        const auto* member = std::get_if<std::string TSystemConfig::*>(&key.Field);
        if (!member) continue;
        std::string& value = c.**member;
        if (value.compare(0, host.size(), host) == 0) value = base + value.substr(host.size());
    }
    return c;
}

std::string SharedConfigPath() { return SharedPath(); }

// Creates Users/ and, the first time an account is used, seeds its file from the shared
// Config.ini. An empty account gives the file used for the peer id and the last login name.
std::string UserConfigPath(const std::string& account) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    const std::string users = ProgramFolder + "Users/";
    const std::string userPath = users + AccountPart(account) + "_config.ini";
    std::error_code ec;
    fs::create_directories(users, ec);
    // A copy stopped half-way must not stand as the user's file.
    if (!fs::exists(userPath, ec) && fs::exists(SharedPath(), ec)) SafeCopyFile(SharedPath(), userPath);
    return userPath;
}

TStoredSettings ReadSettings(const std::string& account) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    TIniFile ini(UserConfigPath(account));
    TStoredSettings out;
    ini.ReadKeys(SettingsKeys(), out.Settings);
    // An empty or absent SavePath falls back to Music/ under the program folder.
    if (out.Settings.SavePath.empty()) out.Settings.SavePath = ProgramFolder + "Music/";
    // Defaults come first so that keys missing from the file keep the built-in addresses.
    out.Config = DefaultSystemConfig();
    ini.ReadKeys(SystemConfigKeys(), out.Config);
    // The channel code comes from its own file, never from the settings file.
    out.Config.localchannel = ReadChannelCode();
    // A blank peer id gets a new one, stored at once through SavePeerId; the recursive lock lets
    // that call take the mutex again while it is held here.
    if (Trim(out.Config.localPeerId).empty()) {
        out.Config.localPeerId = NewUniqueId();
        SavePeerId(out.Config.localPeerId);
    }
    return out;
}

void LoadSettings(const std::string& account) {
    // Both globals are replaced only after ReadSettings returns, so a throw while reading leaves
    // them as they were.
    TStoredSettings stored = ReadSettings(account);
    Settings = std::move(stored.Settings);
    SystemConfig = std::move(stored.Config);
}

void WriteSettings(const std::string& account, TSettings& settings) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    const std::string path = UserConfigPath(account);
    TIniFile ini(path);
    // Whoever saves has run the program once.
    settings.IsFirstRun = false;
    ini.WriteKeys(SettingsKeys(), settings);
    // Unlike the per-key writers, a failed save here throws, naming the path.
    if (!ini.Save()) throw std::runtime_error("cannot write " + path);
}

void SaveSettings(const std::string& account) { WriteSettings(account, Settings); }

std::string ReadSharedSetting(const std::string& section, const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        return TIniFile(SharedPath()).ReadString(section.c_str(), key.c_str(), "");
    } catch (...) {
        return {};
    }
}

void WriteSharedSetting(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        TIniFile ini(SharedPath());
        ini.WriteString(section.c_str(), key.c_str(), value);
        ini.Save();
    } catch (...) {
    }
}

// Only the exact text 1 counts as on; an absent, empty or any other value is off.
bool IsAutoConnectSkype() { return ReadSharedSetting("BaseSet", "SaveUserID") == "1"; }

std::string ReadScanDiskTime(const std::string& account) {
    return ReadUserString(account, "BaseSet", "ScanDiskTime");
}
std::string ReadScanType(const std::string& account) { return ReadUserString(account, "BaseSet", "ScanType"); }
void WriteScanDiskTime(const std::string& account, const std::string& text) {
    WriteUserString(account, "BaseSet", "ScanDiskTime", text);
}
void WriteScanType(const std::string& account, const std::string& text) {
    WriteUserString(account, "BaseSet", "ScanType", text);
}
std::string ReadSynchTime(const std::string& account) { return ReadUserString(account, "BaseSet", "SynchTime"); }
void WriteSynchTime(const std::string& account, const std::string& text) {
    WriteUserString(account, "BaseSet", "SynchTime", text);
}
std::string ReadShareTrue(const std::string& account) { return ReadUserString(account, "ShareInfo", "ShareTrue"); }
void WriteShareTrue(const std::string& account, const std::string& value) {
    WriteUserString(account, "ShareInfo", "ShareTrue", value);
}

namespace {
constexpr TMoodKeys SkypeMoodKeys{"skype", "skype_moodFlag", "skype_moodText"};
}

// A restored mood stores flag 0 and an empty text; otherwise it stores flag 1 and the text. Both
// keys go out in one save.
void SaveMoodState(const std::string& account, const TMoodKeys& keys, const std::string& text, bool restored) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    TIniFile ini(UserConfigPath(account));
    ini.WriteString(keys.Section, keys.Flag, restored ? "0" : "1");
    ini.WriteString(keys.Section, keys.Text, restored ? std::string() : text);
    ini.Save();
}

TMoodState ReadMoodState(const std::string& account, const TMoodKeys& keys) {
    // Two separate reads, each of which takes the lock and loads the file again.
    return {ReadUserString(account, keys.Section, keys.Flag), ReadUserString(account, keys.Section, keys.Text)};
}

void SaveMoodState(const std::string& account, const std::string& text, bool restored) {
    SaveMoodState(account, SkypeMoodKeys, text, restored);
}

TMoodState ReadMoodState(const std::string& account) { return ReadMoodState(account, SkypeMoodKeys); }

std::string ReadUserSetting(const std::string& account, const std::string& section, const std::string& key) {
    return ReadUserString(account, section.c_str(), key.c_str());
}

void WriteUserSetting(const std::string& account, const std::string& section, const std::string& key,
                      const std::string& value) {
    WriteUserString(account, section.c_str(), key.c_str(), value);
}

// The section and key come from the SystemConfig table, so this write and ReadSettings always use
// the same key.
void SavePeerId(const std::string& id) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    TIniFile ini(UserConfigPath(""));
    const auto& entry = KeyOf(SystemConfigKeys(), &TSystemConfig::localPeerId);
    ini.WriteString(entry.Section, entry.Key, id);
    ini.Save();
}

TUserState ReadUserState(const std::string& account) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    TUserState state;
    try {
        // Any failure leaves the defaults in place, so callers always get usable values.
        TIniFile(UserConfigPath(account)).ReadKeys(UserStateKeys(), state);
    } catch (...) {
    }
    return state;
}

bool SaveUserState(const std::string& account, const TUserState& state) {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    try {
        TIniFile ini(UserConfigPath(account));
        ini.WriteKeys(UserStateKeys(), state);
        return ini.Save();
    } catch (...) {
        return false;
    }
}

std::string ReadLastLoginName() { return ReadUserString("", "Login", "LastUserName"); }
void WriteLastLoginName(const std::string& name) { WriteUserString("", "Login", "LastUserName", name); }

// An absent file or empty key yields the code 001.
std::string ReadChannelCode() {
    std::lock_guard<std::recursive_mutex> guard(GConfigLock);
    std::string code = TIniFile(ProgramFolder + "Data/channel.ini").ReadString("channelInfo", "localchannel", "");
    return code.empty() ? "001" : code;
}

} // namespace tavimo
