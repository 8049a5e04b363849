#include "controls/Glass.h"

#include <QPainter>

#include <algorithm>

namespace tavimo {

TGlass::TGlass(QWidget* parent) : QWidget(parent) {
    // What lies beneath is drawn first and shows through; no background of
    // our own is ever erased.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    resize(100, 100);
}

void TGlass::SetColor(const QColor& color) {
    FColor = color;
    update();
}

void TGlass::SetStyle(TGlassStyle style) {
    FStyle = style;
    update();
}

void TGlass::SetOpacity(double opacity) {
    FOpacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

void TGlass::SetCtl3D(bool on) {
    FCtl3D = on;
    update();
}

void TGlass::moveEvent(QMoveEvent*) {
    // The content beneath differs at the new place.
    update();
}

void TGlass::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    const QRgb colour = FColor.rgb() | 0xff000000u;
    // GDI terms: the source is what lies beneath (already in the device), the
    // destination the colour-filled bitmap, the pattern that colour. Qt draws
    // the colour onto what lies beneath, so the operands swap roles.
    auto fill = [&](QRgb value) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(all, QColor::fromRgb(value | 0xff000000u));
    };
    auto rop = [&](QPainter::CompositionMode mode) {
        painter.setCompositionMode(mode);
        painter.fillRect(all, QColor::fromRgb(colour));
    };
    switch (FStyle) {
    case gsBlackness:
        fill(0xff000000u);
        break;
    case gsWhiteness:
        fill(0xffffffffu);
        break;
    case gsPatCopy:
        fill(colour);
        break; // P
    case gsDstInvert:
        fill(~colour);
        break; // ~D
    case gsPatInvert:
        fill(0xff000000u);
        break; // P ^ D, both the colour
    case gsSrcCopy:
        break;        // S
    case gsSrcAnd:    // S & D
    case gsMergeCopy: // S & P
        rop(QPainter::RasterOp_SourceAndDestination);
        break;
    case gsSrcPaint:
        rop(QPainter::RasterOp_SourceOrDestination);
        break; // S | D
    case gsSrcInvert:
        rop(QPainter::RasterOp_SourceXorDestination);
        break; // S ^ D
    case gsSrcErase:
        rop(QPainter::RasterOp_NotSourceAndDestination);
        break; // S & ~D
    case gsNotSrcCopy:
        rop(QPainter::RasterOp_NotDestination);
        break; // ~S
    case gsNotSrcErase:
        rop(QPainter::RasterOp_NotSourceAndNotDestination);
        break;         // ~(S | D)
    case gsMergePaint: // ~S | D
    case gsPatPaint:   // P | ~S | D
        rop(QPainter::RasterOp_SourceOrNotDestination);
        break;
    case gsBlend: {
        QColor over = QColor::fromRgb(colour);
        over.setAlphaF(static_cast<float>(FOpacity));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillRect(all, over);
        break;
    }
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (FCtl3D && width() >= 2 && height() >= 2) {
        // Sunken edge: dark outer and inner lines at the top and left, light
        // ones at the bottom and right.
        const int r = all.right();
        const int b = all.bottom();
        painter.setPen(QColor(160, 160, 160));
        painter.drawLine(0, 0, r - 1, 0);
        painter.drawLine(0, 0, 0, b - 1);
        painter.setPen(QColor(255, 255, 255));
        painter.drawLine(0, b, r, b);
        painter.drawLine(r, 0, r, b);
        if (width() >= 4 && height() >= 4) {
            painter.setPen(QColor(105, 105, 105));
            painter.drawLine(1, 1, r - 2, 1);
            painter.drawLine(1, 1, 1, b - 2);
            painter.setPen(QColor(227, 227, 227));
            painter.drawLine(1, b - 1, r - 1, b - 1);
            painter.drawLine(r - 1, 1, r - 1, b - 1);
        }
    }
    if (OnPaint) OnPaint(painter);
}

} // namespace tavimo
