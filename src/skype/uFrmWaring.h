#pragma once
// TFrmWaring: the notice strip, a one-line message bar at the top of the main
// window's centre panel for connection and sharing notices.
#include <QWidget>

#include <functional>

class QLabel;

namespace tavimo {

class TEffectImage;

// A notice that something worked carries no warning sign.
enum class TNoticeKind { Warning, Success };

class TFrmWaring : public QWidget {
    Q_OBJECT
public:
    explicit TFrmWaring(QWidget* owner);

    static constexpr int StripHeight = 39;
    // Runs after the strip was shown or hidden (the user's close included):
    // the window makes room for it below its top.
    std::function<void()> FOnNoticeChanged;
    // The strip's "connect" callback (bound to the Skype connection).
    std::function<void()> FOnConnect;

    TEffectImage* Background = nullptr;
    QLabel* ImgIcon = nullptr;
    QLabel* LblInfo = nullptr;
    QLabel* ImgClose = nullptr;

    // Shows the strip on panel with text, or hides it.
    void ShowNotice(QWidget* panel, bool show, const QString& text, TNoticeKind kind = TNoticeKind::Warning);
    // True while the strip is shown by ShowNotice (until the user closes it).
    bool Shown() const { return FShown; }
    void CloseClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowParent();
    bool FShown = false;
};

} // namespace tavimo
