#include "update/uWdRunOnce.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace tavimo {

// Installations side by side each get their own updater. The folder is
// resolved first: one folder reached through a symbolic link, "..", or with
// and without a trailing "/" is one installation.
std::string UpdaterInstanceName(const std::string& programFolder) {
    std::error_code ec;
    std::string resolved = std::filesystem::canonical(programFolder, ec).string();
    if (ec) resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(programFolder, ec), ec).string();
    if (ec || resolved.empty()) resolved = programFolder;
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : resolved) hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("tavimo-update-") + text;
}

} // namespace tavimo
