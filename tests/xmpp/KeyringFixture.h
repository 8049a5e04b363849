#pragma once
// A session bus of the test's own that activates nothing (so no keyring
// starts by itself), and gnome-keyring-daemon on it with a login keyring in
// a folder of the test's.
#include "PrivateBus.h"
#include "TestSupport.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavimo::test {

// The configuration of a session bus that activates nothing (for TPrivateBus),
// written into folder.
inline std::filesystem::path WriteBareBusConfig(const std::filesystem::path& folder) {
    const auto config = folder / "bus.conf";
    WriteFile(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    return config;
}

// gnome-keyring-daemon --foreground --unlock: the login keyring is made (or
// opened) with the password written to its input.
class TKeyringDaemon {
public:
    explicit TKeyringDaemon(const std::string& loginPassword) {
        int input[2];
        if (::pipe(input) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
        if (posix_spawnp(&FPid, "gnome-keyring-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        (void)!::write(input[1], loginPassword.data(), loginPassword.size());
        ::close(input[1]);
    }
    ~TKeyringDaemon() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(FPid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
        if (::waitpid(FPid, &status, WNOHANG) == 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
        }
    }
    bool Started() const { return FPid > 0; }

private:
    pid_t FPid = -1;
};

} // namespace tavimo::test
