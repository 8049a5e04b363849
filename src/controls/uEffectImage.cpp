/*
 * Draws a widget background from a left cap, a stretched centre and a right cap, picking the set
 * of three by state: normal, down or unselected. FNames keeps the file names for all three states,
 * but FSlices holds pixmaps only for the current state. SetPicture loads at once when it edits the
 * current state, and SetImageState reloads all three slices through LoadState. A left press turns
 * normal into down and the release turns it back, both before the mouse callbacks run.
 * IsClickRelease and FireRelease are shared with the other skinned controls.
 */
#include "controls/uEffectImage.h"

#include "controls/uSkin.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace tavimo {

TEffectImage::TEffectImage(QWidget* parent) : QWidget(parent) {
    // Tracking makes mouseMoveEvent fire with no button held, so OnMouseMove also sees hover
    // movement.
    setMouseTracking(true);
    resize(100, 30);
}

void TEffectImage::SetPicture(TEffectImageState state, int slice, const QString& name) {
    // A slice outside 0..2 is ignored, which keeps the fixed arrays in bounds. The state is used
    // as an index unchecked, so it must be one of the three enum values.
    if (slice < 0 || slice > 2) return;
    FNames[state][slice] = name;
    // Names for other states are only stored here; they are read when SetImageState switches to
    // that state.
    if (state == FState) {
        FSlices[slice] = LoadSkinPicture(name);
        update();
    }
}

QString TEffectImage::Picture(TEffectImageState state, int slice) const {
    return slice >= 0 && slice <= 2 ? FNames[state][slice] : QString();
}

void TEffectImage::SetPictureNormal(const QString& left, const QString& center, const QString& right) {
    SetPicture(eisNormal, 0, left);
    SetPicture(eisNormal, 1, center);
    SetPicture(eisNormal, 2, right);
}

void TEffectImage::SetPictureDown(const QString& left, const QString& center, const QString& right) {
    SetPicture(eisDown, 0, left);
    SetPicture(eisDown, 1, center);
    SetPicture(eisDown, 2, right);
}

void TEffectImage::SetPictureUnSelect(const QString& left, const QString& center, const QString& right) {
    SetPicture(eisUnSelect, 0, left);
    SetPicture(eisUnSelect, 1, center);
    SetPicture(eisUnSelect, 2, right);
}

void TEffectImage::SetImageState(TEffectImageState state) {
    // Setting the current state again does nothing: no files are read and no repaint happens.
    if (state == FState) return;
    FState = state;
    LoadState();
    update();
}

void TEffectImage::LoadState() {
    for (int i = 0; i < 3; ++i) FSlices[i] = LoadSkinPicture(FNames[FState][i]);
}

// The caps keep their own widths and stretch only vertically; the centre fills the gap between
// them. Example: width 100 with 6-pixel caps puts the left cap at x 0..5, the right cap at x
// 94..99 and the centre across x 6..93. When the caps are wider than the widget, the centre is
// skipped and the right cap overlaps the left.
void TEffectImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int l = FSlices[0].isNull() ? 0 : FSlices[0].width();
    const int r = FSlices[2].isNull() ? 0 : FSlices[2].width();
    if (!FSlices[0].isNull()) painter.drawPixmap(QRect(0, 0, l, h), FSlices[0]);
    if (!FSlices[2].isNull()) painter.drawPixmap(QRect(w - r, 0, r, h), FSlices[2]);
    if (!FSlices[1].isNull() && w - r > l) painter.drawPixmap(QRect(l, 0, w - r - l, h), FSlices[1]);
}

void TEffectImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        FPressed = true;
        // An unselected image keeps its look on a press, but still records the press so the
        // release can count as a click.
        if (FState == eisNormal) SetImageState(eisDown);
    }
    if (OnMouseDown) OnMouseDown(event->button(), event->position().toPoint());
}

bool IsClickRelease(const QWidget* control, const QMouseEvent* event, bool pressed) {
    // A release after dragging outside the control's rect gives no click, even though the press
    // happened on it.
    return event->button() == Qt::LeftButton && pressed && control->rect().contains(event->position().toPoint());
}

void FireRelease(QWidget* control, const TMouseHandler& onMouseUp, const std::function<void()>& onClick,
                 const QMouseEvent* event, bool click) {
    // QPointer becomes null if OnMouseUp deletes the control, which is how the later check finds
    // out.
    const QPointer<QWidget> alive(control);
    const TMouseHandler up = onMouseUp;
    const std::function<void()> clicked = onClick;
    if (up) up(event->button(), event->position().toPoint());
    if (alive && click && clicked) clicked();
}

void TEffectImage::mouseReleaseEvent(QMouseEvent* event) {
    // Worked out before FPressed is cleared, because IsClickRelease reads the press flag.
    const bool click = IsClickRelease(this, event, FPressed);
    if (event->button() == Qt::LeftButton) {
        FPressed = false;
        if (FState == eisDown) SetImageState(eisNormal);
    }
    FireRelease(this, OnMouseUp, OnClick, event, click);
}

void TEffectImage::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(event->position().toPoint());
}

} // namespace tavimo
