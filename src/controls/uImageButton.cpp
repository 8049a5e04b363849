/*
 * A picture button with up to four pictures named by file: normal, down, over and disabled. Press
 * and hover are kept as flags. LookName picks a file from those flags and the enabled state,
 * falling back to the normal picture when the wanted one is empty. ChangeLook loads the chosen
 * file only when the name or the faded flag has changed, unless forced. Each event handler sets
 * its flag and calls ChangeLook before the user callbacks run.
 */
#include "controls/uImageButton.h"

#include "controls/uSkin.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace tavimo {

TImageButton::TImageButton(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void TImageButton::SetPictures(const QString& normal, const QString& down, const QString& over,
                               const QString& disabled) {
    FNormal = normal;
    FDown = down;
    FOver = over;
    FDisabled = disabled;
    if (AutoSize) {
        const QPixmap picture = LoadSkinPicture(FNormal);
        // AutoSize follows the normal picture; if that picture cannot be loaded, the size is left
        // unchanged.
        if (!picture.isNull()) resize(picture.size());
    }
    // Forced, so the look is read again even when the chosen name stays the same.
    ChangeLook(true);
}

void TImageButton::SetPictureNormal(const QString& name) { SetPictures(name, FDown, FOver, FDisabled); }
void TImageButton::SetPictureDown(const QString& name) { SetPictures(FNormal, name, FOver, FDisabled); }
void TImageButton::SetPictureOver(const QString& name) { SetPictures(FNormal, FDown, name, FDisabled); }
void TImageButton::SetPictureDisabled(const QString& name) { SetPictures(FNormal, FDown, FOver, name); }

void TImageButton::Repaint() { ChangeLook(true); }

// Priority: disabled, then pressed, then hovered, then normal. A button that is pressed and
// hovered shows the down picture, or the over picture when FDown is empty.
QString TImageButton::LookName() const {
    if (!isEnabled()) return FDisabled.isEmpty() ? FNormal : FDisabled;
    if (FPressed && !FDown.isEmpty()) return FDown;
    if (FHovered && !FOver.isEmpty()) return FOver;
    return FNormal;
}

void TImageButton::ChangeLook(bool force) {
    const QString name = LookName();
    // Fading applies only to a disabled button with no disabled picture and FadeWhenDisabled set.
    // It draws the normal picture at 0.45 opacity.
    const bool faded = !isEnabled() && FDisabled.isEmpty() && FadeWhenDisabled;
    if (!force && name == FCurrentName && faded == FFaded) return;
    FCurrentName = name;
    FFaded = faded;
    FCurrent = LoadSkinPicture(name);
    update();
}

void TImageButton::paintEvent(QPaintEvent*) {
    if (FCurrent.isNull()) return;
    QPainter painter(this);
    if (FFaded) painter.setOpacity(0.45);
    if (Stretch) {
        painter.drawPixmap(rect(), FCurrent);
    } else {
        // A picture larger than the button gets negative offsets and is clipped evenly: a 36-pixel
        // picture in a 30-pixel button starts at -3.
        const QRect target(QPoint((width() - FCurrent.width()) / 2, (height() - FCurrent.height()) / 2),
                           FCurrent.size());
        painter.drawPixmap(target, FCurrent);
    }
}

void TImageButton::enterEvent(QEnterEvent*) {
    FHovered = true;
    ChangeLook();
    if (OnMouseEnter) OnMouseEnter();
}

void TImageButton::leaveEvent(QEvent*) {
    FHovered = false;
    ChangeLook();
    if (OnMouseLeave) OnMouseLeave();
}

void TImageButton::mousePressEvent(QMouseEvent* event) {
    // A disabled button ignores presses entirely, and no callback runs.
    if (!isEnabled()) return;
    if (event->button() == Qt::LeftButton) {
        FPressed = true;
        ChangeLook();
    }
    if (OnMouseDown) OnMouseDown(event->button(), event->position().toPoint());
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!isEnabled()) return;
    const bool click = IsClickRelease(this, event, FPressed);
    if (event->button() == Qt::LeftButton) {
        FPressed = false;
        ChangeLook();
    }
    FireRelease(this, OnMouseUp, OnClick, event, click);
}

void TImageButton::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(event->position().toPoint());
}

void TImageButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // Dropping the press on disable stops a re-enabled button from showing the down picture
        // for a release it never saw, since mouseReleaseEvent returns early while the button is
        // disabled.
        if (!isEnabled()) FPressed = false;
        ChangeLook();
    }
    QWidget::changeEvent(event);
}

} // namespace tavimo
