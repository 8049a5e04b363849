/*
 * Builds the options dialog's widgets with fixed geometry, fills them from LoadOptions and hands
 * the confirmed values to ApplyOptions. Open is the entry point: it runs the dialog modally,
 * applies only on acceptance and calls the sign-out handler only after the dialog is destroyed.
 * OkClick checks the XMPP account and the scan-path editor before accepting. Values reads the
 * widgets back each time it is asked. The connection test runs through the owner's TestConnection
 * and reports into the dialog only if it still exists.
 */
#include "library/ufrmSetOption.h"

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "controls/uSkin.h"
#include "library/ufrmWorkPath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimo {

TfrmSetOption::TfrmSetOption(const std::string& account, TSettings& settings, QWidget* mainWindow)
    : QDialog(mainWindow), FAccount(account), FSettings(settings) {
    setWindowTitle("设置");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(460, 668);
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 460, 111);
    Image1->setPixmap(LoadSkinPicture("option_banner.png"));
    chkRunOnStart = new QCheckBox("开机自动运行", this);
    chkRunOnStart->setGeometry(20, 122, 400, 22);
    chkRunOnStart->setChecked(true);
    ChkShareCurSong = new QCheckBox("关联Skype时自动分享当前播放至签名", this);
    ChkShareCurSong->setGeometry(20, 148, 400, 22);
    // The messenger: Skype, or an XMPP account.
    auto* messengerLabel = new QLabel("聊天工具", this);
    messengerLabel->setGeometry(20, 178, 70, 24);
    cmbMessenger = new QComboBox(this);
    cmbMessenger->addItems({MessengerSkype, MessengerXmpp});
    cmbMessenger->setGeometry(95, 178, 110, 24);
    auto* messengerHint = new QLabel("更换聊天工具在下次启动时生效", this);
    messengerHint->setGeometry(215, 178, 230, 24);
    messengerHint->setStyleSheet("color: #888888;");
    PnlXmpp = new QWidget(this);
    PnlXmpp->setGeometry(0, 206, 460, 140);
    auto field = [this](const char* label, int top, int left, int width) {
        auto* text = new QLabel(label, PnlXmpp);
        // Left-column labels start at x 20 and are 75 px wide. Any other label is 38 px wide and
        // sits 40 px left of its edit, e.g. the port label at 250 for the edit at 290.
        text->setGeometry(left == 95 ? 20 : left - 40, top, left == 95 ? 75 : 38, 24);
        auto* edit = new QLineEdit(PnlXmpp);
        edit->setGeometry(left, top, width, 24);
        return edit;
    };
    edtJid = field("账号(JID)", 0, 95, 240);
    edtJid->setPlaceholderText("name@example.org");
    edtPassword = field("密码", 28, 95, 240);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setPlaceholderText("已保存的密码不变时可留空");
    edtServer = field("服务器", 56, 95, 150);
    edtServer->setPlaceholderText("可选");
    edtPort = field("端口", 56, 290, 60);
    edtPort->setPlaceholderText("5222");
    // Typed ports stay within 1 to 65535; an empty field is still allowed and reads as 0.
    edtPort->setValidator(new QIntValidator(1, 65535, edtPort));
    edtCaFile = field("CA证书", 84, 95, 255);
    edtCaFile->setPlaceholderText("可选：自建服务器的CA证书文件");
    BtnTestXmpp = new QPushButton("测试连接", PnlXmpp);
    BtnTestXmpp->setGeometry(350, 0, 90, 26);
    LblXmppResult = new QLabel(PnlXmpp);
    LblXmppResult->setGeometry(20, 112, 420, 24);
    LblXmppResult->setWordWrap(true);

    PnlScanPath = new QWidget(this);
    PnlScanPath->setGeometry(0, 346, 460, 250);
    WorkPath = new TFrmWorkPath(account, PnlScanPath);
    auto* layout = new QVBoxLayout(PnlScanPath);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WorkPath);
    LabReSezingCode = new QPushButton("注销账号", this);
    LabReSezingCode->setGeometry(20, 626, 90, 28);
    RzBitBtn1 = new QPushButton("确定", this);
    RzBitBtn1->setGeometry(260, 626, 88, 28);
    RzBitBtn1->setDefault(true);
    RzBitBtn2 = new QPushButton("取消", this);
    RzBitBtn2->setGeometry(356, 626, 88, 28);

    // A replaceable member; both the dialog's own checks and the path editor's messages go through
    // it.
    ShowMessage = [this](const QString& text) { QMessageBox::information(this, "提示", text); };
    // The editor's messages go through the dialog's box.
    WorkPath->ShowMessage = [this](const QString& text) {
        if (ShowMessage) ShowMessage(text);
    };
    connect(RzBitBtn1, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(RzBitBtn2, &QPushButton::clicked, this, [this] { reject(); });
    connect(LabReSezingCode, &QPushButton::clicked, this, [this] {
        hide();
        reject(); // ends as cancelled: nothing of the dialog is applied
        // In Open this only sets a flag; the actual sign-out waits until exec has returned and the
        // dialog is destroyed.
        if (OnSignOut) OnSignOut();
    });

    connect(BtnTestXmpp, &QPushButton::clicked, this, [this] { TestConnectionClick(); });
    connect(cmbMessenger, &QComboBox::currentIndexChanged, this, [this] { MessengerChanged(); });

    // Values are loaded after the connections, so switching the combo to XMPP already runs
    // MessengerChanged. The explicit call below covers Skype, where the index stays 0 and no
    // signal fires.
    const TOptionValues v = LoadOptions(FAccount);
    chkRunOnStart->setChecked(v.RunOnStart);
    ChkShareCurSong->setChecked(v.ShareCurSong);
    cmbMessenger->setCurrentIndex(v.Messenger.Xmpp() ? 1 : 0);
    edtJid->setText(QString::fromStdString(v.Messenger.Jid));
    edtServer->setText(QString::fromStdString(v.Messenger.Server));
    if (v.Messenger.Port > 0) edtPort->setText(QString::number(v.Messenger.Port));
    edtCaFile->setText(QString::fromStdString(v.Messenger.CaFile));
    MessengerChanged();
    // Centers the dialog over the main window's geometry.
    if (mainWindow) move(mainWindow->geometry().center() - rect().center());
}

TOptionValues TfrmSetOption::Values() const {
    TOptionValues v;
    v.RunOnStart = chkRunOnStart->isChecked();
    v.ShareCurSong = ChkShareCurSong->isChecked();
    v.Messenger.Kind = cmbMessenger->currentIndex() == 1 ? MessengerXmpp : MessengerSkype;
    v.Messenger.Jid = edtJid->text().trimmed().toStdString();
    // Taken as typed, without trimming; empty means the stored password stays.
    v.Messenger.Password = edtPassword->text().toStdString();
    v.Messenger.Server = edtServer->text().trimmed().toStdString();
    // Empty or non-numeric text gives 0, meaning the default port.
    v.Messenger.Port = edtPort->text().toInt();
    v.Messenger.CaFile = edtCaFile->text().trimmed().toStdString();
    return v;
}

void TfrmSetOption::MessengerChanged() { PnlXmpp->setEnabled(cmbMessenger->currentIndex() == 1); }

void TfrmSetOption::TestConnectionClick() {
    const TMessengerOptions options = Values().Messenger;
    // The JID is checked before any attempt; without a TestConnection handler, the click does
    // nothing after that check.
    if (CheckedJid(options.Jid).empty()) {
        LblXmppResult->setText(XmppJidMissingText);
        return;
    }
    if (!TestConnection) return;
    LblXmppResult->setText("正在连接…");
    BtnTestXmpp->setEnabled(false);
    // The button stays disabled until done runs. The QPointer turns a late answer into a no-op
    // when the dialog was closed in the meantime.
    TestConnection(options, [dialog = QPointer<TfrmSetOption>(this)](const std::string& text) {
        if (!dialog) return;
        dialog->LblXmppResult->setText(QString::fromStdString(text));
        dialog->BtnTestXmpp->setEnabled(true);
    });
}

void TfrmSetOption::OkClick() {
    // Written into the settings before the checks, so it already holds the box's state even when a
    // check below keeps the dialog open.
    FSettings.AutoRun = chkRunOnStart->isChecked();
    // Only XMPP needs a JID; the raw text is passed because CheckedJid trims it itself.
    if (cmbMessenger->currentIndex() == 1 && CheckedJid(edtJid->text().toStdString()).empty()) {
        if (ShowMessage) ShowMessage(XmppJidMissingText);
        return;
    }
    // Validate runs first so an invalid path list is never saved; the dialog accepts only after
    // both succeed.
    if (!WorkPath->Validate()) return;
    if (!WorkPath->Save()) return;
    accept();
}

void TfrmSetOption::Apply(const TOptionsEvents& events, const std::string& executable,
                          const std::string& autostartFile) {
    try {
        // A failed write is only logged, and the options are applied regardless.
        WriteSettings(FAccount, FSettings);
    } catch (const std::exception& e) {
        WriteLogSafe(std::string("设置保存失败：") + e.what());
    }
    if (!ApplyOptions(FAccount, FSettings, Values(), events, executable, autostartFile) && ShowMessage)
        ShowMessage(AutoRunFailedText);
}

bool TfrmSetOption::Open(QWidget* mainWindow, const std::string& account, TSettings& settings,
                         const TOptionsEvents& events, std::function<void()> signOut) {
    bool signedOut = false;
    int result = QDialog::Rejected;
    {
        // The dialog lives in this block so it is destroyed before signOut runs.
        TfrmSetOption dialog(account, settings, mainWindow);
        dialog.OnSignOut = [&signedOut] { signedOut = true; };
        dialog.TestConnection = events.TestConnection;
        result = dialog.exec();
        // The autostart entry points at this program's own executable path.
        if (result == QDialog::Accepted)
            dialog.Apply(events, QCoreApplication::applicationFilePath().toStdString(), AutostartFile());
    }
    // Signing out opens the login window: the dialog is gone by then.
    if (signedOut && signOut) signOut();
    return result == QDialog::Accepted;
}

} // namespace tavimo
