/*
 * Turns the player logic's reports into the strip's look, and the user's mouse actions on it into
 * the logic's commands. The constructor hooks the view into the logic's OnTrackShown,
 * OnStateChanged, OnPositionChanged, OnReset and NextChangeDue, and the destructor clears them, so
 * the logic must still exist when the view goes. Each report rewrites the public image and button
 * fields, then Publish compares them with what was last told and reports only the changed groups
 * through OnChanged. Knob drags and clicks turn pixel widths into milliseconds or a volume from 0
 * to 100, which go to the logic's seek and volume commands.
 */
#include "player/uPlayerView.h"

#include "common/tool.h"

#include <algorithm>

namespace tavimo {

namespace {

// Mouse positions over the volume controls are clamped to this many pixels.
constexpr int VolumeMouseLimit = 38;
// A drag that ends at 15 % or less mutes.
constexpr int MuteVolumeLimit = 15;

// Trunc(a * b / c) without overflow; 0 when c is not positive.
int Scale(long long a, long long b, long long c) {
    // A non-positive divisor gives 0, so an unknown duration or an empty slider reads as 0 and
    // never divides by zero.
    if (c <= 0) return 0;
    // The product is taken in long long: Scale(60000, 400, 240000), a minute into a four-minute
    // track on a 400-pixel bar, gives 100.
    return static_cast<int>(a * b / c);
}

// Pads single digits: 5 gives "05" and 12 gives "12"; values from 100 up keep all their digits.
std::string TwoDigits(long long n) { return (n < 10 ? "0" : "") + std::to_string(n); }

} // namespace

// What the frame was last told, part by part.
struct TPlayerView::TShown {
    // Title and CoverPath both fall under PartTitle, so a new cover alone still republishes the
    // title group.
    std::string Title, CoverPath, PlayTimeText;
    TProgressImage ProgressBG, Loaded, Played;
    TKnob ProgressKnob, VolumeKnob;
    TProgressImage VolumeBG, VolumeFill;
    TButtonLook Play, Mode, Volume, Previous, Next;
    int DesignLeft = 0, ModeLeft = 0;
};

TPlayerView::TPlayerView(TPlayerLogic& logic, const TPlayerLayout& layout)
    : FLogic(logic), FLayout(layout), FShown(std::make_unique<TShown>()) {
    // The three progress layers share left and width, so the loaded and played fills line up with
    // the background.
    for (TProgressImage* layer : {&imgPlayerProgress_BG, &imgPlayerProgress_Loaded, &imgPlayerProgress_Playing}) {
        layer->Left = layout.ProgressLeft;
        layer->Width = layout.ProgressWidth;
    }
    imgPlayerProgress_BG.ProgressWidth = layout.ProgressWidth;
    btnPlayerProgress = {layout.ProgressKnobLeft, layout.ProgressKnobWidth, true};
    imgPlayerVolum_BG = {layout.VolumeLeft, layout.VolumeWidth, 0};
    // The volume fill runs from the slider's start to the knob's right edge, cut back to the
    // slider's width on the next line.
    imgPlayerVolum = {layout.VolumeLeft, layout.VolumeKnobLeft + layout.VolumeKnobWidth - layout.VolumeLeft, 0};
    imgPlayerVolum.Width = std::min(imgPlayerVolum.Width, layout.VolumeWidth);
    imgPlayerVolumBtn = {layout.VolumeKnobLeft, layout.VolumeKnobWidth, true};
    btnPlayerBtn_Pre = {"PlayerBtn_Pre.png", "PlayerBtn_Pre_down.png", "上一首", true};
    btnPlayerBtn_Next = {"PlayerBtn_Next.png", "PlayerBtn_Next_down.png", "下一首", true};
    btnPlayerBtn_Volum = {"btn_sound_2.png", "btn_sound_2.png", "设置音量", true};

    FLogic.OnTrackShown = [this](const TTrack& track, const std::string& coverFile) {
        Title = track.TrackName + " - " + track.ArtistNameList;
        // With no local cover, the default picture from the images folder shows.
        CoverPath = !coverFile.empty() ? coverFile : ImagesFolder() + DefaultCoverPicture;
        Publish();
    };
    FLogic.OnStateChanged = [this] { ShowState(); };
    FLogic.OnPositionChanged = [this](int position, int duration, int loaded) {
        ShowPosition(position, duration, loaded);
    };
    FLogic.OnReset = [this] { ShowReset(); };
    // The logic's polling follows this view's pixels and second text; see NextChangeDue below.
    FLogic.NextChangeDue = [this](int position, int duration) { return NextChangeDue(position, duration); };
    // Called once here so that the first buttons are published before any report arrives.
    ShowState();
}

// OnTimerChanged and Sleep are not touched here; only the hooks the constructor set are cleared.
TPlayerView::~TPlayerView() {
    FLogic.OnTrackShown = nullptr;
    FLogic.OnStateChanged = nullptr;
    FLogic.OnPositionChanged = nullptr;
    FLogic.OnReset = nullptr;
    FLogic.NextChangeDue = nullptr;
}

// Each take copies a changed value into the shown record and sets its part bit. OnChanged runs
// once with all changed groups, and not at all when nothing changed, so polls that move no pixel
// and no second cost no redraw.
void TPlayerView::Publish() {
    TShown& shown = *FShown;
    unsigned parts = 0;
    auto take = [&parts](auto& old, const auto& now, unsigned part) {
        if (old == now) return;
        old = now;
        parts |= part;
    };
    take(shown.Title, Title, PartTitle);
    take(shown.CoverPath, CoverPath, PartTitle);
    take(shown.PlayTimeText, PlayTimeText, PartTime);
    take(shown.ProgressBG, imgPlayerProgress_BG, PartProgress);
    take(shown.Loaded, imgPlayerProgress_Loaded, PartProgress);
    take(shown.Played, imgPlayerProgress_Playing, PartProgress);
    take(shown.ProgressKnob, btnPlayerProgress, PartKnobs);
    take(shown.VolumeKnob, imgPlayerVolumBtn, PartKnobs);
    take(shown.VolumeBG, imgPlayerVolum_BG, PartKnobs);
    take(shown.VolumeFill, imgPlayerVolum, PartKnobs);
    take(shown.Play, btnPlayerBtn_Play, PartButtons);
    take(shown.Mode, btnPlayerMode, PartButtons);
    take(shown.Volume, btnPlayerBtn_Volum, PartButtons);
    take(shown.Previous, btnPlayerBtn_Pre, PartButtons);
    take(shown.Next, btnPlayerBtn_Next, PartButtons);
    take(shown.DesignLeft, BtnDesignLeft, PartButtons);
    take(shown.ModeLeft, btnPlayerModeLeft, PartButtons);
    if (parts && OnChanged) OnChanged(parts);
}

// ---------------------------------------------------------------- from the logic

void TPlayerView::ShowPosition(int positionMs, int durationMs, int loadedMs) {
    TProgressImage& loaded = imgPlayerProgress_Loaded;
    // At or past the duration the fill is full. For example, 60000 ms loaded of 240000 on a
    // 400-pixel bar gives 100 pixels.
    loaded.ProgressWidth =
        loadedMs < durationMs ? std::max(0, Scale(loadedMs, loaded.Width, durationMs)) : loaded.Width;
    // A held knob is where the mouse put it until it is let go.
    if (DragTag != KnobTagProgress) {
        TProgressImage& played = imgPlayerProgress_Playing;
        played.ProgressWidth =
            positionMs < durationMs ? std::max(0, Scale(positionMs, played.Width, durationMs)) : played.Width;
        PlaceKnob();
    }
    // The duration comes first, then the position, for example "04:00 / 01:00".
    PlayTimeText = FormatPlayTime(durationMs) + " / " + FormatPlayTime(positionMs);
    Publish();
}

// Each picture set is chosen from the logic's state and mode, and each button is enabled as the
// main window's Controls allow.
void TPlayerView::ShowState() {
    const TPlayerControls& on = FLogic.Controls;
    switch (FLogic.FPlayState) {
    case PlayStatePlaying:
        btnPlayerBtn_Play = {"PlayerBtn_Pause.png", "PlayerBtn_Pause_Down.png", "暂停", on.Play};
        break;
    case PlayStatePaused:
        btnPlayerBtn_Play = {"PlayerBtn_Play.png", "PlayerBtn_Play_Down.png", "播放", on.Play};
        break;
    default:
        btnPlayerBtn_Play = {"PlayerBtn_Stop.png", "PlayerBtn_Stop_down.png", "停止", on.Play};
        break;
    }
    switch (FLogic.FPlayMode) {
    case PlayModeRandom:
        btnPlayerMode = {"PlayerBtn_Random.png", "PlayerBtn_Random_Down.png", "随机播放", on.Mode};
        break;
    case PlayModeSingleLoop:
        btnPlayerMode = {"PlayerBtn_ListLoop.png", "PlayerBtn_ListLoop_down.png", "单曲循环", on.Mode};
        break;
    default:
        btnPlayerMode = {"PlayerBtn_Loop.png", "PlayerBtn_Loop_Down.png", "顺序播放", on.Mode};
        break;
    }
    btnPlayerBtn_Pre.Enabled = on.Previous;
    btnPlayerBtn_Next.Enabled = on.Next;
    btnPlayerProgress.Enabled = on.Progress;
    Publish();
}

void TPlayerView::ShowReset() {
    Title = PlayerIdleTitle;
    btnPlayerProgress.Left = FLayout.ProgressKnobLeft;
    btnPlayerBtn_Volum.Normal = btnPlayerBtn_Volum.Pressed = "btn_sound_2.png";
    imgPlayerVolumBtn.Left = FLayout.VolumeKnobLeft;
    // The slider and its fill both become FVolume + 1 pixels wide, 100 with InitialVolume.
    imgPlayerVolum_BG.Width = FLogic.FVolume + 1;
    imgPlayerVolum.Width = imgPlayerVolum_BG.Width;
    Publish();
}

std::string TPlayerView::FormatPlayTime(long long ms) {
    // Negative times show "00:00". Minutes do not roll into hours: 3700000 ms gives "61:40".
    long long s = ms > 0 ? ms / 1000 : 0;
    return TwoDigits(s / 60) + ":" + TwoDigits(s % 60);
}

// Polled a little after the change, so that it is there to be seen.
constexpr int PollSlack = 5;

// Position 1200 gives 1000 - 200 + 5 = 805 ms until just past the next whole second.
int TPlayerView::SecondTurnDue(int positionMs) { return 1000 - std::max(positionMs, 0) % 1000 + PollSlack; }

// The wait is the shorter of the time until the next whole second (the time text) and the time
// until the played fill grows by a pixel. With width 400, duration 240000 and position 1200: the
// second is due in 800; the pixel is 2, pixel 3 starts at 1800, so 600 is due, and 605 is
// returned. The logic then clamps this to FastestPollMs to SlowestPollMs.
int TPlayerView::NextChangeDue(int positionMs, int durationMs) const {
    constexpr int Slack = PollSlack;
    const long long width = imgPlayerProgress_Playing.Width;
    const long long p = std::max(positionMs, 0);
    int due = 1000 - static_cast<int>(p % 1000);
    if (durationMs > 0 && width > 0 && p < durationMs) {
        const long long pixel = p * width / durationMs;
        // A division rounded up gives the first millisecond that lands on the next pixel.
        const long long nextPixelAt = ((pixel + 1) * durationMs + width - 1) / width;
        due = std::min<long long>(due, nextPixelAt - p);
    }
    return due + Slack;
}

void TPlayerView::PlaceKnob() {
    const TProgressImage& played = imgPlayerProgress_Playing;
    // The knob's left sits just inside the fill's end, 3 pixels back for fills of 1 to 9 pixels
    // and 6 otherwise. A 100-pixel fill starting at 20 puts the knob at 114.
    int shift = played.ProgressWidth >= 1 && played.ProgressWidth <= 9 ? 3 : 6;
    btnPlayerProgress.Left = played.ProgressWidth + played.Left - shift;
}

// ---------------------------------------------------------------- buttons

int TPlayerView::SliderVolume() const { return Scale(imgPlayerVolum.Width, 100, imgPlayerVolum_BG.Width); }

void TPlayerView::btnPlayerBtn_VolumClick() {
    // ToggleMute runs first, so FMuted below already holds the new state. When unmuted, the icon
    // follows the knob's side of the slider's middle.
    FLogic.ToggleMute(SliderVolume());
    if (!FLogic.FMuted) {
        btnPlayerBtn_Volum.Normal = imgPlayerVolumBtn.Left < imgPlayerVolum_BG.Left + imgPlayerVolum_BG.Width / 2
                                        ? "btn_sound_0.png"
                                        : "btn_sound_2.png";
    } else {
        btnPlayerBtn_Volum.Normal = "btn_sound_1.png";
    }
    btnPlayerBtn_Volum.Pressed = btnPlayerBtn_Volum.Normal;
    Publish();
}

void TPlayerView::RestoreSettings(int volume, bool muted, int mode) {
    volume = std::clamp(volume, 0, 100);
    const TProgressImage& slider = imgPlayerVolum_BG;
    // The smallest fill that reads back as this volume.
    imgPlayerVolum.Width = std::min(slider.Width, (volume * slider.Width + 99) / 100);
    // The knob's right edge meets the end of the fill, kept within the slider.
    imgPlayerVolumBtn.Left = std::clamp(imgPlayerVolum.Left + imgPlayerVolum.Width - imgPlayerVolumBtn.Width,
                                        slider.Left, LastKnobLeft(slider, imgPlayerVolumBtn));
    if (muted)
        btnPlayerBtn_Volum.Normal = "btn_sound_1.png";
    else
        UpdateVolumeLookFromKnob();
    btnPlayerBtn_Volum.Pressed = btnPlayerBtn_Volum.Normal;
    // The logic's StateChanged runs ShowState, whose Publish carries the slider set here.
    FLogic.RestoreSettings(mode, volume, muted); // publishes the look
}

void TPlayerView::FrameResize(int panelWidth) {
    // For a panel 300 wide, this button sits at 265 and the mode button at 237.
    BtnDesignLeft = panelWidth - 35;
    btnPlayerModeLeft = BtnDesignLeft - 28;
    Publish();
}

// ---------------------------------------------------------------- knobs

int TPlayerView::LastKnobLeft(const TProgressImage& bar, const TKnob& knob) const {
    // The largest left at which the knob still lies wholly on the bar.
    return bar.Left + bar.Width - knob.Width;
}

void TPlayerView::MoveKnob(TKnob& knob, const TProgressImage& bar, TProgressImage& filled, int dx, bool volume) {
    const int last = LastKnobLeft(bar, knob);
    // A knob already outside the bar may only move back toward it.
    if (knob.Left < bar.Left && dx < 0) return;
    if (knob.Left > last && dx > 0) return;
    // Passing the end snaps the knob to the last place and fills the bar.
    if (knob.Left + dx > last) {
        knob.Left = last;
        if (volume)
            filled.Width = bar.Width;
        else
            filled.ProgressWidth = filled.Width;
    } else {
        knob.Left += dx;
        // The volume fill follows the knob's right edge. The progress fill grows by the same dx,
        // within the bar.
        if (volume)
            filled.Width = std::max(0, knob.Left + knob.Width - filled.Left);
        else
            filled.ProgressWidth = std::clamp(filled.ProgressWidth + dx, 0, filled.Width);
    }
}

void TPlayerView::UpdateVolumeLookFromKnob() {
    const TProgressImage& slider = imgPlayerVolum_BG;
    if (imgPlayerVolumBtn.Left >= slider.Left + slider.Width / 2)
        btnPlayerBtn_Volum.Normal = "btn_sound_2.png";
    else if (imgPlayerVolumBtn.Left > slider.Left)
        btnPlayerBtn_Volum.Normal = "btn_sound_0.png";
    else
        btnPlayerBtn_Volum.Normal = "btn_sound_1.png";
}

void TPlayerView::btnPlayerProgressMouseDown(TMouseButton button, int x) {
    // Any button stops the polling through BeginSeek; only the left one starts a drag.
    if (!FLogic.CanSeek()) return;
    DragTag = button == TMouseButton::Left ? KnobTagProgress : 0;
    if (DragTag) FDownX = x;
    FLogic.BeginSeek();
}

void TPlayerView::imgPlayerVolumBtnMouseDown(TMouseButton button, int x) {
    DragTag = button == TMouseButton::Left ? KnobTagVolume : 0;
    if (DragTag) FDownX = x;
}

void TPlayerView::btnPlayerProgressMouseMove(int tag, int x) {
    // Only the knob that was pressed follows the mouse; hovering moves nothing.
    if (DragTag == 0 || tag != DragTag) return;
    if (tag == KnobTagProgress) {
        MoveKnob(btnPlayerProgress, imgPlayerProgress_BG, imgPlayerProgress_Playing, x - FDownX, false);
    } else {
        // Mouse x over the volume slider is held to 0 to VolumeMouseLimit before the shift is
        // taken.
        x = std::clamp(x, 0, VolumeMouseLimit);
        MoveKnob(imgPlayerVolumBtn, imgPlayerVolum_BG, imgPlayerVolum, x - FDownX, true);
        UpdateVolumeLookFromKnob();
    }
    Publish();
}

void TPlayerView::btnPlayerProgressMouseUp(int tag) {
    // A release always ends the drag, whatever the player did meanwhile.
    DragTag = 0;
    if (tag == KnobTagProgress) {
        if (!FLogic.CanSeek()) {
            // The track ended or the player was reset while the knob was
            // held: the knob goes back to where the sound is.
            ShowPosition(FLogic.FPosition, FLogic.FDuration, FLogic.FLoaded);
            return;
        }
        const TProgressImage& played = imgPlayerProgress_Playing;
        // The played fill's pixels become milliseconds: 100 of 400 on a 240000 ms track gives
        // 60000. EndSeek moves to the next track when this reaches the duration.
        FLogic.EndSeek(Scale(played.ProgressWidth, FLogic.FDuration, played.Width));
    } else if (tag == KnobTagVolume) {
        const TProgressImage& slider = imgPlayerVolum_BG;
        int volume = SliderVolume();
        // A drag that ends at 15 or less counts as silence and goes the mute way below.
        if (volume <= MuteVolumeLimit) volume = 0;
        const int last = LastKnobLeft(slider, imgPlayerVolumBtn);
        // After the drag the knob rests either at the slider's last place or at its start.
        if (imgPlayerVolumBtn.Left >= last)
            imgPlayerVolumBtn.Left = last;
        else if (imgPlayerVolumBtn.Left <= slider.Left - imgPlayerVolumBtn.Width)
            imgPlayerVolumBtn.Left = slider.Left;
        if (volume != 0)
            FLogic.ChangeVolume(volume);
        else
            btnPlayerBtn_VolumClick();
    }
    Publish();
}

void TPlayerView::imgPlayerProgress_PlayingMouseUp(int x) {
    if (!FLogic.CanSeek()) return;
    TProgressImage& played = imgPlayerProgress_Playing;
    // A click on the played bar sets the fill to the click's x, kept within the bar, then seeks
    // there.
    played.ProgressWidth = std::clamp(x, 0, played.Width);
    PlaceKnob();
    FLogic.SeekTo(Scale(played.ProgressWidth, FLogic.FDuration, played.Width));
    Publish();
}

void TPlayerView::imgPlayerVolum_BGMouseUp(int x) {
    x = std::clamp(x, 0, VolumeMouseLimit);
    imgPlayerVolum.Width = x;
    // The knob's right edge lands 5 pixels past the clicked point.
    imgPlayerVolumBtn.Left = x + imgPlayerVolum.Left - imgPlayerVolumBtn.Width + 5;
    int volume = SliderVolume();
    if (volume != 0)
        FLogic.ChangeVolume(volume);
    else
        btnPlayerBtn_VolumClick();
    Publish();
}

} // namespace tavimo
