// The installed program, put in a temporary prefix the two ways users get it
// (`cmake --install`, and the .deb unpacked with dpkg-deb -x): the files lie
// where the desktop looks for them, the program runs from there, and with the
// prefix read-only each user's files go to $XDG_DATA_HOME/tavimo.
#include "ProgramDriver.h"
#include "ReferenceService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavimo;
using TClock = std::chrono::steady_clock;

namespace {

using test::TTraceListener;
using test::TProgramOnVnc;

struct TRun {
    int code = -1;
    std::string output;
};

// Runs a program to its end and keeps its standard output.
TRun RunToEnd(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 180000) {
    test::TChildProcess child(program, args);
    TRun run;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    // Blank lines are dropped: ReadLine gives "" for a quiet second as well.
    while ((run.code = child.WaitExit(0)) == -1 && TClock::now() < deadline)
        if (const std::string line = child.ReadLine(1000); !line.empty()) run.output += line + "\n";
    for (std::string line = child.ReadLine(100); !line.empty(); line = child.ReadLine(100)) run.output += line + "\n";
    return run;
}

bool Found(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', at), rest.size());
        const std::string candidate = rest.substr(at, end - at) + "/" + name;
        if (end > at && Found(candidate)) return candidate;
        at = end + 1;
    }
    return {};
}

// The files where programs, the desktop and the package manager expect them.
void ExpectLayout(const fs::path& prefix) {
    for (const char* file :
         {"bin/tavimo", "bin/tavimo-update", "lib/tavimo/tavimo-engine.so", "lib/tavimo/tavimo-xmpp.so",
          "share/tavimo/Data/Config.ini", "share/tavimo/Data/channel.ini", "share/tavimo/Lib/libver.ini",
          "share/tavimo/images/tavimo.png", "share/tavimo/tavimo-update.ini", "share/applications/tavimo.desktop",
          "share/metainfo/io.github.tavimo.tavimo.metainfo.xml", "share/icons/hicolor/scalable/apps/tavimo.svg",
          "share/doc/tavimo/copyright", "share/doc/tavimo/changelog.gz", "share/man/man1/tavimo.1.gz",
          "share/man/man1/tavimo-update.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const fs::path icon =
            prefix / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps/tavimo.png";
        EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
    }
    // Developer tools and build-tree folders stay out of an installation.
    for (const char* absent : {"bin/tavimo-devservice", "bin/tavimo-skypestandin", "bin/Data"})
        EXPECT_FALSE(fs::exists(prefix / absent)) << absent;
}

void MakeReadOnly(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove, ec);
}

void MakeWritable(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add, ec);
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's lock, trace socket and any dot-files stay in this
        // test's folders, away from a player the developer runs.
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        setenv("HOME", home.Path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("TAVIMO_HOME");
    }
    void TearDown() override { MakeWritable(work.Path()); }

    // Installed version, then a first start from the read-only prefix: the
    // user's program folder is made and filled, the prefix stays untouched
    // and the updater is left to the package manager.
    static std::string LogText(const fs::path& user) {
        std::string log;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(user / "Log", ec)) log += test::ReadFile(entry.path());
        return log;
    }
    void ExpectRunsForEachUser(const fs::path& prefix) {
        const std::string program = (prefix / "bin/tavimo").string();
        EXPECT_EQ(RunToEnd(program, {"--version"}, 20000).output, "tavimo " TAVIMO_VERSION_TEXT "\n");

        MakeReadOnly(prefix);
        const fs::path user = home.Path() / "data/tavimo";
        {
            TTraceListener trace(runtime.File("tavimo-trace"));
            test::TChildProcess player(program, {});
            ASSERT_TRUE(trace.WaitFor("Login shown", 30000));
            // The update check comes once the window is on screen.
            EXPECT_TRUE(test::WaitFor([&] { return LogText(user).find("updater not started") != std::string::npos; },
                                      10000))
                << LogText(user);
        }
        for (const char* folder : {"Data", "Users", "Log", "images", "Lib"})
            EXPECT_TRUE(fs::is_directory(user / folder)) << folder;
        EXPECT_EQ(test::ReadFile(user / "Data/Config.ini"), test::ReadFile(prefix / "share/tavimo/Data/Config.ini"));
        EXPECT_EQ(test::ReadFile(user / "images/tavimo.png"),
                  test::ReadFile(prefix / "share/tavimo/images/tavimo.png"));
        for (const char* absent : {"Users", "Log", "temp"})
            EXPECT_FALSE(fs::exists(prefix / "share/tavimo" / absent)) << absent;

        // Signing in against the reference service: the account's own
        // settings file appears among the user's files.
        if (!test::TReferenceService::Built()) return;
        test::TReferenceService devservice(test::TServiceOptions().Library(test::DemoLibrary()));
        ASSERT_TRUE(devservice.Running()) << devservice.Error();
        // The shared settings and the copy the first start made point at it.
        for (const fs::path& ini : {user / "Data/Config.ini", user / "Users/_config.ini"}) {
            std::string text = test::ReadFile(ini);
            const std::string& base = devservice.Base();
            for (std::size_t at; (at = text.find("http://127.0.0.1:8765/")) != std::string::npos;)
                text.replace(at, 22, base);
            // The library base is not in the shipped file: the built-in default.
            text.replace(text.find("[webServices]"), 13, "[webServices]\nSkpyUserurl=" + base);
            test::WriteFile(ini, text);
        }
        TProgramOnVnc running(program, {}, runtime.File("tavimo-trace"));
        ASSERT_TRUE(running.SignIn("demo@tavimo.local", "demo", 30000));
        test::TChildProcess& player = running.Process;
        // Signed in: the main window asks for the account's playlists; the
        // normal end then saves the account's settings among the user's files.
        EXPECT_TRUE(test::WaitFor(
            [&] { return test::ReadFile(devservice.LogPath()).find("getFolder") != std::string::npos; }, 30000))
            << "signed in, the main window asks for the playlists";
        ASSERT_EQ(::kill(player.Pid(), SIGTERM), 0);
        EXPECT_EQ(player.WaitExit(5000), 0);
        EXPECT_TRUE(fs::exists(user / "Users/demo_config.ini"));
        EXPECT_FALSE(fs::exists(prefix / "share/tavimo/Users"));
        // The audio engine, opened after the first window, came from lib/tavimo.
        EXPECT_EQ(LogText(user).find("cannot open"), std::string::npos) << LogText(user);
    }

    test::TTempHome runtime{false}, home{false}, work{false};
};

TEST_F(InstallTest, CmakeInstallPutsEachFileInPlaceAndRunsPerUser) {
    const fs::path prefix = work.Path() / "prefix";
    const TRun install = RunToEnd(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.code, 0) << install.output;
    ExpectLayout(prefix);
    ExpectRunsForEachUser(prefix);
}

TEST_F(InstallTest, DebianPackageUnpacksIntoUsrAndRunsPerUser) {
    const std::string dpkgDeb = OnPath("dpkg-deb");
    if (!Found(CPACK_COMMAND) || dpkgDeb.empty()) GTEST_SKIP() << "cpack or dpkg-deb missing: no .deb to check";
    const TRun cpack = RunToEnd(CPACK_COMMAND, {"-G", "DEB", "--config", BUILD_DIR "/CPackConfig.cmake", "-B",
                                                (work.Path() / "package").string()});
    ASSERT_EQ(cpack.code, 0) << cpack.output;
    std::vector<fs::path> debs;
    for (const auto& entry : fs::directory_iterator(work.Path() / "package"))
        if (entry.path().extension() == ".deb") debs.push_back(entry.path());
    ASSERT_EQ(debs.size(), 1u);
    EXPECT_EQ(debs[0].filename().string().rfind("tavimo_" TAVIMO_VERSION_TEXT "_", 0), 0u) << debs[0];

    const TRun fields = RunToEnd(dpkgDeb, {"-f", debs[0].string(), "Package", "Section", "Depends"});
    EXPECT_NE(fields.output.find("Package: tavimo\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Section: sound\n"), std::string::npos) << fields.output;
    for (const char* needed :
         {"libqt6widgets6", "libqt6dbus6", "gstreamer1.0-plugins-good", "libcurl4", "libsqlite3-0", "libstrophe0",
          "libsecret-1-0"})
        EXPECT_NE(fields.output.find(needed), std::string::npos) << needed;

    const fs::path root = work.Path() / "root";
    ASSERT_EQ(RunToEnd(dpkgDeb, {"-x", debs[0].string(), root.string()}).code, 0);
    ExpectLayout(root / "usr");
    ExpectRunsForEachUser(root / "usr");

    // Lintian's errors would keep the package out of a Debian archive.
    const std::string lintian = OnPath("lintian");
    if (lintian.empty()) return;
    const TRun check = RunToEnd(lintian, {"--no-tag-display-limit", debs[0].string()});
    EXPECT_EQ(check.output.find("E: "), std::string::npos) << check.output;
}

} // namespace
