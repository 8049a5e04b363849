#pragma once
// TImageButton: a frameless button drawn only with pictures of the images
// folder: normal, mouse over, pressed and disabled. The picture of the current
// look is read from its file at every change of look.
#include "controls/uEffectImage.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

namespace tavimo {

class TImageButton : public QWidget {
    Q_OBJECT
public:
    explicit TImageButton(QWidget* parent = nullptr);

    // Pictures by file name (or absolute path). Without an "over" picture the
    // normal one stays under the mouse; without a "down" picture the normal
    // one stays while pressed; without a "disabled" picture a disabled
    // button shows the normal one faded.
    void SetPictures(const QString& normal, const QString& down = {}, const QString& over = {},
                     const QString& disabled = {});
    void SetPictureNormal(const QString& name);
    void SetPictureDown(const QString& name);
    void SetPictureOver(const QString& name);
    void SetPictureDisabled(const QString& name);
    QString PictureNormal() const { return FNormal; }
    QString PictureDown() const { return FDown; }
    QString PictureOver() const { return FOver; }
    QString PictureDisabled() const { return FDisabled; }

    // File name of the picture shown now (empty when none applies).
    QString CurrentPicture() const { return FCurrentName; }
    bool IsPressed() const { return FPressed; }
    bool IsHovered() const { return FHovered; }

    // Resizes the button to its normal picture whenever that is set.
    bool AutoSize = false;
    // A disabled button without a "disabled" picture shows its normal one
    // faded; off, it looks as when enabled (a picture that only stops
    // reacting to the mouse).
    bool FadeWhenDisabled = true;
    // Draws the picture stretched over the whole button instead of centred.
    bool Stretch = false;
    int Tag = 0;

    void SetHint(const QString& hint) { setToolTip(hint); }
    QString Hint() const { return toolTip(); }

    // Reads the current look's picture again (after a skin file changed).
    void Repaint();

    std::function<void()> OnClick;
    TMouseHandler OnMouseDown;
    TMouseHandler OnMouseUp;
    TMoveHandler OnMouseMove;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString LookName() const;
    void ChangeLook(bool force = false);

    QString FNormal, FDown, FOver, FDisabled;
    QString FCurrentName;
    QPixmap FCurrent;
    bool FFaded = false; // disabled without a picture of its own
    bool FPressed = false;
    bool FHovered = false;
};

} // namespace tavimo
