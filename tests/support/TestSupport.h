#pragma once
// Helpers shared by the test programs.
#include "common/Common_Config.h"
#include "common/LogTool.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavimo::test {

// A fresh folder under the system temp folder, removed on destruction (with
// whatever a test made read-only in it).
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

// A fresh temporary program folder for one test: ProgramFolder points at it
// while the object lives, with copies of the shipped "Data" files. Removed on
// destruction.
class TTempHome {
public:
    explicit TTempHome(bool withShippedData = true);
    ~TTempHome();
    TTempHome(const TTempHome&) = delete;
    TTempHome& operator=(const TTempHome&) = delete;

    const std::filesystem::path& Path() const { return FFolder.Path(); }
    // Path()/relative as text.
    std::string File(const std::string& relative) const { return FFolder.File(relative); }

private:
    TTempFolder FFolder;
    std::string FOldProgramFolder;
};

// The program's log in the program folder of the moment, open while the
// object lives, as the program's start opens it: for a case that reads what
// was logged.
class TProgramLog {
public:
    TProgramLog();
    ~TProgramLog();
    TProgramLog(const TProgramLog&) = delete;
    TProgramLog& operator=(const TProgramLog&) = delete;
    TLogUnit& Unit() const { return *LogUnit; }
};

// An environment variable set (or, with nullopt, unset) while the object
// lives; its old value comes back afterwards.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::optional<std::string>& value);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// The source tree and the built program folder (set by CTest; fall back to
// the locations seen from the build tree).
std::filesystem::path SourceDir();
std::filesystem::path ProgramDir();

// The demo library made by scripts/make-demo-library.sh in the tests' build
// folder, shared by every test program. The script runs under a lock, since
// test programs run side by side; it keeps files that exist, so only the
// first call takes time and track ids stay the same.
std::filesystem::path DemoLibrary();

// Widget tests run without a display unless a platform was chosen.
void UseOffscreenPlatform();

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);

// A child process started without a shell; ended (SIGTERM, then SIGKILL) on
// destruction. Its standard output is readable line by line.
class TChildProcess {
public:
    TChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Next line of standard output (without the line end); empty on end of
    // output or when nothing arrived within timeoutMs.
    std::string ReadLine(int timeoutMs = 10000);
    bool Running();
    // Waits for the end: the exit code, -2 for a signal, -1 when it still
    // runs after timeoutMs.
    int WaitExit(int timeoutMs);
    int Pid() const { return FPid; }
    void Stop();

private:
    int FPid = -1;
    int FOut = -1;
    std::string FBuffer;
};

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeoutMs = 10000);

// Waits until pred() holds, at most ms, in short steps (no event loop; widget
// tests use WaitUntil of QtWait.h).
template <class TPred>
bool WaitFor(TPred pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Makes folder/tone.mp3, a sine tone of the given seconds (sox and lame), as a
// one-track library for the reference service; false when a tool failed.
bool MakeToneLibrary(const std::filesystem::path& folder, int seconds);

// The middle of the figures a bench measured (the mean of the two middle ones
// for an even count); -1 when there are none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace tavimo::test
