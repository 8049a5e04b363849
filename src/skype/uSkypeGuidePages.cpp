/*
 * Builds fixed-size guide pages on a common base. The base sets the size, a window colour and a
 * skin picture painted over it, and offers helpers that place title and text labels. The trying
 * page runs an animation and turns the worker's attach step into OnBridgeCreated or
 * OnBridgeFailed. The missing-Skype page routes its buttons through replaceable callbacks, and the
 * two linking pages hold only text and pictures. The XMPP page collects an account, checks the JID
 * before calling TestConnection, and shows the reply only if the page still exists.
 */
#include "skype/uSkypeGuidePages.h"

#include "common/Common_Config.h"
#include "common/widgets/CommonWidgets.h"
#include "controls/uSkin.h"

#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace tavimo {

namespace {
const QColor PageColour(235, 235, 235);   // 15461355
const QColor TryingColour(246, 247, 246); // 16185078
const QColor TitleColour(0x33, 0x40, 0x4d);
const QColor TextColour(0x5b, 0x68, 0x75);

// A pixel size rather than a point size, so the text keeps the same size in pixels as the fixed
// page geometry.
QFont PageFont(int pixels) {
    QFont font("微软雅黑");
    font.setPixelSize(pixels);
    return font;
}

} // namespace

TSkypeGuidePage::TSkypeGuidePage(QWidget* parent) : QWidget(parent) {
    // The size is fixed, so the absolute geometries of the pages stay inside it.
    setFixedSize(PageWidth, PageHeight);
    // The fill paints the Window colour first, and paintEvent then draws the picture over it.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PageColour);
    setPalette(pal);
}

void TSkypeGuidePage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Loaded at every paint and stretched over the whole page. A missing picture leaves the fill
    // colour showing.
    const QPixmap back = LoadSkinPicture("skype_page_bg.png");
    if (!back.isNull()) p.drawPixmap(rect(), back);
}

QLabel* TSkypeGuidePage::AddTitle(const QString& text, int x, int y) {
    QLabel* label = DialogLabel(this, text, 18, true, TitleColour);
    // The title ends 20 pixels short of the right edge: at x 40 it is 420 - 40 - 20 = 360 wide.
    label->setGeometry(x, y, PageWidth - x - 20, 28);
    return label;
}

QLabel* TSkypeGuidePage::AddLine(const QString& text, int x, int y, int width) {
    QLabel* label = DialogLabel(this, text, 13, false, TextColour);
    label->setGeometry(x, y, width, 20);
    return label;
}

// ---- trying ------------------------------------------------------------------------

TFrmTryCnnSkype::TFrmTryCnnSkype(QWidget* parent) : TSkypeGuidePage(parent) {
    // The panel in the animation's own colour, so the picture sits on it
    // without a seam.
    auto* panel = new QWidget(this);
    // Inset one pixel on each side (418 x 268), so the page colour shows around it as a border.
    panel->setGeometry(1, 1, PageWidth - 2, PageHeight - 2);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, TryingColour);
    panel->setPalette(pal);
    // Lowered beneath its siblings so the title, animation and lines draw over it.
    panel->lower();

    QLabel* title = AddTitle("尝试关联Skype", 40, 78);
    // Narrowed from 360 to 150, so it ends at x 190, left of the animation at x 196.
    title->setFixedWidth(150);
    ImgTrying = new QLabel(this);
    ImgTrying->setGeometry(196, 80, 48, 24);
    Animation = new QMovie(SkinPicturePath("TryCnnSkype.gif"), QByteArray(), this);
    ImgTrying->setMovie(Animation);
    Animation->start();
    AddLine("正在尝试启动Skype,请稍等片刻。", 40, 130);
    AddLine("随后,请根据提示进行下一步操作。", 40, 156);
}

bool TFrmTryCnnSkype::Animating() const { return Animation->state() == QMovie::Running; }

void TFrmTryCnnSkype::ConnectStep(int step) {
    if (step == 0) {
        Animation->stop();
        // The guide replaces this page now; it is deleted later, so it
        // still shows the first picture of the animation until then.
        if (OnBridgeCreated) OnBridgeCreated();
        Animation->jumpToFrame(0);
    } else if (step == 1) {
        // Steps other than 0 and 1 are ignored.
        if (OnBridgeFailed) OnBridgeFailed();
    }
}

// ---- Skype missing -----------------------------------------------------------------

TFrmNoInstlSkype::TFrmNoInstlSkype(QWidget* parent) : TSkypeGuidePage(parent) {
    AddTitle("检测到还未安装Skype", 40, 40);
    AddLine("请确保你已经安装Skype。", 40, 92);
    AddLine("如果还没有安装,请点击：", 40, 132, 200);
    AddLine("我已经安装了,请点击：", 40, 182, 200);
    BtnDownLoad = new QPushButton("下载Skype", this);
    // Each button sits six pixels above its line, which roughly centres the 30-pixel button on the
    // 20-pixel label.
    BtnDownLoad->setGeometry(250, 126, 110, 30);
    BtnRetry = new QPushButton("重试", this);
    BtnRetry->setGeometry(250, 176, 110, 30);
    for (QPushButton* b : {BtnDownLoad, BtnRetry}) {
        b->setFont(PageFont(13));
        b->setCursor(Qt::PointingHandCursor);
    }
    // The click looks OnDownload up when it happens, so a replacement set after construction takes
    // effect.
    OnDownload = [this] { OpenDocument(this, SystemConfig.SkypeDownSkype); };
    connect(BtnDownLoad, &QPushButton::clicked, this, [this] {
        if (OnDownload) OnDownload();
    });
    // OnRetry has no default: a click does nothing until the guide sets it.
    connect(BtnRetry, &QPushButton::clicked, this, [this] {
        if (OnRetry) OnRetry();
    });
}

// ---- allow access ------------------------------------------------------------------

TFrmAbortInstlSype::TFrmAbortInstlSype(QWidget* parent) : TSkypeGuidePage(parent) {
    AddTitle("即将完成关联", 30, 16);
    AddLine("1.登录Skype", 30, 52);
    AddLine("2.请在Skype弹出的提示框（如图）中,点击'允许访问'", 30, 76, 370);
    ImgPrompt = new QLabel(this);
    ImgPrompt->setGeometry(80, 106, 260, 110);
    ImgPrompt->setPixmap(LoadSkinPicture("skype_prompt.png"));
    QLabel* missing = AddLine("Skype中没有弹出上图所示的提示框？", 30, 232, 360);
    QPalette pal = missing->palette();
    // Only this line is recoloured, so it stands apart from the TextColour lines above.
    pal.setColor(QPalette::WindowText, QColor(0x2a, 0x9d, 0x8f));
    missing->setPalette(pal);
}

// ---- linked ------------------------------------------------------------------------

TfrmCnnSkypeScc::TfrmCnnSkypeScc(QWidget* parent) : TSkypeGuidePage(parent) {
    ImgLinked = new QLabel(this);
    // (420 - 64) / 2 = 178 centres the 64-pixel picture.
    ImgLinked->setGeometry((PageWidth - 64) / 2, 36, 64, 64);
    ImgLinked->setPixmap(LoadSkinPicture("SccConSkype.png"));
    QLabel* title = AddTitle("关联成功", 0, 116);
    // Replaces AddTitle's geometry so the title spans the full page width and can be centred.
    title->setGeometry(0, 116, PageWidth, 28);
    title->setAlignment(Qt::AlignHCenter);
    for (auto [text, y] : {std::pair{"Tavimo与Skype已完成关联，下次启动时将会自动关联", 164},
                           std::pair{"请点击‘下一步’继续向导", 190}}) {
        // Full-width lines at x 0, so the centring is across the whole page.
        QLabel* line = AddLine(text, 0, y, PageWidth);
        line->setAlignment(Qt::AlignHCenter);
    }
}

// ---- the XMPP account ----------------------------------------------------------------

TFrmXmppAccount::TFrmXmppAccount(QWidget* parent, const TMessengerOptions& options)
    : TSkypeGuidePage(parent), FCaFile(options.CaFile) {
    AddTitle("填写XMPP账号", 20, 14);
    AddLine("Tavimo将用这个账号显示正在听的歌，并与好友分享音乐。", 20, 48, 380);
    // Each label is 80 wide at x 20 and two pixels lower than its 24-high edit at x 100.
    auto field = [this](const char* label, int top, int width) {
        AddLine(label, 20, top + 2, 80);
        auto* edit = new QLineEdit(this);
        edit->setGeometry(100, top, width, 24);
        return edit;
    };
    edtJid = field("账号(JID)", 80, 290);
    edtJid->setPlaceholderText("name@example.org");
    // Only the JID, server and port are filled from the options. The password field always starts
    // empty.
    edtJid->setText(QString::fromStdString(options.Jid));
    edtPassword = field("密码", 112, 290);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtServer = field("服务器", 144, 170);
    edtServer->setPlaceholderText("可选");
    edtServer->setText(QString::fromStdString(options.Server));
    AddLine("端口", 280, 146, 40);
    edtPort = new QLineEdit(this);
    edtPort->setGeometry(320, 144, 70, 24);
    edtPort->setPlaceholderText("5222");
    edtPort->setValidator(new QIntValidator(1, 65535, edtPort));
    // A port of zero or less leaves the field empty, showing the placeholder.
    if (options.Port > 0) edtPort->setText(QString::number(options.Port));
    BtnTest = new QPushButton("测试连接", this);
    BtnTest->setGeometry(100, 180, 96, 28);
    LblResult = AddLine("", 20, 216, 380);
    LblResult->setWordWrap(true);
    LblResult->setFixedHeight(44);
    connect(BtnTest, &QPushButton::clicked, this, [this] {
        // The account is read once, before the checks, and that copy goes to TestConnection.
        const TMessengerOptions typed = Options();
        if (CheckedJid(typed.Jid).empty()) {
            ShowResult(XmppJidMissingText);
            return;
        }
        // Without TestConnection a valid JID shows nothing at all, not even the connecting text.
        if (!TestConnection) return;
        ShowResult("正在连接…");
        BtnTest->setEnabled(false);
        // The QPointer becomes null when the page is deleted, so a reply that arrives after the
        // page was replaced is dropped. The button stays disabled until the reply arrives.
        TestConnection(typed, [page = QPointer<TFrmXmppAccount>(this)](const std::string& text) {
            if (!page) return;
            page->ShowResult(QString::fromStdString(text));
            page->BtnTest->setEnabled(true);
        });
    });
}

TMessengerOptions TFrmXmppAccount::Options() const {
    TMessengerOptions o;
    o.Kind = MessengerXmpp;
    o.Jid = edtJid->text().trimmed().toStdString();
    o.Password = edtPassword->text().toStdString();
    o.Server = edtServer->text().trimmed().toStdString();
    // toInt gives 0 for an empty field, which the constructor also treats as no port.
    o.Port = edtPort->text().toInt();
    o.CaFile = FCaFile;
    return o;
}

void TFrmXmppAccount::ShowResult(const QString& text) { LblResult->setText(text); }

} // namespace tavimo
