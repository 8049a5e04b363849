#pragma once
// TEffectImage: a background picture cut into a left cap, a stretched centre
// and a right cap, with one set of three slices per state.
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

namespace tavimo {

enum TEffectImageState { eisNormal, eisDown, eisUnSelect };

// Options kept as a standard image control keeps them; the three-slice
// painting does not depend on them.
struct TImageOptions {
    bool Center = false;
    bool Stretch = false;
    bool Proportional = false;
    bool Transparent = false;
    bool IncrementalDisplay = false;
    bool AutoSize = false;
};

// Mouse callbacks shared by the skinned controls: button, position in the
// control.
using TMouseHandler = std::function<void(Qt::MouseButton, QPoint)>;
using TMoveHandler = std::function<void(QPoint)>;

// True when a left-button release inside the control ends a press on it.
bool IsClickRelease(const QWidget* control, const QMouseEvent* event, bool pressed);
// Runs the release handlers of a control: OnMouseUp, then OnClick when click
// is true. A handler may destroy the control (an overlay removed on release),
// so the handlers are copied first and OnClick runs only while it lives.
void FireRelease(QWidget* control, const TMouseHandler& onMouseUp, const std::function<void()>& onClick,
                 const QMouseEvent* event, bool click);

class TEffectImage : public QWidget, public TImageOptions {
    Q_OBJECT
public:
    explicit TEffectImage(QWidget* parent = nullptr);

    // Slices by file name in the images folder (or absolute paths); an empty
    // or missing file draws nothing in its place.
    void SetPictureNormal(const QString& left, const QString& center, const QString& right);
    void SetPictureDown(const QString& left, const QString& center, const QString& right);
    void SetPictureUnSelect(const QString& left, const QString& center, const QString& right);
    void SetPicture(TEffectImageState state, int slice, const QString& name); // slice 0 left, 1 centre, 2 right
    QString Picture(TEffectImageState state, int slice) const;

    TEffectImageState ImageState() const { return FState; }
    void SetImageState(TEffectImageState state);

    // The usual mouse events, after the state change of a left press/release.
    TMouseHandler OnMouseDown;
    TMouseHandler OnMouseUp;
    TMoveHandler OnMouseMove;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void LoadState();

    QString FNames[3][3];
    QPixmap FSlices[3]; // the current state's slices, read at each change
    TEffectImageState FState = eisNormal;
    bool FPressed = false;
};

} // namespace tavimo
