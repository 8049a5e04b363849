#pragma once
// THintInfo: the one-line hint bar shown for a few seconds along the lower
// edge of a list. One instance serves the whole program.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace tavimo {

class THintInfo : public QObject {
    Q_OBJECT
public:
    // The background is "tips_bg.png" of the images folder, or the given
    // picture file; without a readable picture the hint never shows.
    explicit THintInfo(const QString& pictureFile = {}, QObject* parent = nullptr);
    ~THintInfo() override;

    // Shows text on a bar 20 pixels high at the bottom of list (or where it
    // was last shown when list is null) for HideDelay milliseconds; showing
    // again restarts that time.
    void ShowHint(const QString& text, QWidget* list);
    void HideHint();

    bool HasImage() const { return !FPicture.isNull(); }
    bool IsShown() const;
    QString Text() const;
    QLabel* Image() const { return FImage; }
    QLabel* Label() const { return FLabel; }
    bool TimerActive() const { return FTimer.isActive(); }
    int RemainingTime() const { return FTimer.remainingTime(); }

    int HideDelay() const { return FTimer.interval(); }
    void SetHideDelay(int ms) { FTimer.setInterval(ms); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MakeParts();

    QPixmap FPicture;
    // The parts live inside the list they were last shown on and die with it;
    // they are made again when needed.
    QPointer<QLabel> FImage;
    QPointer<QLabel> FLabel;
    QTimer FTimer;
};

} // namespace tavimo
