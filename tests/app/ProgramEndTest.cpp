// The real tavimo program at its ends: end signals at the login window and
// while a track plays take the normal end, and a program folder it cannot
// write is named to the user.
#include "SkypeFixture.h"
#include "TestSupport.h"

#include "store/P2PDB.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace tavimo;
using TClock = std::chrono::steady_clock;

namespace {

// Listens where the program traces, and waits for a text that holds part.
class TTraceListener {
public:
    explicit TTraceListener(const std::string& path) {
        FFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(FFd, 8);
    }
    ~TTraceListener() { ::close(FFd); }

    bool WaitFor(const std::string& part, int timeoutMs) {
        const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
        while (TClock::now() < deadline) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(FFd, nullptr, nullptr);
            std::string text(4096, '\0');
            const ssize_t got = ::recv(client, text.data(), text.size() - 1, MSG_WAITALL);
            ::close(client);
            if (got > 0 && std::string(text.c_str()).find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    int FFd = -1;
};

// A user at the keyboard and mouse of a program shown on Qt's VNC platform:
// the RFB client side, just enough to type and double-click.
class TVncUser {
public:
    bool Connect(int port) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        // Version, security "none", shared session, then the server's
        // description, which is read and dropped.
        std::string version;
        if (!Read(12, version)) return false;
        Send(version);
        std::string bytes;
        if (version == "RFB 003.003\n") {
            if (!Read(4, bytes)) return false;
        } else {
            if (!Read(1, bytes) || !Read(static_cast<unsigned char>(bytes[0]), bytes)) return false;
            Send(std::string(1, '\1'));
            if (!Read(4, bytes)) return false;
        }
        Send(std::string(1, '\1'));
        if (!Read(24, bytes)) return false;
        const auto nameLength = static_cast<std::size_t>(
            static_cast<unsigned char>(bytes[20]) << 24 | static_cast<unsigned char>(bytes[21]) << 16 |
            static_cast<unsigned char>(bytes[22]) << 8 | static_cast<unsigned char>(bytes[23]));
        return Read(nameLength, bytes);
    }
    ~TVncUser() {
        if (FFd >= 0) ::close(FFd);
    }

    // Printable ASCII as its own key symbols; "\n" is Return.
    void Type(const std::string& text) {
        for (const char c : text) Key(c == '\n' ? 0xff0d : static_cast<unsigned char>(c));
    }
    void DoubleClick(int x, int y) {
        for (int i = 0; i < 2; ++i) {
            Pointer(x, y, 1);
            Pointer(x, y, 0);
        }
    }

private:
    void Key(unsigned symbol) {
        for (const char down : {'\1', '\0'}) {
            std::string event = {'\4', down, '\0', '\0'};
            for (int shift = 24; shift >= 0; shift -= 8) event += static_cast<char>(symbol >> shift & 0xff);
            Send(event);
        }
    }
    void Pointer(int x, int y, int buttons) {
        Send({'\5', static_cast<char>(buttons), static_cast<char>(x >> 8), static_cast<char>(x & 0xff),
              static_cast<char>(y >> 8), static_cast<char>(y & 0xff)});
    }
    void Send(const std::string& bytes) { (void)!::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    bool Read(std::size_t size, std::string& bytes) {
        bytes.assign(size, '\0');
        return size == 0 || ::recv(FFd, bytes.data(), size, MSG_WAITALL) == static_cast<ssize_t>(size);
    }

    int FFd = -1;
};

class ProgramEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::string Program() const { return (test::ProgramDir() / "tavimo").string(); }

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
    const fs::path service = test::ProgramDir() / "tavimo-devservice";
    const fs::path standInProgram = test::ProgramDir() / "tavimo-skypestandin";
    if (!fs::exists(service) || !fs::exists(standInProgram)) GTEST_SKIP() << "the service tools are not built";
    test::TPrivateBus bus;
    ASSERT_TRUE(bus.Ok());
    const int port = test::FreePort();
    test::TChildProcess devservice(service.string(),
                                   {"--port", std::to_string(port), "--library", test::DemoLibrary().string()});
    ASSERT_TRUE(test::WaitForPort(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    test::TStandIn standIn;
    ASSERT_TRUE(standIn.Ready());
    // Played in real time, so a track is still playing when the signal comes.
    setenv("TAVIMO_AUDIO_SINK", "fakesink sync=true", 1);

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        test::TTempHome home(false);
        // The shipped settings pointed at this service, with the Skype link
        // on; the account shares what it plays.
        std::string shared = test::ReadFile(test::ProgramDir() / "Data/Config.ini");
        shared = std::regex_replace(shared, std::regex("http://127\\.0\\.0\\.1:8765/"), base);
        shared = std::regex_replace(shared, std::regex("SaveUserID=0"), "SaveUserID=1");
        shared = std::regex_replace(shared, std::regex("\\[webServices\\]"), "[webServices]\nSkpyUserurl=" + base);
        test::WriteFile(home.Path() / "Data/Config.ini", shared);
        test::WriteFile(home.Path() / "Users/demo_config.ini", shared + "\n[ShareInfo]\nShareTrue=1\n");
        const fs::path userConfig = home.Path() / "Users/demo_config.ini";

        const int vncPort = test::FreePort();
        setenv("QT_QPA_PLATFORM", ("vnc:size=800x600:port=" + std::to_string(vncPort)).c_str(), 1);
        TTraceListener trace(runtime.File("tavimo-trace"));
        test::TChildProcess player(Program(), {"--home", home.Path().string()});
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(trace.WaitFor("Login shown", 20000));
        // The VNC server listens once the event loop runs.
        ASSERT_TRUE(test::WaitForPort(vncPort));
        TVncUser user;
        ASSERT_TRUE(user.Connect(vncPort));
        user.Type("demo@tavimo.local\ndemo\n");

        // The first list fills the main window at its top left; a double
        // click on its first row plays it (repeated until the list is there).
        const auto listening = [&] {
            const auto moods = standIn.Lines("MOOD ");
            return !moods.empty() && moods.back().rfind("MOOD 我在听", 0) == 0;
        };
        const auto deadline = TClock::now() + std::chrono::seconds(30);
        while (!listening() && TClock::now() < deadline) {
            user.DoubleClick(150, 220);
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
