/*
 * Builds the notice strip: a fixed-height bar with a stretched three-piece background, a status
 * icon, a one-line text and a close label, hidden until ShowNotice is called. ShowNotice moves the
 * strip onto the panel it is given and watches that panel's resizes through the event filter, so
 * the strip keeps the panel's full width at its top edge. FOnNoticeChanged runs after each show,
 * after a hide only if the strip was visible, and after the close click, so the owner can move its
 * content below the strip.
 */
#include "skype/uFrmWaring.h"

#include "controls/uEffectImage.h"
#include "controls/uSkin.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace tavimo {

TFrmWaring::TFrmWaring(QWidget* owner) : QWidget(owner) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(160, 190, 226)); // 14859936
    setPalette(pal);
    setFixedHeight(StripHeight);
    Background = new TEffectImage(this);
    Background->SetPictureNormal("notice_bg_left.png", "notice_bg_center.png", "notice_bg_right.png");
    Background->setGeometry(0, 0, width(), StripHeight);
    ImgIcon = new QLabel(this);
    ImgIcon->setPixmap(LoadSkinPicture("icon_warning.png"));
    // The icon is centred vertically by integer division: (39 - 20) / 2 = 9.
    ImgIcon->setGeometry(12, (StripHeight - 20) / 2, 20, 20);
    LblInfo = new QLabel(this);
    QFont font("Arial");
    font.setPixelSize(12);
    LblInfo->setFont(font);
    LblInfo->setGeometry(40, 0, 300, StripHeight);
    ImgClose = new QLabel(this);
    ImgClose->setPixmap(LoadSkinPicture("btn_close.png"));
    ImgClose->setCursor(Qt::PointingHandCursor);
    ImgClose->installEventFilter(this);
    hide();
}

void TFrmWaring::ShowNotice(QWidget* panel, bool show, const QString& text, TNoticeKind kind) {
    // Read before FShown is overwritten, so hiding a strip that was not visible stays silent
    // toward the owner.
    const bool wasShown = FShown && isVisible();
    FShown = show;
    LblInfo->setText(text);
    ImgIcon->setPixmap(LoadSkinPicture(kind == TNoticeKind::Success ? "icon_info.png" : "icon_warning.png"));
    if (show) {
        if (panel && parentWidget() != panel) {
            // The old panel stops feeding resizes to the strip before it is reparented.
            if (parentWidget()) parentWidget()->removeEventFilter(this);
            setParent(panel);
        }
        if (parentWidget()) parentWidget()->installEventFilter(this);
        FollowParent();
        // A widget becomes invisible when its parent changes, so it is shown again after the
        // reparenting and sizing.
        QWidget::show();
        // Keeps the strip above the list and tiles that share the panel.
        raise();
        if (FOnNoticeChanged) FOnNoticeChanged();
    } else {
        hide();
        if (wasShown && FOnNoticeChanged) FOnNoticeChanged();
    }
}

void TFrmWaring::CloseClick() {
    // Cleared before the handler runs, so an owner that reads Shown() sees false.
    FShown = false;
    if (FOnNoticeChanged) FOnNoticeChanged();
    hide();
}

void TFrmWaring::FollowParent() {
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), StripHeight);
}

void TFrmWaring::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Background->setGeometry(0, 0, width(), StripHeight);
    // The close icon sits 25 px from the right edge, centred: (39 - 16) / 2 = 11.
    ImgClose->setGeometry(width() - 25, (StripHeight - 16) / 2, 16, 16);
    // The text runs from x = 40 to 30 px short of the right edge; qMax keeps a narrow strip, e.g.
    // 60 px wide, at width 0 instead of -10.
    LblInfo->setGeometry(40, 0, qMax(0, width() - 40 - 30), StripHeight);
}

bool TFrmWaring::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ImgClose && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        CloseClick();
        return true;
    }
    // The panel's resize is not consumed and still reaches the base filter.
    if (watched == parentWidget() && event->type() == QEvent::Resize) FollowParent();
    return QWidget::eventFilter(watched, event);
}

} // namespace tavimo
