#pragma once
// TExImage: a three-slice picture used as a progress bar; only the first
// ProgressWidth pixels are drawn.
#include "controls/uEffectImage.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace tavimo {

class TExImage : public QWidget, public TImageOptions {
    Q_OBJECT
public:
    explicit TExImage(QWidget* parent = nullptr);

    // Slices by file name in the images folder (or absolute paths).
    void SetPicture(const QString& center);
    void SetPictureLeft(const QString& left);
    void SetPictureRight(const QString& right);
    void SetPictures(const QString& left, const QString& center, const QString& right);
    QString Picture() const { return FNames[1]; }
    QString PictureLeft() const { return FNames[0]; }
    QString PictureRight() const { return FNames[2]; }

    // Filled width in pixels; at most the width, no lower limit.
    int ProgressWidth() const { return FProgressWidth; }
    void SetProgressWidth(int value);

    TMouseHandler OnMouseDown;
    TMouseHandler OnMouseUp;
    TMoveHandler OnMouseMove;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void SetSlice(int slice, const QString& name);
    // Right edge of the pixels drawn for a filled width of p.
    int FilledEnd(int p) const;

    QString FNames[3];
    QPixmap FSlices[3];
    int FProgressWidth = 0;
    int FLastWidth = 0; // width the progress was last scaled to
    // The centre slice has the same colour in every column, so stretching it
    // leaves the pixels already drawn as they were.
    bool FCenterUniform = false;
    bool FPressed = false;
};

} // namespace tavimo
