/*
 * Shows a timed one-line hint: a stretched background label with a centred text label over the
 * bottom 20 pixels of a list. Both labels are made lazily and reparented into whichever list is
 * passed. QPointer clears them if that list deletes them, and they are made again on the next
 * show. A single-shot timer hides them after the delay, and any mouse movement over either part
 * hides them at once.
 */
#include "controls/uHintInfo.h"

#include "controls/uSkin.h"

#include <QEvent>

namespace tavimo {

namespace {
const int HintHeight = 20;
// The label starts 4 pixels down the 20-pixel bar, so 14 pixels of text leave 2 spare at the
// bottom.
const int LabelHeight = 14;
} // namespace

THintInfo::THintInfo(const QString& pictureFile, QObject* parent) : QObject(parent) {
    // An empty name falls back to the default background.
    FPicture = LoadSkinPicture(pictureFile.isEmpty() ? QStringLiteral("tips_bg.png") : pictureFile);
    FTimer.setSingleShot(true);
    FTimer.setInterval(3000);
    connect(&FTimer, &QTimer::timeout, this, &THintInfo::HideHint);
}

THintInfo::~THintInfo() {
    // Parts that sit in a list belong to us, not to the list.
    delete FImage.data();
    delete FLabel.data();
}

void THintInfo::MakeParts() {
    if (!FImage) {
        FImage = new QLabel;
        FImage->setAttribute(Qt::WA_TranslucentBackground);
        FImage->setScaledContents(true);
        FImage->setPixmap(FPicture);
        FImage->setMouseTracking(true);
        // The filter lets eventFilter see mouse moves over the part; mouse tracking makes those
        // moves arrive without a button held.
        FImage->installEventFilter(this);
        FImage->hide();
    }
    if (!FLabel) {
        FLabel = new QLabel;
        FLabel->setAttribute(Qt::WA_TranslucentBackground);
        FLabel->setAlignment(Qt::AlignCenter);
        FLabel->setFixedHeight(LabelHeight);
        FLabel->setStyleSheet(QStringLiteral("color: #33404d; font-size: 12px; background: transparent;"));
        FLabel->setMouseTracking(true);
        FLabel->installEventFilter(this);
        FLabel->hide();
    }
}

void THintInfo::ShowHint(const QString& text, QWidget* list) {
    if (FPicture.isNull()) return;
    MakeParts();
    if (list) {
        FImage->setParent(list);
        // Example: a list 200 high gets the bar at y 180 and the label at y 184.
        FImage->setGeometry(1, list->height() - HintHeight, list->width(), HintHeight);
        FLabel->setParent(list);
        FLabel->setGeometry(1, FImage->y() + 4, list->width(), LabelHeight);
    }
    // Never a window of its own: without a list it has nowhere to show.
    if (!FImage->parentWidget()) return;
    FLabel->setText(text);
    FImage->show();
    FLabel->show();
    // Raising puts the hint above the list's other children.
    FImage->raise();
    FLabel->raise();
    // start() restarts a timer that is already running, so each new hint gets the full delay.
    FTimer.start();
}

void THintInfo::HideHint() {
    FTimer.stop();
    if (FImage) FImage->hide();
    if (FLabel) FLabel->hide();
}

bool THintInfo::IsShown() const { return FImage && FLabel && !FImage->isHidden() && !FLabel->isHidden(); }

QString THintInfo::Text() const { return FLabel ? FLabel->text() : QString(); }

bool THintInfo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && (watched == FImage || watched == FLabel)) HideHint();
    // The move is not consumed: the base filter still passes it on to the part.
    return QObject::eventFilter(watched, event);
}

} // namespace tavimo
