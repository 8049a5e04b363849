#include "library/ufrmSetOption.h"

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "controls/uSkin.h"
#include "library/ufrmWorkPath.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimo {

TfrmSetOption::TfrmSetOption(const std::string& account, QWidget* mainWindow)
    : QDialog(mainWindow), FAccount(account) {
    setWindowTitle("设置");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(460, 498);
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 460, 111);
    Image1->setPixmap(LoadSkinPicture("option_banner.png"));
    chkRunOnStart = new QCheckBox("开机自动运行", this);
    chkRunOnStart->setGeometry(20, 122, 400, 22);
    chkRunOnStart->setChecked(true);
    ChkShareCurSong = new QCheckBox("关联Skype时自动分享当前播放至签名", this);
    ChkShareCurSong->setGeometry(20, 148, 400, 22);
    PnlScanPath = new QWidget(this);
    PnlScanPath->setGeometry(0, 176, 460, 250);
    WorkPath = new TFrmWorkPath(account, PnlScanPath);
    auto* layout = new QVBoxLayout(PnlScanPath);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WorkPath);
    LabReSezingCode = new QPushButton("注销账号", this);
    LabReSezingCode->setGeometry(20, 456, 90, 28);
    RzBitBtn1 = new QPushButton("确定", this);
    RzBitBtn1->setGeometry(260, 456, 88, 28);
    RzBitBtn1->setDefault(true);
    RzBitBtn2 = new QPushButton("取消", this);
    RzBitBtn2->setGeometry(356, 456, 88, 28);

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
        if (OnSignOut) OnSignOut();
    });

    const TOptionValues v = LoadOptions(FAccount);
    chkRunOnStart->setChecked(v.RunOnStart);
    ChkShareCurSong->setChecked(v.ShareCurSong);
    if (mainWindow) move(mainWindow->geometry().center() - rect().center());
}

TOptionValues TfrmSetOption::Values() const {
    TOptionValues v;
    v.RunOnStart = chkRunOnStart->isChecked();
    v.ShareCurSong = ChkShareCurSong->isChecked();
    return v;
}

void TfrmSetOption::OkClick() {
    Settings.AutoRun = chkRunOnStart->isChecked();
    if (!WorkPath->Validate()) return;
    if (!WorkPath->Save()) return;
    accept();
}

void TfrmSetOption::Apply(const TOptionsEvents& events, const std::string& executable,
                          const std::string& autostartFile) {
    try {
        SaveSettings(FAccount);
    } catch (const std::exception& e) {
        WriteLogSafe(std::string("设置保存失败：") + e.what());
    }
    if (!ApplyOptions(FAccount, Values(), events, executable, autostartFile) && ShowMessage)
        ShowMessage(AutoRunFailedText);
}

bool TfrmSetOption::Open(QWidget* mainWindow, const std::string& account, const TOptionsEvents& events,
                         std::function<void()> signOut) {
    bool signedOut = false;
    int result = QDialog::Rejected;
    {
        TfrmSetOption dialog(account, mainWindow);
        dialog.OnSignOut = [&signedOut] { signedOut = true; };
        result = dialog.exec();
        if (result == QDialog::Accepted)
            dialog.Apply(events, QCoreApplication::applicationFilePath().toStdString(), AutostartFile());
    }
    // Signing out opens the login window: the dialog is gone by then.
    if (signedOut && signOut) signOut();
    return result == QDialog::Accepted;
}

} // namespace tavimo
