// The real tavimo program at its ends: end signals at the login window take
// the normal end, and a program folder it cannot write is named to the user.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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
