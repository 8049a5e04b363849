#pragma once
// What the player does, apart from how the strip looks: the track list being
// played, which track comes next, where a track's sound comes from, the
// requests to the audio engine, the position polling, the play modes and the
// count of tracks that failed in a row. It tells what happened through the
// typed callbacks below; TPlayerView turns that into pictures and texts.
#include "platform/OwnerGuard.h"
#include "player/uFlashBridge.h"
#include "records/uUserInfo.h"

#include <functional>
#include <memory>
#include <random>
#include <string>

namespace tavimo {

// Finds a track's local copy: the audio file and the cover picture, each
// empty when unknown. Paths are returned as stored, existence not checked.
class ILocalResourceLookup {
public:
    virtual ~ILocalResourceLookup() = default;
    virtual bool FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) = 0;
};

// Finds where a track streams from, in the background; done runs on the UI
// thread with the address, empty when the service gave none. unreachable:
// the service did not answer at all (the track itself may be fine).
class IMediaAddressSource {
public:
    virtual ~IMediaAddressSource() = default;
    virtual void FetchMediaAddress(const std::string& trackId,
                                   std::function<void(const std::string& address, bool unreachable)> done) = 0;
};

enum : int { PlayStateIdle = 0, PlayStatePlaying = 1, PlayStatePaused = 2 };
enum : int { PlayModeSequential = 0, PlayModeRandom = 1, PlayModeSingleLoop = 2 };

inline constexpr int AssumedTrackLength = 240000; // ms, until the engine tells
// The position is polled at most this often, and at least this often.
inline constexpr int FastestPollMs = 100;
inline constexpr int SlowestPollMs = 1000;
// The next track is chosen and its source made ready this long before the
// playing one ends, so that the engine can run into it without a gap.
inline constexpr int PrepareNextMs = 10000;
// The volume the strip starts with: its knob rests near the slider's end.
inline constexpr int InitialVolume = 99;

// Which commands the main window lets the user give on the strip.
struct TPlayerControls {
    bool Play = false;
    bool Previous = false;
    bool Next = false;
    bool Mode = false;
    bool Progress = false;
    bool operator==(const TPlayerControls&) const = default;
};

class TPlayerLogic {
public:
    // control: the audio engine; when null, InitPlayer creates the program's
    // (EngineParts()). Neither lookup is owned; both may be null (no
    // local copies; no streaming).
    TPlayerLogic(IFlashControl* control, ILocalResourceLookup* localStore, IMediaAddressSource* mediaSource);
    ~TPlayerLogic();
    TPlayerLogic(const TPlayerLogic&) = delete;
    TPlayerLogic& operator=(const TPlayerLogic&) = delete;

    // --- called by the main window
    void InitPlayer();
    // list is not owned; the main window keeps it alive while it is set.
    void SetPlayList(TPlayList* list, const std::string& trackId);
    TTrack* FindTrack(const std::string& trackId) const;
    void SetControls(const TPlayerControls& controls);
    std::function<void()> FOnPlayRequest;

    // --- the engine's callbacks (the callback parser, then ApplyMovieStatus)
    void OnFlashCall(const std::string& request);

    // --- commands (from TPlayerView, the main window and the timer)
    void TimerPositionTimer();
    void TogglePlay();
    void CycleMode();
    // Mute, or unmute to the volume the slider shows.
    void ToggleMute(int sliderVolume);
    void ChangeVolume(int volume);
    bool CanSeek() const { return FMovieStatus == 2; }
    // A knob drag: the polling rests from its start to its end, and an end
    // at the track's length moves on to the next track.
    void BeginSeek();
    void EndSeek(int ms);
    void SeekTo(int ms);
    void PlayerReset();
    // The music service answers again: when playing rested because every
    // track was passed over while it did not, the next one plays.
    void ServiceAnswers();
    // Playing rests until ServiceAnswers.
    bool WaitingForService() const { return FWaitingForService; }
    // The mode, volume and mute a user left the strip with. Nothing is sent:
    // from the first track on every request carries the volume.
    void RestoreSettings(int mode, int volume, bool muted);

    // --- operations
    bool PlayIndex(int index);
    void PlayTrackId(const std::string& trackId);
    void NextTrack();
    void PrevTrack();
    void ApplyMovieStatus(int status);
    void SeedRandom(unsigned seed) { FRandom.seed(seed); }

    // --- the requests to the engine, with their waits
    void PlaySong(int mode, const std::string& source);
    void PauseSong();
    void SetPosition(int ms);
    void SetVolume(int volume);
    // Hands the engine the source that follows the playing one; empty takes
    // it back. True when the engine had already handed an earlier one on.
    bool QueueSong(const std::string& source);
    int GetPosition();
    int GetLoadingPosition();

    // --- state (read by the view and by tests)
    TPlayList* FTrackList = nullptr;
    int FTrackIndex = 0;
    int FPlayState = PlayStateIdle;
    int FPlayMode = PlayModeSequential;
    bool FMuted = false;
    int FVolume = 0;
    int FDuration = 0;
    int FPosition = 0; // ms, as last polled or sought
    int FLoaded = 0;   // ms loaded, as last polled
    int FMovieStatus = 0;
    int FStuckMs = 0; // ms of polls since the last check for a stuck track
    bool TimerEnabled = false;
    // The wait until the next poll: no longer than until what is shown
    // would change (NextChangeDue), from FastestPollMs to SlowestPollMs.
    int PollIntervalMs = FastestPollMs;
    TPlayerControls Controls;
    // The track that follows without a gap: chosen (and its source being
    // found) near the end of the playing one, given to the engine, and
    // shown only when it really starts. Index -1: none chosen.
    enum class TNextStage { None, Resolving, Queued, HandedOn, Failed };
    int FNextIndex = -1;
    TNextStage FNextStage = TNextStage::None;

    // --- what happened
    // The main window hears of every track that starts (one that follows
    // without a gap when the engine says it sounds); throwing refuses the
    // track, and the next one is tried.
    std::function<void(int index, const std::string& trackId)> OnTrackStarted;
    // The track now shown, with its local cover file (empty when none).
    std::function<void(const TTrack& track, const std::string& coverFile)> OnTrackShown;
    // Play state, mode, mute or the usable controls changed.
    std::function<void()> OnStateChanged;
    std::function<void(int positionMs, int durationMs, int loadedMs)> OnPositionChanged;
    // The strip goes back to its resting look; the list stays.
    std::function<void()> OnReset;
    // The position polling goes on or off; PollIntervalMs tells how often.
    std::function<void(bool on)> OnTimerChanged;
    // How long after position on a track of duration the shown strip would
    // change (ms), as the view knows it. Unset: poll as fast as allowed.
    std::function<int(int positionMs, int durationMs)> NextChangeDue;
    // The blocking waits between requests and between start attempts.
    std::function<void(int ms)> Sleep;

private:
    void SetTimer(bool on);
    void StateChanged();
    void PositionChanged();
    void PlanNextPoll();
    void StartStream(const std::string& trackId);
    void ResetTrackState();
    bool FindLocalCopy(const TTrack& track, std::string& audio, std::string& cover);
    void PrepareNext();
    void OnNextAddress(const std::string& address, unsigned request);
    // Takes back the next track; keepHandedOn leaves one the engine has
    // already handed on, which starts all the same.
    void DropNext(bool keepHandedOn);
    void StartQueuedTrack();
    void OnMediaAddress(const std::string& address, bool unreachable, unsigned request);
    std::string CallEngine(const std::string& request, bool& ok);
    int Count() const;

    IFlashControl* FControl;
    std::unique_ptr<IFlashControl> FOwnedEngine;
    ILocalResourceLookup* FLocalStore;
    IMediaAddressSource* FMediaSource;
    std::mt19937 FRandom;
    bool FLoadedAll = false;    // the engine holds the whole track: stop asking
    unsigned FMediaRequest = 0; // answers of older requests are ignored
    int FFailedInRow = 0;       // sources in a row the engine could not play
    unsigned FNextRequest = 0;  // answers for an earlier next track are ignored
    std::string FNextTrackId, FNextCover;
    int FPassedInRow = 0;       // tracks in a row passed over (failed or unreachable)
    bool FWaitingForService = false;
    TOwnerGuard FGuard;
};

} // namespace tavimo
