/*
 * Draws the add-songs strip from a TAddSongScan. The scan object owns the texts, the animation
 * flag and the timer wishes, and it calls OnChanged whenever these change. Sync then copies them
 * into the labels, the GIF and the two QTimers. The timers' timeouts go back to the scan's
 * handlers, so the scan drives its own timing through the widget. Place lays the labels out from
 * the right edge on every resize.
 */
#include "library/ufrmAddSong.h"

#include "common/tool.h"
#include "controls/uEffectImage.h"
#include "controls/uSkin.h"
#include "library/uSendSong.h"

#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QTimer>

#include <algorithm>

namespace tavimo {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
constexpr int StripWidth = 485;
constexpr int StripHeight = 27;
} // namespace

TFrmAddSong::TFrmAddSong(TScanAccount account, const std::string& programFolder, const TUploadAddresses& addresses,
                         QWidget* parent)
    : QWidget(parent) {
    resize(StripWidth, StripHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FBack = new TEffectImage(this);
    FBack->SetPictureNormal("addsong_bg_left.png", "addsong_bg_center.png", "addsong_bg_right.png");
    ImgScan = new QLabel(this);
    ImgScan->setToolTip("搜索状态");
    ImgScan->setScaledContents(true);
    LblScan = new QLabel(this);
    LblScan->setToolTip("搜索信息");
    LblScanAll = new QLabel(this);
    LabAllSong = new QLabel(this);
    LblError = new QLabel(this);
    LblError->hide(); // the failures are counted, not shown
    for (QLabel* l : {LblScan, LblScanAll, LabAllSong}) l->setTextFormat(Qt::PlainText);
    const QString gif = SkinPicturePath("SearchMusic.gif");
    // The animation exists only when the skin provides the GIF; Sync checks FMovie before touching
    // it.
    if (!gif.isEmpty()) {
        FMovie = new QMovie(gif, QByteArray(), this);
        ImgScan->setMovie(FMovie);
        FMovie->jumpToFrame(0);
    }
    Timer_Finish = new QTimer(this);
    Timer_Finish->setSingleShot(true);
    TmrClose = new QTimer(this);
    TmrClose->setSingleShot(true);
    TmrClose->setInterval(TmrCloseInterval);

    // The scan is made after the timers and labels, because setting OnChanged and the first Sync
    // touch all of them.
    FScan = std::make_unique<TAddSongScan>(std::move(account), programFolder, addresses);
    FScan->OnChanged = [this] { Sync(); };
    connect(Timer_Finish, &QTimer::timeout, this, [this] { FScan->TimerFinishTimer(); });
    connect(TmrClose, &QTimer::timeout, this, [this] { FScan->TmrCloseTimer(); });
    Place();
    Sync();
}

TFrmAddSong::~TFrmAddSong() {
    // OnChanged is cleared and both timers are stopped before the scan goes. This way neither a
    // last change notice nor a pending timeout reaches a scan or widget being torn down.
    FScan->OnChanged = nullptr;
    Timer_Finish->stop();
    TmrClose->stop();
    FScan.reset();
}

void TFrmAddSong::SetFindThreadStop(bool paused, std::function<void()> done) {
    // With this as the context object, the call is dropped if the strip is destroyed within the
    // 200 ms, and done then never runs.
    QTimer::singleShot(200, this, [this, paused, done = std::move(done)] {
        FScan->FindThreadStop(paused);
        if (done) done();
    });
}

void TFrmAddSong::Sync() {
    const TAddSongTexts& t = FScan->Texts;
    LblScan->setText(Q(t.Scan));
    LblScanAll->setText(Q(t.ScanAll));
    LabAllSong->setText(Q(t.AllSong));
    LblError->setText(Q(t.Error));
    if (FMovie) {
        if (t.Animating && FMovie->state() != QMovie::Running)
            FMovie->start();
        else if (!t.Animating && FMovie->state() == QMovie::Running)
            FMovie->setPaused(true);
    }
    // Started only when not already running, so repeated Syncs do not push the close back.
    if (FScan->TmrCloseEnabled && !TmrClose->isActive()) TmrClose->start();
    if (!FScan->TmrCloseEnabled) TmrClose->stop();
    if (FScan->TimerFinishEnabled) {
        // The interval is a wider integer, and a value such as 3000000000 ms is clamped to
        // 2147483647 for QTimer. Restarting only on inactivity or a change keeps a running
        // countdown from starting over on every Sync.
        const int interval = static_cast<int>(std::min<long long>(FScan->TimerFinishInterval, 0x7fffffff));
        if (!Timer_Finish->isActive() || Timer_Finish->interval() != interval) Timer_Finish->start(interval);
    } else {
        Timer_Finish->stop();
    }
}

void TFrmAddSong::resizeEvent(QResizeEvent*) { Place(); }

void TFrmAddSong::Place() {
    const int w = width(), h = height();
    FBack->setGeometry(0, 0, w, h);
    ImgScan->setGeometry(6, (h - 15) / 2, 16, 15);
    const int countWidth = 90;
    // From the right: the total count takes 60 px at 6 px from the edge, the scanned count takes
    // 90 px to its left, and the hidden error label 90 px further left. The scan text runs from x
    // 28 to 6 px before the scanned count, which is 295 px at the default width of 485.
    LabAllSong->setGeometry(w - 6 - 60, 0, 60, h);
    LblScanAll->setGeometry(w - 6 - 60 - countWidth, 0, countWidth, h);
    LblError->setGeometry(w - 6 - 60 - 2 * countWidth, 0, countWidth, h);
    LblScan->setGeometry(28, 0, std::max(0, w - 28 - 6 - 60 - countWidth - 6), h);
    LabAllSong->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LblScanAll->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LblScan->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

} // namespace tavimo
