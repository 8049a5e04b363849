// Finding and ending processes by their executable, through /proc. Only
// processes of the current user are ever looked at, and zombies are skipped.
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

// What a caller asks for. A path names one executable file: only processes
// running exactly that file match, compared as the kernel resolves it, with
// case (another folder's "tavimo" is another program). A bare name matches
// the file name of the executable; the kernel's short name ("comm") is never
// used, since any script or renamed thread can carry it.
struct TWanted {
    explicit TWanted(const std::string& name) : IsPath(name.find('/') != std::string::npos) {
        if (!IsPath) {
            Text = AsciiLower(name);
            return;
        }
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(fs::absolute(name, ec), ec);
        Text = ec ? fs::path(name).lexically_normal().string() : resolved.string();
    }

    bool Matches(const fs::path& procDir) const {
        std::error_code ec;
        std::string exe = fs::read_symlink(procDir / "exe", ec).string();
        if (ec || exe.empty()) return false; // not ours to look into, or a kernel thread
        // A program whose file was replaced since it started (an update)
        // still counts as that program.
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
        if (IsPath) return exe == Text;
        return AsciiLower(fs::path(exe).filename().string()) == Text;
    }

    bool IsPath;
    std::string Text;
};

template <class F>
void ForEachMatching(const std::string& name, F&& action) {
    if (name.empty()) return;
    const TWanted wanted(name);
    std::error_code ec;
    const pid_t self = ::getpid();
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(entry));
        if (pid == self || !IsOwnProcess(it->path()) || IsZombie(it->path())) continue;
        if (wanted.Matches(it->path())) action(pid);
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
