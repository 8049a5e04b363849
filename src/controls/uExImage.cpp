#include "controls/uExImage.h"

#include "controls/uSkin.h"

#include <QImage>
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

namespace {

bool SameColumns(const QPixmap& picture) {
    if (picture.isNull()) return true;
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 1; x < image.width(); ++x)
            if (line[x] != line[0]) return false;
    }
    return true;
}

} // namespace

void TExImage::SetSlice(int slice, const QString& name) {
    FNames[slice] = name;
    FSlices[slice] = LoadSkinPicture(name);
    if (slice == 1) FCenterUniform = SameColumns(FSlices[1]);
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

int TExImage::FilledEnd(int p) const {
    const int w = width();
    if (p <= 0) return 0;
    if (p >= w) return w;
    return std::max(p, FSlices[0].isNull() ? 0 : FSlices[0].width());
}

void TExImage::SetProgressWidth(int value) {
    const int old = FProgressWidth;
    const int now = std::min(value, width());
    if (now == old) return;
    FProgressWidth = now;
    // The bar moves by a pixel or a few at a time: only the columns between
    // the old and the new end are drawn again, not the whole bar and the
    // strip's background beneath it.
    const int w = width();
    if (!FCenterUniform) {
        update();
        return;
    }
    int from = std::min(FilledEnd(old), FilledEnd(now));
    const int to = std::max(FilledEnd(old), FilledEnd(now));
    // The right cap comes and goes with a full bar.
    if ((old >= w) != (now >= w)) from = std::min(from, w - (FSlices[2].isNull() ? 0 : FSlices[2].width()));
    if (to > from) update(QRect(from, 0, to - from, height()));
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
