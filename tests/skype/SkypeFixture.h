#pragma once
// A private D-Bus session bus for one test program and the stand-in Skype
// client on it. The bus is started before the QCoreApplication, which reads
// DBUS_SESSION_BUS_ADDRESS once.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateBus.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tavimo::test {

// The account most tests use: a telephone contact, a contact without a full
// name, a contact in two groups, online and offline ones.
inline const char* const DefaultAccount =
    "current alice\n"
    "mood Sunny day\n"
    "group 11 bob carol +8613800001111\n"
    "group 12 carol dave\n"
    "user bob ONLINE Bob Smith\n"
    "user carol OFFLINE\n"
    "user dave AWAY Dave Lee\n"
    "user +8613800001111 SKYPEOUT Phone\n";

// The stand-in client, started with switches on the private bus; gone on
// destruction.
class TStandIn {
public:
    explicit TStandIn(std::vector<std::string> switches = {}, const std::string& account = DefaultAccount)
        : FDir(std::filesystem::temp_directory_path() /
               ("skypestandin-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter()))) {
        std::filesystem::create_directories(FDir);
        WriteFile(FDir / "account.txt", account);
        std::vector<std::string> args = {"--account", (FDir / "account.txt").string(), "--log", LogPath()};
        args.insert(args.end(), switches.begin(), switches.end());
        FProcess = std::make_unique<TChildProcess>((ProgramDir() / "tavimo-skypestandin").string(), args);
        FReady = FProcess->ReadLine(10000).rfind("READY", 0) == 0;
    }
    ~TStandIn() {
        FProcess.reset();
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    bool Ready() const { return FReady; }
    std::string LogPath() const { return (FDir / "log.txt").string(); }
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(LogPath());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Log lines beginning with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : Log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Leaves the bus name and waits until it did (the process says so).
    bool Leave() { return Signal(SIGUSR1, "LEFT"); }
    bool Return() { return Signal(SIGUSR2, "BACK"); }
    void Stop() { FProcess->Stop(); }

private:
    static int& Counter() {
        static int counter = 0;
        return counter;
    }
    bool Signal(int sig, const std::string& answer) {
        ::kill(FProcess->Pid(), sig);
        return FProcess->ReadLine(10000) == answer;
    }
    std::filesystem::path FDir;
    std::unique_ptr<TChildProcess> FProcess;
    bool FReady = false;
};

} // namespace tavimo::test
