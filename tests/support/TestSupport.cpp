/*
 * Implements the shared test helpers on POSIX calls: temporary folders, and a temporary program
 * home that swaps the global ProgramFolder while it lives. It also covers scoped environment
 * variables, a demo library built once under a file lock, loopback port probing and whole-file
 * reads and writes. TChildProcess starts a child with posix_spawn and reads its standard output
 * back through a pipe, keeping the child's pid and the pipe's read end. Running, WaitExit and Stop
 * set the pid to -1 once they reap the child, so the destructor's Stop does nothing after an
 * earlier wait. MakeToneLibrary runs sox and then lame through TChildProcess.
 */
#include "TestSupport.h"

#include "common/tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace tavimo::test {

namespace {

// An unset variable and one set to the empty string both give the fallback.
std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

fs::path SourceDir() { return EnvOr("TAVIMO_SOURCE_DIR", TAVIMO_DEFAULT_SOURCE_DIR); }

fs::path ProgramDir() { return EnvOr("TAVIMO_PROGRAM_DIR", TAVIMO_DEFAULT_PROGRAM_DIR); }

TTempFolder::TTempFolder() {
    // mkdtemp replaces the six X in place, so pattern holds the made folder's name afterwards.
    std::string pattern = (fs::temp_directory_path() / "tavimo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

// Every call takes an error_code, so the destructor never throws; the walk stops at its first
// error and remove_all then removes what it can.
TTempFolder::~TTempFolder() {
    std::error_code ec;
    // A test may have made folders read-only; give the rights back first.
    for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
}

// FOldProgramFolder is copied in the initializer list, before the body moves ProgramFolder;
// FFolder, declared first, already exists then, so Path() is valid here.
TTempHome::TTempHome(bool withShippedData) : FOldProgramFolder(ProgramFolder) {
    if (withShippedData) {
        fs::create_directories(Path() / "Data");
        for (const char* name : {"Config.ini", "channel.ini"})
            fs::copy_file(SourceDir() / "resources/Data" / name, Path() / "Data" / name);
    }
    // The folder is stored with a slash appended to its path text.
    ProgramFolder = Path().string() + "/";
}

// ProgramFolder is restored before the member FFolder is destroyed, which then deletes the folder.
TTempHome::~TTempHome() { ProgramFolder = FOldProgramFolder; }

TProgramLog::TProgramLog() {
    // The log opens in whatever ProgramFolder holds at this moment, so a TTempHome made before
    // this object puts the log into the temporary home.
    LogUnit = std::make_unique<TLogUnit>(ProgramFolder);
    LogUnit->Enable();
}

// Releases the shared LogUnit this object made; it is empty afterwards.
TProgramLog::~TProgramLog() { LogUnit.reset(); }

namespace {

// With nullopt the variable is removed rather than set to an empty value; the 1 passed to setenv
// overwrites a present value.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

TScopedEnv::TScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
    // FOld stays nullopt when the variable was absent, so the destructor unsets it instead of
    // leaving an empty value.
    if (const char* old = std::getenv(name)) FOld = old;
    SetEnv(FName, value);
}

TScopedEnv::~TScopedEnv() { SetEnv(FName, FOld); }

fs::path DemoLibrary() {
    // The function-local static runs the script once per process; if it throws, the next call
    // tries again, since C++ retries a static whose initialization threw. flock holds
    // "<folder>.lock" while bash runs the script, so test programs started side by side wait for
    // one another. The folder lies under the current directory.
    static const fs::path dir = [] {
        const fs::path d = fs::current_path() / "demo-library";
        const std::string command = "flock '" + d.string() + ".lock' bash '" +
                                    (SourceDir() / "scripts/make-demo-library.sh").string() + "' '" + d.string() +
                                    "' > /dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the demo library");
        return d;
    }();
    return dir;
}

// The 0 leaves a value already set, so a platform chosen by the caller is kept.
void UseOffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 0); }

int FreePort() {
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back; 0
    // is returned when either call fails.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool WaitForPort(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh socket each round, as one whose connect failed is not reused; the probe
        // connection is closed at once, and rounds are 50 ms apart until the steady-clock
        // deadline.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string ReadFile(const fs::path& path) {
    // A missing file gives an empty string; binary mode keeps bytes such as CR unchanged.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& data) {
    // Parent folders are made first; truncation makes data replace any older content.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on standard output,
    // which carries no close-on-exec flag, survives the exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so program must be a path; the child gets this process's
    // environment. After the call the parent's write end is closed, so reads see end of output
    // once the child exits.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    FPid = pid;
    FOut = pipeFds[0];
}

TChildProcess::~TChildProcess() {
    Stop();
    if (FOut >= 0) ::close(FOut);
}

// Output collects in FBuffer; a complete line is taken from it before any new read, and a partial
// line waits there for its rest. A trailing CR is dropped, so "ok\r\n" gives "ok". Timeout, end of
// output and a read error all give an empty string, just like an empty line.
std::string TChildProcess::ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto newline = FBuffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = FBuffer.substr(0, newline);
            FBuffer.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || FOut < 0) return {};
        pollfd p{FOut, POLLIN, 0};
        // poll waits at most the time left, so the whole call keeps to timeoutMs.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char chunk[4096];
        ssize_t got = ::read(FOut, chunk, sizeof chunk);
        if (got <= 0) return {};
        FBuffer.append(chunk, static_cast<std::size_t>(got));
    }
}

bool TChildProcess::Running() {
    if (FPid <= 0) return false;
    int status = 0;
    // WNOHANG returns at once; after the child is reaped FPid is -1 and later calls answer false
    // without waitpid.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return false;
    }
    return true;
}

int TChildProcess::WaitExit(int timeoutMs) {
    if (FPid <= 0) return -2;
    // waited counts 10 ms sleeps, not measured time: WaitExit(20000) checks up to 2001 times
    // before giving -1.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            // An end by signal gives -2, as does having no child at all.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        }
        if (waited >= timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TChildProcess::Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    // After SIGTERM the child gets up to 100 checks 20 ms apart, about two seconds, before SIGKILL
    // and a blocking waitpid.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
            FPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
}

bool MakeToneLibrary(const std::filesystem::path& folder, int seconds) {
    std::error_code ec;
    // Errors here are ignored; a folder that cannot be made makes sox fail instead.
    std::filesystem::create_directories(folder, ec);
    const std::string wav = (folder / "tone.wav").string();
    // Each tool gets 20 seconds; one that cannot be started throws out of this function through
    // TChildProcess.
    const auto run = [](const std::string& program, const std::vector<std::string>& args) {
        TChildProcess tool(program, args);
        return tool.WaitExit(20000) == 0;
    };
    // sox writes a 16-bit stereo 44100 Hz WAV of a 440 Hz sine lasting the given seconds; lame
    // runs only when sox succeeded.
    const bool made = run("/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                                           std::to_string(seconds), "sine", "440"}) &&
                      run("/usr/bin/lame", {"--quiet", wav, (folder / "tone.mp3").string()});
    std::filesystem::remove(wav, ec); // the service offers only the MP3
    // Both exit codes must be zero and the MP3 must exist.
    return made && std::filesystem::exists(folder / "tone.mp3");
}

} // namespace tavimo::test
