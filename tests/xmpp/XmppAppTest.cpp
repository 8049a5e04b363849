// The real tavimo program with an account that chose XMPP: no keyring on
// the bus, so the password is asked for at start; the song played becomes
// the status and the tune a friend sees, and an end signal puts the user's
// own status back before the program goes.
#include "KeyringFixture.h"
#include "ProgramDriver.h"
#include "ReferenceService.h"
#include "XmppFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;
using TClock = std::chrono::steady_clock;

namespace {

TEST(XmppApp, TheAskedPasswordSignsInAndAnEndSignalPutsTheOwnStatusBack) {
    if (!TReferenceService::Built()) GTEST_SKIP() << "the service is not built";
    TTempHome runtime(false);
    TScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    TPrivateBus bus(WriteBareBusConfig(runtime.Path())); // no keyring answers on it
    ASSERT_TRUE(bus.Ok());
    TReferenceService devservice(TServiceOptions().Library(DemoLibrary()));
    ASSERT_TRUE(devservice.Running()) << devservice.Error();
    const std::string base = devservice.Base();
    TProsody server({"demo:secret", "friend1:pw"}, {"demo:friend1:Alice:朋友"});
    TFriend friend1(server, "friend1", "pw");
    ASSERT_TRUE(WaitFor([&] { return friend1.Ready(); }, 20000));
    TScopedEnv sink("TAVIMO_AUDIO_SINK", std::string("fakesink sync=true"));

    TTempHome home(false);
    std::string shared = ReadFile(ProgramDir() / "Data/Config.ini");
    shared = std::regex_replace(shared, std::regex("http://127\\.0\\.0\\.1:8765/"), base);
    shared = std::regex_replace(shared, std::regex("\\[webServices\\]"), "[webServices]\nSkpyUserurl=" + base);
    WriteFile(home.Path() / "Data/Config.ini", shared);
    // The account chose XMPP; a run that crashed left the user's own status.
    WriteFile(home.Path() / "Users/demo_config.ini",
              shared + "\n[ShareInfo]\nShareTrue=1\n[Messenger]\nKind=XMPP\n[xmpp]\nJid=demo@localhost\n"
                       "Server=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\nCaFile=" + server.CaFile() +
                       "\nxmpp_statusFlag=1\nxmpp_statusText=在工作\n");
    WriteFile(home.Path() / "Users/demo.txt", ""); // scan folders chosen: no guide
    const fs::path userConfig = home.Path() / "Users/demo_config.ini";

    const int vncPort = FreePort();
    TTraceListener trace(runtime.File("tavimo-trace"));
    std::unique_ptr<TChildProcess> player;
    {
        TScopedEnv platform("QT_QPA_PLATFORM", "vnc:size=800x600:port=" + std::to_string(vncPort));
        player = std::make_unique<TChildProcess>((ProgramDir() / "tavimo").string(),
                                                 std::vector<std::string>{"--home", home.Path().string()});
    }
    ASSERT_TRUE(trace.WaitFor("Login shown", 20000));
    ASSERT_TRUE(WaitForPort(vncPort));
    TVncUser user;
    ASSERT_TRUE(user.Connect(vncPort));
    user.Type("demo@tavimo.local\ndemo\n");

    // The password dialog comes up once the keyring was found missing.
    const auto signedIn = [&] { return !friend1.Statuses("demo@localhost/").empty(); };
    const auto askedBy = TClock::now() + std::chrono::seconds(20);
    while (!signedIn() && TClock::now() < askedBy) {
        WaitFor(signedIn, 2000);
        if (!signedIn()) user.Type("secret\n");
    }
    ASSERT_TRUE(signedIn()) << "the password typed signs in";
    EXPECT_TRUE(WaitFor([&] { return friend1.Statuses("demo@localhost/").back() == "在工作"; }));

    const auto listening = [&] {
        const auto statuses = friend1.Statuses("demo@localhost/");
        return !statuses.empty() && statuses.back().rfind("我在听: ", 0) == 0 &&
               !friend1.Seen("tune", "demo@localhost").empty();
    };
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (!listening() && TClock::now() < deadline) {
        user.DoubleClick(150, 265);
        WaitFor(listening, 1000);
    }
    ASSERT_TRUE(listening()) << "a track plays and shows as status and tune";
    EXPECT_NE(ReadFile(userConfig).find("xmpp_statusFlag=1"), std::string::npos);
    EXPECT_EQ(ReadFile(userConfig).find("secret"), std::string::npos) << "the password is in no file";

    const auto sent = TClock::now();
    ASSERT_EQ(::kill(player->Pid(), SIGTERM), 0);
    // As with Skype: the desktop's session ends it by force after 2 s.
    EXPECT_EQ(player->WaitExit(2000), 0) << "ended by itself, with its normal end";
    EXPECT_LT(TClock::now() - sent, std::chrono::seconds(2));
    EXPECT_TRUE(WaitFor([&] {
        auto seen = friend1.Seen("presence", "demo@localhost/");
        return !seen.empty() && seen.back()["type"] == "unavailable";
    }));
    EXPECT_EQ(friend1.Statuses("demo@localhost/").back(), "在工作") << "the own status came back before the end";
    auto tunes = friend1.Seen("tune", "demo@localhost");
    ASSERT_FALSE(tunes.empty());
    EXPECT_TRUE(tunes.back()["title"].empty()) << "the tune was retracted";
    EXPECT_NE(ReadFile(userConfig).find("xmpp_statusFlag=0"), std::string::npos);
}

} // namespace
