#pragma once
// How the player strip looks, without widgets: the geometry of the progress
// bar, the volume slider and their knobs, the button pictures and hints, the
// title, cover and play-time text. It follows its TPlayerLogic's callbacks,
// turns mouse events into the logic's commands, and tells TfraPlayer which
// parts of the strip changed, only when a shown value differs.
#include "player/uPlayerLogic.h"

#include <functional>
#include <memory>
#include <string>

namespace tavimo {

// A picture of the progress bar or the volume slider: ProgressWidth is the
// filled part in pixels.
struct TProgressImage {
    int Left = 0;
    int Width = 0;
    int ProgressWidth = 0;
    bool operator==(const TProgressImage&) const = default;
};

struct TKnob {
    int Left = 0;
    int Width = 0;
    bool Enabled = true;
    bool operator==(const TKnob&) const = default;
};

// An image button: picture file names in the images folder and its hint.
struct TButtonLook {
    std::string Normal;
    std::string Pressed;
    std::string Hint;
    bool Enabled = true;
    bool operator==(const TButtonLook&) const = default;
};

// Positions of the main window's instance of the strip.
struct TPlayerLayout {
    int ProgressLeft = 104;
    int ProgressWidth = 375;
    int ProgressKnobLeft = 98;
    int ProgressKnobWidth = 13;
    int VolumeLeft = 230;
    int VolumeWidth = 100;
    int VolumeKnobLeft = 323;
    int VolumeKnobWidth = 13;
};

enum : int { KnobTagProgress = 1, KnobTagVolume = 2 };
enum class TMouseButton { Left, Right, Middle };

inline constexpr const char* PlayerIdleTitle = "与Skype好友分享你的音乐";
inline constexpr const char* DefaultCoverPicture = "Player_DefaultCD.png";

// The parts of the strip that can change on their own.
enum TPlayerPart : unsigned {
    PartTitle = 1u << 0,    // title and cover
    PartTime = 1u << 1,     // the play-time text
    PartProgress = 1u << 2, // the loaded and played layers of the progress bar
    PartKnobs = 1u << 3,    // both knobs and the volume slider
    PartButtons = 1u << 4,  // pictures, hints and places of the buttons
};

class TPlayerView {
public:
    explicit TPlayerView(TPlayerLogic& logic, const TPlayerLayout& layout = {});
    ~TPlayerView();
    TPlayerView(const TPlayerView&) = delete;
    TPlayerView& operator=(const TPlayerView&) = delete;

    TPlayerLogic& Logic() { return FLogic; }

    // --- mouse and frame events
    void btnPlayerBtn_PlayClick() { FLogic.TogglePlay(); }
    void btnPlayerBtn_PreClick() { FLogic.PrevTrack(); }
    void btnPlayerBtn_NextClick() { FLogic.NextTrack(); }
    void btnPlayerModeClick() { FLogic.CycleMode(); }
    void btnPlayerBtn_VolumClick();
    void btnPlayerProgressMouseDown(TMouseButton button, int x);
    void imgPlayerVolumBtnMouseDown(TMouseButton button, int x);
    // Move and release of either knob, told apart by tag.
    void btnPlayerProgressMouseMove(int tag, int x);
    void btnPlayerProgressMouseUp(int tag);
    void imgPlayerProgress_PlayingMouseUp(int x);
    void imgPlayerVolum_BGMouseUp(int x);
    void FrameResize(int panelWidth);
    // The strip as a user left it: the slider at volume (0..100, as a click
    // there would set it), muted or not, and the play mode.
    void RestoreSettings(int volume, bool muted, int mode);
    // The volume the slider shows (also while muted), 0..100.
    int SliderLevel() const { return SliderVolume(); }

    static std::string FormatPlayTime(long long ms);
    // ms from positionMs until the bar moves a pixel or the time text
    // turns a second, whichever comes first.
    int NextChangeDue(int positionMs, int durationMs) const;
    // ms from positionMs until the time text turns a second.
    static int SecondTurnDue(int positionMs);

    // --- the look (read by the frame and by tests)
    TProgressImage imgPlayerProgress_BG, imgPlayerProgress_Loaded, imgPlayerProgress_Playing;
    TKnob btnPlayerProgress;
    TProgressImage imgPlayerVolum_BG, imgPlayerVolum;
    TKnob imgPlayerVolumBtn;
    TButtonLook btnPlayerBtn_Play, btnPlayerMode, btnPlayerBtn_Volum;
    TButtonLook btnPlayerBtn_Pre, btnPlayerBtn_Next;
    int BtnDesignLeft = 0;
    int btnPlayerModeLeft = 0;
    std::string Title = PlayerIdleTitle; // labMusicName's caption and hint
    std::string CoverPath;               // full path of the cover picture
    std::string PlayTimeText = "00:00 / 00:00";

    // A knob is held: DragTag names it (0: none).
    int DragTag = 0;
    int FDownX = 0;

    // Told the parts (TPlayerPart bits) whose shown values changed.
    std::function<void(unsigned parts)> OnChanged;
    // Tells again whatever differs from what was last told; tests and the
    // owner of the look call it after changing fields directly.
    void Publish();

private:
    struct TShown;
    void ShowPosition(int positionMs, int durationMs, int loadedMs);
    void ShowState();
    void ShowReset();
    void PlaceKnob();
    void MoveKnob(TKnob& knob, const TProgressImage& bar, TProgressImage& filled, int dx, bool volume);
    int LastKnobLeft(const TProgressImage& bar, const TKnob& knob) const;
    void UpdateVolumeLookFromKnob();
    int SliderVolume() const;

    TPlayerLogic& FLogic;
    TPlayerLayout FLayout;
    std::unique_ptr<TShown> FShown;
};

} // namespace tavimo
