/*
 * Keeps the user's scan folder choice in memory between Load and Save. Add and Remove edit Paths,
 * Save writes the ScanType value and the per-account list file, and FolderTitle gives a folder's
 * display name.
 */
#include "library/uScanFolders.h"

#include "common/Common_Config.h"
#include "common/SafeFile.h"
#include "common/tool.h"
#include "library/uAddSongScan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tavimo {

namespace fs = std::filesystem;

std::string FolderTitle(const std::string& path) {
    // Trailing slashes go first: "/home/u/Music/" gives "Music", "///" gives "/", and a name
    // without a slash comes back whole.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") return p;
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

namespace {
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
} // namespace

void TScanFolders::Load(const std::string& userId) {
    const std::string list = ScanListPath(userId);
    Paths = ReadScanList(list);
    OwnFolders = ReadScanType(userId) == "1" && !IsScanListMissing(userId);
}

TScanFolders::TAddResult TScanFolders::Add(std::string path) {
    // A line break in a name would split it into two folders in the file.
    if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return Ignored;
    if (path.back() != '/') path += '/';
    // Both sides are lowered byte by byte, so the duplicate test ignores case only where
    // std::tolower changes a byte.
    const std::string key = Lower(path);
    for (const auto& p : Paths)
        if (Lower(p) == key) return Duplicate;
    Paths.push_back(path);
    return Added;
}

bool TScanFolders::Remove(int index) {
    if (index < 0 || index >= static_cast<int>(Paths.size())) return false;
    Paths.erase(Paths.begin() + index);
    return true;
}

bool TScanFolders::Save(const std::string& userId) const {
    std::error_code ec;
    fs::create_directories(ProgramFolder + "Users", ec);
    const std::string list = ScanListPath(userId);
    // All drives writes "0". The || leaves an existing list untouched, so only a missing list is
    // written, and it is written empty.
    if (!OwnFolders) {
        WriteScanType(userId, "0");
        return fs::exists(list, ec) || SafeWriteFile(list, "");
    }
    WriteScanType(userId, "1");
    std::string text;
    for (const auto& p : Paths) text += p + "\n";
    // A failed write keeps the old list.
    return SafeWriteFile(list, text);
}

} // namespace tavimo
