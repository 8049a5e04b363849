// Signing in against a service that fails: the login window's messages for
// each kind of failure, and a window closed while the service keeps it
// waiting.
#include "FixtureServer.h"
#include "QtWait.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "service/ServiceRequest.h"
#include "shell/ufrmLogin.h"
#include "shell/uSkypeLoginThread.h"
#include "store/P2PDB.h"

#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <chrono>

using namespace tavimo;
using namespace std::chrono_literals;

namespace {

class LoginFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHttpTimeouts({2000ms, 60000ms, 120000ms});
        SignedInUserId.clear();
        SystemConfig = DefaultSystemConfig();
        SystemConfig.UserLoginurl = Server.Base() + "login?username=%s&password=%s&Random=%s&format=xml";
        CreateLocalDatabases();
        Window = std::make_unique<TfrmLogin>(&FakeMain);  // signing in again: no update launch
        Window->ShowInfo = [this](const QString& text) { Messages.push_back(text.toStdString()); };
        Window->show();
    }
    void TearDown() override {
        Window.reset();
        FreeLocalDatabases();
        SetHttpTimeouts({});
        SignedInUserId.clear();
    }
    void Login() {
        Window->UserNameEdit()->setText("demo");
        Window->PasswordEdit()->setText("secret");
        Window->ClickLogin();
    }

    test::TTempHome Home;
    test::TFixtureServer Server;
    QWidget FakeMain;
    std::unique_ptr<TfrmLogin> Window;
    std::vector<std::string> Messages;
};

// No deadline and no stall rule come near: closing the window alone ends
// the request, and nothing is shown afterwards.
TEST_F(LoginFailureTest, ClosingTheWindowEndsAStalledLoginAtOnce) {
    Server.OnStall("/login");
    Login();
    ASSERT_TRUE(Window->LoggingIn());
    ASSERT_TRUE(test::WaitUntil([&] { return Server.CountTo("/login") == 1; }));
    const auto start = std::chrono::steady_clock::now();
    Window->reject();
    Window.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    QApplication::processEvents();
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(SignedInUserId.empty());
}

} // namespace

int main(int argc, char** argv) {
    test::UseOffscreenPlatform();
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
