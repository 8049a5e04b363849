/*
 * Builds the player strip's skinned controls and keeps them in step with a TPlayerView, which is
 * itself built on a TPlayerLogic. Drawing flows one way: the view raises OnChanged with
 * TPlayerPart bits, and Apply copies only those parts into the widgets, skipping setters whose
 * values are unchanged. Input flows the other way: clicks and knob or bar mouse events become view
 * calls, and TimerPosition drives TimerPositionTimer. The logic starts and stops that timer
 * through OnTimerChanged. The frame owns both objects, and the logic is declared first because the
 * view is constructed from it.
 */
#include "player/uPlayer.h"

#include "controls/uEffectImage.h"
#include "controls/uExImage.h"
#include "controls/uImageButton.h"
#include "controls/uSkin.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>

namespace tavimo {

namespace {

// Vertical places of the strip's rows.
constexpr int TitleTop = 12;
constexpr int ProgressTop = 42;
constexpr int ProgressHeight = 6;
constexpr int KnobSize = 13;
constexpr int ButtonRowTop = 60;
constexpr int VolumeTop = 76;
constexpr int VolumeHeight = 4;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Any Qt button other than left and right, including none, is reported as Middle.
TMouseButton ToButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return TMouseButton::Left;
    case Qt::RightButton:
        return TMouseButton::Right;
    default:
        return TMouseButton::Middle;
    }
}

// A palette rather than a style sheet: the time label is redrawn every
// second, and style-sheet labels cost several times more to draw.
void SetTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Pictures are reloaded only when either picture name differs, and the hint only when its text
// differs. The enabled state is set every time.
void ApplyLook(TImageButton* button, const TButtonLook& look) {
    if (button->PictureNormal() != Q(look.Normal) || button->PictureDown() != Q(look.Pressed))
        button->SetPictures(Q(look.Normal), Q(look.Pressed));
    if (button->Hint() != Q(look.Hint)) button->SetHint(Q(look.Hint));
    button->setEnabled(look.Enabled);
}

// Setting a widget's geometry, even an unchanged one, makes Qt work out
// again which siblings cover which; the bars and knobs are set several times
// a second while a track plays.
void Place(QWidget* widget, int left, int top, int width, int height) {
    const QRect place(left, top, width, height);
    if (widget->geometry() != place) widget->setGeometry(place);
}

// The image takes the bar's left and width with the row's fixed top and height, then is filled to
// the bar's ProgressWidth.
void ApplyBar(TExImage* image, const TProgressImage& bar, int top, int height) {
    Place(image, bar.Left, top, bar.Width, height);
    image->SetProgressWidth(bar.ProgressWidth);
}

} // namespace

TfraPlayer::TfraPlayer(QWidget* parent, IFlashControl* control, ILocalResourceLookup* localStore,
                       IMediaAddressSource* mediaSource)
    : QWidget(parent),
      FLogic(std::make_unique<TPlayerLogic>(control, localStore, mediaSource)),
      FView(std::make_unique<TPlayerView>(*FLogic)) {
    // This is the strip's design size. glsPlayer and the background are sized from it just below,
    // and resizeEvent keeps them matching afterwards.
    resize(495, 105);
    setAttribute(Qt::WA_OpaquePaintEvent);

    glsPlayer = new QWidget(this);
    glsPlayer->setGeometry(rect());
    EffectImage1 = new TEffectImage(glsPlayer);
    EffectImage1->setGeometry(glsPlayer->rect());
    EffectImage1->SetPictureNormal("player_bg_left.png", "player_bg_center.png", "player_bg_right.png");

    ImgMusicCover = new QLabel(glsPlayer);
    ImgMusicCover->setGeometry(11, 11, 82, 82);
    ImgMusicCover->setScaledContents(true);

    labMusicName = new QLabel(glsPlayer);
    labMusicName->setGeometry(104, TitleTop, 300, 22);
    QFont titleFont = labMusicName->font();
    titleFont.setFamily("微软雅黑");
    titleFont.setPixelSize(14);
    labMusicName->setFont(titleFont);
    SetTextColor(labMusicName, QColor(0x24, 0x31, 0x3d));

    // Each bar is an image built from a left, a centre and a right picture, parented to glsPlayer.
    auto bar = [&](const char* left, const char* center, const char* right) {
        auto* image = new TExImage(glsPlayer);
        image->SetPictures(left, center, right);
        return image;
    };
    imgPlayerProgress_BG = bar("progress_bg_left.png", "progress_bg_center.png", "progress_bg_right.png");
    imgPlayerProgress_Loaded =
        bar("progress_loaded_left.png", "progress_loaded_center.png", "progress_loaded_right.png");
    imgPlayerProgress_Playing =
        bar("progress_played_left.png", "progress_played_center.png", "progress_played_right.png");

    btnPlayerProgress = new TImageButton(glsPlayer);
    // The Tag tells the shared move and release handlers below which knob is being dragged.
    btnPlayerProgress->Tag = KnobTagProgress;
    btnPlayerProgress->SetPictures("PlayerBtn_Knob.png");

    Lb_PlayTime = new QLabel("00:00 / 00:00", glsPlayer);
    Lb_PlayTime->setGeometry(340, ButtonRowTop + 8, 88, 18);
    QFont timeFont = Lb_PlayTime->font();
    timeFont.setPixelSize(11);
    Lb_PlayTime->setFont(timeFont);
    SetTextColor(Lb_PlayTime, QColor(0x5d, 0x6b, 0x78));

    btnPlayerBtn_Pre = new TImageButton(glsPlayer);
    btnPlayerBtn_Pre->setGeometry(104, ButtonRowTop + 4, 28, 28);
    btnPlayerBtn_Play = new TImageButton(glsPlayer);
    btnPlayerBtn_Play->setGeometry(136, ButtonRowTop, 36, 36);
    btnPlayerBtn_Next = new TImageButton(glsPlayer);
    btnPlayerBtn_Next->setGeometry(176, ButtonRowTop + 4, 28, 28);
    btnPlayerBtn_Volum = new TImageButton(glsPlayer);
    btnPlayerBtn_Volum->setGeometry(207, ButtonRowTop + 8, 20, 20);

    imgPlayerVolum_BG = bar("volume_bg_left.png", "volume_bg_center.png", "volume_bg_right.png");
    imgPlayerVolum = bar("volume_fill_left.png", "volume_fill_center.png", "volume_fill_right.png");
    imgPlayerVolumBtn = new TImageButton(glsPlayer);
    imgPlayerVolumBtn->Tag = KnobTagVolume;
    imgPlayerVolumBtn->SetPictures("PlayerBtn_VolumKnob.png");

    btnPlayerMode = new TImageButton(glsPlayer);
    btnPlayerMode->resize(22, 22);
    BtnDesign = new TImageButton(glsPlayer);
    BtnDesign->resize(22, 22);
    BtnDesign->SetPictures("PlayerBtn_Design.png", "PlayerBtn_Design_down.png");
    BtnDesign->SetHint("设置");
    BtnShare = new TImageButton(glsPlayer);
    BtnShare->resize(22, 22);
    BtnShare->SetPictures("PlayerBtn_Share.png", "PlayerBtn_Share_down.png");
    BtnShare->SetHint("分享给Skype好友");
    BtnShare->setEnabled(false);

    TimerPosition = new QTimer(this);
    // This is only a starting value. Each start from OnTimerChanged uses the logic's
    // PollIntervalMs instead.
    TimerPosition->setInterval(FastestPollMs);

    // The view tells what to redraw; the logic runs the timer.
    TPlayerView& view = *FView;
    view.OnChanged = [this](unsigned parts) { Apply(parts); };
    FLogic->OnTimerChanged = [this](bool on) {
        if (on)
            TimerPosition->start(FLogic->PollIntervalMs);
        else
            TimerPosition->stop();
    };
    // Hidden or minimised, the strip shows no pixel of the bar: the position
    // is then followed only as the time text would turn its second, which
    // also finds the track's end and a stuck track.
    FLogic->NextChangeDue = [this, shown = FLogic->NextChangeDue](int position, int duration) {
        // shown is the logic's own test, captured when the frame is built. Without one, or when
        // the strip cannot be seen, only a turn of the displayed second counts as due.
        if (shown && isVisible() && !window()->isMinimized()) return shown(position, duration);
        return TPlayerView::SecondTurnDue(position);
    };
    // The logic polls no faster than the strip can show a change.
    connect(TimerPosition, &QTimer::timeout, this, [this] {
        FLogic->TimerPositionTimer();
        // A tick may change PollIntervalMs. The new value is taken only while the timer still runs
        // and only when it differs, since setting the interval restarts a running timer. After
        // showEvent's start(0), this is what puts the interval back, because 0 never equals
        // PollIntervalMs.
        if (TimerPosition->isActive() && TimerPosition->interval() != FLogic->PollIntervalMs)
            TimerPosition->setInterval(FLogic->PollIntervalMs);
    });

    btnPlayerBtn_Play->OnClick = [this] { FView->btnPlayerBtn_PlayClick(); };
    btnPlayerBtn_Pre->OnClick = [this] { FView->btnPlayerBtn_PreClick(); };
    btnPlayerBtn_Next->OnClick = [this] { FView->btnPlayerBtn_NextClick(); };
    btnPlayerBtn_Volum->OnClick = [this] { FView->btnPlayerBtn_VolumClick(); };
    btnPlayerMode->OnClick = [this] { FView->btnPlayerModeClick(); };
    BtnDesign->OnClick = [this] {
        if (OnDesignClick) OnDesignClick();
    };
    BtnShare->OnClick = [this] {
        if (OnShareClick && BtnShare->isEnabled()) OnShareClick();
    };

    // The x passed on is in the knob's own coordinates.
    btnPlayerProgress->OnMouseDown = [this](Qt::MouseButton b, QPoint p) {
        FView->btnPlayerProgressMouseDown(ToButton(b), p.x());
    };
    imgPlayerVolumBtn->OnMouseDown = [this](Qt::MouseButton b, QPoint p) {
        FView->imgPlayerVolumBtnMouseDown(ToButton(b), p.x());
    };
    // Both knobs share these handlers. The Tag set at construction decides which slider the view
    // moves.
    for (TImageButton* knob : {btnPlayerProgress, imgPlayerVolumBtn}) {
        knob->OnMouseMove = [this, knob](QPoint p) { FView->btnPlayerProgressMouseMove(knob->Tag, p.x()); };
        knob->OnMouseUp = [this, knob](Qt::MouseButton, QPoint) { FView->btnPlayerProgressMouseUp(knob->Tag); };
    }
    imgPlayerProgress_Playing->OnMouseUp = [this](Qt::MouseButton, QPoint p) {
        FView->imgPlayerProgress_PlayingMouseUp(p.x());
    };
    // For example, with the filled image at x 240 and the background at 230, a release 5 px into
    // the fill reaches the view as 15.
    for (TExImage* slider : {imgPlayerVolum_BG, imgPlayerVolum})
        slider->OnMouseUp = [this, slider](Qt::MouseButton, QPoint p) {
            // Both images report against the slider's left edge.
            FView->imgPlayerVolum_BGMouseUp(p.x() + slider->x() - imgPlayerVolum_BG->x());
        };

    // The knobs lie over their bars; the order is set once, as raising a
    // widget repaints it.
    btnPlayerProgress->raise();
    imgPlayerVolumBtn->raise();
    // FrameResize lays the view out for the current width, then Apply(~0u) copies every part once
    // so the controls start out matching the view.
    FView->FrameResize(width());
    Apply(~0u);
}

TfraPlayer::~TfraPlayer() {
    // FView and then FLogic are destroyed before the QWidget base deletes the child controls and
    // the timer. Clearing these hooks keeps any callback during their teardown from calling into a
    // frame that is being destroyed.
    FView->OnChanged = nullptr;
    FLogic->OnTimerChanged = nullptr;
}

void TfraPlayer::SetShareEnabled(bool on) {
    if (BtnShare->isEnabled() != on) BtnShare->setEnabled(on);
}

void TfraPlayer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again after slow polling while hidden: catch up at once.
    if (TimerPosition->isActive()) TimerPosition->start(0);
}

void TfraPlayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // resize runs in the constructor before glsPlayer is created. The check keeps a resize event
    // that arrives then from touching controls that do not exist yet.
    if (glsPlayer) {
        glsPlayer->setGeometry(rect());
        EffectImage1->setGeometry(glsPlayer->rect());
        // The view recomputes its layout from the inner width.
        FView->FrameResize(glsPlayer->width());
    }
}

void TfraPlayer::Apply(unsigned parts) {
    const TPlayerView& view = *FView;
    if (parts & PartTitle) {
        // Text and tooltip are set together, and only when the title actually changes.
        if (labMusicName->text() != Q(view.Title)) {
            labMusicName->setText(Q(view.Title));
            labMusicName->setToolTip(Q(view.Title));
        }
        QString cover = Q(view.CoverPath);
        // FCoverShown holds the last path shown, so the picture file is read only when the path
        // changes. A null pixmap, from an empty path or an unreadable file, falls back to the
        // skin's default cover.
        if (cover != FCoverShown) {
            FCoverShown = cover;
            QPixmap picture(cover);
            if (picture.isNull()) picture = LoadSkinPicture(DefaultCoverPicture);
            ImgMusicCover->setPixmap(picture);
        }
    }

    if (parts & PartProgress) {
        ApplyBar(imgPlayerProgress_BG, view.imgPlayerProgress_BG, ProgressTop, ProgressHeight);
        ApplyBar(imgPlayerProgress_Loaded, view.imgPlayerProgress_Loaded, ProgressTop, ProgressHeight);
        ApplyBar(imgPlayerProgress_Playing, view.imgPlayerProgress_Playing, ProgressTop, ProgressHeight);
    }

    if (parts & PartKnobs) {
        // The knob is centred on the bar. For example, 42 + 6/2 − 13/2 = 42 + 3 − 6 = 39, so the
        // knob spans 39 to 52 around the bar's 42 to 48. The volume knob works the same way: 76 +
        // 2 − 6 = 72.
        Place(btnPlayerProgress, view.btnPlayerProgress.Left, ProgressTop + ProgressHeight / 2 - KnobSize / 2,
              view.btnPlayerProgress.Width, KnobSize);
        btnPlayerProgress->setEnabled(view.btnPlayerProgress.Enabled);
        // The slider's filled image is as wide as the volume.
        Place(imgPlayerVolum_BG, view.imgPlayerVolum_BG.Left, VolumeTop, view.imgPlayerVolum_BG.Width, VolumeHeight);
        imgPlayerVolum_BG->SetProgressWidth(view.imgPlayerVolum_BG.Width);
        // A negative fill width counts as empty, and an empty fill is hidden instead of being
        // placed at zero width.
        const int fill = std::max(0, view.imgPlayerVolum.Width);
        Place(imgPlayerVolum, view.imgPlayerVolum.Left, VolumeTop, fill, VolumeHeight);
        imgPlayerVolum->SetProgressWidth(fill);
        imgPlayerVolum->setVisible(fill > 0);
        Place(imgPlayerVolumBtn, view.imgPlayerVolumBtn.Left, VolumeTop + VolumeHeight / 2 - KnobSize / 2,
              view.imgPlayerVolumBtn.Width, KnobSize);
    }

    if (parts & PartTime) Lb_PlayTime->setText(Q(view.PlayTimeText));

    if (parts & PartButtons) {
        ApplyLook(btnPlayerBtn_Play, view.btnPlayerBtn_Play);
        ApplyLook(btnPlayerBtn_Pre, view.btnPlayerBtn_Pre);
        ApplyLook(btnPlayerBtn_Next, view.btnPlayerBtn_Next);
        ApplyLook(btnPlayerMode, view.btnPlayerMode);
        ApplyLook(btnPlayerBtn_Volum, view.btnPlayerBtn_Volum);
        // The mode and settings buttons take only their left edge from the view. Their vertical
        // offset in the button row is fixed here.
        btnPlayerMode->move(view.btnPlayerModeLeft, ButtonRowTop + 7);
        BtnDesign->move(view.BtnDesignLeft, ButtonRowTop + 7);
        // Above the settings button, at the end of the title row.
        BtnShare->move(view.BtnDesignLeft, TitleTop);
    }
}

} // namespace tavimo
