/*
 * Runs one update pass from a hidden window. Start clears leftover download folders and fetches
 * the version file on a worker. VersionFetched checks the seal, the sequence's freshness and the
 * refused list, may end the player for a forced update, and asks with TFrmDownLoad. StartDownload
 * fetches the installer into a private folder, and DownloadFinished verifies it, then runs it at
 * once if forced or after TFrmMessage says yes. Worker reports come back as queued calls, and End
 * sets FEnded once, so reports that arrive after End do nothing.
 */
#include "update/uTavimoUpdate.h"

#include "common/LogTool.h"
#include "common/SafeFile.h"
#include "common/tool.h"
#include "controls/uSkin.h"
#include "platform/HandOver.h"
#include "update/uUpdateSequence.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace tavimo {

namespace {

// Sizes are in pixels. The banner picture is stretched to the full fixed width.
constexpr int WindowWidth = 460;
constexpr int WindowHeight = 252;
constexpr int BannerHeight = 96;

// Version texts, server messages and paths go into the log escaped.
void Log(const std::string& text) { WriteLogSafe("tavimo-update: " + EscapeForLog(text)); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Both paths are made absolute and resolved as far as they exist, so "/opt/t" and "/opt/x/../t"
// compare equal.
bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    const auto resolve = [&ec](const std::string& folder) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    };
    return resolve(a) == resolve(b);
}

// A check that fails on the file itself: the same published file would fail
// again, so it is remembered.
bool FileFailed(TVerifyResult result) {
    // A missing file or a bad seal is not counted here, so it does not put the published file on
    // the refused list.
    return result == TVerifyResult::SizeMismatch || result == TVerifyResult::DigestMismatch;
}

} // namespace

// The layout has no top or side margins so the banner sits flush. A skin without the picture
// leaves the label empty.
TUpdateWindow::TUpdateWindow(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFixedSize(WindowWidth, WindowHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    auto* banner = new QLabel(this);
    banner->setObjectName("Banner");
    banner->setFixedSize(WindowWidth, BannerHeight);
    const QPixmap picture = LoadSkinPicture("update_banner.png");
    if (!picture.isNull()) banner->setPixmap(picture.scaled(WindowWidth, BannerHeight));
    layout->addWidget(banner);
}

void TUpdateWindow::SetDefaultButton(QPushButton* button) {
    FDefault = button;
    button->setDefault(true);
}

void TUpdateWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad flag is masked out so the keypad Enter counts like Return. Any other modifier
    // passes the key on to QWidget.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // The default button is clicked only while it is visible and enabled; otherwise the key goes
    // to QWidget's normal handling.
    if (enter && modifiers == Qt::NoModifier && FDefault && FDefault->isVisible() && FDefault->isEnabled()) {
        FDefault->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TUpdateWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The default button gets the focus after each show, so Return acts on it straight away.
    if (FDefault) FDefault->setFocus();
}

void TUpdateWindow::CentreOnScreen() {
    // Centres on the available area of the primary screen. Without a screen, the window keeps its
    // position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

namespace {

// Returns the first button and hands back the second through secondButton. The window's layout
// must be the QVBoxLayout that TUpdateWindow makes, because it is cast without a check.
QPushButton* AddButtons(QWidget* window, const char* first, const char* second, QPushButton** secondButton) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* a = new QPushButton(QString::fromUtf8(first), window);
    auto* b = new QPushButton(QString::fromUtf8(second), window);
    // As in a dialog: Return presses the button that has the focus.
    a->setAutoDefault(true);
    b->setAutoDefault(true);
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
    // Stretch 1 lets the text take the spare height between the banner and the buttons.
    static_cast<QVBoxLayout*>(window->layout())->addWidget(label, 1);
    return label;
}

} // namespace

TFrmDownLoad::TFrmDownLoad(const QString& question, QWidget* parent)
    : TUpdateWindow(QString::fromUtf8("Tavimo自动更新程序"), parent) {
    Label1 = AddText(this, question);
    BtnDownload = AddButtons(this, "立即下载", "取消", &BtnCancel);
    SetDefaultButton(BtnDownload);
    connect(BtnDownload, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { Answer(false); });
}

void TFrmDownLoad::Answer(bool download) {
    // FAnswered lets Answered be emitted only once. close() runs closeEvent, which sees the flag
    // already set and emits nothing more.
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
    SetDefaultButton(BtnInstall);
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

TVerifyResult StartVerifiedInstaller(const std::string& installer, const std::string& version,
                                     const TInstallerSeal& seal, const std::string& publicKey,
                                     const std::string& installFolder, const std::string& home, bool& started) {
    // The order matters. The seal is checked before the file is opened, the file is made read-only
    // and runnable, it is verified through that same descriptor, and its inode is compared with
    // the name before starting.
    started = false;
    const TVerifyResult sealed = VerifySeal(version, seal, publicKey);
    if (sealed != TVerifyResult::Ok) return sealed;
    const int fd = ::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Every failure to open, chmod or stat the file is reported as Missing.
    if (fd < 0) return TVerifyResult::Missing;
    struct TCloser {
        int fd;
        // Closes the descriptor on every return below.
        ~TCloser() { ::close(fd); }
    } closer{fd};
    // Runnable and no longer writable, then checked from this descriptor.
    if (::fchmod(fd, S_IRUSR | S_IXUSR) != 0) return TVerifyResult::Missing;
    const TVerifyResult verified = VerifyInstallerFd(fd, seal);
    if (verified != TVerifyResult::Ok) return verified;
    // The name still leads to the file just checked (the folder is this
    // updater's own, so nothing else renames into it).
    struct stat opened {
    }, named{};
    // Both st_dev and st_ino must match; a name that now leads to another file starts nothing.
    if (::fstat(fd, &opened) != 0 || ::lstat(installer.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino)
        return TVerifyResult::Missing;
    QProcess process;
    process.setProgram(Q(installer));
    process.setWorkingDirectory(Q(installFolder));
    // TAVIMO_HOME is set only when home is given; otherwise the installer inherits the environment
    // unchanged.
    if (!home.empty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TAVIMO_HOME", Q(home));
        process.setProcessEnvironment(environment);
    }
    started = process.startDetached();
    // Ok is returned even when startDetached fails, because the file passed its checks; started
    // tells the caller whether it is running.
    return TVerifyResult::Ok;
}

QIcon UpdaterIcon() {
    // The skin of the program folder in use, else the one shipped beside the
    // updater.
    for (const std::string& folder : {ImagesFolder(), ShippedFolder() + "images/"}) {
        // Decoded here: an icon made from the file's name makes Qt ask every
        // image plugin whether it reads PNG, loading them all.
        const QPixmap picture = LoadSkinPicture(Q(folder + "tavimo.png"));
        if (!picture.isNull()) return QIcon(picture);
    }
    return {};
}

TFrmTavimoUpdate::TFrmTavimoUpdate(const TUpdateSettings& settings, const std::string& installFolder, QWidget* parent)
    : TUpdateWindow(QString::fromUtf8("下载更新"), parent),
      FSettings(settings),
      FInstallFolder(installFolder.empty() ? ProgramFolder : installFolder) {
    // The trailing "/" lets FInstallFolder + "tavimo" name the player.
    if (FInstallFolder.back() != '/') FInstallFolder += '/';
    Label1 = AddText(this, {});
    UpdateDownBar = new QProgressBar(this);
    UpdateDownBar->setObjectName("UpdateDownBar");
    // The bar has a range of 0 to 1 until the first progress report sets the real size.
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
        // The click only asks while the text is "取消"; after DownloadFinished sets "完成", it does
        // nothing.
        if (BtnQuite->text() == QString::fromUtf8("取消")) AskToCancel();
    });
    timer_down = new QTimer(this);
    // A single 500 ms shot starts the download after the user says yes to the question.
    timer_down->setInterval(500);
    timer_down->setSingleShot(true);
    connect(timer_down, &QTimer::timeout, this, &TFrmTavimoUpdate::StartDownload);
    CentreOnScreen();
}

TFrmTavimoUpdate::~TFrmTavimoUpdate() {
    // Both cancel and wait; their queued reports are dropped with this window.
    FFetch.reset();
    FWorker.reset();
    // An installer that was started runs from its folder; the next updater
    // removes it.
    if (!FInstallerStarted) FDownloadFolder.Remove();
    // The tray icon is a child of this window; here it is only hidden.
    if (FTray) FTray->hide();
}

std::string TFrmTavimoUpdate::InstallerPath() const {
    // Empty until Create succeeds in StartDownload, and again after Remove.
    return FDownloadFolder.Path().empty() ? std::string() : FDownloadFolder.Path() + "/" + FSettings.LocalFileName();
}

void TFrmTavimoUpdate::Start() {
    FTrayShow = false;
    // temp/ belongs to the program folder in use, not to FInstallFolder. Leftovers are cleared
    // before this run makes its own folder.
    FTempFolder = ProgramFolder + "temp";
    std::error_code ec;
    std::filesystem::create_directories(FTempFolder, ec);
    TPrivateFolder::RemoveLeftovers(FTempFolder);
    // Nothing could ever be installed: nothing is offered, and a forced
    // update never ends the player for it.
    if (!UsablePublicKey(FSettings.PublicKey)) {
        Log("no update is offered: the settings hold no public key to check installers with");
        End();
        return;
    }
    // The password stays out of the log.
    Log("checking " + FSettings.Host + ":" + std::to_string(FSettings.Port) + " as " + FSettings.User);
    FFetch = std::make_unique<TFtpFetchWorker>(
        FSettings, FSettings.VersionFile, VersionFileLimit,
        [this](TFtpResult result, const std::string& data, const std::string& error) {
            // The callback runs on the worker thread, so the result is queued back into this
            // window's thread.
            InvokeOn(
                this, [this, result, data, error] { VersionFetched(result, data, error); }, Qt::QueuedConnection);
        });
}

void TFrmTavimoUpdate::VersionFetched(TFtpResult result, const std::string& data, const std::string& error) {
    // The worker is released first. A report that arrives after End is then dropped by the FEnded
    // check.
    FFetch.reset();
    if (FEnded) return;
    if (result != TFtpResult::Ok) {
        Log(std::string("no version file: ") + FtpResultText(result) + " (" + error + ")");
        End();
        return;
    }
    std::string keepError;
    // A copy of the fetched text is kept in temp/ as Lastver.ini; a failed write is only logged.
    if (!SafeWriteFile(FTempFolder + "/Lastver.ini", data, &keepError))
        Log("the version file is not kept: " + keepError);
    if (!ReadPublishedVersionText(data, FPublished)) {
        Log("the version file names no version");
        End();
        return;
    }
    FInstalledVersion = ReadInstalledVersion(FInstallFolder);
    const TUpdateKind kind = CompareVersions(FInstalledVersion, FPublished);
    std::string sequenceProblem;
    // A problem reading the sequence is logged, and the check goes on with the value that was
    // returned.
    const std::int64_t accepted = ReadAcceptedSequence(FInstallFolder, &sequenceProblem);
    if (!sequenceProblem.empty()) Log("no accepted sequence is known: " + sequenceProblem);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (kind == TUpdateKind::None) {
        // The current version's file counts as accepted too, so an older
        // one played back later is refused even before the first update.
        if (VerifySeal(FPublished.Productver, FPublished.Seal, FSettings.PublicKey) == TVerifyResult::Ok &&
            CheckFreshness(FPublished.Seal, accepted, now) == TFreshness::Fresh)
            KeepSequence();
        Log("version " + FInstalledVersion + " is current");
        End();
        return;
    }
    // What could never be installed is not offered: the seal is checked
    // before anything is asked, downloaded or ended.
    const TVerifyResult sealed = VerifySeal(FPublished.Productver, FPublished.Seal, FSettings.PublicKey);
    if (sealed != TVerifyResult::Ok) {
        Log("version " + FPublished.Productver + " not offered: " + VerifyResultLine(sealed));
        End();
        return;
    }
    switch (CheckFreshness(FPublished.Seal, accepted, now)) {
    case TFreshness::Expired:
        Log("version " + FPublished.Productver + " not offered: its version file expired at " +
            FPublished.Seal.Expires + " (a mirror that no longer follows the server)");
        End();
        return;
    case TFreshness::Replayed:
        Log("version " + FPublished.Productver + " not offered: its sequence " +
            std::to_string(FPublished.Seal.Sequence) + " is lower than " + std::to_string(accepted) +
            ", accepted before (an older version file played back)");
        End();
        return;
    case TFreshness::Fresh:
        break;
    }
    // The sequence is raised before the refused check, so a fresh, sealed file counts as accepted
    // even when its installer is not offered.
    KeepSequence();
    if (WasRefused(FTempFolder, FPublished.Productver, FPublished.Seal.Sha256)) {
        Log("version " + FPublished.Productver + " not offered: its installer " + FPublished.Seal.Sha256 +
            " failed its check before");
        End();
        return;
    }
    FForced = kind == TUpdateKind::Forced;
    Log("version " + FPublished.Productver + " offered over " +
        (FInstalledVersion.empty() ? std::string("(none)") : FInstalledVersion) + (FForced ? ", forced" : ""));
    // Only a forced update ends the player, and only when the install folder's player is running.
    // FPlayerEnded lets Refuse start it again.
    if (FForced && IsProcessRunning(FInstallFolder + "tavimo")) {
        KillProcesses(FInstallFolder + "tavimo");
        FPlayerEnded = true;
        Log("ended the running player for a forced update");
    }
    FDownLoad = new TFrmDownLoad(QString::fromUtf8(FForced ? ForcedQuestionText : OptionalQuestionText));
    // The question has no parent and deletes itself on close; FDownLoad is a QPointer, so it
    // becomes null.
    FDownLoad->setAttribute(Qt::WA_DeleteOnClose);
    connect(FDownLoad, &TFrmDownLoad::Answered, this, [this](bool download) {
        if (!download) {
            Log("download declined");
            End();
            return;
        }
        // The download window appears only after a yes, and the download waits for timer_down.
        show();
        timer_down->start();
    });
    FDownLoad->CentreOnScreen();
    FDownLoad->show();

    // The window and the tray are prepared while the question is still open.
    BtnQuite->setText(QString::fromUtf8("取消"));
    Label1->setText(QString::fromUtf8("正在下载中,请稍候..."));
    const QIcon icon = QApplication::windowIcon();
    // The application's icon is used when it is set; otherwise the skin picture is used.
    FTray = new QSystemTrayIcon(icon.isNull() ? UpdaterIcon() : icon, this);
    FTray->setToolTip(QString::fromUtf8(UpdateTrayTip));
    connect(FTray, &QSystemTrayIcon::activated, this, &TFrmTavimoUpdate::TrayActivated);
    FTray->show();
    Log("question shown");
}

void TFrmTavimoUpdate::KeepSequence() {
    std::string error;
    if (!KeepAcceptedSequence(FInstallFolder, FPublished.Seal.Sequence, &error))
        Log("the accepted sequence is not kept: " + error);
}

void TFrmTavimoUpdate::StartDownload() {
    // Stopped again so that a second timeout cannot start a second download.
    timer_down->stop();
    if (FEnded) return;
    FDownloading = true;
    // From now on a tray click may bring the window back.
    FTrayShow = true;
    // A folder of this download's own: no other updater can replace the
    // file that is verified and started.
    std::string error;
    if (!FDownloadFolder.Create(FTempFolder, &error)) {
        // A folder that cannot be made goes through DownloadFinished as WriteFailed. FDownloading
        // is already true, so the report is not dropped.
        DownloadFinished(TFtpResult::WriteFailed, 0, error);
        return;
    }
    const std::string local = InstallerPath();
    Log("downloading " + FSettings.RemoteFile + " into " + local);
    FWorker = std::make_unique<TGetFTPUpdate>(
        FSettings, FSettings.RemoteFile, local,
        [this](std::int64_t done, std::int64_t total) {
            // One report in flight at a time; the newest figure wins.
            FProgressDone = done;
            if (!FProgressPosted.exchange(true))
                InvokeOn(
                    this,
                    [this, total] {
                        // The flag is cleared before drawing, so a report that comes in meanwhile
                        // posts again.
                        FProgressPosted = false;
                        SetProgress(FProgressDone, total);
                    },
                    Qt::QueuedConnection);
            return true;
        },
        [this](TFtpResult result, std::int64_t total, const std::string& error) {
            InvokeOn(
                this, [this, result, total, error] { DownloadFinished(result, total, error); }, Qt::QueuedConnection);
        });
}

void TFrmTavimoUpdate::SetProgress(std::int64_t done, std::int64_t total) {
    // The bar counts bytes, or KB once the size leaves its int range.
    const std::int64_t unit = total > 0x7fffffff ? 1024 : 1;
    // The maximum is at least 1 so a zero total still gives a valid range. done is clamped to
    // between 0 and total.
    UpdateDownBar->setMaximum(static_cast<int>(std::max<std::int64_t>(total / unit, 1)));
    UpdateDownBar->setValue(static_cast<int>(std::clamp<std::int64_t>(done, 0, total) / unit));
}

void TFrmTavimoUpdate::DownloadFinished(TFtpResult result, std::int64_t total, const std::string& error) {
    // Only the first result of a running download counts; a cancel or End has already cleared
    // FDownloading.
    if (!FDownloading || FEnded) return;
    FDownloading = false;
    // An open cancel question is closed; its answer then finds FDownloading false and does
    // nothing.
    if (FCloseQuestion) FCloseQuestion->close();
    BtnQuite->setText(QString::fromUtf8("完成"));
    Label1->clear();
    hide();
    if (result != TFtpResult::Ok) {
        FDownloadFolder.Remove();
        Refuse(DownloadFailedLine(), std::string(FtpResultText(result)) + " (" + error + ")");
        return;
    }
    SetProgress(total, total);
    const TVerifyResult verified =
        VerifyInstaller(InstallerPath(), FPublished.Productver, FPublished.Seal, FSettings.PublicKey);
    if (verified != TVerifyResult::Ok) {
        // Only size or digest mismatches put the published file on the refused list.
        if (FileFailed(verified)) RememberRefused(FTempFolder, FPublished.Productver, FPublished.Seal.Sha256);
        FDownloadFolder.Remove(); // nothing unverified stays to be started by hand
        Refuse(VerifyResultLine(verified), "installer " + std::to_string(total) + " bytes");
        return;
    }
    Log("installer verified");
    // A forced update starts the installer without asking.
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
    if (FPlayerEnded && !IsProcessRunning(FInstallFolder + "tavimo")) {
        FPlayerEnded = false;
        QStringList arguments;
        if (!SameFolder(ProgramFolder, FInstallFolder)) arguments << "--home" << Q(ProgramFolder);
        if (QProcess::startDetached(Q(FInstallFolder + "tavimo"), arguments, Q(ProgramFolder)))
            Log("player started again");
    }
    if (FTray && FTray->isVisible()) FTray->showMessage(QString::fromUtf8(UpdateTrayTip), Q(line));
    // The notice is non-modal and deletes itself; closing it ends the run.
    FNotice = new QMessageBox(QMessageBox::Information, QString::fromUtf8("提示"), Q(line), QMessageBox::Ok);
    FNotice->setAttribute(Qt::WA_DeleteOnClose);
    FNotice->setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(FNotice, &QMessageBox::finished, this, [this] { End(); });
    FNotice->open();
}

void TFrmTavimoUpdate::RunInstaller() {
    bool started = false;
    const TVerifyResult verified =
        StartVerifiedInstaller(InstallerPath(), FPublished.Productver, FPublished.Seal, FSettings.PublicKey,
                               FInstallFolder, SameFolder(ProgramFolder, FInstallFolder) ? "" : ProgramFolder, started);
    if (verified != TVerifyResult::Ok) {
        // Changed here since the download verified it, not on the server:
        // the published file is not held against it.
        FDownloadFolder.Remove();
        Refuse(VerifyResultLine(verified), "when the installer was to start");
        return;
    }
    // A started installer keeps its folder: the destructor skips Remove for it.
    FInstallerStarted = started;
    Log(started ? "installer started in " + FInstallFolder : "the installer could not be started");
    End();
}

void TFrmTavimoUpdate::AskToCancel() {
    // Only one cancel question is open at a time; a second request brings the open one to the
    // front.
    if (FCloseQuestion) {
        FCloseQuestion->raise();
        return;
    }
    FCloseQuestion = new QMessageBox(QMessageBox::Question, QString::fromUtf8("提示"),
                                     QString::fromUtf8(CloseQuestionText), QMessageBox::Yes | QMessageBox::No, this);
    FCloseQuestion->setAttribute(Qt::WA_DeleteOnClose);
    connect(FCloseQuestion, &QMessageBox::finished, this, [this](int answer) {
        // Yes counts only while the download still runs; a download that ended meanwhile is not
        // cancelled.
        if (answer != QMessageBox::Yes || !FDownloading) return;
        FDownloading = false;
        Log("download cancelled");
        End();
    });
    FCloseQuestion->open();
}

void TFrmTavimoUpdate::closeEvent(QCloseEvent* event) {
    // While downloading, closing the window turns into the cancel question instead.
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
    // Only a plain click counts, and only after the download has started and before the run ends.
    if (reason != QSystemTrayIcon::Trigger || !FTrayShow || FEnded) return;
    showNormal();
    raise();
    activateWindow();
}

void TFrmTavimoUpdate::Restore() {
    Log("brought back by a second start");
    // The first open window wins: the download question, then the install question, then the
    // notice, else this window while downloading.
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
    // Runs once. The workers are only asked to cancel here; they are waited for when they are
    // reset.
    if (FEnded) return;
    FEnded = true;
    FDownloading = false;
    if (FFetch) FFetch->Cancel();
    if (FWorker) FWorker->Cancel();
    if (FTray) FTray->hide();
    hide();
    emit Ended();
}

} // namespace tavimo
