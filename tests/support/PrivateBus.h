#pragma once
// A private D-Bus session bus for one test program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace tavimo::test {

// dbus-daemon --fork, ended on destruction.
class TPrivateBus {
public:
    // The standard session bus configuration.
    TPrivateBus() { Start("--session"); }
    // A bus made by the given configuration file.
    explicit TPrivateBus(const std::filesystem::path& configFile) { Start("--config-file='" + configFile.string() + "'"); }
    // The daemon ends only once this process has gone: GIO, which GStreamer
    // and Qt load, raises SIGTERM in a process whose session bus closes.
    ~TPrivateBus() {
        if (FPid <= 0) return;
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            while (::getppid() == parent) ::usleep(50000);
            ::kill(FPid, SIGTERM);
            ::_exit(0);
        }
    }
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;
    bool Ok() const { return !FAddress.empty() && FPid > 0; }
    const std::string& Address() const { return FAddress; }

private:
    void Start(const std::string& configuration) {
        const std::string command = "dbus-daemon " + configuration + " --fork --print-address=1 --print-pid=1";
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) FAddress = Chomp(line);
        if (std::fgets(line, sizeof line, out)) FPid = std::atoi(line);
        ::pclose(out);
        if (!FAddress.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", FAddress.c_str(), 1);
    }
    static std::string Chomp(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    std::string FAddress;
    int FPid = -1;
};

} // namespace tavimo::test
