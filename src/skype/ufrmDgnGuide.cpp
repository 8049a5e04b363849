/*
 * Implements the first-run guide dialog as a step machine over three panels: choosing scan
 * folders, linking Skype or an XMPP account, and finishing. FStep names the step that ApplyStep
 * runs next; ApplyStep shows the panels for that step, then runs its action, which usually
 * advances FStep, so each Next click runs one step. For Skype, step 1 starts a link worker through
 * the connection, and the worker's attach and user reports call back into the current page and
 * into UserStep. The dialog only stops the worker and never waits for it. It cannot be closed
 * until the finish button sets FFinished.
 */
#include "skype/ufrmDgnGuide.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "common/widgets/CommonWidgets.h"
#include "controls/uSkin.h"
#include "library/ufrmWorkPath.h"
#include "skype/uSkypeGuidePages.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace tavimo {

namespace {
const QColor GuideColour(235, 235, 235); // 15461355
const QColor TitleColour(0x33, 0x40, 0x4d);
const QColor TextColour(0x5b, 0x68, 0x75);
const QColor LineColour(0xdd, 0xe2, 0xe7);

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLabel* Label(QWidget* parent, const QString& text, int pixels, bool bold, QRect geometry,
              const QColor& colour = TextColour) {
    QLabel* label = DialogLabel(parent, text, pixels, bold, colour);
    label->setGeometry(geometry);
    return label;
}

QWidget* Panel(QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setGeometry(1, 130, 460, 375);
    return panel;
}
} // namespace

TFrmDgnGuide::TFrmDgnGuide(std::string account, TSkypeConnection& link, QWidget* parent, TGuideTimings timings)
    : QDialog(parent),
      FAccount(std::move(account)),
      FLink(link),
      FXmpp(LoadMessengerOptions(FAccount).Xmpp()),
      FTimings(timings) {
    setWindowTitle("使用向导");
    // A title bar without the close button; closeEvent refuses the rest.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, GuideColour);
    setPalette(pal);

    ImgTop = new QLabel(this);
    ImgTop->setGeometry(1, 0, 460, 130);
    SetHeader("guide_header_1.png");

    PnlGuide_Scan = Panel(this);
    Label(PnlGuide_Scan, "Tavimo客户端将搜索并上传本地歌曲至“云乐库”", 15, true, {20, 12, 430, 24}, TitleColour);
    Label(PnlGuide_Scan,
          "● 我们只搜索上传信息完整的正版mp3文件，并不收集其他信息\n"
          "● 搜索过程不会影响您电脑的速度，并支持断点续传，建议随时开启本程序以便\n"
          "“云乐库”与本地音乐同步",
          12, false, {20, 40, 430, 54});
    Label(PnlGuide_Scan, "请选择搜索歌曲的位置", 13, true, {20, 98, 430, 20}, TitleColour);

    pnlSkype_Skype = Panel(this);
    Label(pnlSkype_Skype, FXmpp ? "关联XMPP账号" : "关联Skype", 16, true, {20, 12, 420, 26}, TitleColour);
    Label(pnlSkype_Skype, FXmpp ? "与XMPP好友互动分享音乐" : "与Skype好友互动分享音乐", 13, false,
          {20, 46, 420, 20});
    Label(pnlSkype_Skype, "快乐无限，赶快行动吧！", 13, false, {20, 70, 420, 20});

    pnlComp_Finish = Panel(this);
    {
        auto* logo = new QLabel(pnlComp_Finish);
        logo->setGeometry(20, 24, 64, 64);
        logo->setPixmap(LoadSkinPicture("tavimo.png"));
        Label(pnlComp_Finish, "恭喜，你已经完成使用向导", 18, true, {100, 42, 340, 30}, TitleColour);
        const QString site = Q(Settings.MusicSiteUrl);
        Label(pnlComp_Finish,
              "接下来将开始搜索本地mp3并上传至你的‘云乐库’中。\n"
              "随后，你可以在访问‘我的乐库’" +
                  site +
                  " 中管理或修改你的\n"
                  "音乐。你更可以把你喜欢的音乐分享给你的朋友。",
              13, false, {20, 112, 430, 72});
        LblSiteLink = new QLabel(pnlComp_Finish);
        LblSiteLink->setTextFormat(Qt::RichText);
        LblSiteLink->setText("<a href=\"site\" style=\"color:#2a9d8f\">" + site.toHtmlEscaped() + "</a>");
        LblSiteLink->setGeometry(20, 196, 430, 22);
        LblSiteLink->setCursor(Qt::PointingHandCursor);
        // The link goes through OpenSite, which the constructor sets below; a caller may replace
        // it before the guide runs, for example in ShowGuide's prepare.
        connect(LblSiteLink, &QLabel::linkActivated, this, [this] {
            if (OpenSite) OpenSite(Settings.MusicSiteUrl);
        });
    }
    OpenSite = [this](const std::string& address) { OpenDocument(this, address); };

    auto* rule = new QWidget(this);
    rule->setGeometry(0, ClientHeight - 50, ClientWidth, 1);
    rule->setAutoFillBackground(true);
    QPalette rulePal = rule->palette();
    rulePal.setColor(QPalette::Window, LineColour);
    rule->setPalette(rulePal);
    BtnNext = new QPushButton(GuideNextText, this);
    BtnNext->setGeometry(ClientWidth - 112, ClientHeight - 40, 96, 30);
    BtnNext->setDefault(true);
    connect(BtnNext, &QPushButton::clicked, this, [this] { BtnNextClick(); });

    TmrSypeOut.setInterval(FTimings.CountdownIntervalMs);
    connect(&TmrSypeOut, &QTimer::timeout, this, [this] { CountdownTick(); });

    // The first-run flag is cleared as soon as the guide is built, not when it is finished.
    Settings.IsFirstRun = false;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    ApplyStep();
}

TFrmDgnGuide::~TFrmDgnGuide() {
    // The worker ends at its next wake, on its own and unheard: the window
    // never waits for it (one inside a call to Skype ends within the
    // bridge's time-out).
    FLink.StopGuideLink(FWorker);
}

void TFrmDgnGuide::SetHeader(const char* picture) { ImgTop->setPixmap(LoadSkinPicture(picture)); }

void TFrmDgnGuide::SetCaption(const QString& caption) {
    BtnNext->setText(caption);
    emit CaptionChanged(caption);
}

// Replaces the Skype panel's single page. The old page is hidden at once but deleted later, so a
// page whose own signal led here is not deleted while its handler still runs. Every page sits at
// (20, 100).
template <class TPage>
TPage* TFrmDgnGuide::PlacePage() {
    if (FSkypePage) {
        FSkypePage->hide();
        FSkypePage->deleteLater();
    }
    auto* page = new TPage(pnlSkype_Skype);
    page->move(20, 100);
    page->show();
    FSkypePage = page;
    emit PagePlaced(page);
    return page;
}

// Visibility and the Next button follow FStep as it is on entry; the switch then runs that step
// and may move FStep on. For example, entering with 3 shows the Skype panel with Next disabled,
// places the abort page and leaves FStep at 4.
void TFrmDgnGuide::ApplyStep() {
    PnlGuide_Scan->setVisible(FStep == 0);
    pnlSkype_Skype->setVisible(FStep >= 1 && FStep <= 4);
    pnlComp_Finish->setVisible(FStep == 5);
    BtnNext->setEnabled(FStep == 0 || FStep == 2 || FStep == 4 || FStep == 5);
    if (FStep >= 1 && FStep <= 4) SetHeader("guide_header_2.png");
    if (FStep == 5) {
        SetCaption(GuideFinishText);
        SetHeader("guide_header_3.png");
    }
    switch (FStep) {
    case 0: {
        auto* page = new TFrmWorkPath(FAccount, PnlGuide_Scan);
        page->setGeometry(0, 120, 460, 250);
        page->show();
        FWorkPath = page;
        FStep = 1;
        break;
    }
    case 1: {
        // With XMPP the page is placed directly and FStep jumps to 2, so the next click runs
        // XmppNext. Next is enabled here because entering step 1 left it disabled.
        if (FXmpp) {
            auto* page = new TFrmXmppAccount(pnlSkype_Skype, LoadMessengerOptions(FAccount));
            page->TestConnection = TestConnection;
            page->move(20, 100);
            page->show();
            FSkypePage = page;
            emit PagePlaced(page);
            FStep = 2;
            BtnNext->setEnabled(true);
            break;
        }
        auto* page = PlacePage<TFrmTryCnnSkype>();
        page->OnBridgeCreated = [this] { OnBridgeCreated(); };
        page->OnBridgeFailed = [this] { OnBridgeFailed(); };
        // The worker reports its attach to the page it was started for.
        TGuideLinkReports reports;
        reports.AttachStep = [page = QPointer<TFrmTryCnnSkype>(page)](int step) {
            if (page) page->ConnectStep(step);
        };
        reports.UserStep = [this] { UserStep(); };
        reports.Done = [this](bool linked) { WorkerDone(linked); };
        FLink.StopGuideLink(FWorker); // an earlier try's worker ended already
        FWorker = FLink.StartGuideLink(std::move(reports), FTimings.Worker, WorkerAttemptLimit);
        break;
    }
    case 2:
        XmppNext();
        break;
    // Reached from OnBridgeCreated. The worker is switched from attach reports to user reports and
    // released, while the countdown runs with Next disabled.
    case 3:
        FStep = 4;
        PlacePage<TFrmAbortInstlSype>();
        BtnNext->setEnabled(false);
        TmrSypeOut.start();
        if (FWorker) {
            // Released: it reads the Skype user and tells the guide.
            FWorker->ReportsAttach = false;
            FWorker->ReportsUser = true;
            FWorker->Hold = false;
        }
        break;
    // Reached through UserStep once a user was read. An AttemptLimit of 0 lets the worker end
    // after its current attempt.
    case 4:
        TmrSypeOut.stop();
        if (FWorker) FWorker->AttemptLimit = 0;
        FStep = 5;
        PlacePage<TfrmCnnSkypeScc>();
        SetCaption(GuideNextText);
        break;
    case 5:
        PnlGuide_Scan->hide();
        pnlSkype_Skype->hide();
        break;
    default:
        break;
    }
}

// Only records the result; BtnNextClick reads it when finishing.
void TFrmDgnGuide::WorkerDone(bool linked) { FSkypeLinked = linked; }

// An empty JID skips to the finish. One that CheckedJid reduces to empty shows an error and keeps
// the step. Otherwise the checked JID is saved and passed to XmppAccountGiven, and the guide moves
// on.
void TFrmDgnGuide::XmppNext() {
    auto* page = qobject_cast<TFrmXmppAccount*>(FSkypePage.data());
    if (!page) return;
    TMessengerOptions options = page->Options();
    if (options.Jid.empty()) {
        // Nothing given: the step is skipped, as "跳过" does for Skype.
        FStep = 5;
        ApplyStep();
        return;
    }
    if (CheckedJid(options.Jid).empty()) {
        page->ShowResult(XmppJidMissingText);
        return;
    }
    options.Jid = CheckedJid(options.Jid);
    SaveMessengerOptions(FAccount, options);
    if (XmppAccountGiven) XmppAccountGiven(options);
    FStep = 5;
    ApplyStep();
}

void TFrmDgnGuide::OnBridgeCreated() {
    BtnNext->setEnabled(true);
    FStep = 3;
    ApplyStep();
}

// ApplyStep is not called here: the skip caption sends the next click through the skip branch, so
// step 3 is never entered from this path.
void TFrmDgnGuide::OnBridgeFailed() {
    auto* page = PlacePage<TFrmNoInstlSkype>();
    page->OnRetry = [this] { RetryClick(); };
    SetCaption(GuideSkipText);
    BtnNext->setEnabled(true);
    FStep = 3;
}

// ApplyStep with 1 places a new try page, and stops the previous worker before starting another.
void TFrmDgnGuide::RetryClick() {
    FStep = 1;
    ApplyStep();
}

// The count is shown before it is decremented: with FCountdown at 3 the caption reads (3), then
// (2), then (1). Once it drops below 1, the timer stops and Next is enabled under the plain skip
// caption.
void TFrmDgnGuide::CountdownTick() {
    SetCaption(QString("%1(%2)").arg(GuideSkipText).arg(FCountdown));
    --FCountdown;
    if (FCountdown < 1) {
        TmrSypeOut.stop();
        SetCaption(GuideSkipText);
        BtnNext->setEnabled(true);
    }
}

// When the limit is already 0 or less, this report goes straight to the success page. Otherwise
// the limit ends the worker after this attempt. A non-empty user then advances through step 4,
// while an empty one leaves the countdown to enable skipping.
void TFrmDgnGuide::UserStep() {
    if (!FWorker) return;
    if (FWorker->AttemptLimit <= 0) {
        TmrSypeOut.stop();
        SetCaption(GuideNextText);
        BtnNext->setEnabled(true);
        FStep = 5;
        PlacePage<TfrmCnnSkypeScc>();
        return;
    }
    FWorker->AttemptLimit = 0; // it ends after this attempt
    if (!FLink.UserName().empty()) {
        FStep = 4;
        ApplyStep();
        SetCaption(GuideNextText);
    } else {
        SetCaption(GuideSkipText);
    }
}

// The caption picks the action. Finish saves the folders, writes whether Skype was linked and
// closes. Skip ends the worker's attempts, moves to the finish page and writes "0". Any other
// caption validates the folder page, when there is one, and runs the next step.
void TFrmDgnGuide::BtnNextClick() {
    const QString caption = BtnNext->text();
    if (caption == GuideFinishText) {
        if (FWorkPath) FWorkPath->Save();
        // The worker may still be finishing its attempt when the user is
        // quicker than its completion; its flag counts all the same.
        const bool linked = FSkypeLinked || (FWorker && FWorker->Success.load());
        WriteSharedSetting("BaseSet", "SaveUserID", linked ? "1" : "0");
        FFinished = true;
        accept();
    } else if (caption == GuideSkipText) {
        if (FWorker) FWorker->AttemptLimit = 0;
        FStep = 5;
        ApplyStep();
        WriteSharedSetting("BaseSet", "SaveUserID", "0");
    } else {
        if (FWorkPath && !FWorkPath->Validate()) return;
        ApplyStep();
    }
}

void TFrmDgnGuide::closeEvent(QCloseEvent* event) {
    if (FFinished)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TFrmDgnGuide::reject() {
    // Escape and the window manager's close end nothing: "完成" does.
    if (FFinished) QDialog::reject();
}

// prepare runs before exec, while the guide can still be adjusted before it becomes modal.
void ShowGuide(const std::string& account, TSkypeConnection& link, QWidget* parent,
               const std::function<void(TFrmDgnGuide&)>& prepare) {
    TFrmDgnGuide guide(account, link, parent);
    if (prepare) prepare(guide);
    guide.exec();
}

} // namespace tavimo
