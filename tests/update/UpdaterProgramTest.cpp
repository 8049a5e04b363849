// The built tavimo-update program, copied into a portable program folder,
// against a real FTP server: one updater per folder however the folder is
// reached, a version file that trickles, and what the program writes to its
// log and its error output.
#include "UpdateFixture.h"
#include "common/tool.h"
#include "update/uFTPThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

class UpdaterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        FServed = FHome.Path() / "served";
        FKey = FHome.Path() / "key.pem";
        FPublicKey = MakeKey(FKey);
        ASSERT_FALSE(FPublicKey.empty());
        FPrograms = FHome.Path() / "programs";
        WriteFile(FHome.Path() / "setup.sh", "#!/bin/sh\nexit 0\n");
    }
    void Publish(const std::string& version) {
        test::Publish(FServed, FHome.Path() / "setup.sh", version, false, FKey);
    }
    void StartServer(int rate = 0) {
        FServer = std::make_unique<TUpdateServer>(FServed, 0, rate);
        ASSERT_NE(FServer->Port(), 0);
    }
    void MakePrograms(const std::string& extraSettings = {}) {
        MakePortableUpdater(FPrograms, "1.0.0", UpdateSettingsText(*FServer, FPublicKey, extraSettings));
    }
    std::string Updater() const { return (FPrograms / "tavimo-update").string(); }
    // The updater with its error output on the readable standard output.
    std::unique_ptr<TChildProcess> StartUpdater(const std::string& program, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", program});
        return std::make_unique<TChildProcess>("/bin/sh", args);
    }
    std::string Log() const { return LogText(FPrograms); }
    bool LogShows(const std::string& text, int times = 1, int timeoutMs = 20000) const {
        return WaitFor([&] { return Occurrences(Log(), text) >= times; }, timeoutMs);
    }

    TTempHome FHome;
    fs::path FServed, FKey, FPrograms;
    std::string FPublicKey;
    std::unique_ptr<TUpdateServer> FServer;
};

} // namespace

// One updater per program folder: a second start brings the first back and
// ends, whether it names the folder the same way, through a symbolic link,
// or is itself started through the link.
TEST_F(UpdaterProgram, OneUpdaterPerFolderThroughASymlink) {
    Publish("2.0.0");
    StartServer();
    MakePrograms();
    const fs::path link = FHome.Path() / "link";
    fs::create_directory_symlink(FPrograms, link);

    auto first = StartUpdater(Updater());
    ASSERT_TRUE(LogShows("question shown")) << Log();
    EXPECT_EQ(Log().find(FtpPassword), std::string::npos); // the password is never logged
    struct TCase {
        const char* name;
        std::string program;
        std::vector<std::string> args;
    };
    const TCase cases[] = {
        {"the same folder", Updater(), {}},
        {"its home named through the link", Updater(), {"--home", link.string()}},
        {"started through the link", (link / "tavimo-update").string(), {"--home", link.string() + "/"}},
        {"its home named with a dot-dot", Updater(), {"--home", (link / ".." / "programs").string()}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto second = StartUpdater(c.program, c.args);
        EXPECT_EQ(second->WaitExit(10000), 0);
        EXPECT_TRUE(LogShows("brought back by a second start", ++round, 10000));
        EXPECT_EQ(Occurrences(Log(), "question shown"), 1);
        EXPECT_TRUE(first->Running());
    }
}

// A version file that trickles (2 bytes a second, as a slow or hostile
// server sends it): the fetch runs beside the window loop, so a second start
// is answered at once, and the overall deadline ends the updater.
TEST_F(UpdaterProgram, TricklingVersionFileEndsAtTheDeadline) {
    Publish("2.0.0");
    WriteFile(FServed / "Lastver.ini", ReadFile(FServed / "Lastver.ini") + std::string(400, ';') + "\n");
    StartServer(2);
    MakePrograms("RequestTimeout=3000\n");
    const auto start = std::chrono::steady_clock::now();
    auto first = StartUpdater(Updater());
    ASSERT_TRUE(LogShows("checking"));
    auto second = StartUpdater(Updater());
    EXPECT_EQ(second->WaitExit(10000), 0);
    // Brought back while the version file still trickles.
    EXPECT_TRUE(LogShows("brought back by a second start", 1, 2000));
    EXPECT_EQ(Occurrences(Log(), "no version file"), 0);
    EXPECT_EQ(first->WaitExit(15000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(Log().find(std::string("no version file: ") + FtpResultText(TFtpResult::TimedOut)), std::string::npos)
        << Log();
    EXPECT_FALSE(fs::exists(FPrograms / "temp/Lastver.ini"));
}

// The question with the tray icon: the application has its icon (no "No
// Icon set" from Qt), and the version text from the server reaches the log
// with its control characters escaped.
TEST_F(UpdaterProgram, IconAndEscapedVersionInTheLog) {
    const std::string version = "2.0.0\x1b[2J\x07\x0b";
    Publish(version);
    StartServer();
    MakePrograms();
    auto updater = StartUpdater(Updater());
    ASSERT_TRUE(LogShows("question shown")) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("version 2.0.0\\x1B[2J\\x07\\x0B offered over 1.0.0"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\x07'), std::string::npos);
    std::string output;
    for (std::string line = updater->ReadLine(500); !line.empty(); line = updater->ReadLine(500)) output += line + "\n";
    EXPECT_EQ(output.find("No Icon set"), std::string::npos) << output;
    EXPECT_TRUE(updater->Running());
}

// The built program with a version file played back (validly signed, but a
// lower sequence than the one accepted with the installed version's file)
// and with an expired one: neither is offered, the updater ends by itself,
// and its log gives the reason once each.
TEST_F(UpdaterProgram, ReplayedAndExpiredVersionFilesEachLogTheirReason) {
    const std::string ahead = "2999-01-01T00:00:00Z";
    test::Publish(FServed, FHome.Path() / "setup.sh", "1.0.0", false, FKey, {100, ahead});
    StartServer();
    MakePrograms();
    auto current = StartUpdater(Updater());
    EXPECT_EQ(current->WaitExit(20000), 0);
    ASSERT_TRUE(LogShows("version 1.0.0 is current")) << Log();

    struct TCase {
        const char* name;
        TSealTerms terms;
        std::string reason;
    };
    const TCase cases[] = {
        {"played back", {99, ahead},
         "version 2.0.0 not offered: its sequence 99 is lower than 100, accepted before"},
        {"expired", {101, "2020-01-01T00:00:00Z"},
         "version 2.0.0 not offered: its version file expired at 2020-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Publish(FServed, FHome.Path() / "setup.sh", "2.0.0", true, FKey, c.terms);
        auto updater = StartUpdater(Updater());
        EXPECT_EQ(updater->WaitExit(20000), 0);
        EXPECT_EQ(Occurrences(Log(), c.reason), 1) << Log();
    }
    EXPECT_EQ(Occurrences(Log(), "question shown"), 0);
    EXPECT_EQ(Occurrences(Log(), "not offered"), 2);
}
