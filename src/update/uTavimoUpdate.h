#pragma once
// The updater's windows: the hidden download window TFrmTavimoUpdate that
// drives the whole run, the question TFrmDownLoad and the install question
// TFrmMessage. The logic they call (FTP, seal checks, versions) is
// widget-free.
#include "update/uFTPThread.h"
#include "update/uInstallerStore.h"
#include "update/uUpdateCheck.h"
#include "update/uUpdateSettings.h"

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tavimo {

inline constexpr const char* UpdateTrayTip = "自动更新";
inline constexpr const char* CloseQuestionText = "确定要取消更新下载吗?";
inline constexpr const char* InstallQuestionText = "恭喜，下载已经完成，立即安装？";

// The skinned frame of every updater window: banner across the top, 460 x
// 252, above other windows. Return and Enter answer with the default
// button, as in a dialog.
class TUpdateWindow : public QWidget {
public:
    explicit TUpdateWindow(const QString& caption, QWidget* parent = nullptr);
    void CentreOnScreen();
    QPushButton* DefaultButton() const { return FDefault; }

protected:
    void SetDefaultButton(QPushButton* button);
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* FDefault = nullptr;
};

// The question before the download.
class TFrmDownLoad : public TUpdateWindow {
    Q_OBJECT
public:
    explicit TFrmDownLoad(const QString& question, QWidget* parent = nullptr);
    QLabel* Label1;
    QPushButton* BtnDownload; // "立即下载"
    QPushButton* BtnCancel;   // "取消"
signals:
    void Answered(bool download);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Answer(bool download);
    bool FAnswered = false;
};

// The question after the download.
class TFrmMessage : public TUpdateWindow {
    Q_OBJECT
public:
    explicit TFrmMessage(QWidget* parent = nullptr);
    QLabel* Label1;
    QPushButton* BtnInstall; // "立即安装"
    QPushButton* BtnCancel;  // "取消"
signals:
    void Answered(bool install);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Answer(bool install);
    bool FAnswered = false;
};

class TFrmTavimoUpdate : public TUpdateWindow {
    Q_OBJECT
public:
    // installFolder: the folder of the programs the installer replaces (the
    // updater's own); empty: the program folder. The program folder in use
    // keeps temp/ and the logs.
    explicit TFrmTavimoUpdate(const TUpdateSettings& settings, const std::string& installFolder = {},
                              QWidget* parent = nullptr);
    ~TFrmTavimoUpdate() override;

    // Fetches the version file on a worker; once it is there, compares and
    // asks, or ends when there is nothing to do.
    void Start();
    // A second start of the updater: show what this one shows.
    void Restore();
    void TrayActivated(QSystemTrayIcon::ActivationReason reason);

    QLabel* Label1;
    QProgressBar* UpdateDownBar;
    QPushButton* BtnQuite;
    QTimer* timer_down;

    TFrmDownLoad* DownLoadForm() const { return FDownLoad; }
    TFrmMessage* MessageForm() const { return FMessage; }
    QMessageBox* CloseQuestion() const { return FCloseQuestion; }
    QMessageBox* Notice() const { return FNotice; }
    QSystemTrayIcon* Tray() const { return FTray; }
    bool Downloading() const { return FDownloading; }
    bool IsEnded() const { return FEnded; }
    // The downloaded installer in this updater's own folder under temp/;
    // empty before the download.
    std::string InstallerPath() const;

signals:
    void Ended();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void VersionFetched(TFtpResult result, const std::string& data, const std::string& error);
    // The published sequence becomes the highest accepted one (Lib/).
    void KeepSequence();
    void StartDownload();
    void SetProgress(std::int64_t done, std::int64_t total);
    void DownloadFinished(TFtpResult result, std::int64_t total, const std::string& error);
    void AskToCancel();
    void Refuse(const std::string& line, const std::string& detail);
    void RunInstaller();
    void End();

    TUpdateSettings FSettings;
    std::string FInstallFolder;
    std::string FTempFolder;
    std::string FInstalledVersion;
    TPublishedVersion FPublished;
    bool FForced = false;
    bool FDownloading = false;
    bool FTrayShow = false;
    bool FEnded = false;
    bool FPlayerEnded = false; // this updater ended the running player
    std::unique_ptr<TFtpFetchWorker> FFetch;
    TPrivateFolder FDownloadFolder;
    bool FInstallerStarted = false;
    std::unique_ptr<TGetFTPUpdate> FWorker;
    std::atomic<std::int64_t> FProgressDone{0};
    std::atomic<bool> FProgressPosted{false};
    QSystemTrayIcon* FTray = nullptr;
    QPointer<TFrmDownLoad> FDownLoad;
    QPointer<TFrmMessage> FMessage;
    QPointer<QMessageBox> FCloseQuestion;
    QPointer<QMessageBox> FNotice;
};

// Verifies the installer from the very file that is started, then starts
// that file detached in installFolder, the folder it installs over. home: the
// program folder in use when it is not installFolder (the player the
// installer starts again is told it). Anything but Ok starts nothing;
// started says whether the start itself worked.
TVerifyResult StartVerifiedInstaller(const std::string& installer, const std::string& version,
                                     const TInstallerSeal& seal, const std::string& publicKey,
                                     const std::string& installFolder, const std::string& home, bool& started);

// The application's icon: the player's picture from the skin.
QIcon UpdaterIcon();

} // namespace tavimo
