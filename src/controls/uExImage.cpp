#include "controls/uExImage.h"

#include "controls/uSkin.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace tavimo {

TExImage::TExImage(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    resize(100, 30);
    FLastWidth = width();
    FProgressWidth = width();
}

void TExImage::SetSlice(int slice, const QString& name) {
    FNames[slice] = name;
    FSlices[slice] = LoadSkinPicture(name);
    update();
}

void TExImage::SetPicture(const QString& center) { SetSlice(1, center); }
void TExImage::SetPictureLeft(const QString& left) { SetSlice(0, left); }
void TExImage::SetPictureRight(const QString& right) { SetSlice(2, right); }

void TExImage::SetPictures(const QString& left, const QString& center, const QString& right) {
    SetSlice(0, left);
    SetSlice(1, center);
    SetSlice(2, right);
}

void TExImage::SetProgressWidth(int value) {
    if (value == FProgressWidth) return;
    FProgressWidth = std::min(value, width());
    update();
}

void TExImage::resizeEvent(QResizeEvent*) {
    // Hidden widgets get one resize event for several resizes, so the old
    // width is our own record rather than the event's.
    const int w = width();
    if (w == FLastWidth) return;
    if (FProgressWidth == FLastWidth)
        FProgressWidth = w; // a full bar stays full
    else if (FLastWidth == 0)
        FProgressWidth = w;
    else
        FProgressWidth = static_cast<int>(static_cast<long long>(w) * FProgressWidth / FLastWidth);
    FLastWidth = w;
}

void TExImage::paintEvent(QPaintEvent*) {
    const int p = FProgressWidth;
    if (p <= 0) return;
    QPainter painter(this);
    const int w = width();
    const QPixmap& left = FSlices[0];
    const QPixmap& center = FSlices[1];
    const QPixmap& right = FSlices[2];
    const int lw = left.isNull() ? 0 : left.width();
    const int rw = right.isNull() ? 0 : right.width();
    // The centre slice takes the right cap's height.
    const int rh = right.isNull() ? 0 : right.height();
    if (!left.isNull()) painter.drawPixmap(QRect(0, 0, lw, left.height()), left);
    if (p >= w && !right.isNull()) painter.drawPixmap(QRect(w - rw, 0, rw, rh), right);
    const int centerEnd = p >= w ? w - rw : p;
    if (!center.isNull() && centerEnd > lw && rh > 0) painter.drawPixmap(QRect(lw, 0, centerEnd - lw, rh), center);
}

void TExImage::mousePressEvent(QMouseEvent* event) {
    FPressed = event->button() == Qt::LeftButton;
    if (OnMouseDown) OnMouseDown(event->button(), event->position().toPoint());
}

void TExImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = IsClickRelease(this, event, FPressed);
    if (event->button() == Qt::LeftButton) FPressed = false;
    FireRelease(this, OnMouseUp, OnClick, event, click);
}

void TExImage::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(event->position().toPoint());
}

} // namespace tavimo
