#include "update/uTavimoUpdate.h"

#include "common/LogTool.h"
#include "common/tool.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace tavimo {

namespace {

constexpr int WindowWidth = 460;
constexpr int WindowHeight = 252;
constexpr int BannerHeight = 96;

void Log(const std::string& text) { WriteLogSafe("tavimo-update: " + text); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

TUpdateWindow::TUpdateWindow(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFixedSize(WindowWidth, WindowHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    auto* banner = new QLabel(this);
    banner->setObjectName("Banner");
    banner->setFixedSize(WindowWidth, BannerHeight);
    QPixmap picture(Q(ImagesFolder() + "update_banner.png"));
    if (!picture.isNull()) banner->setPixmap(picture.scaled(WindowWidth, BannerHeight));
    layout->addWidget(banner);
}

void TUpdateWindow::CentreOnScreen() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

namespace {

QPushButton* AddButtons(QWidget* window, const char* first, const char* second, QPushButton** secondButton) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* a = new QPushButton(QString::fromUtf8(first), window);
    auto* b = new QPushButton(QString::fromUtf8(second), window);
    row->addWidget(a);
    row->addWidget(b);
    row->addSpacing(16);
    static_cast<QVBoxLayout*>(window->layout())->addLayout(row);
    *secondButton = b;
    return a;
}

QLabel* AddText(QWidget* window, const QString& text) {
    auto* label = new QLabel(text, window);
    label->setWordWrap(true);
    label->setContentsMargins(24, 8, 24, 8);
    static_cast<QVBoxLayout*>(window->layout())->addWidget(label, 1);
    return label;
}

} // namespace

TFrmDownLoad::TFrmDownLoad(const QString& question, QWidget* parent)
    : TUpdateWindow(QString::fromUtf8("Tavimo自动更新程序"), parent) {
    Label1 = AddText(this, question);
    BtnDownload = AddButtons(this, "立即下载", "取消", &BtnCancel);
    connect(BtnDownload, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { Answer(false); });
}

void TFrmDownLoad::Answer(bool download) {
    if (FAnswered) return;
    FAnswered = true;
    close();
    emit Answered(download);
}

void TFrmDownLoad::closeEvent(QCloseEvent* event) {
    // Closed without an answer: the same as "取消".
    if (!FAnswered) {
        FAnswered = true;
        emit Answered(false);
    }
    event->accept();
}

TFrmMessage::TFrmMessage(QWidget* parent) : TUpdateWindow(QString::fromUtf8("自动更新"), parent) {
    Label1 = AddText(this, QString::fromUtf8(InstallQuestionText));
    BtnInstall = AddButtons(this, "立即安装", "取消", &BtnCancel);
    connect(BtnInstall, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { Answer(false); });
}

void TFrmMessage::Answer(bool install) {
    if (FAnswered) return;
    FAnswered = true;
    close();
    emit Answered(install);
}

void TFrmMessage::closeEvent(QCloseEvent* event) {
    if (!FAnswered) {
        FAnswered = true;
        emit Answered(false);
    }
    event->accept();
}

bool StartInstaller(const std::string& installer, const std::string& programFolder) {
    std::error_code ec;
    std::filesystem::permissions(
        installer,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
        std::filesystem::perm_options::replace, ec);
    if (ec) return false;
    return QProcess::startDetached(Q(installer), {}, Q(programFolder));
}

TFrmTavimoUpdate::TFrmTavimoUpdate(const TUpdateSettings& settings, QWidget* parent)
    : TUpdateWindow(QString::fromUtf8("下载更新"), parent), FSettings(settings) {
    Label1 = AddText(this, {});
    UpdateDownBar = new QProgressBar(this);
    UpdateDownBar->setObjectName("UpdateDownBar");
    UpdateDownBar->setRange(0, 1);
    UpdateDownBar->setValue(0);
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(24, 0, 24, 0);
    barRow->addWidget(UpdateDownBar);
    static_cast<QVBoxLayout*>(layout())->addLayout(barRow);
    auto* row = new QHBoxLayout;
    row->addStretch();
    BtnQuite = new QPushButton(QString::fromUtf8("取消"), this);
    BtnQuite->setObjectName("BtnQuite");
    row->addWidget(BtnQuite);
    row->addSpacing(16);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    connect(BtnQuite, &QPushButton::clicked, this, [this] {
        if (BtnQuite->text() == QString::fromUtf8("取消")) AskToCancel();
    });
    timer_down = new QTimer(this);
    timer_down->setInterval(500);
    timer_down->setSingleShot(true);
    connect(timer_down, &QTimer::timeout, this, &TFrmTavimoUpdate::StartDownload);
    CentreOnScreen();
}

TFrmTavimoUpdate::~TFrmTavimoUpdate() {
    FWorker.reset(); // cancels and waits; its queued reports are dropped with this window
    if (FTray) FTray->hide();
}

std::string TFrmTavimoUpdate::InstallerPath() const { return FTempFolder + "/" + FSettings.LocalFileName(); }

void TFrmTavimoUpdate::Start() {
    FTrayShow = false;
    FTempFolder = ProgramFolder + "temp";
    std::error_code ec;
    std::filesystem::create_directories(FTempFolder, ec);
    // The password stays out of the log.
    Log("checking " + FSettings.Host + ":" + std::to_string(FSettings.Port) + " as " + FSettings.User);
    const std::string versionFile = FTempFolder + "/Lastver.ini";
    std::string error;
    const TFtpResult fetched = FtpFetchFile(FSettings, FSettings.VersionFile, versionFile, &error);
    if (fetched != TFtpResult::Ok) {
        Log(std::string("no version file: ") + FtpResultText(fetched) + " (" + error + ")");
        End();
        return;
    }
    if (!ReadPublishedVersion(versionFile, FPublished)) {
        Log("the version file names no version");
        End();
        return;
    }
    FInstalledVersion = ReadInstalledVersion(ProgramFolder);
    const TUpdateKind kind = CompareVersions(FInstalledVersion, FPublished);
    if (kind == TUpdateKind::None) {
        Log("version " + FInstalledVersion + " is current");
        End();
        return;
    }
    FForced = kind == TUpdateKind::Forced;
    Log("version " + FPublished.Productver + " offered over " +
        (FInstalledVersion.empty() ? std::string("(none)") : FInstalledVersion) + (FForced ? ", forced" : ""));
    if (FForced && IsProcessRunning(ProgramFolder + "tavimo")) {
        KillProcesses(ProgramFolder + "tavimo");
        FPlayerEnded = true;
        Log("ended the running player for a forced update");
    }
    FDownLoad = new TFrmDownLoad(QString::fromUtf8(FForced ? ForcedQuestionText : OptionalQuestionText));
    FDownLoad->setAttribute(Qt::WA_DeleteOnClose);
    connect(FDownLoad, &TFrmDownLoad::Answered, this, [this](bool download) {
        if (!download) {
            Log("download declined");
            End();
            return;
        }
        show();
        timer_down->start();
    });
    FDownLoad->CentreOnScreen();
    FDownLoad->show();
    Log("question shown");

    BtnQuite->setText(QString::fromUtf8("取消"));
    Label1->setText(QString::fromUtf8("正在下载中,请稍候..."));
    FTray = new QSystemTrayIcon(QApplication::windowIcon(), this);
    FTray->setToolTip(QString::fromUtf8(UpdateTrayTip));
    connect(FTray, &QSystemTrayIcon::activated, this, &TFrmTavimoUpdate::TrayActivated);
    FTray->show();
}

void TFrmTavimoUpdate::StartDownload() {
    timer_down->stop();
    if (FEnded) return;
    FDownloading = true;
    FTrayShow = true;
    const std::string local = InstallerPath();
    Log("downloading " + FSettings.RemoteFile);
    FWorker = std::make_unique<TGetFTPUpdate>(
        FSettings, FSettings.RemoteFile, local,
        [this](std::int64_t done, std::int64_t total) {
            // One report in flight at a time; the newest figure wins.
            FProgressDone = done;
            if (!FProgressPosted.exchange(true))
                QMetaObject::invokeMethod(
                    this,
                    [this, total] {
                        FProgressPosted = false;
                        SetProgress(FProgressDone, total);
                    },
                    Qt::QueuedConnection);
            return true;
        },
        [this](TFtpResult result, std::int64_t total, const std::string& error) {
            QMetaObject::invokeMethod(
                this, [this, result, total, error] { DownloadFinished(result, total, error); }, Qt::QueuedConnection);
        });
}

void TFrmTavimoUpdate::SetProgress(std::int64_t done, std::int64_t total) {
    // The bar counts bytes, or KB once the size leaves its int range.
    const std::int64_t unit = total > 0x7fffffff ? 1024 : 1;
    UpdateDownBar->setMaximum(static_cast<int>(std::max<std::int64_t>(total / unit, 1)));
    UpdateDownBar->setValue(static_cast<int>(std::clamp<std::int64_t>(done, 0, total) / unit));
}

void TFrmTavimoUpdate::DownloadFinished(TFtpResult result, std::int64_t total, const std::string& error) {
    if (!FDownloading || FEnded) return;
    FDownloading = false;
    if (FCloseQuestion) FCloseQuestion->close();
    BtnQuite->setText(QString::fromUtf8("完成"));
    Label1->clear();
    hide();
    if (result != TFtpResult::Ok) {
        Refuse(DownloadFailedLine(), std::string(FtpResultText(result)) + " (" + error + ")");
        return;
    }
    SetProgress(total, total);
    const TVerifyResult verified =
        VerifyInstaller(InstallerPath(), FPublished.Productver, FPublished.Seal, FSettings.PublicKey);
    if (verified != TVerifyResult::Ok) {
        std::error_code ec;
        std::filesystem::remove(InstallerPath(), ec); // nothing unverified stays to be started by hand
        Refuse(VerifyResultLine(verified), "installer " + std::to_string(total) + " bytes");
        return;
    }
    Log("installer verified");
    if (FForced) {
        RunInstaller();
        return;
    }
    FMessage = new TFrmMessage;
    FMessage->setAttribute(Qt::WA_DeleteOnClose);
    connect(FMessage, &TFrmMessage::Answered, this, [this](bool install) {
        if (install)
            RunInstaller();
        else {
            Log("installation declined");
            End();
        }
    });
    FMessage->CentreOnScreen();
    FMessage->show();
}

void TFrmTavimoUpdate::Refuse(const std::string& line, const std::string& detail) {
    Log("nothing installed: " + line + " " + detail);
    // Nothing replaces the player this updater ended: it comes back.
    if (FPlayerEnded && !IsProcessRunning(ProgramFolder + "tavimo")) {
        FPlayerEnded = false;
        if (QProcess::startDetached(Q(ProgramFolder + "tavimo"), {}, Q(ProgramFolder))) Log("player started again");
    }
    if (FTray && FTray->isVisible()) FTray->showMessage(QString::fromUtf8(UpdateTrayTip), Q(line));
    FNotice = new QMessageBox(QMessageBox::Information, QString::fromUtf8("提示"), Q(line), QMessageBox::Ok);
    FNotice->setAttribute(Qt::WA_DeleteOnClose);
    FNotice->setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(FNotice, &QMessageBox::finished, this, [this] { End(); });
    FNotice->open();
}

void TFrmTavimoUpdate::RunInstaller() {
    if (StartInstaller(InstallerPath(), ProgramFolder))
        Log("installer started");
    else
        Log("the installer could not be started");
    End();
}

void TFrmTavimoUpdate::AskToCancel() {
    if (FCloseQuestion) {
        FCloseQuestion->raise();
        return;
    }
    FCloseQuestion = new QMessageBox(QMessageBox::Question, QString::fromUtf8("提示"),
                                     QString::fromUtf8(CloseQuestionText), QMessageBox::Yes | QMessageBox::No, this);
    FCloseQuestion->setAttribute(Qt::WA_DeleteOnClose);
    connect(FCloseQuestion, &QMessageBox::finished, this, [this](int answer) {
        if (answer != QMessageBox::Yes || !FDownloading) return;
        FDownloading = false;
        Log("download cancelled");
        End();
    });
    FCloseQuestion->open();
}

void TFrmTavimoUpdate::closeEvent(QCloseEvent* event) {
    if (FDownloading && !FEnded) {
        event->ignore();
        AskToCancel();
        return;
    }
    event->accept();
}

void TFrmTavimoUpdate::changeEvent(QEvent* event) {
    TUpdateWindow::changeEvent(event);
    // Minimised while downloading: into the tray.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && FDownloading)
        QTimer::singleShot(0, this, [this] { hide(); });
}

void TFrmTavimoUpdate::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger || !FTrayShow || FEnded) return;
    showNormal();
    raise();
    activateWindow();
}

void TFrmTavimoUpdate::Restore() {
    Log("brought back by a second start");
    QWidget* front = FDownLoad      ? static_cast<QWidget*>(FDownLoad.data())
                     : FMessage     ? static_cast<QWidget*>(FMessage.data())
                     : FNotice      ? static_cast<QWidget*>(FNotice.data())
                     : FDownloading ? static_cast<QWidget*>(this)
                                    : nullptr;
    if (!front) return;
    front->showNormal();
    front->raise();
    front->activateWindow();
}

void TFrmTavimoUpdate::End() {
    if (FEnded) return;
    FEnded = true;
    FDownloading = false;
    if (FWorker) FWorker->Cancel();
    if (FTray) FTray->hide();
    hide();
    emit Ended();
}

} // namespace tavimo
