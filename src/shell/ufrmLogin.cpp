#include "shell/ufrmLogin.h"

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "common/widgets/CommonWidgets.h"
#include "controls/uImageButton.h"
#include "controls/uSkin.h"
#include "update/uLoadTavimoUpdate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace tavimo {

namespace {

// Looks are set by palette and font, not style sheets: a style sheet would
// bring up Qt's CSS engine before the first window, for a few colours.
void SetEditLook(QLineEdit* edit, const QColor& text) {
    QFont font = edit->font();
    font.setPixelSize(19);
    edit->setFont(font);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, Qt::white);
    edit->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    QLabel* label = DialogLabel(parent, text, 13, false, QColor(80, 80, 80));
    label->setGeometry(x, y, w, h);
    return label;
}

} // namespace

// The password box's mask character, which a line edit takes from its style.
class TfrmLogin::TMaskStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int Mask = 1;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return Mask;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

TfrmLogin::TfrmLogin(TSession& session, QWidget* mainWindow)
    : QDialog(nullptr), FSession(session), FMainWindow(mainWindow) {
    setWindowTitle("登录Tavimo");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(454, 412);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(235, 235, 235));
    setPalette(palette);

    FBackground = new QLabel(this);
    FBackground->setGeometry(0, 0, 454, 412);
    FBackground->setPixmap(LoadSkinPicture("login_bg.png"));
    FBackground->installEventFilter(this);

    MakeLabel(this, "邮箱/手机号:", 72, 128, 200, 20);
    // Frames behind the edit boxes: disabled, read-only, only drawn.
    auto* userFrame = new QLineEdit(this);
    userFrame->setGeometry(70, 150, 314, 38);
    userFrame->setEnabled(false);
    userFrame->setReadOnly(true);
    FUserName = new QLineEdit(this);
    FUserName->setGeometry(74, 154, 306, 30);
    FUserName->setFrame(false);
    SetEditLook(FUserName, Qt::black);
    FUserName->installEventFilter(this);

    MakeLabel(this, "密码:", 72, 200, 200, 20);
    FPasswordFrame = new QLineEdit(this);
    FPasswordFrame->setGeometry(70, 222, 314, 38);
    FPasswordFrame->setEnabled(false);
    FPasswordFrame->setReadOnly(true);
    FPasswordFrame->installEventFilter(this); // same handlers as the password box
    FPassword = new QLineEdit(this);
    FPassword->setGeometry(74, 226, 306, 30);
    FPassword->setFrame(false);
    SetEditLook(FPassword, QColor(128, 128, 128));
    FMaskStyle = new TMaskStyle(QApplication::style()->name());
    FMaskStyle->setParent(this);
    SetMaskCharacter(1); // an invisible mask until the box is used
    FPassword->installEventFilter(this);

    FLoginButton = new TImageButton(this);
    FLoginButton->setGeometry(107, 282, 240, 40);
    FLoginButton->SetPictures("btn_login.png", "btn_login_down.png");
    FLoginButton->OnClick = [this] { ClickLogin(); };

    // Plain text with an underlined font: marked-up text would bring up Qt's
    // whole rich-text engine for one underline.
    FRegisterLink = MakeLabel(this, "还没有帐号？", 72, 340, 120, 20);
    QFont underlined = FRegisterLink->font();
    underlined.setUnderline(true);
    FRegisterLink->setFont(underlined);
    FRegisterLink->setCursor(Qt::PointingHandCursor);
    FRegisterLink->installEventFilter(this);
    // The forgotten-password link has no caption: the background carries it.
    FForgotLink = MakeLabel(this, "", 300, 340, 84, 20);
    FForgotLink->setCursor(Qt::PointingHandCursor);
    FForgotLink->installEventFilter(this);
    SetLinkColour(FRegisterLink, 60, 147, 225);
    SetLinkColour(FForgotLink, 60, 147, 225);

    ShowInfo = [this](const QString& text) { QMessageBox::information(this, "提示", text); };

    // The account name of the last sign-in that succeeded; the password is
    // never kept.
    FUserName->setText(QString::fromStdString(ReadLastLoginName()));
}

TfrmLogin::~TfrmLogin() = default;

void TfrmLogin::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QRect area =
        FMainWindow ? FMainWindow->geometry() : (screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768));
    move(area.center() - rect().center());
    FUserName->setFocus();
    // A remembered name is taken with Enter, or typed over.
    FUserName->selectAll();
    Trace("Login shown"); // lets a trace viewer (and the start-up bench) see the moment
}

void TfrmLogin::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (FPainted) return;
    FPainted = true;
    // Queued: the first frame reaches the screen before the rest of the start.
    QTimer::singleShot(0, this, [this] {
        Trace("Login painted"); // the frame is on the screen: what the start-up bench times
        RunAfterFirstPaint();
    });
}

void TfrmLogin::RunAfterFirstPaint() {
    if (FStartDone) return;
    FStartDone = true;
    // The update check starts with the program, not when signing in again.
    if (!FMainWindow) FUpdate = std::make_unique<TLoadTavimoUpdate>();
    if (AfterFirstPaint) AfterFirstPaint();
}

void TfrmLogin::SetLinkColour(QLabel* label, int r, int g, int b) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(r, g, b));
    label->setPalette(palette);
}

void TfrmLogin::SetMaskCharacter(int code) {
    FMaskStyle->Mask = code ? code : 42;
    FPassword->setStyle(FMaskStyle); // the line edit reads the mask again
    FPassword->setEchoMode(code ? QLineEdit::Password : QLineEdit::Normal);
}

void TfrmLogin::OpenRegisterPage() { OpenDocument(this, FSession.Service.SkypeuserRegister); }

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == FBackground && type == QEvent::MouseButtonPress) {
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
        return true;
    }
    if (watched == FPassword || watched == FPasswordFrame) {
        const bool empty = FPassword->text().isEmpty();
        if (type == QEvent::FocusIn && empty) {
            FPassword->clear();
            SetMaskCharacter('*');
        } else if (type == QEvent::KeyPress && empty) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
                FPassword->clear();
                SetMaskCharacter('*');
            }
        } else if (type == QEvent::Enter && empty) {
            FPassword->clear();
            SetMaskCharacter(0);
        }
        if (watched == FPassword && type == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                ClickLogin();
                return true;
            }
        }
    }
    if (watched == FRegisterLink || watched == FForgotLink) {
        auto* label = static_cast<QLabel*>(watched);
        if (type == QEvent::Enter || type == QEvent::MouseMove)
            SetLinkColour(label, 0, 133, 222);
        else if (type == QEvent::Leave)
            SetLinkColour(label, 0, 113, 188);
        else if (type == QEvent::MouseButtonPress && label == FForgotLink)
            SetLinkColour(label, 0, 94, 156);
        else if (type == QEvent::MouseButtonRelease) {
            OpenRegisterPage();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmLogin::keyPressEvent(QKeyEvent* event) {
    // Enter anywhere moves on like Tab (the password box handles its own).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextChild();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) return; // only the close box cancels
    QDialog::keyPressEvent(event);
}

void TfrmLogin::mousePressEvent(QMouseEvent* event) {
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
    QDialog::mousePressEvent(event);
}

void TfrmLogin::SetControlsEnabled(bool enabled) {
    FUserName->setEnabled(enabled);
    FPassword->setEnabled(enabled);
    FLoginButton->setEnabled(enabled);
}

void TfrmLogin::ClickLogin() {
    if (FWorker) return;
    if (FUserName->text().isEmpty() || FPassword->text().isEmpty()) {
        ShowInfo("用户名和密码不能为空");
        FUserName->setFocus();
        return;
    }
    RunAfterFirstPaint(); // the answer needs what the start opens
    FSession.SignedInUserId.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetControlsEnabled(false);
    FWorker = std::make_unique<TSkypeLoginThread>(
        LoginAddress(FSession.Service, FUserName->text().trimmed().toStdString(), FPassword->text().toStdString()),
        [this, alive = FGuard.Token()](const TLoginAnswer& answer) {
            if (alive) OnLoginDone(answer);
        });
    QApplication::restoreOverrideCursor();
}

void TfrmLogin::OnLoginDone(const TLoginAnswer& answer) {
    FWorker.reset(); // the worker has finished: joining is immediate
    TLoginOutcome outcome;
    try {
        outcome = ApplyLoginAnswer(FSession, answer);
    } catch (...) {
        outcome = TLoginOutcome{};
    }
    for (const auto& message : outcome.Messages) ShowInfo(QString::fromStdString(message));
    SetControlsEnabled(true);
    if (outcome.Close) {
        WriteLastLoginName(FUserName->text().trimmed().toStdString());
        if (OnLoggedIn) OnLoggedIn();
        accept();
    }
}

} // namespace tavimo
