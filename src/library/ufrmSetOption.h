#pragma once
// TfrmSetOption: the settings dialog. Start with the desktop, share the song
// being played, the scan folders (TFrmWorkPath embedded) and signing out.
#include <QDialog>

#include <functional>

#include "library/uSetOption.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavimo {

class TFrmWorkPath;

class TfrmSetOption : public QDialog {
    Q_OBJECT
public:
    // The settings of account, the signed-in one (its scan folders), and the
    // program's settings, which "确定" changes and saves into its file.
    TfrmSetOption(const std::string& account, TSettings& settings, QWidget* mainWindow = nullptr);

    // Creates the dialog, shows it modally, and on "确定" saves the settings
    // and applies them, telling the main window through events (then true).
    // signOut runs after "注销账号" closed the dialog.
    static bool Open(QWidget* mainWindow, const std::string& account, TSettings& settings, const TOptionsEvents& events,
                     std::function<void()> signOut = {});

    TOptionValues Values() const;
    // "确定": validation of the folders, their save, then accepted.
    void OkClick();
    // After an accepted dialog: the settings saved, then the options applied;
    // "开机启动设置失败" when the autostart entry could not be written.
    void Apply(const TOptionsEvents& events, const std::string& executable, const std::string& autostartFile);

    // "测试连接": the account as typed is tried through events.TestConnection.
    void TestConnectionClick();
    // The account fields are enabled only with XMPP chosen.
    void MessengerChanged();

    // The information box; tests replace it to read the texts.
    std::function<void(const QString& text)> ShowMessage;
    std::function<void()> OnSignOut;
    // How "测试连接" tries the account (TOptionsEvents::TestConnection).
    std::function<void(const TMessengerOptions&, std::function<void(const std::string&)>)> TestConnection;

    QLabel* Image1 = nullptr;
    QCheckBox* chkRunOnStart = nullptr;
    QCheckBox* ChkShareCurSong = nullptr;
    QWidget* PnlScanPath = nullptr;
    TFrmWorkPath* WorkPath = nullptr;
    QComboBox* cmbMessenger = nullptr; // "Skype" / "XMPP"
    QWidget* PnlXmpp = nullptr;
    QLineEdit* edtJid = nullptr;
    QLineEdit* edtPassword = nullptr;
    QLineEdit* edtServer = nullptr;
    QLineEdit* edtPort = nullptr;
    QLineEdit* edtCaFile = nullptr;
    QPushButton* BtnTestXmpp = nullptr;
    QLabel* LblXmppResult = nullptr;
    QPushButton* LabReSezingCode = nullptr;
    QPushButton* RzBitBtn1 = nullptr;
    QPushButton* RzBitBtn2 = nullptr;

private:
    const std::string FAccount;
    TSettings& FSettings;
};

} // namespace tavimo
