#pragma once
// The sign-in window shown before the main window exists (and again after
// signing out). It collects the account and password, runs one login worker
// at a time and closes with "yes" once the service accepted the account.
#include "platform/OwnerGuard.h"
#include "shell/uSkypeLoginThread.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;

namespace tavimo {

class TImageButton;
class TLoadTavimoUpdate;

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    // session: whose account a sign-in sets; it outlives the window.
    // mainWindow: the main window when signing in again (the window is
    // centred over it and no update check starts), nullptr at start-up.
    explicit TfrmLogin(TSession& session, QWidget* mainWindow = nullptr);
    ~TfrmLogin() override;

    // Shows an information box; tests replace it to read the texts.
    std::function<void(const QString& text)> ShowInfo;
    // Runs after a successful login, before the window closes.
    std::function<void()> OnLoggedIn;
    // Runs once, after the window's first paint, or at the first sign-in
    // attempt when that comes sooner: what the start needs, but not before
    // the user sees the window.
    std::function<void()> AfterFirstPaint;

    QLineEdit* UserNameEdit() const { return FUserName; }
    QLineEdit* PasswordEdit() const { return FPassword; }
    TImageButton* LoginButton() const { return FLoginButton; }
    QLabel* RegisterLink() const { return FRegisterLink; }
    QLabel* ForgotLink() const { return FForgotLink; }
    bool LoggingIn() const { return FWorker != nullptr; }

    void ClickLogin();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TSession& FSession;
    void OnLoginDone(const TLoginAnswer& answer);
    void SetControlsEnabled(bool enabled);
    // 0 shows the text; any other code masks it with that character.
    void SetMaskCharacter(int code);
    void SetLinkColour(QLabel* label, int r, int g, int b);
    void OpenRegisterPage();
    void RunAfterFirstPaint();

    class TMaskStyle;
    QWidget* FMainWindow;
    QLabel* FBackground = nullptr;
    QLineEdit* FUserName = nullptr;
    QLineEdit* FPassword = nullptr;
    QLineEdit* FPasswordFrame = nullptr;
    TImageButton* FLoginButton = nullptr;
    QLabel* FRegisterLink = nullptr;
    QLabel* FForgotLink = nullptr;
    TMaskStyle* FMaskStyle = nullptr;
    std::unique_ptr<TSkypeLoginThread> FWorker;
    std::unique_ptr<TLoadTavimoUpdate> FUpdate;
    bool FPainted = false;
    bool FStartDone = false;
    TOwnerGuard FGuard; // answers arriving after the window closed are dropped
};

} // namespace tavimo
