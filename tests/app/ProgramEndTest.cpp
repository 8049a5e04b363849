// The real tavimo program at its ends: end signals at the login window and
// while a track plays take the normal end, and a program folder it cannot
// write is named to the user.
#include "FixtureServer.h"
#include "LibraryFixture.h"
#include "ProgramDriver.h"
#include "ReferenceService.h"
#include "SkypeFixture.h"
#include "TestSupport.h"

#include "store/P2PDB.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace tavimo;
using TClock = std::chrono::steady_clock;

namespace {

using test::TTraceListener;
using test::TProgramOnVnc;

class ProgramEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::string Program() const { return (test::ProgramDir() / "tavimo").string(); }
    // The shipped settings pointed at the service at base, with the Skype link on.
    static std::string ShippedSettingsFor(const std::string& base) {
        std::string shared = test::ReadFile(test::ProgramDir() / "Data/Config.ini");
        shared = std::regex_replace(shared, std::regex("http://127\\.0\\.0\\.1:8765/"), base);
        shared = std::regex_replace(shared, std::regex("SaveUserID=0"), "SaveUserID=1");
        return std::regex_replace(shared, std::regex("\\[webServices\\]"), "[webServices]\nSkpyUserurl=" + base);
    }

    test::TTempHome runtime{false};
};

// Logout, shutdown or kill while the login window is up: the program ends by
// itself within 2 s, and its settings were saved on the way.
TEST_F(ProgramEndTest, EndSignalsAtTheLoginWindowTakeTheNormalEnd) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        test::TTempHome home;
        TTraceListener trace(runtime.File("tavimo-trace"));
        test::TChildProcess player(Program(), {"--home", home.Path().string()});
        ASSERT_TRUE(trace.WaitFor("Login shown", 20000));
        const std::string before = test::ReadFile(home.Path() / "Users/_config.ini");
        EXPECT_NE(before.find("IsFirstRun=1"), std::string::npos);
        const auto sent = TClock::now();
        ASSERT_EQ(::kill(player.Pid(), signal), 0);
        EXPECT_EQ(player.WaitExit(2000), 0) << "ended by itself, with its normal end";
        EXPECT_LT(TClock::now() - sent, std::chrono::seconds(2));
        EXPECT_NE(test::ReadFile(home.Path() / "Users/_config.ini").find("IsFirstRun=0"), std::string::npos)
            << "settings saved";
    }
}

int ListRows(const fs::path& home) {
    SQLite::Database db(ListDatabasePath(home.string() + "/"));
    return db.execAndGet("SELECT COUNT(*) FROM MyPlayList").getInt() +
           db.execAndGet("SELECT COUNT(*) FROM DefaultList").getInt();
}

bool FileHas(const fs::path& path, const std::string& text) {
    return test::ReadFile(path).find(text) != std::string::npos;
}

// Logout, shutdown or kill while a track plays and its title is the Skype
// mood: the program ends by itself within 2 s, and on the way puts the user's
// own mood back, empties the list tables and saves the settings.
TEST_F(ProgramEndTest, EndSignalsWhilePlayingTakeTheNormalEnd) {
    const fs::path standInProgram = test::ProgramDir() / "tavimo-skypestandin";
    if (!test::TReferenceService::Built() || !fs::exists(standInProgram))
        GTEST_SKIP() << "the service tools are not built";
    test::TPrivateBus bus;
    ASSERT_TRUE(bus.Ok());
    test::TReferenceService devservice(test::TServiceOptions().Library(test::DemoLibrary()));
    ASSERT_TRUE(devservice.Running()) << devservice.Error();
    const std::string base = devservice.Base();
    test::TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    // Played in real time, so a track is still playing when the signal comes.
    setenv("TAVIMO_AUDIO_SINK", "fakesink sync=true", 1);

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        test::TTempHome home(false);
        // The shipped settings pointed at this service, with the Skype link
        // on; the account shares what it plays.
        const std::string shared = ShippedSettingsFor(base);
        test::WriteFile(home.Path() / "Data/Config.ini", shared);
        test::WriteFile(home.Path() / "Users/demo_config.ini", shared + "\n[ShareInfo]\nShareTrue=1\n");
        // Scan folders chosen before: no first-run guide in front of the list.
        test::WriteFile(home.Path() / "Users/demo.txt", "");
        const fs::path userConfig = home.Path() / "Users/demo_config.ini";

        TProgramOnVnc program(Program(), {"--home", home.Path().string()}, runtime.File("tavimo-trace"));
        ASSERT_TRUE(program.SignIn("demo@tavimo.local", "demo"));
        test::TChildProcess& player = program.Process;

        // The first list fills the main window at its top left; a double
        // click on one of its first rows plays it (repeated until the list is
        // there). The point is on a row whether or not the notice strip has
        // pushed the list down.
        const auto listening = [&] {
            const auto moods = standIn.Lines("MOOD ");
            return !moods.empty() && moods.back().rfind("MOOD 我在听", 0) == 0;
        };
        const auto deadline = TClock::now() + std::chrono::seconds(30);
        while (!listening() && TClock::now() < deadline) {
            program.User.DoubleClick(150, 265);
            test::WaitFor(listening, 1000);
        }
        ASSERT_TRUE(listening()) << "a track plays and is shared as the mood";
        EXPECT_GT(ListRows(home.Path()), 0) << "the list is in the local tables";
        EXPECT_TRUE(FileHas(userConfig, "skype_moodFlag=1"));
        EXPECT_TRUE(FileHas(userConfig, "IsFirstRun=1"));

        const auto sent = TClock::now();
        ASSERT_EQ(::kill(player.Pid(), signal), 0);
        EXPECT_EQ(player.WaitExit(2000), 0) << "ended by itself, with its normal end";
        EXPECT_LT(TClock::now() - sent, std::chrono::seconds(2));
        EXPECT_EQ(standIn.Lines("MOOD ").back(), "MOOD Sunny day") << "the user's own mood is back";
        EXPECT_EQ(ListRows(home.Path()), 0) << "the list tables are empty";
        EXPECT_TRUE(FileHas(userConfig, "skype_moodFlag=0")) << "the restored mood is noted";
        EXPECT_TRUE(FileHas(userConfig, "IsFirstRun=0")) << "the settings were saved";
    }
    unsetenv("TAVIMO_AUDIO_SINK");
}

// Logout, shutdown or kill while the scan reads the songs of the user's folder
// (one of them a sparse terabyte named .mp3) or while the service trickles
// its answer to an upload a byte a second: the program ends by itself within
// 2 s, and the song being uploaded stays as it was for the next scan.
TEST_F(ProgramEndTest, EndSignalDuringAScanOrAnUploadTakesTheNormalEnd) {
    if (!test::TReferenceService::Built()) GTEST_SKIP() << "the service is not built";
    test::TReferenceService devservice(test::TServiceOptions().Library(test::DemoLibrary()));
    ASSERT_TRUE(devservice.Running()) << devservice.Error();
    const std::string base = devservice.Base();

    test::TFixtureServer trickle;
    std::atomic<int> sent{0};
    trickle.On("/VorelMusicUpload/UploadServlet", [&](const httplib::Request&, httplib::Response& res) {
        const std::string answer = "{filemsg:0,msg:\"ok\",path:upload/slow.mp3}\r\n";
        res.set_chunked_content_provider("text/plain", [&, answer](size_t offset, httplib::DataSink& sink) {
            if (offset >= answer.size()) {
                sink.done();
                return true;
            }
            ++sent;
            return sink.write(answer.data() + offset, 1) && trickle.Pause(std::chrono::seconds(1));
        });
    });

    const auto scanRows = [](const fs::path& home) {
        SQLite::Database db(ScanDatabasePath(home.string() + "/"), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT COUNT(*) FROM SearchMP3").getInt();
    };
    struct {
        const char* Name;
        std::string UploadBase; // where the uploads go
        bool Terabyte;          // the folder begins with a sparse terabyte
        int Songs;              // of 15 MiB each
        std::function<bool(const fs::path& home)> Busy;
    } cases[] = {
        // nothing listens for uploads; the scan reads song after song
        {"scan", "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/", true, 40,
         [&](const fs::path& home) { return fs::exists(ScanDatabasePath(home.string() + "/")) && scanRows(home) > 0; }},
        {"upload", trickle.Base(), false, 1, [&](const fs::path&) { return sent.load() >= 2; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempHome home(false);
        const std::string shared = std::regex_replace(
            ShippedSettingsFor(base), std::regex("PostHttpFile=" + base), "PostHttpFile=" + c.UploadBase);
        test::WriteFile(home.Path() / "Data/Config.ini", shared);
        test::WriteFile(home.Path() / "Users/demo_config.ini", shared);
        const fs::path music = home.Path() / "music";
        if (c.Terabyte) test::MakeSong(music / "a-huge.mp3", {"Huge"}, 1ull << 40);
        for (int i = 0; i < c.Songs; ++i)
            test::MakeSong(music / ("b-song" + std::to_string(i) + ".mp3"), {"Song " + std::to_string(i)},
                           15 * test::MiB);
        test::WriteFile(home.Path() / "Users/demo.txt", music.string() + "/\n");

        TProgramOnVnc program(Program(), {"--home", home.Path().string()}, runtime.File("tavimo-trace"));
        ASSERT_TRUE(program.SignIn("demo@tavimo.local", "demo"));
        test::TChildProcess& player = program.Process;
        if (!test::WaitFor([&] { return c.Busy(home.Path()); }, 60000)) {
            ADD_FAILURE() << "the scan did not reach its songs";
            continue;
        }

        const auto signalled = TClock::now();
        ASSERT_EQ(::kill(player.Pid(), SIGTERM), 0);
        EXPECT_EQ(player.WaitExit(2000), 0) << "ended by itself, with its normal end";
        EXPECT_LT(TClock::now() - signalled, std::chrono::seconds(2));
        if (std::string(c.Name) == "upload") {
            SQLite::Database db(ScanDatabasePath(home.Path().string() + "/"), SQLite::OPEN_READONLY);
            EXPECT_EQ(db.execAndGet("SELECT bUpload FROM SearchMP3").getInt(), 0) << "neither uploaded nor failed";
        }
    }
}

// A program folder that cannot be made: the message names it (it is traced
// as the box goes up), and the program waits for the user to read it.
TEST_F(ProgramEndTest, AnUnwritableProgramFolderIsNamedToTheUser) {
    test::TTempHome place(false);
    test::WriteFile(place.Path() / "file", "x");
    const std::string folder = (place.Path() / "file/home").string() + "/";
    TTraceListener trace(runtime.File("tavimo-trace"));
    test::TChildProcess player(Program(), {"--home", folder});
    EXPECT_TRUE(trace.WaitFor("无法写入文件夹 " + folder, 20000));
    EXPECT_TRUE(player.Running());
}

} // namespace
