// Draws the default skin: every picture of controls/SkinPictures.h, at its
// size, into the folder given on the command line. Flat shapes on a small
// palette; animated GIFs are drawn frame by frame and assembled by
// ImageMagick's convert (Qt reads GIF but does not write it).
//
//   QT_QPA_PLATFORM=offscreen tavimo_skin resources/images
#include "controls/SkinPictures.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QSvgGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

using namespace tavimo;

namespace {

// ---- palette ----------------------------------------------------------------
const QColor Ink(0x33, 0x40, 0x4d);
// These named colours are the only palette the drawings use apart from a few inline colours below;
// changing one recolours every picture that names it, in the PNGs, BMPs and GIF frames alike.
const QColor InkSoft(0x5b, 0x68, 0x75);
const QColor Muted(0x8a, 0x96, 0xa3);
const QColor Line(0xdd, 0xe2, 0xe7);
const QColor Surface(0xf4, 0xf6, 0xf8);
const QColor TabFace(0xee, 0xf1, 0xf4);
const QColor White(0xff, 0xff, 0xff);
const QColor Accent(0x2a, 0x9d, 0x8f);
const QColor AccentDark(0x1f, 0x7a, 0x6f);
const QColor AccentLight(0xd7, 0xf0, 0xec);
const QColor AccentPale(0xea, 0xf6, 0xf4);
const QColor Amber(0xe9, 0xa2, 0x3b);
const QColor Online(0x3f, 0xa9, 0x6b);
const QColor Offline(0xb5, 0xbe, 0xc7);
const QColor FocusRow(55, 141, 249);    // selected contact rows are painted on it
const QColor DialogGrey(235, 235, 235); // dialogs and Skype pages
const QColor TryPage(246, 247, 246);    // the "trying" page

// Font asks for this family by name; if it is not installed, Qt's font matching substitutes
// another family, so text in the pictures then depends on the fonts of the machine that runs the
// tool.
const char* const FontFamily = "WenQuanYi Micro Hei";

using Draw = std::function<void(QPainter&, int w, int h)>;
using DrawFrame = std::function<void(QPainter&, int w, int h, int frame, int frames)>;

// Sizes are in pixels rather than points, so a caption measures the same in the bitmap whatever
// the screen resolution of the machine drawing it.
QFont Font(int pixels, bool bold = false) {
    QFont font(FontFamily);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// fillRect ignores the painter's pen and brush, so Fill draws the same whatever an earlier helper
// left set.
void Fill(QPainter& p, const QRectF& r, const QColor& c) { p.fillRect(r, c); }

// With no pen the disc's edge lies exactly at radius r; the brush stays set to colour afterwards,
// as with the other helpers, which all leave their pen and brush on the painter for whatever is
// drawn next.
void Disc(QPainter& p, QPointF c, qreal r, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(c, r, r);
}

// The pen is centred on the circle, so the stroke reaches width/2 either side of r: the knob's
// Ring of radius w/2 - 1.5 and width 2 ends 0.5 px inside the image edge.
void Ring(QPainter& p, QPointF c, qreal r, qreal width, const QColor& colour) {
    p.setPen(QPen(colour, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
}

// Filled, no outline; the points are taken in order, so callers list them around the shape.
void Polygon(QPainter& p, std::initializer_list<QPointF> points, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF(QList<QPointF>(points)));
}

// Round caps and joins keep the ends and bends of open paths such as the shuffle curves and the
// check mark soft.
void Stroke(QPainter& p, const QPainterPath& path, qreal width, const QColor& colour) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// ---- glyphs, drawn into a square box ----------------------------------------

void PlayGlyph(QPainter& p, QRectF b, const QColor& c) {
    // Every glyph scales from b.width() alone and treats b as square. For a 20 px box at the
    // origin the triangle is (6,4), (6,16), (16.4,10): it sits right of centre so it looks centred
    // by weight.
    const qreal s = b.width();
    Polygon(p,
            {b.topLeft() + QPointF(s * 0.30, s * 0.20), b.topLeft() + QPointF(s * 0.30, s * 0.80),
             b.topLeft() + QPointF(s * 0.82, s * 0.50)},
            c);
}

// Two bars 0.16 wide with a 0.12 gap; in a 25 px box they run from x 7 to 11 and 14 to 18, and
// from y 5.5 to 19.5.
void PauseGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    Fill(p, QRectF(b.left() + s * 0.28, b.top() + s * 0.22, s * 0.16, s * 0.56), c);
    Fill(p, QRectF(b.left() + s * 0.56, b.top() + s * 0.22, s * 0.16, s * 0.56), c);
}

// A centred square: 0.28 margin on each side leaves 0.44 of the box.
void StopGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    Fill(p, QRectF(b.left() + s * 0.28, b.top() + s * 0.28, s * 0.44, s * 0.44), c);
}

// The backward glyph is the forward one mirrored about the box centre, each x becoming 1 - x:
// triangle 0.22 to 0.66 with bar 0.66 to 0.78 turns into triangle 0.78 to 0.34 with bar 0.22 to
// 0.34.
void SkipGlyph(QPainter& p, QRectF b, const QColor& c, bool forward) {
    const qreal s = b.width();
    const qreal x0 = b.left(), y0 = b.top();
    if (forward) {
        Polygon(p,
                {QPointF(x0 + s * 0.22, y0 + s * 0.22), QPointF(x0 + s * 0.22, y0 + s * 0.78),
                 QPointF(x0 + s * 0.66, y0 + s * 0.50)},
                c);
        Fill(p, QRectF(x0 + s * 0.66, y0 + s * 0.22, s * 0.12, s * 0.56), c);
    } else {
        Polygon(p,
                {QPointF(x0 + s * 0.78, y0 + s * 0.22), QPointF(x0 + s * 0.78, y0 + s * 0.78),
                 QPointF(x0 + s * 0.34, y0 + s * 0.50)},
                c);
        Fill(p, QRectF(x0 + s * 0.22, y0 + s * 0.22, s * 0.12, s * 0.56), c);
    }
}

// Sequential play: three list lines with an arrow down the side.
void ListGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    const qreal x0 = b.left(), y0 = b.top();
    // Lines at y 0.22, 0.44 and 0.66, each 0.10 high and 0.44 long from the left.
    for (int i = 0; i < 3; ++i) Fill(p, QRectF(x0 + s * 0.14, y0 + s * (0.22 + 0.22 * i), s * 0.44, s * 0.10), c);
    // The arrow shaft runs 0.72 to 0.81 across; the head below is centred on it at (0.72 + 0.81) /
    // 2 = 0.765 and its base at 0.62 overlaps the shaft's end at 0.66 so no gap shows.
    Fill(p, QRectF(x0 + s * 0.72, y0 + s * 0.20, s * 0.09, s * 0.46), c);
    Polygon(p,
            {QPointF(x0 + s * 0.60, y0 + s * 0.62), QPointF(x0 + s * 0.93, y0 + s * 0.62),
             QPointF(x0 + s * 0.765, y0 + s * 0.84)},
            c);
}

// Random play: two crossing arrows.
void ShuffleGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    const qreal x0 = b.left(), y0 = b.top();
    // The two curves swap heights 0.30 and 0.70 over the same span, so they cross at the centre;
    // each ends at x 0.74, where an arrowhead pointing right is centred on its end height.
    QPainterPath a;
    a.moveTo(x0 + s * 0.12, y0 + s * 0.30);
    a.cubicTo(x0 + s * 0.45, y0 + s * 0.30, x0 + s * 0.45, y0 + s * 0.70, x0 + s * 0.74, y0 + s * 0.70);
    QPainterPath d;
    d.moveTo(x0 + s * 0.12, y0 + s * 0.70);
    d.cubicTo(x0 + s * 0.45, y0 + s * 0.70, x0 + s * 0.45, y0 + s * 0.30, x0 + s * 0.74, y0 + s * 0.30);
    Stroke(p, a, s * 0.09, c);
    Stroke(p, d, s * 0.09, c);
    Polygon(p,
            {QPointF(x0 + s * 0.70, y0 + s * 0.16), QPointF(x0 + s * 0.92, y0 + s * 0.30),
             QPointF(x0 + s * 0.70, y0 + s * 0.44)},
            c);
    Polygon(p,
            {QPointF(x0 + s * 0.70, y0 + s * 0.56), QPointF(x0 + s * 0.92, y0 + s * 0.70),
             QPointF(x0 + s * 0.70, y0 + s * 0.84)},
            c);
}

// Single-track loop: a round arrow around a "1".
void RepeatOneGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    // The arc box is slightly wider than tall, so the loop is a flattened circle.
    const QRectF arc(b.left() + s * 0.14, b.top() + s * 0.18, s * 0.72, s * 0.64);
    p.setPen(QPen(c, s * 0.09, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock: starting at
    // 100° and sweeping 300° leaves the gap from 40° to 100° at the upper right.
    p.drawArc(arc, 100 * 16, 300 * 16);
    // The arrowhead goes at the arc's start point at 100°; y is subtracted because image y grows
    // downwards while the arc angles count upwards.
    const qreal ax = arc.center().x() + std::cos(100 * M_PI / 180) * arc.width() / 2;
    const qreal ay = arc.center().y() - std::sin(100 * M_PI / 180) * arc.height() / 2;
    Polygon(p,
            {QPointF(ax + s * 0.02, ay - s * 0.14), QPointF(ax + s * 0.02, ay + s * 0.14), QPointF(ax + s * 0.20, ay)},
            c);
    // The stem and the short flag of the "1" inside the loop.
    Fill(p, QRectF(b.left() + s * 0.46, b.top() + s * 0.36, s * 0.09, s * 0.30), c);
    Fill(p, QRectF(b.left() + s * 0.40, b.top() + s * 0.36, s * 0.10, s * 0.07), c);
}

// Eight teeth, 45° apart, are drawn as rectangles rotated about the centre; each spans 0.24 to
// 0.40 from the centre, so it overlaps the 0.29 body disc and joins it without a seam.
void GearGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    const QPointF m = b.center();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(m);
        p.rotate(i * 45.0);
        p.drawRect(QRectF(-s * 0.07, -s * 0.40, s * 0.14, s * 0.16));
        p.restore();
    }
    Disc(p, m, s * 0.29, c);
    // Clear mode makes the pixels under the small disc fully transparent whatever colour is given,
    // punching the axle hole; the default mode is restored at once or every later drawing would
    // also erase.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    Disc(p, m, s * 0.12, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// waves sets how many arcs are drawn right of the cone: each is a 90° arc about (0.50, 0.5) with
// radius 0.16 s + 0.14 s per wave, so two waves sit at 0.16 s and 0.30 s; muted adds a cross
// instead.
void SpeakerGlyph(QPainter& p, QRectF b, const QColor& c, int waves, bool muted) {
    const qreal s = b.width();
    const qreal x0 = b.left(), y0 = b.top();
    Fill(p, QRectF(x0 + s * 0.12, y0 + s * 0.38, s * 0.16, s * 0.24), c);
    Polygon(p,
            {QPointF(x0 + s * 0.26, y0 + s * 0.38), QPointF(x0 + s * 0.48, y0 + s * 0.18),
             QPointF(x0 + s * 0.48, y0 + s * 0.82), QPointF(x0 + s * 0.26, y0 + s * 0.62)},
            c);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c, s * 0.08, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < waves; ++i) {
        const qreal r = s * (0.16 + 0.14 * i);
        p.drawArc(QRectF(x0 + s * 0.50 - r, y0 + s * 0.5 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    if (muted) {
        p.setPen(QPen(c, s * 0.08, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x0 + s * 0.60, y0 + s * 0.36), QPointF(x0 + s * 0.86, y0 + s * 0.64));
        p.drawLine(QPointF(x0 + s * 0.86, y0 + s * 0.36), QPointF(x0 + s * 0.60, y0 + s * 0.64));
    }
}

// Unlike the others this glyph scales from the smaller side, so it fits non-square boxes; dx and
// dy move the whole lens and handle together, which the Searching animation uses.
void MagnifierGlyph(QPainter& p, QRectF b, const QColor& c, qreal dx = 0, qreal dy = 0) {
    const qreal s = std::min(b.width(), b.height());
    const QPointF m(b.left() + s * 0.42 + dx, b.top() + s * 0.42 + dy);
    Ring(p, m, s * 0.25, s * 0.11, c);
    p.setPen(QPen(c, s * 0.15, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(m + QPointF(s * 0.19, s * 0.19), m + QPointF(s * 0.40, s * 0.40));
}

// Two oval heads, each with a stem on its right, joined at the top by a slanted beam from 0.20 to
// 0.12.
void NoteGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    const qreal x0 = b.left(), y0 = b.top();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(x0 + s * 0.14, y0 + s * 0.62, s * 0.28, s * 0.22));
    p.drawEllipse(QRectF(x0 + s * 0.56, y0 + s * 0.54, s * 0.28, s * 0.22));
    Fill(p, QRectF(x0 + s * 0.34, y0 + s * 0.20, s * 0.08, s * 0.54), c);
    Fill(p, QRectF(x0 + s * 0.76, y0 + s * 0.12, s * 0.08, s * 0.54), c);
    Polygon(p,
            {QPointF(x0 + s * 0.34, y0 + s * 0.20), QPointF(x0 + s * 0.84, y0 + s * 0.12),
             QPointF(x0 + s * 0.84, y0 + s * 0.26), QPointF(x0 + s * 0.34, y0 + s * 0.34)},
            c);
}

// The stroke width is a parameter rather than a share of the box, so small status icons can keep a
// fixed thin line.
void CheckGlyph(QPainter& p, QRectF b, const QColor& c, qreal width) {
    const qreal s = b.width();
    QPainterPath path;
    path.moveTo(b.left() + s * 0.26, b.top() + s * 0.52);
    path.lineTo(b.left() + s * 0.43, b.top() + s * 0.68);
    path.lineTo(b.left() + s * 0.74, b.top() + s * 0.34);
    Stroke(p, path, width, c);
}

// Only the pen is set here; lines ignore the brush.
void CrossGlyph(QPainter& p, QRectF b, const QColor& c, qreal width) {
    const qreal s = b.width();
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(b.left() + s * 0.3, b.top() + s * 0.3), QPointF(b.left() + s * 0.7, b.top() + s * 0.7));
    p.drawLine(QPointF(b.left() + s * 0.7, b.top() + s * 0.3), QPointF(b.left() + s * 0.3, b.top() + s * 0.7));
}

// The lines are drawn first so the three nodes cover their ends.
void ShareGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    const QPointF a(b.left() + s * 0.68, b.top() + s * 0.28), m(b.left() + s * 0.32, b.top() + s * 0.50),
        z(b.left() + s * 0.68, b.top() + s * 0.72);
    p.setPen(QPen(c, s * 0.06));
    p.drawLine(a, m);
    p.drawLine(m, z);
    Disc(p, a, s * 0.10, c);
    Disc(p, m, s * 0.10, c);
    Disc(p, z, s * 0.10, c);
}

// A pencil lying from lower left to upper right.
void PencilGlyph(QPainter& p, QRectF b, const QColor& c) {
    // The body starts 0.08 along from the tip so its flat end meets the triangular point drawn
    // next; the bar under it is a writing line at the bottom of the box.
    const qreal s = b.width();
    const QPointF tip(b.left() + s * 0.18, b.top() + s * 0.82);
    const QPointF end(b.left() + s * 0.80, b.top() + s * 0.20);
    p.setPen(QPen(c, s * 0.16, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(tip + QPointF(s * 0.08, -s * 0.08), end);
    Polygon(p, {tip, QPointF(tip.x() + s * 0.02, tip.y() - s * 0.16), QPointF(tip.x() + s * 0.16, tip.y() - s * 0.02)},
            c);
    Fill(p, QRectF(b.left() + s * 0.18, b.top() + s * 0.88, s * 0.64, s * 0.06), c);
}

// Two half-circle arrows chasing each other: synchronise or refresh.
void SyncGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    // Two 140° arcs start at 20° and 200°, leaving 40° gaps, and the arrowheads sit at those start
    // points.
    const QRectF arc(b.left() + s * 0.20, b.top() + s * 0.20, s * 0.60, s * 0.60);
    p.setPen(QPen(c, s * 0.09, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(arc, 20 * 16, 140 * 16);
    p.drawArc(arc, 200 * 16, 140 * 16);
    const qreal r = arc.width() / 2;
    const QPointF m = arc.center();
    for (int start : {20, 200}) {
        // For each start angle, e is the point on the circle, out runs along the radius to give
        // the head's base, and along is the tangent used for its tip; the y parts are negated for
        // the downward image axis.
        const qreal a = start * M_PI / 180;
        const QPointF e(m.x() + std::cos(a) * r, m.y() - std::sin(a) * r);
        const QPointF out(std::cos(a) * s * 0.13, -std::sin(a) * s * 0.13);
        const QPointF along(std::sin(a) * s * 0.14, std::cos(a) * s * 0.14); // clockwise at e
        Polygon(p, {e + out, e - out, e + along}, c);
    }
}

void BarsGlyph(QPainter& p, QRectF b, const QColor& c) {
    const qreal s = b.width();
    // Bottom-aligned bars of heights 0.5, 0.85 and 0.65 at x 0.08, 0.40 and 0.72, each 0.22 wide,
    // so the last one ends at 0.94.
    const qreal heights[] = {0.5, 0.85, 0.65};
    for (int i = 0; i < 3; ++i) {
        const qreal h = s * heights[i];
        Fill(p, QRectF(b.left() + s * (0.08 + 0.32 * i), b.bottom() - h, s * 0.22, h), c);
    }
}

// ---- shapes -----------------------------------------------------------------

void RoundRect(QPainter& p, const QRectF& r, qreal radius, const QColor& fill) {
    // Filled only; radius is applied to both corner axes.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// One cap or the centre of a horizontal bar with round ends: the bar is drawn
// full length and cut to the slice.
Draw BarSlice(int slice, int capWidth, const QColor& colour) {
    // slice 0 is the left cap, 1 the centre, 2 the right cap. The centre is a plain fill, so it
    // can be stretched without distortion; the radius h/2 makes the ends fully round.
    return [=](QPainter& p, int w, int h) {
        const qreal r = h / 2.0;
        if (slice == 1) {
            Fill(p, QRectF(0, 0, w, h), colour);
            return;
        }
        // The caps draw a rounded bar capWidth*2+2 wide and let the image edge cut it: with
        // capWidth 3 that is 8 px, placed at x 0 for the left cap and at w - 8 for the right, so
        // the round end always meets the outer edge.
        const qreal full = capWidth * 2 + 2;
        const qreal x = slice == 0 ? 0 : w - full;
        RoundRect(p, QRectF(x, 0, full, h), r, colour);
    };
}

// Three slices of a flat strip: face colour, one-pixel lines at the top
// and/or bottom, an optional accent band at the top.
Draw StripSlice(const QColor& face, const QColor& top, const QColor& bottom, int accentBand = 0) {
    // A default-constructed QColor, passed as {}, is invalid and skips that line; the accent band
    // is drawn last, so it covers a top line where both are set.
    return [=](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), face);
        if (top.isValid()) Fill(p, QRectF(0, 0, w, 1), top);
        if (bottom.isValid()) Fill(p, QRectF(0, h - 1, w, 1), bottom);
        if (accentBand > 0) Fill(p, QRectF(0, 0, w, accentBand), Accent);
    };
}

// The disc radius is half the smaller side less 0.5 px so its antialiased edge stays inside the
// image; the glyph gets the centred square of that side and is always white.
Draw RoundButton(const QColor& face, std::function<void(QPainter&, QRectF, const QColor&)> glyph) {
    return [=](QPainter& p, int w, int h) {
        const qreal s = std::min(w, h);
        Disc(p, QPointF(w / 2.0, h / 2.0), s / 2.0 - 0.5, face);
        glyph(p, QRectF((w - s) / 2.0, (h - s) / 2.0, s, s), White);
    };
}

// No background: the glyph alone on a transparent image, in the centred square of the smaller
// side.
Draw GlyphButton(const QColor& colour, std::function<void(QPainter&, QRectF, const QColor&)> glyph) {
    return [=](QPainter& p, int w, int h) {
        const qreal s = std::min(w, h);
        glyph(p, QRectF((w - s) / 2.0, (h - s) / 2.0, s, s), colour);
    };
}

// The glyph takes the ring colour and a box inset 15% on each side: for s = 40 it is 28 px square
// starting 6 px in.
Draw OutlineButton(const QColor& ring, const QColor& face,
                   std::function<void(QPainter&, QRectF, const QColor&)> glyph) {
    return [=](QPainter& p, int w, int h) {
        const qreal s = std::min(w, h);
        Disc(p, QPointF(w / 2.0, h / 2.0), s / 2.0 - 1, face);
        Ring(p, QPointF(w / 2.0, h / 2.0), s / 2.0 - 1.5, 2, ring);
        glyph(p, QRectF((w - s) / 2.0 + s * 0.15, (h - s) / 2.0 + s * 0.15, s * 0.7, s * 0.7), ring);
    };
}

// The three looks of a menu tab: resting, hovered and pressed.
enum class TabLook { Up, Over, Down };

// Only the first tab gets a rounded top-left corner (radius 6, via a quadratic curve); the others
// are square so neighbouring tabs join edge to edge.
Draw Tab(TabLook look, bool first) {
    return [=](QPainter& p, int w, int h) {
        const QColor face = look == TabLook::Down ? White : look == TabLook::Over ? AccentPale : TabFace;
        QPainterPath shape;
        const qreal r = first ? 6 : 0;
        shape.moveTo(0, h);
        shape.lineTo(0, r);
        if (first) shape.quadTo(0, 0, r, 0);
        shape.lineTo(w, 0);
        shape.lineTo(w, h);
        shape.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(face);
        p.drawPath(shape);
        if (look == TabLook::Down) {
            // The accent band is clipped to the tab shape so it follows the rounded corner;
            // clipping is switched off again before the side lines, which must reach the straight
            // edges.
            p.setClipPath(shape);
            Fill(p, QRectF(0, 0, w, 3), Accent);
            p.setClipping(false);
            // A pressed tab has side lines instead of a bottom line, so it opens into the page
            // below; the first tab has no left line.
            Fill(p, QRectF(w - 1, 3, 1, h - 3), Line);
            if (!first) Fill(p, QRectF(0, 3, 1, h - 3), Line);
        } else {
            // Resting and hovered tabs keep a bottom line; the hover band is drawn after it and
            // covers it.
            Fill(p, QRectF(0, h - 1, w, 1), Line);
            if (look == TabLook::Over) Fill(p, QRectF(0, h - 2, w, 2), AccentLight);
        }
    };
}

// Centred by default; callers pass left alignment for headings.
void Text(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& colour,
          int flags = Qt::AlignCenter) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, flags, text);
}

// The corner radius and the note's inset scale with the width: 22% and 18%, so a 40 px logo has
// 8.8 px corners and a note box of 25.6 px.
void Logo(QPainter& p, const QRectF& r, const QColor& face, const QColor& note) {
    RoundRect(p, r, r.width() * 0.22, face);
    const qreal inset = r.width() * 0.18;
    NoteGlyph(p, r.adjusted(inset, inset, -inset, -inset), note);
}

// step must be 1, 2 or 3, since it indexes the three label positions. The step marks sit at w/6,
// w/2 and 5w/6, so for w = 480 at 80, 240 and 400.
Draw GuideHeader(int step) {
    return [=](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), White);
        Fill(p, QRectF(0, 0, w, 74), Accent);
        Logo(p, QRectF(20, 17, 40, 40), White, Accent);
        Text(p, QRectF(72, 14, 300, 26), QStringLiteral("使用向导"), Font(20, true), White,
             Qt::AlignLeft | Qt::AlignVCenter);
        Text(p, QRectF(72, 40, 360, 20), QStringLiteral("Tavimo · 与Skype好友分享你的音乐"), Font(12), AccentLight,
             Qt::AlignLeft | Qt::AlignVCenter);
        const QString labels[] = {QStringLiteral("1.搜索歌曲的位置"), QStringLiteral("2.关联Skype"),
                                  QStringLiteral("3.完成")};
        const qreal y = 94;
        const qreal xs[] = {w / 6.0, w / 2.0, w * 5 / 6.0};
        Fill(p, QRectF(xs[0], y - 1, xs[2] - xs[0], 2), Line);
        // The accent part of the line runs from the first mark to the current one: zero length at
        // step 1, to 240 at step 2 for w = 480.
        Fill(p, QRectF(xs[0], y - 1, xs[step - 1] - xs[0], 2), Accent);
        for (int i = 0; i < 3; ++i) {
            // Steps up to the current one are filled with accent; the current one also gets a
            // white centre and a bold dark label, the rest muted labels.
            const bool done = i + 1 <= step;
            Disc(p, QPointF(xs[i], y), 7, done ? Accent : Line);
            if (i + 1 == step) Disc(p, QPointF(xs[i], y), 3, White);
            Text(p, QRectF(xs[i] - 75, y + 10, 150, 20), labels[i], Font(12, i + 1 == step),
                 i + 1 == step ? Ink : Muted);
        }
        Fill(p, QRectF(0, h - 1, w, 1), Line);
    };
}

// Frames: twelve dots round a circle, the head strong, the tail fading.
DrawFrame Spinner(const QColor& back, const QColor& dot) {
    // One dot is drawn per frame, so the dot count equals the frame count. age counts back from
    // the current frame: with 12 frames at frame 3, dot 3 has age 0 and full colour, dot 2 age 1
    // and t = 11/12, dot 4 age 11 and t = 1/12.
    return [=](QPainter& p, int w, int h, int frame, int frames) {
        Fill(p, QRectF(0, 0, w, h), back);
        const QPointF m(w / 2.0, h / 2.0);
        const qreal radius = std::min(w, h) * 0.34;
        for (int i = 0; i < frames; ++i) {
            const int age = (frame - i + frames) % frames;
            const qreal t = 1.0 - age / qreal(frames);
            // The colour is blended from back toward dot by t rather than given alpha, so each dot
            // is a solid colour; the dot also shrinks from 0.08 to 0.05 of the smaller side as t
            // falls.
            QColor c = dot;
            c.setRgbF(back.redF() + (dot.redF() - back.redF()) * t, back.greenF() + (dot.greenF() - back.greenF()) * t,
                      back.blueF() + (dot.blueF() - back.blueF()) * t);
            // Angles start at -π/2, so dot 0 is at the top; with image y pointing down, rising i
            // goes clockwise.
            const qreal a = 2 * M_PI * i / frames - M_PI / 2;
            Disc(p, m + QPointF(std::cos(a) * radius, std::sin(a) * radius), std::min(w, h) * (0.05 + 0.03 * t), c);
        }
    };
}

// Frames: a lens circling over the scan status.
DrawFrame Searching() {
    // The lens moves round a 1.5 px circle, one lap over all frames, so the last frame leads back
    // into the first.
    return [](QPainter& p, int w, int h, int frame, int frames) {
        Fill(p, QRectF(0, 0, w, h), Surface);
        const qreal a = 2 * M_PI * frame / frames;
        MagnifierGlyph(p, QRectF(0, 0, w - 2, h - 1), Accent, std::cos(a) * 1.5, std::sin(a) * 1.5);
    };
}

// Frames: dots travelling from the player to Skype.
DrawFrame Linking() {
    // A filled disc on the left and a ring on the right mark the two ends the dots travel between.
    return [](QPainter& p, int w, int h, int frame, int frames) {
        Fill(p, QRectF(0, 0, w, h), TryPage);
        const qreal y = h / 2.0;
        Disc(p, QPointF(8, y), 6, Accent);
        Ring(p, QPointF(w - 8, y), 5, 2, Accent);
        for (int i = 0; i < 3; ++i) {
            // The three dots are a third of a lap apart and wrap with fmod. Their x runs from 17
            // to w - 17 and sin(tπ) fades them in and out at the ends: with 12 frames at frame 0,
            // t is 0, 1/3 and 2/3, giving fades 0, 0.87 and 0.87.
            const qreal t = std::fmod(frame / qreal(frames) + i / 3.0, 1.0);
            const qreal x = 17 + t * (w - 34);
            const qreal fade = std::sin(t * M_PI);
            QColor c = Accent;
            c.setRgbF(TryPage.redF() + (Accent.redF() - TryPage.redF()) * fade,
                      TryPage.greenF() + (Accent.greenF() - TryPage.greenF()) * fade,
                      TryPage.blueF() + (Accent.blueF() - TryPage.blueF()) * fade);
            Disc(p, QPointF(x, y), 2.2, c);
        }
    };
}

// A focused row is painted on FocusRow and its offline dot is inverted; an online dot gets a white
// halo only when focused, to stand out from the blue.
Draw ContactStatus(bool online, bool focused) {
    return [=](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), focused ? FocusRow : White);
        const QPointF m(w / 2.0, h / 2.0);
        if (online) {
            if (focused) Disc(p, m, 6.5, White);
            Disc(p, m, 5.5, Online);
            CheckGlyph(p, QRectF(m.x() - 5.5, m.y() - 5.5, 11, 11), White, 1.6);
        } else {
            Disc(p, m, 5.5, focused ? White : Offline);
            Disc(p, m, 3.2, focused ? FocusRow : White);
        }
    };
}

// Keys are file names, looked up by main with each entry's Name from SkinPictures; a name missing
// here is counted as a failure. Width and height come from those entries, not from here.
std::map<std::string, Draw> StillPictures() {
    std::map<std::string, Draw> d;
    // Player strip.
    d["player_bg_left.png"] = StripSlice(Surface, {}, Line, 2);
    d["player_bg_center.png"] = StripSlice(Surface, {}, Line, 2);
    d["player_bg_right.png"] = StripSlice(Surface, {}, Line, 2);
    // A dark disc with two groove rings and an accent label, drawn on a light rounded square.
    d["Player_DefaultCD.png"] = [](QPainter& p, int w, int h) {
        RoundRect(p, QRectF(0, 0, w, h), 6, QColor(0xe6, 0xeb, 0xef));
        const QPointF m(w / 2.0, h / 2.0);
        Disc(p, m, w * 0.38, Ink);
        Ring(p, m, w * 0.30, 1, InkSoft);
        Ring(p, m, w * 0.24, 1, InkSoft);
        Disc(p, m, w * 0.14, Accent);
        Disc(p, m, w * 0.03, White);
    };
    d["PlayerBtn_Stop.png"] = RoundButton(Accent, StopGlyph);
    d["PlayerBtn_Stop_down.png"] = RoundButton(AccentDark, StopGlyph);
    d["PlayerBtn_Pause.png"] = RoundButton(Accent, PauseGlyph);
    d["PlayerBtn_Pause_Down.png"] = RoundButton(AccentDark, PauseGlyph);
    d["PlayerBtn_Play.png"] = RoundButton(Accent, PlayGlyph);
    d["PlayerBtn_Play_Down.png"] = RoundButton(AccentDark, PlayGlyph);
    // These adapters fix the direction so SkipGlyph fits the three-argument glyph type the buttons
    // take.
    auto back = [](QPainter& p, QRectF b, const QColor& c) { SkipGlyph(p, b, c, false); };
    auto forward = [](QPainter& p, QRectF b, const QColor& c) { SkipGlyph(p, b, c, true); };
    d["PlayerBtn_Pre.png"] = GlyphButton(Ink, back);
    d["PlayerBtn_Pre_down.png"] = GlyphButton(Accent, back);
    d["PlayerBtn_Next.png"] = GlyphButton(Ink, forward);
    d["PlayerBtn_Next_down.png"] = GlyphButton(Accent, forward);
    d["PlayerBtn_Loop.png"] = GlyphButton(InkSoft, ListGlyph);
    d["PlayerBtn_Loop_Down.png"] = GlyphButton(Accent, ListGlyph);
    d["PlayerBtn_Random.png"] = GlyphButton(InkSoft, ShuffleGlyph);
    d["PlayerBtn_Random_Down.png"] = GlyphButton(Accent, ShuffleGlyph);
    d["PlayerBtn_ListLoop.png"] = GlyphButton(InkSoft, RepeatOneGlyph);
    d["PlayerBtn_ListLoop_down.png"] = GlyphButton(Accent, RepeatOneGlyph);
    d["PlayerBtn_Design.png"] = GlyphButton(InkSoft, GearGlyph);
    d["PlayerBtn_Design_down.png"] = GlyphButton(Accent, GearGlyph);
    d["PlayerBtn_Share.png"] = GlyphButton(InkSoft, ShareGlyph);
    d["PlayerBtn_Share_down.png"] = GlyphButton(Accent, ShareGlyph);
    // One drawing serves both knob names.
    auto knob = [](QPainter& p, int w, int h) {
        Disc(p, QPointF(w / 2.0, h / 2.0), w / 2.0 - 0.5, White);
        Ring(p, QPointF(w / 2.0, h / 2.0), w / 2.0 - 1.5, 2, Accent);
        Disc(p, QPointF(w / 2.0, h / 2.0), 1.5, Accent);
    };
    d["PlayerBtn_Knob.png"] = knob;
    d["PlayerBtn_VolumKnob.png"] = knob;
    // sound_0 has one wave, sound_1 is muted in a paler colour, sound_2 has two waves.
    d["btn_sound_0.png"] =
        GlyphButton(InkSoft, [](QPainter& p, QRectF b, const QColor& c) { SpeakerGlyph(p, b, c, 1, false); });
    d["btn_sound_1.png"] =
        GlyphButton(Muted, [](QPainter& p, QRectF b, const QColor& c) { SpeakerGlyph(p, b, c, 0, true); });
    d["btn_sound_2.png"] =
        GlyphButton(InkSoft, [](QPainter& p, QRectF b, const QColor& c) { SpeakerGlyph(p, b, c, 2, false); });
    // The colour of the loaded part of the progress bar, between the line colour and the accent.
    const QColor loaded(0xb9, 0xc4, 0xcd);
    const char* slices[] = {"left", "center", "right"};
    // Each name family gets a left, centre and right picture; only BarSlice varies with i, while
    // the strip and page drawings are the same for all three slices. Progress caps use 3, volume
    // caps 2.
    for (int i = 0; i < 3; ++i) {
        d[std::string("progress_bg_") + slices[i] + ".png"] = BarSlice(i, 3, Line);
        d[std::string("progress_loaded_") + slices[i] + ".png"] = BarSlice(i, 3, loaded);
        d[std::string("progress_played_") + slices[i] + ".png"] = BarSlice(i, 3, Accent);
        d[std::string("volume_bg_") + slices[i] + ".png"] = BarSlice(i, 2, Line);
        d[std::string("volume_fill_") + slices[i] + ".png"] = BarSlice(i, 2, Accent);
        // A 32 px header band with a line under it, and a closing line at the bottom.
        d[std::string("tabpage_bg_") + slices[i] + ".png"] = [](QPainter& p, int w, int h) {
            Fill(p, QRectF(0, 0, w, h), White);
            Fill(p, QRectF(0, 0, w, 32), Surface);
            Fill(p, QRectF(0, 31, w, 1), Line);
            Fill(p, QRectF(0, h - 1, w, 1), Line);
        };
        d[std::string("hintbar_bg_") + slices[i] + ".png"] = StripSlice(AccentPale, {}, AccentLight);
        d[std::string("addsong_bg_") + slices[i] + ".png"] = StripSlice(Surface, Line, {});
        d[std::string("notice_bg_") + slices[i] + ".png"] =
            StripSlice(QColor(0xfd, 0xf6, 0xe7), {}, QColor(0xf0, 0xdd, 0xb0));
    }
    // Main window.
    d["btn_menu_left_up.png"] = Tab(TabLook::Up, true);
    d["btn_menu_left_over.png"] = Tab(TabLook::Over, true);
    d["btn_menu_left_down.png"] = Tab(TabLook::Down, true);
    d["btn_menu_middle_up.png"] = Tab(TabLook::Up, false);
    d["btn_menu_middle_over.png"] = Tab(TabLook::Over, false);
    d["btn_menu_middle_down.png"] = Tab(TabLook::Down, false);
    // The separator stops 8 px short of the top and bottom.
    d["tab_separator.png"] = [](QPainter& p, int, int h) { Fill(p, QRectF(0, 8, 1, h - 16), Line); };
    d["icon_menu_playing.png"] = GlyphButton(Accent, BarsGlyph);
    d["Icon_list_playing.png"] = GlyphButton(Accent, BarsGlyph);
    // A BMP name, so main renders it opaque on white; the bars sit in a fixed 12 px box at (2, 2)
    // whatever the size.
    d["status_playing.bmp"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), White);
        BarsGlyph(p, QRectF(2, 2, 12, 12), Accent);
    };
    // A translucent white disc with an accent disc 7 px smaller in radius, leaving a white rim;
    // the play triangle sits in a box over 56% of each side.
    d["btn_playbig.png"] = [](QPainter& p, int w, int h) {
        const QPointF m(w / 2.0, h / 2.0);
        Disc(p, m, w / 2.0 - 1, QColor(255, 255, 255, 210));
        Disc(p, m, w / 2.0 - 8, Accent);
        PlayGlyph(p, QRectF(w * 0.24, h * 0.22, w * 0.56, h * 0.56), White);
    };
    // The frame is drawn 1 px inside the card with a 2 px pen so it lines up with the card's edge.
    d["empty_list.png"] = [](QPainter& p, int w, int h) {
        RoundRect(p, QRectF(18, 6, w - 36, h - 12), 6, Surface);
        p.setPen(QPen(Line, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(19, 7, w - 38, h - 14), 6, 6);
        for (int i = 0; i < 3; ++i) Fill(p, QRectF(30, 20 + 12 * i, 24 - 6 * i, 4), Line);
        NoteGlyph(p, QRectF(w - 50, 22, 26, 26), AccentLight);
    };
    d["btn_close.png"] = GlyphButton(Muted, [](QPainter& p, QRectF b, const QColor& c) { CrossGlyph(p, b, c, 1.8); });
    d["btn_close_over.png"] = [](QPainter& p, int w, int h) {
        Disc(p, QPointF(w / 2.0, h / 2.0), w / 2.0, Line);
        CrossGlyph(p, QRectF(0, 0, w, h), Ink, 1.8);
    };
    // badge 0 draws only the lens; 1 adds a pause and 2 a play badge in a 12 px disc in the
    // lower-right corner. The lens box is 4 px smaller so the badge has room.
    auto scan = [](const QColor& c, int badge) -> Draw {
        return [=](QPainter& p, int w, int h) {
            MagnifierGlyph(p, QRectF(0, 0, w - 4, h - 4), c);
            if (badge == 0) return;
            const QRectF box(w - 12, h - 12, 12, 12);
            Disc(p, box.center(), 6, c);
            if (badge == 1)
                PauseGlyph(p, box, White);
            else
                PlayGlyph(p, box.adjusted(0.5, 0, 0.5, 0), White);
        };
    };
    d["btn_scan.png"] = scan(InkSoft, 0);
    d["btn_scan_down.png"] = scan(Accent, 0);
    d["btn_scanstop.png"] = scan(InkSoft, 1);
    d["btn_scanstop_dwon.png"] = scan(Accent, 1);
    d["btn_scangoon.png"] = scan(InkSoft, 2);
    d["btn_scangoon_dwon.png"] = scan(Accent, 2);
    // Tool row of the main window: glyph buttons and two captioned pills.
    for (const auto& [name, glyph] :
         std::vector<std::pair<std::string, std::function<void(QPainter&, QRectF, const QColor&)>>>{
             {"btn_edit", PencilGlyph}, {"btn_synch", SyncGlyph}, {"btn_shareplist", ShareGlyph}}) {
        d[name + ".png"] = [glyph](QPainter& p, int w, int h) {
            glyph(p, QRectF(3, 3, std::min(w, h) - 6, std::min(w, h) - 6), InkSoft);
        };
        d[name + "_down.png"] = [glyph](QPainter& p, int w, int h) {
            RoundRect(p, QRectF(0, 0, w, h), 4, AccentLight);
            glyph(p, QRectF(3, 3, std::min(w, h) - 6, std::min(w, h) - 6), AccentDark);
        };
    }
    // The rectangle is offset by half a pixel so the 1 px pen lands on whole pixels; radius h/2 -
    // 0.5 gives fully round ends. With the sync glyph the caption area starts 18 px in.
    const auto pill = [](const QString& caption, bool down, bool withGlyph) -> Draw {
        return [=](QPainter& p, int w, int h) {
            const QRectF r(0.5, 0.5, w - 1, h - 1);
            p.setPen(QPen(down ? AccentDark : Accent, 1));
            p.setBrush(down ? AccentLight : White);
            p.drawRoundedRect(r, h / 2.0 - 0.5, h / 2.0 - 0.5);
            qreal left = 0;
            if (withGlyph) {
                SyncGlyph(p, QRectF(6, (h - 16) / 2.0, 16, 16), down ? AccentDark : Accent);
                left = 18;
            }
            Text(p, QRectF(left, 0, w - left, h), caption, Font(12), down ? AccentDark : Accent);
        };
    };
    d["btn_change.png"] = pill(QStringLiteral("换一批"), false, true);
    d["btn_change_down.png"] = pill(QStringLiteral("换一批"), true, true);
    d["btn_searchinfo.png"] = pill(QStringLiteral("查看"), false, false);
    d["btn_searchinfo_down.png"] = pill(QStringLiteral("查看"), true, false);
    // A translucent warm fill with a single line at the top.
    d["tips_bg.png"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), QColor(0xfd, 0xf6, 0xe7, 235));
        Fill(p, QRectF(0, 0, w, 1), QColor(0xf0, 0xdd, 0xb0));
    };
    // Logo drawing shared with WriteIcons, which renders it at each icon size.
    d["tavimo.png"] = [](QPainter& p, int w, int h) { Logo(p, QRectF(2, 2, w - 4, h - 4), Accent, White); };
    // Tile browser.
    d["btn_fm_play.png"] = OutlineButton(Accent, White, PlayGlyph);
    d["btn_fm_share.png"] = OutlineButton(Accent, White, ShareGlyph);
    // A translucent dark overlay with a pale disc and an accent play glyph at the centre.
    d["tile_hover.png"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), QColor(0x33, 0x40, 0x4d, 110));
        Disc(p, QPointF(w / 2.0, h / 2.0), 18, QColor(255, 255, 255, 230));
        PlayGlyph(p, QRectF(w / 2.0 - 12, h / 2.0 - 12, 24, 24), Accent);
    };
    // Login.
    d["login_bg.png"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), DialogGrey);
        Fill(p, QRectF(0, 0, w, 120), Accent);
        Logo(p, QRectF(w / 2.0 - 28, 18, 56, 56), White, Accent);
        Text(p, QRectF(0, 78, w, 26), QStringLiteral("Tavimo"), Font(20, true), White);
        Text(p, QRectF(0, 100, w, 16), QStringLiteral("与Skype好友分享你的音乐"), Font(12), AccentLight);
        RoundRect(p, QRectF(27, 140, w - 54, h - 164), 6, White);
    };
    // Pressed and resting login buttons differ only in face colour.
    auto login = [](const QColor& face) -> Draw {
        return [=](QPainter& p, int w, int h) {
            RoundRect(p, QRectF(0, 0, w, h), 4, face);
            Text(p, QRectF(0, 0, w, h), QStringLiteral("登 录"), Font(16, true), White);
        };
    };
    d["btn_login.png"] = login(Accent);
    d["btn_login_down.png"] = login(AccentDark);
    // Add-songs strip and scan folders.
    d["scan_idle.png"] = [](QPainter& p, int w, int h) { MagnifierGlyph(p, QRectF(0, 0, w - 2, h - 1), Muted); };
    d["option_banner.png"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), Accent);
        Fill(p, QRectF(0, h - 3, w, 3), AccentDark);
        // Five rings about a point 70 px from the right, radius 18 to 82 in steps of 16, with
        // alpha falling 40, 34, 28, 22, 16.
        for (int i = 0; i < 5; ++i) // a few sound waves behind the name
            Ring(p, QPointF(w - 70, h / 2.0), 18 + i * 16, 2, QColor(255, 255, 255, 40 - i * 6));
        Logo(p, QRectF(24, 25, 56, 56), White, Accent);
        Text(p, QRectF(96, 26, 300, 30), QStringLiteral("Tavimo"), Font(26, true), White,
             Qt::AlignLeft | Qt::AlignVCenter);
        Text(p, QRectF(96, 58, 330, 22), QStringLiteral("音乐播放器 · 设置"), Font(14), AccentLight,
             Qt::AlignLeft | Qt::AlignVCenter);
    };
    // A folder tab in a darker tint behind a light folder body, with a note on it.
    d["folder_music.png"] = [](QPainter& p, int w, int h) {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(3, 8, w * 0.42, 10), 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8c, 0xcf, 0xc4));
        p.drawPath(tab);
        RoundRect(p, QRectF(3, 12, w - 6, h - 18), 4, AccentLight);
        NoteGlyph(p, QRectF(w / 2.0 - 10, 17, 20, 20), AccentDark);
    };
    // Share dialog.
    d["SkypeOnline.bmp"] = ContactStatus(true, false);
    d["SkypeOffline.bmp"] = ContactStatus(false, false);
    d["SkypeOnline_.bmp"] = ContactStatus(true, true);
    d["SkypeOffline_.bmp"] = ContactStatus(false, true);
    // Guide, Skype pages, notices.
    d["guide_header_1.png"] = GuideHeader(1);
    d["guide_header_2.png"] = GuideHeader(2);
    d["guide_header_3.png"] = GuideHeader(3);
    // The grey fill first keeps the pixels outside the rounded corners grey rather than
    // transparent.
    d["skype_page_bg.png"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), DialogGrey);
        RoundRect(p, QRectF(0, 0, w, h), 6, White);
        p.setPen(QPen(Line, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
    };
    // The two buttons are anchored to the right and bottom edges: the first spans w - 176 to w -
    // 96, the second w - 88 to w - 12, both 24 px high ending 10 px above the bottom.
    d["skype_prompt.png"] = [](QPainter& p, int w, int h) {
        RoundRect(p, QRectF(0, 0, w, h), 6, White);
        p.setPen(QPen(Line, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 6, 6);
        Fill(p, QRectF(1, 1, w - 2, 24), Surface);
        Text(p, QRectF(10, 1, w - 20, 24), QStringLiteral("Skype"), Font(12, true), InkSoft,
             Qt::AlignLeft | Qt::AlignVCenter);
        Logo(p, QRectF(12, 36, 28, 28), Accent, White);
        Text(p, QRectF(50, 34, w - 60, 34), QStringLiteral("Tavimo 请求访问 Skype"), Font(13), Ink,
             Qt::AlignLeft | Qt::AlignVCenter);
        RoundRect(p, QRectF(w - 176, h - 34, 80, 24), 4, Accent);
        Text(p, QRectF(w - 176, h - 34, 80, 24), QStringLiteral("允许访问"), Font(12, true), White);
        RoundRect(p, QRectF(w - 88, h - 34, 76, 24), 4, TabFace);
        Text(p, QRectF(w - 88, h - 34, 76, 24), QStringLiteral("拒绝"), Font(12), InkSoft);
    };
    // The check's stroke is 9% of the width, so it scales with the picture.
    d["SccConSkype.png"] = [](QPainter& p, int w, int h) {
        Disc(p, QPointF(w / 2.0, h / 2.0), w / 2.0 - 1, Online);
        CheckGlyph(p, QRectF(0, 0, w, h), White, w * 0.09);
    };
    // The exclamation mark is placed at fixed pixel offsets rather than scaled to h.
    d["icon_warning.png"] = [](QPainter& p, int w, int h) {
        QPainterPath tri;
        tri.moveTo(w / 2.0, 1.5);
        tri.lineTo(w - 1, h - 2);
        tri.lineTo(1, h - 2);
        tri.closeSubpath();
        p.setPen(QPen(Amber, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Amber);
        p.drawPath(tri);
        Fill(p, QRectF(w / 2.0 - 1, 7, 2, 6), White);
        Fill(p, QRectF(w / 2.0 - 1, 14.5, 2, 2), White);
    };
    d["icon_info.png"] = [](QPainter& p, int w, int h) {
        Disc(p, QPointF(w / 2.0, h / 2.0), w / 2.0 - 1, Accent);
        Fill(p, QRectF(w / 2.0 - 1, 5, 2, 2), White);
        Fill(p, QRectF(w / 2.0 - 1, 8.5, 2, 7), White);
    };
    // A warm band over the grey with a line at the bottom; the warning triangle is centred at x 44
    // and vertically on the picture.
    d["warning_bg.png"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), DialogGrey);
        Fill(p, QRectF(0, 0, w, h - 1), QColor(0xfd, 0xf6, 0xe7));
        Fill(p, QRectF(0, h - 1, w, 1), QColor(0xf0, 0xdd, 0xb0));
        QPainterPath tri;
        tri.moveTo(44, h / 2.0 - 18);
        tri.lineTo(64, h / 2.0 + 16);
        tri.lineTo(24, h / 2.0 + 16);
        tri.closeSubpath();
        p.setPen(QPen(Amber, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Amber);
        p.drawPath(tri);
        Fill(p, QRectF(42, h / 2.0 - 6, 4, 12), White);
        Fill(p, QRectF(42, h / 2.0 + 8, 4, 4), White);
    };
    // Updater.
    d["update_banner.png"] = [](QPainter& p, int w, int h) {
        Fill(p, QRectF(0, 0, w, h), Accent);
        Logo(p, QRectF(24, h / 2.0 - 28, 56, 56), White, Accent);
        Text(p, QRectF(96, 18, w - 120, 30), QStringLiteral("Tavimo"), Font(20, true), White);
        Text(p, QRectF(96, 52, w - 120, 20), QStringLiteral("自动更新"), Font(12), AccentLight);
    };
    return d;
}

// Keys are GIF names; main draws each one with the frame count of its SkinPictures entry.
std::map<std::string, DrawFrame> AnimatedPictures() {
    std::map<std::string, DrawFrame> d;
    d["Loading.gif"] = Spinner(White, Accent);
    d["SearchMusic.gif"] = Searching();
    d["TryCnnSkype.gif"] = Linking();
    return d;
}

// Opaque pictures start on white so BMPs and GIF frames have no transparent pixels; the others
// start transparent.
QImage Render(int w, int h, const std::function<void(QPainter&)>& draw, bool opaque) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? Qt::white : Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
    // Painting is ended before the image is returned, so everything drawn is in it.
    painter.end();
    return image;
}

bool WriteGif(const QString& target, const QList<QImage>& frames, const QString& workFolder) {
    // ImageMagick's delay is in hundredths of a second, so each frame shows for 80 ms; loop 0
    // repeats without end.
    QStringList args{"-delay", "8", "-loop", "0"};
    for (int i = 0; i < frames.size(); ++i) {
        // The frame files are named frame00, frame01 and so on in the shared work folder; every
        // animation writes the same names, and only this one's files are passed on, so leftovers
        // of an earlier longer animation are never used.
        const QString file = QStringLiteral("%1/frame%2.png").arg(workFolder).arg(i, 2, 10, QLatin1Char('0'));
        // Frames are flattened to RGB32 since a GIF has no alpha; the first frame that fails to
        // save stops the whole GIF.
        if (!frames[i].convertToFormat(QImage::Format_RGB32).save(file, "PNG")) return false;
        args << file;
    }
    // No dithering keeps the flat colours flat when reduced to a GIF palette; strip drops metadata
    // from the file.
    args << "-dither"
         << "None"
         << "-strip" << target;
    // execute returns the program's exit code, or a negative value if convert cannot be started or
    // crashes; anything but 0 counts as failure.
    return QProcess::execute(QStringLiteral("convert"), args) == 0;
}

// The application icon for the desktop: the tray icon's drawing at each
// hicolor size, plus an SVG of it, as <folder>/hicolor/<size>/apps/tavimo.*.
int WriteIcons(const QString& folder) {
    // Uses the same drawing as tavimo.png, so the desktop icon and the tray picture cannot
    // diverge.
    const Draw logo = StillPictures().at("tavimo.png");
    int failures = 0;
    // A failed size is reported and counted but does not stop the remaining sizes.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
        const QImage image = Render(
            size, size, [&](QPainter& p) { logo(p, size, size); }, false);
        if (!QDir().mkpath(dir) || !image.convertToFormat(QImage::Format_ARGB32).save(dir + "/tavimo.png", "PNG", 9)) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(dir));
            ++failures;
        }
    }
    // The SVG gets a 256 px canvas and view box so the same drawing code fills it as it fills the
    // 256 px PNG.
    const QString scalable = folder + QStringLiteral("/hicolor/scalable/apps");
    QSvgGenerator svg;
    svg.setFileName(scalable + "/tavimo.svg");
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("Tavimo"));
    QPainter painter;
    // If the folder cannot be made or painting cannot begin, the tool returns 1 at once and prints
    // no summary, even when every PNG was written.
    if (!QDir().mkpath(scalable) || !painter.begin(&svg)) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(scalable));
        return 1;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    logo(painter, 256, 256);
    painter.end();
    std::printf("icons written to %s\n", qPrintable(folder));
    return failures == 0 ? 0 : 1;
}

} // namespace

// A QGuiApplication must exist before QFont, QPainter text or QSvgGenerator are used; the
// offscreen platform from the usage line lets it run without a display.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // --icons with a folder writes only the desktop icons and skips the skin.
    if (argc == 3 && std::string(argv[1]) == "--icons") return WriteIcons(QString::fromLocal8Bit(argv[2]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavimo_skin OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Holds the frame PNGs for convert; the folder and its files are removed when work goes out of
    // scope.
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const auto stills = StillPictures();
    const auto animations = AnimatedPictures();
    int failures = 0;
    // Every picture of SkinPictures is drawn at its own Width and Height: more than one frame
    // makes it an animation, looked up among the GIF drawings, otherwise a still; a name absent
    // from the matching map leaves ok false and is counted as a failure.
    for (const TSkinPicture& picture : SkinPictures) {
        const std::string name(picture.Name);
        const QString target = folder + QLatin1Char('/') + QString::fromStdString(name);
        // The extension alone decides whether the picture is rendered opaque and written as BMP.
        const bool bmp = name.ends_with(".bmp");
        bool ok = false;
        if (picture.Frames > 1) {
            const auto it = animations.find(name);
            if (it != animations.end()) {
                QList<QImage> frames;
                // Each frame is a separate opaque image; the frame index and count are passed so
                // the drawing can place this frame within one cycle.
                for (int f = 0; f < picture.Frames; ++f)
                    frames << Render(
                        picture.Width, picture.Height,
                        [&](QPainter& p) { it->second(p, picture.Width, picture.Height, f, picture.Frames); }, true);
                ok = WriteGif(target, frames, work.path());
            }
        } else {
            const auto it = stills.find(name);
            if (it != stills.end()) {
                const QImage image = Render(
                    picture.Width, picture.Height, [&](QPainter& p) { it->second(p, picture.Width, picture.Height); },
                    bmp);
                // BMP keeps no transparency: those pictures are drawn opaque.
                ok = bmp ? image.convertToFormat(QImage::Format_RGB888).save(target, "BMP")
                         : image.convertToFormat(QImage::Format_ARGB32).save(target, "PNG", 9);
            }
        }
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", name.c_str());
            ++failures;
        }
    }
    // The count written is the entries of SkinPictures less the failures, and any failure makes
    // the exit code 1.
    std::printf("%d pictures written to %s\n", int(SkinPictures.size()) - failures, argv[1]);
    return failures == 0 ? 0 : 1;
}
