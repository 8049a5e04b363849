#pragma once
// What the player strip does, without widgets: the track list being played,
// which track comes next, where a track's sound comes from, the requests to
// the audio engine, the position polling, and the geometry and pictures of
// the progress bar, knobs and buttons that the strip draws. TfraPlayer only
// draws this state and forwards mouse and timer events to it.
#include "platform/WindowMessages.h"
#include "player/uFlashBridge.h"
#include "records/uUserInfo.h"

#include <functional>
#include <memory>
#include <string>

namespace tavimo {

class TMusicPlayerService;

// Finds a track's local copy: the audio file and the cover picture, each
// empty when unknown. Paths are returned as stored, existence not checked.
class ILocalResourceLookup {
public:
    virtual ~ILocalResourceLookup() = default;
    virtual bool FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) = 0;
};

// Fetches a media address answer in the background; done runs on the UI
// thread with the whole answer body (empty when none arrived).
class IMediaAddressSource {
public:
    virtual ~IMediaAddressSource() = default;
    virtual void FetchMediaUrl(const std::string& url, std::function<void(const std::string& answer)> done) = 0;
};

// A picture of the progress bar or the volume slider: ProgressWidth is the
// filled part in pixels.
struct TProgressImage {
    int Left = 0;
    int Width = 0;
    int ProgressWidth = 0;
};

struct TKnob {
    int Left = 0;
    int Width = 0;
    bool Enabled = true;
};

// An image button: picture file names in the images folder and its hint.
struct TButtonLook {
    std::string Normal;
    std::string Pressed;
    std::string Hint;
    bool Enabled = true;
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

enum : int { PlayStateIdle = 0, PlayStatePlaying = 1, PlayStatePaused = 2 };
enum : int { PlayModeSequential = 0, PlayModeRandom = 1, PlayModeSingleLoop = 2 };
enum : int { KnobTagProgress = 1, KnobTagVolume = 2 };
enum class TMouseButton { Left, Right, Middle };

inline constexpr int AssumedTrackLength = 240000;  // ms, until the engine tells
inline constexpr const char* PlayerIdleTitle = "与Skype好友分享你的音乐";
inline constexpr const char* DefaultCoverPicture = "Player_DefaultCD.png";

class TPlayerLogic {
public:
    // control: the audio engine; when null, InitPlayer creates the program's
    // TMusicPlayerService. Neither lookup is owned; both may be null (no
    // local copies; no streaming).
    TPlayerLogic(IFlashControl* control, ILocalResourceLookup* localStore, IMediaAddressSource* mediaSource,
                 const TPlayerLayout& layout = {});
    ~TPlayerLogic();
    TPlayerLogic(const TPlayerLogic&) = delete;
    TPlayerLogic& operator=(const TPlayerLogic&) = delete;

    // --- called by the main window
    void InitPlayer(HWND mainWnd);
    // list is not owned; the main window keeps it alive while it is set.
    void SetPlayList(TPlayList* list, const std::string& trackId);
    TTrack* FindTrack(const std::string& trackId) const;
    std::function<void()> FOnPlayRequest;
    // The strip's own window handle (receives WM_PLAYERRESET).
    HWND Handle() const { return FWindow.Handle(); }

    // --- the engine's callbacks (the callback parser, then ApplyMovieStatus)
    void OnFlashCall(const std::string& request);

    // --- events
    void TimerPositionTimer();
    void btnPlayerBtn_PlayClick();
    void btnPlayerBtn_PreClick() { PrevTrack(); }
    void btnPlayerBtn_NextClick() { NextTrack(); }
    void btnPlayerBtn_VolumClick();
    void btnPlayerModeClick();
    void btnPlayerProgressMouseDown(TMouseButton button, int x);
    void imgPlayerVolumBtnMouseDown(TMouseButton button, int x);
    // Move and release of either knob, told apart by tag.
    void btnPlayerProgressMouseMove(int tag, int x);
    void btnPlayerProgressMouseUp(int tag);
    void imgPlayerProgress_PlayingMouseUp(int x);
    void imgPlayerVolum_BGMouseUp(int x);
    void FrameResize(int panelWidth);
    void PlayerReset();

    // --- operations
    bool PlayIndex(int index);
    void PlayTrackId(const std::string& trackId);
    void NextTrack();
    void PrevTrack();
    void ApplyMovieStatus(int status);
    void UpdatePlayButton();
    void PlaceKnob();
    static std::string FormatPlayTime(long long ms);

    // --- the requests to the engine, with their waits
    void PlaySong(int mode, const std::string& source);
    void PauseSong();
    void SetPosition(int ms);
    void SetVolume(int volume);
    int GetPosition();
    int GetLoadingPosition();
    void FetchMediaUrl(const std::string& url);
    void OnMediaAnswer(const std::string& answer, unsigned request);

    // --- state (read by the strip and by tests)
    HWND FMainWnd = 0;
    TPlayList* FTrackList = nullptr;
    int FTrackIndex = 0;
    int FPlayState = PlayStateIdle;
    int FPlayMode = PlayModeSequential;
    bool FMuted = false;
    int FVolume = 0;
    int FDuration = 0;
    int FMovieStatus = 0;
    bool FDragging = false;
    int FDownX = 0;
    int FTickCount = 0;
    bool TimerEnabled = false;

    TProgressImage imgPlayerProgress_BG, imgPlayerProgress_Loaded, imgPlayerProgress_Playing;
    TKnob btnPlayerProgress;
    TProgressImage imgPlayerVolum_BG, imgPlayerVolum;
    TKnob imgPlayerVolumBtn;
    TButtonLook btnPlayerBtn_Play, btnPlayerMode, btnPlayerBtn_Volum;
    TButtonLook btnPlayerBtn_Pre, btnPlayerBtn_Next;
    int BtnDesignLeft = 0;
    int btnPlayerModeLeft = 0;
    std::string Title = PlayerIdleTitle;  // labMusicName's caption and hint
    std::string CoverPath;                // full path of the cover picture
    std::string PlayTimeText = "00:00 / 00:00";

    // Told when the timer goes on or off, and when anything shown changed.
    std::function<void(bool on)> OnTimerChanged;
    std::function<void()> OnChanged;
    // The blocking waits between requests and between start attempts.
    std::function<void(int ms)> Sleep;

private:
    void SetTimer(bool on);
    void Changed();
    int LastKnobLeft(const TProgressImage& bar, const TKnob& knob) const;
    void MoveKnob(TKnob& knob, const TProgressImage& bar, TProgressImage& filled, int dx, bool volume);
    void UpdateVolumeLookFromKnob();
    void btnPlayerModeClickLook();
    std::string CallEngine(const std::string& request, bool& ok);
    int Count() const;

    TPlayerLayout FLayout;
    IFlashControl* FControl;
    std::unique_ptr<TMusicPlayerService> FOwnedEngine;
    ILocalResourceLookup* FLocalStore;
    IMediaAddressSource* FMediaSource;
    TWindowHandle FWindow;
    unsigned FMediaRequest = 0;  // answers of older requests are ignored
    int FFailedInRow = 0;        // sources in a row the engine could not play
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The program's collaborators: the local resource store of the main window
// and the media address worker.
class LResourceService;
class TStoreLocalLookup : public ILocalResourceLookup {
public:
    explicit TStoreLocalLookup(LResourceService* service) : FService(service) {}
    bool FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) override;

private:
    LResourceService* FService;
};

class TServiceMediaSource : public IMediaAddressSource {
public:
    void FetchMediaUrl(const std::string& url, std::function<void(const std::string& answer)> done) override;
};

} // namespace tavimo
