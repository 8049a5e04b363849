#pragma once
// TGlass: a see-through panel that mixes a solid colour with whatever lies
// beneath it by one of the classic raster operations, or blends it over
// with an opacity (gsBlend), which keeps smoothed text readable.
#include <QColor>
#include <QWidget>

#include <functional>

namespace tavimo {

enum TGlassStyle {
    gsBlackness,
    gsDstInvert,
    gsMergeCopy,
    gsMergePaint,
    gsNotSrcCopy,
    gsNotSrcErase,
    gsPatCopy,
    gsPatInvert,
    gsPatPaint,
    gsSrcAnd,
    gsSrcCopy,
    gsSrcErase,
    gsSrcInvert,
    gsSrcPaint,
    gsWhiteness,
    gsBlend, // the colour over what lies beneath, at Opacity()
};

class TGlass : public QWidget {
    Q_OBJECT
public:
    explicit TGlass(QWidget* parent = nullptr);

    QColor Color() const { return FColor; }
    void SetColor(const QColor& color);
    TGlassStyle Style() const { return FStyle; }
    void SetStyle(TGlassStyle style);
    // How much of the colour covers what lies beneath in gsBlend, 0 to 1.
    double Opacity() const { return FOpacity; }
    void SetOpacity(double opacity);
    // A sunken edge around all four sides.
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool on);

    // Called after the glass has been drawn, with a painter on it.
    std::function<void(QPainter&)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QColor FColor = Qt::white;
    TGlassStyle FStyle = gsSrcAnd;
    double FOpacity = 0.5;
    bool FCtl3D = false;
};

} // namespace tavimo
