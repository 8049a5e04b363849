/*
 * Reads the installed version from Lib/libver.ini and the published version file, either from a
 * path or from fetched text, into a TPublishedVersion, then compares the two by exact text. Both
 * published readers parse with a CSimpleIniA built with all options off. They share one private
 * reader, which fills the installer seal fields and writes its output only after finding a
 * non-empty Product/Productver. CompareVersions turns the installed text and the parsed record
 * into none, optional or forced, and EscapeForLog prepares such texts for log lines.
 */
#include "update/uUpdateCheck.h"

#include "common/tool.h"

#include <SimpleIni.h>

#include <cstdlib>

namespace tavimo {

std::string ReadInstalledVersion(const std::string& programFolder) {
    CSimpleIniA ini(false, false, false);
    // programFolder is joined without a separator, so it must end with "/". A file that fails to
    // load gives the empty version, which differs from any published one because ReadPublished
    // never accepts an empty Productver.
    if (ini.LoadFile((programFolder + "Lib/libver.ini").c_str()) < 0) return {};
    return ini.GetValue("Product", "Productver", "");
}

namespace {

// A whole number of section Installer in plain decimal; -1 when it is
// missing or anything else.
std::int64_t ReadCount(const CSimpleIniA& ini, const char* key) {
    const std::string text = Trim(ini.GetValue("Installer", key, ""));
    // Only digits are accepted, so "-5" or "1e3" gives -1. Fewer than 19 digits keeps the value
    // below 10^18, inside int64_t, so strtoll cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() >= 19) return -1;
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool ReadPublished(const CSimpleIniA& ini, TPublishedVersion& published) {
    TPublishedVersion result;
    result.Productver = ini.GetValue("Product", "Productver", "");
    // A file that names no version is not a version file.
    if (result.Productver.empty()) return false;
    const char* force = ini.GetValue("ForceUpdate", "ForceVer", nullptr);
    // Only the exact text "0" marks a forced update. A missing key (the nullptr default) or any
    // other value leaves it optional.
    result.Forced = force && std::string(force) == "0";
    result.Seal.Size = ReadCount(ini, "Size");
    result.Seal.Sha256 = Trim(ini.GetValue("Installer", "SHA256", ""));
    result.Seal.Signature = Trim(ini.GetValue("Installer", "Signature", ""));
    result.Seal.Sequence = ReadCount(ini, "Sequence");
    result.Seal.Expires = Trim(ini.GetValue("Installer", "Expires", ""));
    // Filling a local record first means a file without a version returns before this point and
    // leaves the caller's record untouched.
    published = result;
    return true;
}

} // namespace

bool ReadPublishedVersion(const std::string& path, TPublishedVersion& published) {
    CSimpleIniA ini(false, false, false);
    if (ini.LoadFile(path.c_str()) < 0) return false;
    return ReadPublished(ini, published);
}

bool ReadPublishedVersionText(const std::string& text, TPublishedVersion& published) {
    CSimpleIniA ini(false, false, false);
    if (ini.LoadData(text) < 0) return false;
    return ReadPublished(ini, published);
}

TUpdateKind CompareVersions(const std::string& installed, const TPublishedVersion& published) {
    if (installed == published.Productver) return TUpdateKind::None;
    return published.Forced ? TUpdateKind::Forced : TUpdateKind::Optional;
}

std::string EscapeForLog(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Control bytes, DEL and the backslash itself are escaped, while bytes 0x80 and up pass
        // unchanged so UTF-8 sequences survive. Escaping the backslash keeps an escaped byte
        // distinct from a literal "\x" in the input. Example: a newline, 0x0A, becomes \x0A (high
        // nibble 0, low nibble A).
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace tavimo
