/*
 * Shows a fixed-width warning dialog with two pages. One page says Skype is missing and offers a
 * download link and a retry button; the other shows the prompt picture and manual steps for
 * letting this program use Skype. ShowWarning picks the page by code, fixes the dialog's height to
 * that page, and then either hides the dialog or centres it on the primary screen and shows it.
 * The header and prompt pictures are read on the first show. Retry closes the dialog, runs the
 * free-bridge hook and then the retry hook.
 */
#include "skype/ufrmWarnning.h"

#include "common/widgets/CommonWidgets.h"
#include "controls/uSkin.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace tavimo {

namespace {
const QColor TitleColour(0x33, 0x40, 0x4d);
const QColor TextColour(0x5b, 0x68, 0x75);

// Makes a label with DialogLabel and places it; by default it is 13-pixel body text in the
// grey-blue text colour.
QLabel* Text(QWidget* parent, const QString& text, QRect geometry, int pixelSize = 13, bool bold = false,
             const QColor& colour = TextColour) {
    QLabel* label = DialogLabel(parent, text, pixelSize, bold, colour);
    label->setGeometry(geometry);
    return label;
}

// The page's header band for its warning sign, the title written on it; the
// band is returned for its picture.
QLabel* Header(QWidget* page, const QString& title, int pixelSize) {
    // The band gets no pixmap here; showEvent fills it. The title label is made after the band, so
    // as the later sibling it is drawn on top of the band's picture.
    auto* band = new QLabel(page);
    band->setGeometry(0, 0, TfrmWarnning::DialogWidth, 96);
    QLabel* text = Text(page, title, {84, 0, TfrmWarnning::DialogWidth - 100, 96}, pixelSize, true, TitleColour);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return band;
}
} // namespace

TfrmWarnning::TfrmWarnning(QWidget* parent) : QDialog(parent) {
    setWindowTitle("温馨提示！");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(235, 235, 235)); // 15461355
    setPalette(pal);
    // Only the width is fixed here; ShowWarning fixes the height for the page it shows.
    setFixedWidth(DialogWidth);

    pnlTip1 = new QWidget(this);
    {
        FBands[0] = Header(pnlTip1, "检测到还未安装Skype", 18);
        LblDownload = Text(pnlTip1, "请点击<a href=\"download\" style=\"color:#2a9d8f\">下载</a>并安装Skype。",
                           {40, 132, 380, 24}, 14);
        LblDownload->setTextFormat(Qt::RichText);
        LblDownload->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(LblDownload, &QLabel::linkActivated, this, [this] {
            if (FOnDownload) FOnDownload();
        });
        Text(pnlTip1, "我已经安装了", {40, 186, 120, 24}, 14);
        pBtn_ReTry = new QPushButton("重试", pnlTip1);
        pBtn_ReTry->setGeometry(160, 182, 100, 30);
        pBtn_ReTry->setCursor(Qt::PointingHandCursor);
        connect(pBtn_ReTry, &QPushButton::clicked, this, [this] { RetryClick(); });
    }
    pnlTip2 = new QWidget(this);
    {
        FBands[1] = Header(pnlTip2, "您Skype已经打开，请完成以下小小操作：", 16);
        Text(pnlTip2, "登录Skype，", {30, 112, 400, 20});
        Text(pnlTip2, "在弹出的提示框（如图）， 点击“允许访问”则关联成功。", {30, 136, 400, 20});
        FPrompt = new QLabel(pnlTip2);
        FPrompt->setGeometry((DialogWidth - 260) / 2, 166, 260, 110);
        Text(pnlTip2, "如果您的Skype没有弹出如下提示框，请按照下面步骤完成关联", {30, 296, 410, 20}, 13, true,
             TitleColour);
        const char* const steps[] = {
            "1、在菜单栏上点击“工具-> 选项 ”打开选项窗口",
            "2、在选项窗口上，点击“高级-> 高级设置”页面，点击底部“管理其它",
            "     程序对Skype的访问”",
            "3、在打开的窗口中，请选择“允许此程序使用Skype”，然后点击“确定”",
            "     按钮，则关联成功。",
        };
        int y = 326;
        for (const char* step : steps) {
            Text(pnlTip2, step, {30, y, 410, 20}, 12);
            y += 24;
        }
    }
    // Starts on the Skype-missing page, sized but hidden, so the first real call only has to
    // switch pages.
    ShowWarning(2, true);
}

void TfrmWarnning::ShowWarning(int code, bool hide) {
    // Code 1 is the allow-access page, and codes 0 and 2 both give the missing page. Any other
    // code returns before hide is looked at, so the dialog stays as it was.
    if (code == 1) {
        setFixedHeight(AllowHeight);
        pnlTip1->hide();
        pnlTip2->show();
        pnlTip2->setGeometry(0, 0, DialogWidth, AllowHeight);
    } else if (code == 0 || code == 2) {
        setFixedHeight(MissingHeight);
        pnlTip2->hide();
        pnlTip1->show();
        pnlTip1->setGeometry(0, 0, DialogWidth, MissingHeight);
    } else {
        return;
    }
    if (hide) {
        QDialog::hide();
        return;
    }
    // Runs after setFixedHeight, so rect() already has the new page's height when the dialog is
    // centred.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
}

void TfrmWarnning::showEvent(QShowEvent* event) {
    // Made with the main window but seldom shown: its pictures are read when
    // it first is, and both pages share one header picture.
    if (!FPicturesPlaced) {
        FPicturesPlaced = true;
        const QPixmap band = LoadSkinPicture("warning_bg.png");
        for (QLabel* label : FBands) label->setPixmap(band);
        FPrompt->setPixmap(LoadSkinPicture("skype_prompt.png"));
    }
    QDialog::showEvent(event);
}

void TfrmWarnning::RetryClick() {
    // The hooks run after close, so a retry that shows this dialog again acts on a closed dialog.
    close();
    if (FFreeBridge) FFreeBridge();
    if (FOnRetry) FOnRetry();
}

void TfrmWarnning::done(int result) {
    // The hook runs before QDialog::done, while the dialog has not yet finished.
    if (FOnClosed) FOnClosed();
    QDialog::done(result);
}

} // namespace tavimo
