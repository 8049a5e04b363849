/*
 * Works out where the program keeps its files, fills that folder from the shipped copy, and
 * supplies the string, encoding, id and time helpers used across the player. Folder resolution
 * goes from ExecutableFolder to ShippedFolderFor, which tells a portable tree from a bin/ +
 * share/tavimo install. DefaultProgramFolder, or an explicit home, is then used inside
 * InitProgramFolder to set ProgramFolder. ProvideShippedFiles, TempFolder, ImagesFolder,
 * IsScanListMissing and AddFlashTrust all build on ProgramFolder, so InitProgramFolder must run
 * first. The date format is the only state behind a mutex, and RandomText keeps one generator per
 * thread.
 */
#include "common/tool.h"

#include "common/SafeFile.h"

#include <uuid/uuid.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace tavimo {

// Empty until InitProgramFolder runs; the path helpers below prefix it, so calling them earlier
// yields paths relative to the working directory.
std::string ProgramFolder;

namespace {

// An empty path becomes "/", which is what ExecutableFolder returns when both of its lookups fail.
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string EnsureFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec); // a failure shows up when the folder is used
    return path;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) : std::string();
}

// An empty value falls back just like an unset one, e.g. XDG_MUSIC_DIR="" gives home + "/Music".
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The short date format and separator may be set and read from any thread; GDateLock serialises
// every access to both.
std::mutex GDateLock;
std::string GShortDateFormat = "yyyy-MM-dd";
char GDateSeparator = '-';

// localtime_r keeps this usable from several threads; 32 bytes hold the two fixed formats used
// below (19 and 15 characters).
std::string FormatNow(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

// Checks only lead-byte ranges and that each continuation byte has the 10xxxxxx pattern; it
// decides whether GbkToUtf8IfNeeded converts at all.
bool IsValidUtf8(const std::string& text) {
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        // A multi-byte lead needs all its continuation bytes inside the text: for n = 3 and a
        // three-byte lead at i = 1, 1 + 2 >= 3 rejects it.
        if (i + static_cast<std::size_t>(extra) >= n && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

} // namespace

std::string ExecutableFolder() {
    std::error_code ec;
    // /proc/self/exe is the kernel's link to the running binary; when it cannot be read the
    // working directory stands in.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return WithSlash(fs::current_path(ec).string());
    return WithSlash(exe.parent_path().string());
}

std::string ShippedFolderFor(const std::string& exeFolder) {
    std::error_code ec;
    const fs::path exe(exeFolder);
    // A Data folder next to the executable marks a portable tree; otherwise ../share/tavimo is
    // tried, so "/usr/bin/" gives "/usr/share/tavimo/" when that holds Data, and with neither the
    // executable's folder is returned.
    if (fs::is_directory(exe / "Data", ec)) return WithSlash(exeFolder);
    const fs::path share = (exe / ".." / "share" / "tavimo").lexically_normal();
    if (fs::is_directory(share / "Data", ec)) return WithSlash(share.string());
    return WithSlash(exeFolder);
}

std::string ShippedFolder() { return ShippedFolderFor(ExecutableFolder()); }

bool IsInstalledProgram() {
    const std::string exe = ExecutableFolder();
    // ExecutableFolder already ends in "/", so this is true exactly when ShippedFolderFor chose
    // the share folder.
    return ShippedFolderFor(exe) != WithSlash(exe);
}

std::string UserProgramFolder() {
    // XDG: a relative $XDG_DATA_HOME is invalid and ignored.
    std::string data = EnvOr("XDG_DATA_HOME", std::string());
    // Only an absolute XDG_DATA_HOME is used; with none and no HOME the result is empty, which
    // DefaultProgramFolder treats as unknown.
    if (data.empty() || data.front() != '/') {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        data = home + "/.local/share";
    }
    return WithSlash(WithSlash(data) + "tavimo");
}

std::string DefaultProgramFolder() {
    const std::string exe = ExecutableFolder();
    const std::string shipped = ShippedFolderFor(exe);
    // The share folder is the same for every user (and root-owned in a
    // package): Data/, Users/ and Log/ go to each user's own folder.
    std::string folder = shipped == exe ? exe : UserProgramFolder();
    // A portable tree uses its own folder; an installed one uses the per-user folder, falling back
    // to the shared folder only when the user folder is unknown.
    return folder.empty() ? shipped : folder;
}

void InitProgramFolder(const std::string& home) {
    // An explicit argument wins over $TAVIMO_HOME; a chosen folder is made absolute against the
    // working directory and normalised, e.g. "data/../x" from /home/a becomes "/home/a/x", and
    // stays as given if that fails.
    std::string folder = home.empty() ? EnvOr("TAVIMO_HOME", std::string()) : home;
    if (folder.empty()) {
        folder = DefaultProgramFolder();
    } else {
        std::error_code ec;
        fs::path absolute = fs::absolute(folder, ec);
        if (!ec) folder = absolute.lexically_normal().string();
    }
    ProgramFolder = WithSlash(folder);
}

void ProvideShippedFiles(const std::string& shippedFolder, bool refresh) {
    // When the program folder is the shipped folder itself, copying would target the same files,
    // so nothing is done.
    if (fs::path(shippedFolder).lexically_normal() == fs::path(ProgramFolder).lexically_normal()) return;
    for (const std::string sub : {"images", "Data", "Lib"}) {
        std::error_code ec;
        const fs::path from = fs::path(shippedFolder) / sub;
        if (!fs::is_directory(from, ec)) continue;
        const fs::path to = fs::path(ProgramFolder) / sub;
        fs::create_directories(to, ec);
        // Data is never refreshed: its existing files are kept even when refresh is set.
        const bool follow = refresh && sub != "Data";
        // An error opening or advancing the iterator ends that subfolder's walk quietly; errors of
        // single files go to fileEc and only affect that file.
        for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code fileEc;
            // Lexically: the iterator's paths start with from, and resolving
            // every component of every file was most of the start's time.
            const fs::path target = to / it->path().lexically_relative(from);
            if (it->is_directory(fileEc)) {
                fs::create_directories(target, fileEc);
                continue;
            }
            if (!it->is_regular_file(fileEc)) continue;
            // A copy carries the shipped file's time: any other time or size
            // means the package changed the file since it was copied.
            const auto shippedTime = fs::last_write_time(it->path(), fileEc);
            // Example: with refresh, an images file of equal time and size is skipped and one with
            // a different time is copied again; without refresh any existing target is skipped.
            if (fs::exists(target, fileEc) && (!follow || (fs::last_write_time(target, fileEc) == shippedTime &&
                                                           fs::file_size(target, fileEc) == it->file_size(fileEc))))
                continue;
            // Replaced whole, with the shipped file's time and rights.
            SafeCopyFile(it->path().string(), target.string());
        }
    }
}

// Both folders are created on every call, so one deleted while running comes back on the next
// request.
std::string TempFolder() { return EnsureFolder(ProgramFolder + "temp/"); }

std::string ImagesFolder() { return EnsureFolder(ProgramFolder + "images/"); }

namespace {

// The length of the well-formed UTF-8 character at text[i] that is no
// control character; 0 for anything else.
std::size_t PlainUtf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0, code = 0;
    // Each case sets the byte count, the lead's payload bits and the smallest code point allowed
    // at that length; 0xC0, 0xC1, 0xF5–0xFF and continuation bytes as leads give 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F, min = 0xA0;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text is not kept.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Builds the code point six bits per byte: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which
        // passes; C2 85 gives 0x85, below the two-byte minimum 0xA0, so both bytes get escaped.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates, C1 controls and values past U+10FFFF.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

} // namespace

std::string SafeFileNamePart(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A dot is kept only after the first byte, so no result begins with "." and none can be
        // ".", ".." or hidden.
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                           c == '_' || c == '+' || c == '~' || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? PlainUtf8Length(text, i) : 0) {
            out.append(text, i, length);
            i += length;
        } else {
            // Example: "../a b" becomes "%2E.%2Fa%20b": the leading dot, the slash and the space
            // are escaped, while the second dot is kept.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    // File names end at 255 bytes: a longer part keeps its start and gets a
    // digest of the whole text, so two long ids still name two files.
    constexpr std::size_t MaxPart = 200;
    if (out.size() > MaxPart) {
        // Hashes the unescaped input, so two texts whose escaped forms share the first bytes still
        // differ in the tail.
        std::uint64_t digest = 14695981039346656037ull; // FNV-1a
        for (const unsigned char c : text) digest = (digest ^ c) * 1099511628211ull;
        // 183 bytes leave room for "~" plus 16 hex digits (17 characters), so the result is at
        // most 200 bytes.
        std::size_t cut = MaxPart - 17;
        // Never cut inside a "%XX" or a multi-byte character.
        while (cut > 0 && ((static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80 || out[cut - 1] == '%' ||
                           (cut > 1 && out[cut - 2] == '%')))
            --cut;
        // 18 bytes hold the 17 characters and snprintf's terminating NUL.
        char tail[18];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(digest));
        out = out.substr(0, cut) + tail;
    }
    return out;
}

std::string AccountPart(const std::string& userId) {
    // The first "@" splits the id: "bob@host" gives "bob".
    auto at = userId.find('@');
    return at == std::string::npos ? std::string() : SafeFileNamePart(userId.substr(0, at));
}

bool IsScanListMissing(const std::string& userId) {
    std::error_code ec;
    // Only existence is checked; a file system error counts as missing.
    return !fs::exists(ProgramFolder + "Users/" + AccountPart(userId) + ".txt", ec);
}

bool SpecialFolder(int csidl, std::string& path) {
    const std::string home = HomeFolder();
    if (home.empty()) return false;
    // path is written only on the true returns; an XDG variable is used verbatim when set and
    // non-empty.
    switch (csidl) {
    case CSIDL_DESKTOP:
        path = EnvOr("XDG_DESKTOP_DIR", home + "/Desktop");
        return true;
    case CSIDL_PERSONAL:
    case CSIDL_PROFILE:
        path = home;
        return true;
    case CSIDL_MYMUSIC:
        path = EnvOr("XDG_MUSIC_DIR", home + "/Music");
        return true;
    case CSIDL_APPDATA:
        path = EnvOr("XDG_CONFIG_HOME", home + "/.config");
        return true;
    default:
        return false;
    }
}

std::string UrlEncode(const std::string& text, bool spaceAsPlus) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Three bytes per input byte is the largest output: "a b/" becomes "a+b%2F" with spaceAsPlus,
    // or "a%20b%2F" without.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += spaceAsPlus ? "+" : "%20";
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// Text that is not valid UTF-8 is first converted from GB18030, then encoded with spaces as "+".
std::string UrlEncodeUtf8(const std::string& text) { return UrlEncode(GbkToUtf8IfNeeded(text), true); }

std::string RandomText(int range) {
    // One generator per thread, seeded once from random_device mixed with the clock, so threads
    // never share generator state.
    thread_local std::mt19937 generator(
        static_cast<unsigned>(std::random_device{}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    // Non-positive ranges fall back to 999999999, giving numbers from 0 to 999999998.
    if (range <= 0) range = 999999999;
    std::uniform_int_distribution<int> pick(0, range - 1);
    return std::to_string(pick(generator));
}

// The last piece is pushed after the loop, so "a,,b" gives "a", "", "b", "a," gives "a", "", and
// empty text gives one empty piece.
void SplitAt(const std::string& text, char separator, std::vector<std::string>& list) {
    list.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(separator, start);
        if (pos == std::string::npos) break;
        list.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    list.push_back(text.substr(start));
}

std::string LastUrlSegment(const std::string& text) {
    auto pos = text.rfind('/');
    // "dir/sub/song.mp3" gives "song.mp3"; a trailing "/" gives an empty result.
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

std::string LastFolderName(const std::string& path) {
    std::string rest = path, result;
    // Each pass keeps the piece before the next "/" and trims the rest: "/music/pop/" yields "",
    // then "music", then "pop", and a path without "/" never enters the loop.
    for (auto pos = rest.find('/'); pos != std::string::npos; pos = rest.find('/')) {
        result = rest.substr(0, pos);
        rest = Trim(rest.substr(pos + 1));
    }
    return result;
}

bool NewUniqueId(std::string& id) {
    uuid_t raw;
    uuid_generate(raw);
    char text[37];
    uuid_unparse_upper(raw, text);
    // uuid_unparse_upper writes 36 characters plus a NUL into the 37-byte buffer; id is set only
    // when that length is seen.
    if (std::char_traits<char>::length(text) != 36) return false;
    id = text;
    return true;
}

// Empty when no id could be made.
std::string NewUniqueId() {
    std::string id;
    NewUniqueId(id);
    return id;
}

std::string VariantToText(const char* value) { return value ? std::string(value) : std::string(); }

long long VariantToInt64(const char* value) {
    if (!value) return 0;
    const std::string text = Trim(value);
    char* end = nullptr;
    // errno is cleared so an out-of-range value (ERANGE) can be told apart; after trimming, " 42 "
    // gives 42, while "42x", "" or an overflow give 0.
    errno = 0;
    long long number = std::strtoll(text.c_str(), &end, 10);
    return (errno != 0 || text.empty() || *end != '\0') ? 0 : number;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    // Empty text, or text made only of blanks, gives an empty string.
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string GbkToUtf8IfNeeded(const std::string& text) {
    // Otherwise the whole text is decoded as GB18030; if that converter cannot be opened, the
    // input comes back unchanged.
    if (IsValidUtf8(text)) return text;
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    // Four output bytes per input byte plus slack bounds the growth; E2BIG still stops conversion
    // and keeps what was written.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        // Any error other than E2BIG, whether an illegal or an incomplete sequence, skips one
        // input byte.
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) break;
            // An undecodable byte becomes "?" and decoding goes on.
            ++in;
            --inLeft;
            if (outLeft > 0) {
                *outPtr++ = '?';
                --outLeft;
            }
        }
    }
    iconv_close(cd);
    // Shrinks the buffer to what was written: its size minus the unused space.
    out.resize(out.size() - outLeft);
    return out;
}

// The separator text is ignored; only the format and the single separator character are stored.
void SetDateFormat(const std::string& format, const std::string& /*separatorText*/, char separator) {
    std::lock_guard<std::mutex> guard(GDateLock);
    GShortDateFormat = format;
    GDateSeparator = separator;
}

std::string ShortDateFormat() {
    std::lock_guard<std::mutex> guard(GDateLock);
    return GShortDateFormat;
}

char DateSeparator() {
    std::lock_guard<std::mutex> guard(GDateLock);
    return GDateSeparator;
}

// Both use local time; NowStamp has no spaces or colons.
std::string NowText() { return FormatNow("%Y-%m-%d %H:%M:%S"); }

std::string NowStamp() { return FormatNow("%Y%m%d-%H%M%S"); }

bool AddFlashTrust() {
    const std::string home = HomeFolder();
    if (home.empty()) return false;
    // Returns false without writing when there is no home or the trust folder does not already
    // exist; the folder is never created here.
    const fs::path folder = fs::path(home) / ".macromedia/Flash_Player/#Security/FlashPlayerTrust";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const fs::path file = folder / "CustomerTruct.cfg";
    const std::string entry = Trim(ProgramFolder);
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Any substring match of the trimmed program folder counts as present, and then the file
        // is left unchanged.
        if (text.str().find(entry) != std::string::npos) return true;
        std::string content = text.str();
        // A newline is added before appending when the old content lacks one, keeping one path per
        // line.
        if (!content.empty() && content.back() != '\n') content += '\n';
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content << ProgramFolder << '\n';
        return true;
    }
    std::ofstream out(file, std::ios::binary);
    out << ProgramFolder << '\n';
    return true;
}

} // namespace tavimo
