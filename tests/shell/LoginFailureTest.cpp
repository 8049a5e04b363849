// Signing in against a service that fails: the login window's messages for
// each kind of failure, and a window closed while the service keeps it
// waiting.
#include "service/Session.h"
#include "FixtureServer.h"
#include "QtWait.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "service/ServiceRequest.h"
#include "shell/uSkypeLoginThread.h"
#include "shell/ufrmLogin.h"
#include "store/P2PDB.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>

#include <chrono>
#include <functional>

using namespace tavimo;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh temporary home, a fixture server, and a shown login window whose parent
// stands in for the main window.
class LoginFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHttpTimeouts({2000ms, 60000ms, 120000ms});
        Session.Service = DefaultSystemConfig();
        // The login address has three %s fields, which are filled in order with user name,
        // password and the Random value.
        Session.Service.UserLoginurl = Server.Base() + "login?username=%s&password=%s&Random=%s&format=xml";
        CreateLocalDatabases();
        Window = std::make_unique<TfrmLogin>(Session, &FakeMain); // signing in again: no update launch
        // ShowInfo is replaced so that message boxes are recorded instead of shown, and each case
        // compares the recorded list.
        Window->ShowInfo = [this](const QString& text) { Messages.push_back(text.toStdString()); };
        Window->show();
    }
    void TearDown() override {
        // The window goes first, before the databases created in SetUp are freed.
        Window.reset();
        FreeLocalDatabases();
        SetHttpTimeouts({});
    }
    void Login() {
        Window->UserNameEdit()->setText("demo");
        Window->PasswordEdit()->setText("secret");
        // ClickLogin only starts the request; the answer arrives later, so callers wait until
        // LoggingIn turns false.
        Window->ClickLogin();
    }

    test::TTempHome Home;
    test::TFixtureServer Server;
    QWidget FakeMain;
    TSession Session;
    std::unique_ptr<TfrmLogin> Window;
    std::vector<std::string> Messages;
};

// Only the service's own refusal shows its text; every other failure says
// the service cannot be reached. The window stays open with its controls back.
TEST_F(LoginFailureTest, EachFailureHasItsMessage) {
    const std::string good =
        R"(<?xml version="1.0"?><result code="200" msg="ok"><vorelid>12345@tavimo.local</vorelid></result>)";
    // The account id sits below 200,000 levels of <a>, and the case expects the unreachable
    // message rather than a signed-in account.
    std::string nested = "<result code=\"200\" msg=\"ok\"><vorelid>";
    for (int i = 0; i < 200000; ++i) nested += "<a>";
    for (int i = 0; i < 200000; ++i) nested += "</a>";
    nested += "12@x</vorelid></result>";
    const std::string unreachable = ServiceUnreachableText;
    struct Case {
        const char* name;
        // A null serve registers nothing; the loop then points the address at a port from
        // FreePort, where nothing listens.
        std::function<void(test::TFixtureServer&)> serve; // null: nothing listens
        std::string message;
    } cases[] = {
        {"refused connection", nullptr, unreachable},
        {"HTTP 500", [&](auto& s) { s.OnXml("/login", good, 500); }, unreachable},
        {"HTTP 500 with a refusal in it", [](auto& s) { s.OnXml("/login", R"(<result code="202" msg="x"/>)", 500); },
         unreachable},
        {"empty answer", [](auto& s) { s.OnXml("/login", ""); }, unreachable},
        {"broken transfer", [&](auto& s) { s.OnTruncated("/login", good); }, unreachable},
        {"truncated document", [&](auto& s) { s.OnXml("/login", good.substr(0, good.size() / 2)); }, unreachable},
        {"not XML", [](auto& s) { s.OnBody("/login", "<html>Bad gateway", "text/html"); }, unreachable},
        {"200,000 nested elements", [&](auto& s) { s.OnXml("/login", nested); }, unreachable},
        {"past the deadline", [](auto& s) { s.OnStall("/login"); }, unreachable},
        {"accepted without account id", [](auto& s) { s.OnXml("/login", R"(<result code="200" msg="ok"/>)"); },
         unreachable},
        {"unknown code", [](auto& s) { s.OnXml("/login", R"(<result code="503" msg="busy"/>)"); }, unreachable},
        {"wrong password", [](auto& s) { s.OnXml("/login", R"(<result code="202" msg="帐号或密码错误"/>)"); },
         "帐号或密码错误"},
        {"refusal without text", [](auto& s) { s.OnXml("/login", R"(<result code="202"/>)"); }, "帐号或密码错误"},
        {"locked account", [](auto& s) { s.OnXml("/login", R"(<result code="125" msg="帐号已锁定"/>)"); },
         "帐号已锁定"},
    };
    // Each case builds its own server, so that no handler from an earlier case is still
    // registered; the fixture's Server is not used in this test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TFixtureServer server;
        // These values are set again for each case, with 1000 as the third value, so the stalled
        // case ends well within the 10000 WaitUntil limit.
        SetHttpTimeouts({2000ms, 60000ms, 1000ms});
        Session.Service.UserLoginurl =
            (c.serve ? server.Base() : "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/") +
            "login?username=%s&password=%s&Random=%s&format=xml";
        if (c.serve) c.serve(server);
        Messages.clear();
        Login();
        ASSERT_TRUE(test::WaitUntil([&] { return !Window->LoggingIn(); }, 10000));
        // A list of exactly one entry also shows that no second box followed the first.
        EXPECT_EQ(Messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(Window->UserNameEdit()->isEnabled());
        EXPECT_TRUE(Window->isVisible());
        // HTTP 500 fails even when its body holds a 202 refusal, and a 202 without msg still shows
        // the same text as the wrong-password case.
        EXPECT_NE(Window->result(), QDialog::Accepted);
    }
}

// No deadline and no stall rule come near: closing the window alone ends
// the request, and nothing is shown afterwards.
TEST_F(LoginFailureTest, ClosingTheWindowEndsAStalledLoginAtOnce) {
    Server.OnStall("/login");
    Login();
    // LoggingIn is already true right after the click, before the server has seen anything.
    ASSERT_TRUE(Window->LoggingIn());
    // The test waits until the server has counted the request, so that the window is closed while
    // that request is in flight.
    ASSERT_TRUE(test::WaitUntil([&] { return Server.CountTo("/login") == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // reject and the destruction together must take under a second, far below the 120000 third
    // timeout set in SetUp.
    Window->reject();
    Window.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Queued events are delivered here, so an empty Messages list shows that no answer from the
    // ended request was posted to the window.
    QApplication::processEvents();
    EXPECT_TRUE(Messages.empty());
    // The session was never signed in, so the user id stays empty.
    EXPECT_TRUE(Session.SignedInUserId.empty());
}

} // namespace

// The offscreen platform is chosen before QApplication is built, because Qt picks its platform
// when that object is built; the dispatcher lives as long as all the tests.
int main(int argc, char** argv) {
    test::UseOffscreenPlatform();
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
