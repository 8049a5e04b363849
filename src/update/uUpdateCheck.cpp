#include "update/uUpdateCheck.h"

#include "common/tool.h"

#include <SimpleIni.h>

#include <cstdlib>

namespace tavimo {

std::string ReadInstalledVersion(const std::string& programFolder) {
    CSimpleIniA ini(false, false, false);
    if (ini.LoadFile((programFolder + "Lib/libver.ini").c_str()) < 0) return {};
    return ini.GetValue("Product", "Productver", "");
}

bool ReadPublishedVersion(const std::string& path, TPublishedVersion& published) {
    CSimpleIniA ini(false, false, false);
    if (ini.LoadFile(path.c_str()) < 0) return false;
    TPublishedVersion result;
    result.Productver = ini.GetValue("Product", "Productver", "");
    // A file that names no version is not a version file.
    if (result.Productver.empty()) return false;
    const char* force = ini.GetValue("ForceUpdate", "ForceVer", nullptr);
    result.Forced = force && std::string(force) == "0";
    const std::string size = Trim(ini.GetValue("Installer", "Size", ""));
    if (!size.empty() && size.find_first_not_of("0123456789") == std::string::npos && size.size() < 19)
        result.Seal.Size = std::strtoll(size.c_str(), nullptr, 10);
    result.Seal.Sha256 = Trim(ini.GetValue("Installer", "SHA256", ""));
    result.Seal.Signature = Trim(ini.GetValue("Installer", "Signature", ""));
    published = result;
    return true;
}

TUpdateKind CompareVersions(const std::string& installed, const TPublishedVersion& published) {
    if (installed == published.Productver) return TUpdateKind::None;
    return published.Forced ? TUpdateKind::Forced : TUpdateKind::Optional;
}

} // namespace tavimo
