/*
 * Keeps each downloaded installer in a folder of its own under a parent folder, and remembers the
 * installers whose check failed. TPrivateFolder makes an "update-" folder with mkdtemp, opens it
 * and holds an exclusive non-blocking flock on it for as long as the object lives. RemoveLeftovers
 * deletes the "update-" folders whose lock it can take, because their holder has ended. WasRefused
 * and RememberRefused share one text file of "digest version" lines, and only the newest
 * RefusedKept entries are kept.
 */
#include "update/uInstallerStore.h"

#include "common/SafeFile.h"
#include "common/tool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tavimo {

namespace {

constexpr const char* FolderPrefix = "update-";
constexpr std::size_t RefusedKept = 32; // older entries name files long gone from the server

// The digest is trimmed and lowercased so the same file still matches when its digest is written
// differently: " AB12 " with version "1.2" gives "ab12 1.2".
std::string RefusedLine(const std::string& version, const std::string& sha256) {
    return AsciiLower(Trim(sha256)) + " " + version;
}

// A missing or unreadable file gives an empty list, so nothing counts as refused. Empty lines are
// skipped.
std::deque<std::string> ReadRefused(const std::string& path) {
    std::deque<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

TPrivateFolder::~TPrivateFolder() {
    if (FFd >= 0) ::close(FFd);
}

bool TPrivateFolder::Create(const std::string& parent, std::string* error) {
    std::error_code ec;
    // The error is ignored here, because a parent that cannot be made makes mkdtemp fail, and that
    // failure is reported below.
    fs::create_directories(parent, ec);
    // mkdtemp replaces the six X in place, so after the call pattern holds the path of the folder
    // it made.
    std::string pattern = (fs::path(parent) / (std::string(FolderPrefix) + "XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) {
        if (error) *error = "cannot make a folder in " + parent + ": " + std::strerror(errno);
        return false;
    }
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // If the folder cannot be opened or locked, it is removed at once so that no unheld folder is
    // left behind.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error) *error = "cannot hold " + pattern + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        fs::remove_all(pattern, ec);
        return false;
    }
    FPath = pattern;
    FFd = fd;
    return true;
}

void TPrivateFolder::Remove() {
    // An empty path means Create never succeeded or Remove already ran, so a second call does
    // nothing.
    if (FPath.empty()) return;
    std::error_code ec;
    fs::remove_all(FPath, ec);
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FPath.clear();
}

void TPrivateFolder::RemoveLeftovers(const std::string& parent) {
    std::error_code ec;
    // Any error while listing ends the scan silently; it only tidies up.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        // Symlinks and non-folders are skipped, and O_NOFOLLOW below refuses a link, so removal
        // stays inside parent.
        if (!it->path().filename().string().starts_with(FolderPrefix) || it->is_symlink(ec) || !it->is_directory(ec))
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Held: an updater still uses it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removeEc;
            fs::remove_all(it->path(), removeEc);
        }
        ::close(fd);
    }
}

bool WasRefused(const std::string& tempFolder, const std::string& version, const std::string& sha256) {
    const std::string wanted = RefusedLine(version, sha256);
    for (const std::string& line : ReadRefused((fs::path(tempFolder) / RefusedInstallersFile).string()))
        if (line == wanted) return true;
    return false;
}

void RememberRefused(const std::string& tempFolder, const std::string& version, const std::string& sha256) {
    // A pair that is already listed leaves the file unchanged, so it never holds duplicates.
    if (WasRefused(tempFolder, version, sha256)) return;
    const std::string path = (fs::path(tempFolder) / RefusedInstallersFile).string();
    std::deque<std::string> lines = ReadRefused(path);
    lines.push_back(RefusedLine(version, sha256));
    while (lines.size() > RefusedKept) lines.pop_front();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::error_code ec;
    // temp/ may not exist yet when the first refusal is written.
    fs::create_directories(tempFolder, ec);
    SafeWriteFile(path, text);
}

} // namespace tavimo
