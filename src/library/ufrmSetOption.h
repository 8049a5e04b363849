#pragma once
// TfrmSetOption: the settings dialog. Start with the desktop, share the song
// being played, the scan folders (TFrmWorkPath embedded) and signing out.
#include <QDialog>

#include <functional>

#include "library/uSetOption.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tavimo {

class TFrmWorkPath;

class TfrmSetOption : public QDialog {
    Q_OBJECT
public:
    // The settings of account, the signed-in one: its scan folders.
    explicit TfrmSetOption(const std::string& account, QWidget* mainWindow = nullptr);

    // Creates the dialog, shows it modally, and on "确定" saves the settings
    // and applies them, telling the main window through events (then true).
    // signOut runs after "注销账号" closed the dialog.
    static bool Open(QWidget* mainWindow, const std::string& account, const TOptionsEvents& events,
                     std::function<void()> signOut = {});

    TOptionValues Values() const;
    // "确定": validation of the folders, their save, then accepted.
    void OkClick();
    // After an accepted dialog: SaveSettings, then the options applied;
    // "开机启动设置失败" when the autostart entry could not be written.
    void Apply(const TOptionsEvents& events, const std::string& executable, const std::string& autostartFile);

    // The information box; tests replace it to read the texts.
    std::function<void(const QString& text)> ShowMessage;
    std::function<void()> OnSignOut;

    QLabel* Image1 = nullptr;
    QCheckBox* chkRunOnStart = nullptr;
    QCheckBox* ChkShareCurSong = nullptr;
    QWidget* PnlScanPath = nullptr;
    TFrmWorkPath* WorkPath = nullptr;
    QPushButton* LabReSezingCode = nullptr;
    QPushButton* RzBitBtn1 = nullptr;
    QPushButton* RzBitBtn2 = nullptr;

private:
    const std::string FAccount;
};

} // namespace tavimo
