// TGlass over a known two-colour background: each style must give what the
// classic raster operation gives, channel by channel. In those terms S is the
// background beneath the glass, D the bitmap filled with the glass colour and
// P the brush of that colour.
#include "SkinFixture.h"

#include "controls/Glass.h"

#include <functional>

namespace tavimo::test {
namespace {

using Rop = std::function<uint32_t(uint32_t s, uint32_t d, uint32_t p)>;

struct GlassCase {
    TGlassStyle style;
    const char* name;
    Rop rop;
};

const GlassCase GlassCases[] = {
    {gsBlackness, "BLACKNESS", [](uint32_t, uint32_t, uint32_t) { return 0u; }},
    {gsDstInvert, "DSTINVERT", [](uint32_t, uint32_t d, uint32_t) { return ~d; }},
    {gsMergeCopy, "MERGECOPY", [](uint32_t s, uint32_t, uint32_t p) { return s & p; }},
    {gsMergePaint, "MERGEPAINT", [](uint32_t s, uint32_t d, uint32_t) { return ~s | d; }},
    {gsNotSrcCopy, "NOTSRCCOPY", [](uint32_t s, uint32_t, uint32_t) { return ~s; }},
    {gsNotSrcErase, "NOTSRCERASE", [](uint32_t s, uint32_t d, uint32_t) { return ~(s | d); }},
    {gsPatCopy, "PATCOPY", [](uint32_t, uint32_t, uint32_t p) { return p; }},
    {gsPatInvert, "PATINVERT", [](uint32_t, uint32_t d, uint32_t p) { return p ^ d; }},
    {gsPatPaint, "PATPAINT", [](uint32_t s, uint32_t d, uint32_t p) { return p | ~s | d; }},
    {gsSrcAnd, "SRCAND", [](uint32_t s, uint32_t d, uint32_t) { return s & d; }},
    {gsSrcCopy, "SRCCOPY", [](uint32_t s, uint32_t, uint32_t) { return s; }},
    {gsSrcErase, "SRCERASE", [](uint32_t s, uint32_t d, uint32_t) { return s & ~d; }},
    {gsSrcInvert, "SRCINVERT", [](uint32_t s, uint32_t d, uint32_t) { return s ^ d; }},
    {gsSrcPaint, "SRCPAINT", [](uint32_t s, uint32_t d, uint32_t) { return s | d; }},
    {gsWhiteness, "WHITENESS", [](uint32_t, uint32_t, uint32_t) { return 0xffffffu; }},
};

QColor Expected(const GlassCase& c, QColor beneath, QColor colour) {
    const uint32_t s = beneath.rgb() & 0xffffffu;
    const uint32_t d = colour.rgb() & 0xffffffu;
    return QColor::fromRgb(c.rop(s, d, d) & 0xffffffu);
}

using GlassTest = SkinFixture;

TEST_F(GlassTest, EachStyleCombinesTheColourWithWhatLiesBeneath) {
    FHost->Left = QColor(0x3c, 0xa0, 0x5a);
    FHost->Right = QColor(0xf0, 0x12, 0x81);
    const QColor colour(0x93, 0x95, 0x97);
    TGlass* glass = new TGlass(FHost.get());
    glass->setGeometry(50, 20, 100, 60); // across both halves
    glass->SetColor(colour);
    glass->show();
    for (const GlassCase& c : GlassCases) {
        glass->SetStyle(c.style);
        const QImage shot = Shot();
        EXPECT_EQ(At(shot, 60, 50), Expected(c, FHost->Left, colour)) << c.name;
        EXPECT_EQ(At(shot, 140, 50), Expected(c, FHost->Right, colour)) << c.name;
        EXPECT_EQ(At(shot, 10, 10), FHost->Left) << c.name << ": outside the glass";
    }
}

TEST_F(GlassTest, DefaultsAndTheSunkenEdge) {
    TGlass* glass = new TGlass(FHost.get());
    EXPECT_EQ(glass->size(), QSize(100, 100));
    EXPECT_EQ(glass->Color(), QColor(Qt::white));
    EXPECT_EQ(glass->Style(), gsSrcAnd);
    EXPECT_FALSE(glass->Ctl3D());

    int painted = 0;
    glass->OnPaint = [&](QPainter&) { ++painted; };
    glass->setGeometry(20, 20, 40, 30);
    glass->SetStyle(gsSrcCopy);
    glass->show();
    QImage shot = Shot();
    EXPECT_EQ(At(shot, 20, 20), HostColour); // no edge yet
    EXPECT_GT(painted, 0);

    glass->SetCtl3D(true);
    shot = Shot();
    EXPECT_EQ(At(shot, 20, 20), QColor(160, 160, 160)); // outer top-left
    EXPECT_EQ(At(shot, 21, 21), QColor(105, 105, 105)); // inner top-left
    EXPECT_EQ(At(shot, 59, 49), QColor(255, 255, 255)); // outer bottom-right
    EXPECT_EQ(At(shot, 58, 48), QColor(227, 227, 227)); // inner bottom-right
    EXPECT_EQ(At(shot, 40, 35), HostColour);            // inside shows through
}

TEST_F(GlassTest, FollowsWhatLiesBeneathAfterAMove) {
    FHost->Left = QColor(0, 0, 0);
    FHost->Right = QColor(255, 255, 255);
    TGlass* glass = new TGlass(FHost.get());
    glass->SetStyle(gsSrcInvert);
    glass->SetColor(QColor(255, 255, 255));
    glass->setGeometry(10, 10, 20, 20);
    glass->show();
    EXPECT_EQ(At(Shot(), 15, 15), QColor(255, 255, 255));
    glass->move(150, 10);
    EXPECT_EQ(At(Shot(), 155, 15), QColor(0, 0, 0));
    EXPECT_EQ(At(Shot(), 15, 15), QColor(0, 0, 0)); // the old place shows the background again
}

// The blended glass dims what lies beneath by its opacity and keeps its
// order of brightness: the edge of a smoothed letter stays between the letter
// and the paper, where a bitwise mix of the two can come out lighter than the
// paper or darker than the letter.
TEST_F(GlassTest, BlendDimsWhatLiesBeneathAndKeepsItsOrder) {
    const QColor colour(147, 149, 151);
    struct TCase {
        QColor Letter, Edge, Paper;
    };
    const TCase cases[] = {
        {QColor(0, 0, 0), QColor(128, 128, 128), QColor(255, 255, 255)},
        {QColor(20, 60, 90), QColor(127, 129, 131), QColor(250, 250, 250)},
    };
    for (const double opacity : {0.25, 0.55}) {
        for (const auto& c : cases) {
            int blended[3];
            int i = 0;
            for (const QColor& beneath : {c.Letter, c.Edge, c.Paper}) {
                FHost->Left = beneath;
                FHost->Right = beneath;
                TGlass glass(FHost.get());
                glass.SetStyle(gsBlend);
                glass.SetOpacity(opacity);
                glass.SetColor(colour);
                glass.setGeometry(50, 20, 100, 60);
                glass.show();
                const QColor got = At(Shot(), 60, 50);
                const int expected = qRound(beneath.red() * (1 - opacity) + colour.red() * opacity);
                EXPECT_NEAR(got.red(), expected, 2) << opacity;
                blended[i++] = got.red() + got.green() + got.blue();
            }
            EXPECT_LT(blended[0], blended[1]);
            EXPECT_LT(blended[1], blended[2]);
        }
    }
}

} // namespace
} // namespace tavimo::test
