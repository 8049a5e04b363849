// Finding and ending processes by name, through /proc. Only processes of the
// current user are ever looked at.
#include "common/tool.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace tavimo {

namespace {

bool IsOwnProcess(const fs::path& procDir) {
    struct stat info {};
    return ::stat(procDir.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// A zombie has ended already; only its parent's wait is missing.
bool IsZombie(const fs::path& procDir) {
    std::ifstream statFile(procDir / "stat");
    std::string line;
    std::getline(statFile, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool NameMatches(const fs::path& procDir, const std::string& wanted) {
    const std::string name = AsciiLower(wanted);
    std::error_code ec;
    fs::path exe = fs::read_symlink(procDir / "exe", ec);
    if (!ec) {
        std::string full = exe.string();
        const std::string deleted = " (deleted)";
        if (full.size() > deleted.size() && full.ends_with(deleted)) full.resize(full.size() - deleted.size());
        if (AsciiLower(full) == name || AsciiLower(fs::path(full).filename().string()) == name) return true;
    }
    // The short name the kernel keeps (at most 15 characters) covers
    // processes whose executable link cannot be read.
    std::ifstream commFile(procDir / "comm");
    std::string comm;
    std::getline(commFile, comm);
    return !comm.empty() && AsciiLower(comm) == name;
}

template <class F>
void ForEachMatching(const std::string& name, F&& action) {
    std::error_code ec;
    const pid_t self = ::getpid();
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(entry));
        if (pid == self || !IsOwnProcess(it->path()) || IsZombie(it->path())) continue;
        if (NameMatches(it->path(), name)) action(pid);
    }
}

bool EndProcess(pid_t pid) {
    if (::kill(pid, SIGTERM) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0 || IsZombie(fs::path("/proc") / std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::kill(pid, SIGKILL) == 0 || ::kill(pid, 0) != 0;
}

} // namespace

bool IsProcessRunning(const std::string& name) {
    bool found = false;
    ForEachMatching(name, [&](pid_t) { found = true; });
    return found;
}

bool KillProcesses(const std::string& name) {
    bool result = false;
    ForEachMatching(name, [&](pid_t pid) { result = EndProcess(pid); });
    return result;
}

} // namespace tavimo
