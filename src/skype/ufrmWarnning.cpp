#include "skype/ufrmWarnning.h"

#include "controls/uSkin.h"
#include "skype/uSkypeP2P.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tavimo {

namespace {
QLabel* Text(QWidget* parent, const QString& text, int pixelSize = 12, bool bold = false) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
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
    setFixedWidth(DialogWidth);

    pnlTip1 = new QWidget(this);
    {
        auto* box = new QVBoxLayout(pnlTip1);
        box->addWidget(Text(pnlTip1, "检测到还未安装Skype", 16, true));
        LblDownload = Text(pnlTip1, "请点击<a href=\"download\">下载</a>并安装Skype。");
        LblDownload->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(LblDownload, &QLabel::linkActivated, this, [this] {
            if (FOnDownload) FOnDownload();
        });
        box->addWidget(LblDownload);
        box->addWidget(Text(pnlTip1, "我已经安装了"));
        pBtn_ReTry = new QPushButton("重试", pnlTip1);
        connect(pBtn_ReTry, &QPushButton::clicked, this, [this] { RetryClick(); });
        box->addWidget(pBtn_ReTry, 0, Qt::AlignLeft);
        box->addStretch();
    }
    pnlTip2 = new QWidget(this);
    {
        auto* box = new QVBoxLayout(pnlTip2);
        box->addWidget(Text(pnlTip2, "您Skype已经打开，请完成以下小小操作：", 14, true));
        box->addWidget(Text(pnlTip2, "登录Skype，"));
        box->addWidget(Text(pnlTip2, "在弹出的提示框（如图）， 点击“允许访问”则关联成功。"));
        auto* prompt = new QLabel(pnlTip2);
        prompt->setPixmap(LoadSkinPicture("skype_prompt.png"));
        box->addWidget(prompt);
        box->addWidget(Text(pnlTip2, "如果您的Skype没有弹出如下提示框，请按照下面步骤完成关联"));
        box->addWidget(Text(pnlTip2, "1、在菜单栏上点击“工具-> 选项 ”打开选项窗口"));
        box->addWidget(Text(pnlTip2, "2、在选项窗口上，点击“高级-> 高级设置”页面，点击底部“管理其它"));
        box->addWidget(Text(pnlTip2, "     程序对Skype的访问”"));
        box->addWidget(Text(pnlTip2, "3、在打开的窗口中，请选择“允许此程序使用Skype”，然后点击“确定”"));
        box->addWidget(Text(pnlTip2, "     按钮，则关联成功。"));
        box->addStretch();
    }
    ShowWarning(2, true);
}

void TfrmWarnning::ShowWarning(int code, bool hide) {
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
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
}

void TfrmWarnning::RetryClick() {
    close();
    if (FFreeBridge) FFreeBridge();
    if (FOnRetry) FOnRetry();
}

void TfrmWarnning::done(int result) {
    SkypeWarningsEnabled = false;
    QDialog::done(result);
}

void TfrmWarnning::closeEvent(QCloseEvent* event) {
    SkypeWarningsEnabled = false;
    QDialog::closeEvent(event);
}

} // namespace tavimo
