// Signing in: the request, the answer rules and the login window against a
// real HTTP server on loopback.
#include "service/Session.h"
#include "FixtureServer.h"
#include "QtWait.h"
#include "TestSupport.h"
#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/QtUiDispatcher.h"
#include "shell/uSkypeLoginThread.h"
#include "shell/ufrmLogin.h"
#include "store/P2PDB.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTest>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace tavimo;

namespace {

// A login service whose answer depends on the user name; "stall" gets no
// answer until the server ends.
class LoginServer {
public:
    LoginServer() {
        // Each request's password is recorded under the lock before the answer is chosen, because
        // handler threads append while the test reads Passwords.
        FServer.On("/login", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string user = req.get_param_value("username");
            {
                std::lock_guard<std::mutex> guard(FLock);
                FPasswords.push_back(req.get_param_value("password"));
            }
            // The stall user's handler blocks in AwaitRelease, so that request gets no answer
            // until the server is released or ends.
            if (user == "stall") return FServer.AwaitRelease();
            if (user == "garbage") return res.set_content("<<< not xml", "text/xml");
            if (user == "noid") return res.set_content(R"(<result code="200" msg="ok"/>)", "text/xml");
            if (user == "locked") return res.set_content(R"(<result code="125" msg="帐号已锁定"/>)", "text/xml");
            if (user == "okrefusal") return res.set_content(R"(<result code="202" msg="ok"/>)", "text/xml");
            // Any user without a special name is refused with 202 unless the password is "secret".
            if (req.get_param_value("password") != "secret")
                return res.set_content(R"(<result code="202" msg="帐号或密码错误"/>)", "text/xml");
            res.set_content(
                R"(<?xml version="1.0" encoding="UTF-8"?><result code="200" msg="ok"><vorelid> 12345@tavimo.local </vorelid></result>)",
                "text/xml");
        });
    }
    std::string Template() const { return FServer.Base() + "login?username=%s&password=%s&Random=%s&format=xml"; }
    // Returns a copy taken under the lock, so the caller never reads the vector while a handler
    // thread appends to it.
    std::vector<std::string> Passwords() {
        std::lock_guard<std::mutex> guard(FLock);
        return FPasswords;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FPasswords;
    test::TFixtureServer FServer; // last: stops before what its handler uses
};

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only two timeouts are given here; the stall case must end within the roughly ten seconds
        // that WaitDone allows.
        SetHttpTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
        Session.Service = DefaultSystemConfig();
        Session.Service.UserLoginurl = server.Template();
        CreateLocalDatabases();
    }
    void TearDown() override {
        FreeLocalDatabases();
        SetHttpTimeouts({});
    }
    // One scanned file and one cached list row, to watch the reset.
    void FillTables() {
        // The row is stored with bUpload 1, so the reset test can show the value being changed to
        // -1.
        P2PDBHelper->ExecScanStatement(
            "INSERT INTO SearchMP3 (cFileName, cFilePath, cFileMD5Code, bUpload) VALUES (?, ?, ?, 1)",
            {"a.mp3", "/m/", "md5a"});
        TTrack track;
        track.TrackID = "t1";
        StoreLocalTrack(TableMyPlayList, track, "list");
    }
    // Opens the given file under the temporary home and returns the first column of the first row,
    // as an int.
    int Count(const char* file, const std::string& sql) {
        SQLite::Database db(home.File(file));
        return db.execAndGet(sql).getInt();
    }

    test::TTempHome home;
    LoginServer server;
    TSession Session;
};

TEST_F(LoginTest, AddressEncodesUserAndPassword) {
    TSystemConfig service;
    service.UserLoginurl = "http://h/l?username=%s&password=%s&Random=%s";
    // The user name's space becomes "+" and the password's space becomes "%20"; "&" becomes %26,
    // "%" becomes %25, and 中 becomes its UTF-8 bytes %E4%B8%AD. Because the Random value changes,
    // rfind at position 0 checks only the prefix.
    const std::string address = LoginAddress(service, "a b 中", "p&w d%");
    EXPECT_EQ(address.rfind("http://h/l?username=a+b+%E4%B8%AD&password=p%26w%20d%25&Random=", 0), 0u) << address;
}

TEST_F(LoginTest, AnswerReading) {
    struct Case {
        std::string body, code, msg, id;
    } cases[] = {
        {"", "", "", ""}, // no answer: Failed
        {R"(<r code="200" msg="ok"><vorelid>u@x</vorelid></r>)", "200", "ok", "u@x"},
        {R"(<r code="200"/>)", "200", "", ""},
        {"not xml at all", "", "", ""},
        {R"(<?xml version="1.0"?>)", "", "", ""},
        {R"(<r code="200" msg="ok"><vorelid>u@x</vorelid>)", "", "", ""}, // truncated
    };
    for (const auto& c : cases) {
        TLoginAnswer a = ReadLoginAnswer(c.body);
        EXPECT_EQ(a.Code, c.code) << c.body;
        EXPECT_EQ(a.Message, c.msg) << c.body;
        EXPECT_EQ(a.AccountId, c.id) << c.body;
    }
}

TEST_F(LoginTest, AnswerRules) {
    const std::string unreachable = "暂时无法连接服务器，请稍后再试";
    struct Case {
        TLoginAnswer answer;
        std::vector<std::string> messages;
        bool success, close;
        std::string userId;
    } cases[] = {
        {{"200", "", " 12@x "}, {}, true, true, "12@x"},
        {{"500", "OK", "7@x"}, {}, true, true, "7@x"},
        {{"202", "帐号或密码错误", ""}, {"帐号或密码错误"}, false, false, ""},
        {{"125", "帐号已锁定", ""}, {"帐号已锁定"}, false, false, ""},
        {{"200", "", ""}, {unreachable}, true, false, ""},
        {{"404", "nope", "x"}, {unreachable}, false, false, ""},
        {{"", "", ""}, {unreachable}, false, false, ""},
        // A refusal code with the message "ok" shows the message and still
        // signs in; without an account id the second box follows.
        {{"202", "ok", ""}, {"ok", unreachable}, true, false, ""},
        {{"125", "OK", "9@x"}, {"OK"}, true, true, "9@x"},
    };
    for (const auto& c : cases) {
        // Each case uses a new session, so that no account id carries over from the case before.
        TSession session;
        TLoginOutcome o = ApplyLoginAnswer(session, c.answer);
        EXPECT_EQ(o.Messages, c.messages) << c.answer.Code << c.answer.Message;
        EXPECT_EQ(o.Success, c.success) << c.answer.Code << c.answer.Message;
        EXPECT_EQ(o.Close, c.close) << c.answer.Code << c.answer.Message;
        EXPECT_EQ(session.SignedInUserId, c.userId) << c.answer.Code << c.answer.Message;
    }
}

TEST_F(LoginTest, SuccessResetsTheLocalTablesEvenWithoutAccountId) {
    FillTables();
    // A refusal leaves the cached row alone, while a success without an account id still empties
    // MyPlayList and sets bUpload to -1.
    ApplyLoginAnswer(Session, {"202", "帐号或密码错误", ""});
    EXPECT_EQ(Count("Data/P2PFileList.db", "SELECT COUNT(*) FROM MyPlayList"), 1);
    ApplyLoginAnswer(Session, {"200", "", ""});
    EXPECT_EQ(Count("Data/P2PFileList.db", "SELECT COUNT(*) FROM MyPlayList"), 0);
    EXPECT_EQ(Count("Data/P2P.db", "SELECT bUpload FROM SearchMP3"), -1);
}

class LoginWindowTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        window = std::make_unique<TfrmLogin>(Session, &fakeMain); // signing in again: no update launch
        // Messages are recorded in place of boxes, as in the failure tests.
        window->ShowInfo = [this](const QString& text) { messages.push_back(text.toStdString()); };
        window->show();
    }
    void TearDown() override {
        window.reset();
        LoginTest::TearDown();
    }
    void Type(const QString& user, const QString& password) {
        window->UserNameEdit()->setText(user);
        window->PasswordEdit()->setText(password);
    }
    // Pumps the event loop until the worker's answer was handled.
    bool WaitDone() {
        // Up to 1000 rounds of qWait(10), about ten seconds, pumping events so the worker's answer
        // is handled on the UI thread.
        for (int i = 0; i < 1000 && window->LoggingIn(); ++i) QTest::qWait(10);
        return !window->LoggingIn();
    }
    bool ControlsEnabled() const { return window->UserNameEdit()->isEnabled() && window->PasswordEdit()->isEnabled(); }

    QWidget fakeMain;
    std::unique_ptr<TfrmLogin> window;
    std::vector<std::string> messages;
};

// The rest of the start runs once: after the window's first paint, or at a
// sign-in attempt that comes before it.
TEST_F(LoginTest, TheRestOfTheStartRunsOnceAfterTheFirstPaintOrAtSignIn) {
    // Both orders are tried: a plain first paint, and a sign-in click before the window is shown.
    for (const bool signInFirst : {false, true}) {
        SCOPED_TRACE(signInFirst);
        QWidget fakeMain;
        TfrmLogin window(Session, &fakeMain);
        window.ShowInfo = [](const QString&) {};
        int runs = 0;
        window.AfterFirstPaint = [&] { ++runs; };
        if (signInFirst) {
            window.UserNameEdit()->setText("demo");
            window.PasswordEdit()->setText("secret");
            window.ClickLogin();
            // When sign-in comes first, AfterFirstPaint has already run at the click, and later
            // paints must not run it again.
            EXPECT_EQ(runs, 1) << "before the request goes out";
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.repaint();
        ASSERT_TRUE(test::WaitUntil([&] { return runs > 0; }, 5000));
        // A second repaint and an event pass must leave the count at one.
        window.repaint();
        QApplication::processEvents();
        EXPECT_EQ(runs, 1);
        // The login started in the sign-in-first round must end before the window leaves the
        // scope.
        ASSERT_TRUE(test::WaitUntil([&] { return !window.LoggingIn(); }, 5000));
    }
}

TEST_F(LoginWindowTest, EmptyFieldsAreRefusedWithoutRequest) {
    Type("demo", "");
    window->ClickLogin();
    // An empty password is refused in the window itself, so no request starts and the server
    // records no password.
    EXPECT_FALSE(window->LoggingIn());
    EXPECT_EQ(messages, (std::vector<std::string>{"用户名和密码不能为空"}));
    EXPECT_TRUE(server.Passwords().empty());
}

TEST_F(LoginWindowTest, SuccessClosesWithYesAndSetsTheAccount) {
    FillTables();
    // The spaces around the user name do not stop the sign-in, which still succeeds with the same
    // account.
    Type("  demo  ", "secret");
    QTest::keyClick(window->PasswordEdit(), Qt::Key_Return); // Enter in the password box logs in
    ASSERT_TRUE(window->LoggingIn());
    // The controls stay disabled while the request is out.
    EXPECT_FALSE(ControlsEnabled());
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(Session.SignedInUserId, "12345@tavimo.local");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Count("Data/P2PFileList.db", "SELECT COUNT(*) FROM MyPlayList"), 0);
    // Exactly one recorded password shows that a single request was sent.
    EXPECT_EQ(server.Passwords(), (std::vector<std::string>{"secret"}));
}

TEST_F(LoginWindowTest, FailuresKeepTheWindowOpenWithControlsBack) {
    struct Case {
        QString user;
        std::vector<std::string> messages;
    } cases[] = {
        {"demo-wrong", {"帐号或密码错误"}},                      // the service's 202
        {"locked", {"帐号已锁定"}},                              // the service's 125
        {"noid", {"暂时无法连接服务器，请稍后再试"}},            // 200 without account id
        {"okrefusal", {"ok", "暂时无法连接服务器，请稍后再试"}}, // 202 "ok" without account id
        {"garbage", {"暂时无法连接服务器，请稍后再试"}},         // not XML
        {"stall", {"暂时无法连接服务器，请稍后再试"}},           // no answer in time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        messages.clear();
        // Only demo-wrong sends a wrong password and so gets the 202 branch; the other users send
        // "secret" and are answered by their name.
        Type(c.user, c.user == "demo-wrong" ? "bad" : "secret");
        window->ClickLogin();
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(messages, c.messages);
        EXPECT_TRUE(ControlsEnabled());
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->result(), QDialog::Accepted);
    }
}

TEST_F(LoginWindowTest, ServiceDownSaysTheServiceCannotBeReached) {
    // A port from FreePort with nothing listening, so the connection is refused.
    Session.Service.UserLoginurl =
        "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/login?username=%s&password=%s&Random=%s";
    Type("demo", "secret");
    window->ClickLogin();
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(messages, (std::vector<std::string>{"暂时无法连接服务器，请稍后再试"}));
    EXPECT_TRUE(ControlsEnabled());
}

TEST_F(LoginWindowTest, PasswordMaskAndEnterMovesFocus) {
    QLineEdit* password = window->PasswordEdit();
    const auto maskCharacter = [password] {
        return password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password);
    };
    // Masked from the start, with the invisible character 1.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(maskCharacter(), 1);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(password, &enter);
    // Entering the box shows the text in plain form.
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    QTest::keyClick(password, Qt::Key_A);
    // A key press masks the text again, this time with '*', and the typed character is kept.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(maskCharacter(), '*');
    EXPECT_EQ(password->text(), "a");
    EXPECT_EQ(window->windowTitle(), "登录Tavimo");
    EXPECT_EQ(window->size(), QSize(454, 412));
}

// The window as the user sees it with the default skin: the skin's background
// fills it wherever no control sits, and its texts are plain (no rich-text
// engine at the first window).
TEST(LoginWindowLook, TheDefaultSkinsBackgroundAndPlainTexts) {
    test::TTempHome home;
    std::error_code ec;
    // The skin pictures are copied into the temporary home, and the reference image is read from
    // that copy.
    std::filesystem::copy(test::ProgramDir() / "images", home.Path() / "images",
                          std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const QImage skin(QString::fromStdString((home.Path() / "images" / "login_bg.png").string()));
    ASSERT_FALSE(skin.isNull());
    TSession session;
    QWidget fakeMain;
    TfrmLogin window(session, &fakeMain);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The grab is converted to RGB32, so that its pixels can be compared with the skin's pixels
    // one by one.
    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    test::KeepScreenshot(window, "login-window");
    ASSERT_EQ(shown.size(), skin.size());
    // The band above the first label carries no control: the picture as drawn.
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < shown.width(); x += 5)
            ASSERT_EQ(shown.pixel(x, y), skin.pixel(x, y) | 0xff000000u) << x << "," << y;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue; // the background picture
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // The register link is marked by an underline on its font, not by rich text.
    EXPECT_TRUE(window.RegisterLink()->font().underline());
}

} // namespace

int main(int argc, char** argv) {
    test::UseOffscreenPlatform();
    // The offscreen platform is chosen before QApplication is built, because Qt picks its platform
    // when that object is built.
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
