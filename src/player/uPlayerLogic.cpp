#include "player/uPlayerLogic.h"

#include "player/EngineParts.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace tavimo {

namespace {

// Attempts of a random choice that does not start before giving up.
constexpr int RandomStartAttempts = 10;
constexpr int StartRetryWaitMs = 10;
constexpr int RequestWaitMs = 100;
// After a minute of polls, a position still at 0 skips the track.
constexpr int StuckCheckMs = 60000;

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

long long FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<long long>(size);
}

} // namespace

TPlayerLogic::TPlayerLogic(IFlashControl* control, ILocalResourceLookup* localStore, IMediaAddressSource* mediaSource)
    : FControl(control),
      FLocalStore(localStore),
      FMediaSource(mediaSource),
      FRandom(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {
    Sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

TPlayerLogic::~TPlayerLogic() {
    FGuard.Release(); // the owned engine's last callbacks find no one
}

int TPlayerLogic::Count() const { return FTrackList ? static_cast<int>(FTrackList->Count()) : 0; }

void TPlayerLogic::SetTimer(bool on) {
    if (TimerEnabled == on) return;
    TimerEnabled = on;
    if (OnTimerChanged) OnTimerChanged(on);
}

void TPlayerLogic::StateChanged() {
    if (OnStateChanged) OnStateChanged();
}

void TPlayerLogic::PositionChanged() {
    if (OnPositionChanged) OnPositionChanged(FPosition, FDuration, FLoaded);
}

// ---------------------------------------------------------------- lifecycle

void TPlayerLogic::InitPlayer() {
    if (!FControl) {
        // Without the engine's parts every request fails, and the strip shows nothing playing.
        if (const TEngineParts* parts = EngineParts()) {
            FOwnedEngine = parts->NewEngine([this, alive = FGuard.Token()](const std::string& text) {
                if (alive) OnFlashCall(text);
            });
            FControl = FOwnedEngine.get();
        }
    }
    FTrackIndex = 0;
    FPlayMode = PlayModeSequential;
    FPlayState = PlayStateIdle;
    FMuted = false;
    FDuration = 0;
    FMovieStatus = 0;
    FVolume = InitialVolume;
    Controls = {};
    StateChanged();
}

void TPlayerLogic::SetPlayList(TPlayList* list, const std::string& trackId) {
    // The next track was chosen from the list that goes.
    DropNext(false);
    FTrackList = list;
    FFailedInRow = 0;
    FPassedInRow = 0;
    FWaitingForService = false;
    if (!trackId.empty())
        PlayTrackId(trackId);
    else
        NextTrack();
}

TTrack* TPlayerLogic::FindTrack(const std::string& trackId) const {
    if (!FTrackList) return nullptr;
    if (trackId.empty()) return FTrackIndex >= 0 ? FTrackList->Items(static_cast<std::size_t>(FTrackIndex)) : nullptr;
    for (std::size_t i = 0; i < FTrackList->Count(); ++i) {
        TTrack* track = FTrackList->Items(i);
        if (track && track->TrackID == trackId) return track;
    }
    return nullptr;
}

void TPlayerLogic::SetControls(const TPlayerControls& controls) {
    if (Controls == controls) return;
    Controls = controls;
    StateChanged();
}

// ---------------------------------------------------------------- requests

std::string TPlayerLogic::CallEngine(const std::string& request, bool& ok) {
    ok = false;
    if (!FControl) return {};
    try {
        std::string reply = FControl->CallFunction(request);
        ok = true;
        return reply;
    } catch (...) {
        // A failed call is dropped; queries then read 0.
        return {};
    }
}

void TPlayerLogic::PlaySong(int mode, const std::string& source) {
    bool ok;
    CallEngine(PlaySongRequest(mode, source), ok);
    SetVolume(FVolume);
}

void TPlayerLogic::PauseSong() {
    bool ok;
    CallEngine(PauseSongRequest(), ok);
}

void TPlayerLogic::SetPosition(int ms) {
    // Away from the end the next track is made ready again when it nears.
    if (ms < FDuration - PrepareNextMs) DropNext(true);
    bool ok;
    CallEngine(SetPositionRequest(ms), ok);
    SetVolume(FVolume);
    if (FPlayState == PlayStatePaused) PauseSong();
    Sleep(RequestWaitMs);
}

void TPlayerLogic::SetVolume(int volume) {
    bool ok;
    CallEngine(SetVolumeRequest(volume), ok);
    Sleep(RequestWaitMs);
}

bool TPlayerLogic::QueueSong(const std::string& source) {
    bool ok;
    return ParseNumberReply(CallEngine(QueueSongRequest(source), ok)) == 1;
}

int TPlayerLogic::GetPosition() {
    static const std::string request = GetPositionRequest();
    bool ok;
    std::string reply = CallEngine(request, ok);
    return ok ? ParseNumberReply(reply) : 0;
}

int TPlayerLogic::GetLoadingPosition() {
    static const std::string request = GetLoadingPositionRequest();
    bool ok;
    std::string reply = CallEngine(request, ok);
    return ok ? ParseNumberReply(reply) : 0;
}

void TPlayerLogic::StartStream(const std::string& trackId) {
    if (!FMediaSource) return;
    unsigned request = FMediaRequest;
    FMediaSource->FetchMediaAddress(
        trackId, [this, alive = FGuard.Token(), request](const std::string& address, bool unreachable) {
            if (alive) OnMediaAddress(address, unreachable, request);
        });
}

void TPlayerLogic::OnMediaAddress(const std::string& address, bool unreachable, unsigned request) {
    // An answer for a track that is no longer the current one plays nothing.
    if (request != FMediaRequest) return;
    if (unreachable) {
        // The service is down, not the track: it is passed over without
        // counting as a track the engine failed. Once every track in a row
        // was passed over, playing rests until the service answers again.
        SetTimer(false);
        if (++FPassedInRow >= std::max(1, Count())) {
            FPassedInRow = FFailedInRow = 0;
            FWaitingForService = true;
            return;
        }
        NextTrack();
        return;
    }
    // No usable address: the track cannot be played, as if the engine said so,
    // and the play mode picks the next one.
    if (address.empty()) {
        ApplyMovieStatus(4);
        return;
    }
    PlaySong(0, address);
}

// ---------------------------------------------------------------- playing

void TPlayerLogic::ResetTrackState() {
    FMovieStatus = 0;
    FDuration = AssumedTrackLength;
    FPosition = 0;
    FLoaded = 0;
    FLoadedAll = false;
    PollIntervalMs = FastestPollMs;
    FStuckMs = 0;
    ++FMediaRequest;
    PositionChanged();
}

bool TPlayerLogic::FindLocalCopy(const TTrack& track, std::string& audio, std::string& cover) {
    audio.clear();
    cover.clear();
    std::string path, iconPath;
    if (FLocalStore && FLocalStore->FindLocalTrack(track.TrackID, path, iconPath)) {
        if (FileExists(path)) audio = path;
        if (FileExists(iconPath) && FileSize(iconPath) > 0) cover = iconPath;
    }
    return !audio.empty();
}

bool TPlayerLogic::PlayIndex(int index) {
    if (!FTrackList || index < 0 || index >= Count()) return false;
    try {
        // Whatever was made ready to follow the playing track is not wanted.
        DropNext(false);
        FWaitingForService = false;
        ResetTrackState();

        TTrack* track = FTrackList->Items(static_cast<std::size_t>(index));
        if (!track) return false;

        std::string localAudio, localCover;
        if (FindLocalCopy(*track, localAudio, localCover))
            PlaySong(0, localAudio);
        else
            StartStream(track->TrackID);

        track->TrackPlaying = true;
        FPlayState = PlayStatePlaying;
        if (OnTrackShown) OnTrackShown(*track, localCover);
        StateChanged();

        const std::string trackId = track->TrackID;
        if (OnTrackStarted) OnTrackStarted(index, trackId);
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- the next track, without a gap

void TPlayerLogic::PrepareNext() {
    const int count = Count();
    if (FNextStage != TNextStage::None || FMovieStatus != 2 || count == 0) return;
    if (FDuration - FPosition > PrepareNextMs) return;
    int index = FTrackIndex;
    switch (FPlayMode) {
    case PlayModeRandom:
        index = std::uniform_int_distribution<int>(0, count - 1)(FRandom);
        break;
    case PlayModeSingleLoop:
        break;
    default:
        ++index;
        break;
    }
    if (index < 0 || index >= count) index = 0;
    TTrack* track = FTrackList->Items(static_cast<std::size_t>(index));
    if (!track) return;
    FNextIndex = index;
    FNextTrackId = track->TrackID;
    const unsigned request = ++FNextRequest;
    std::string audio;
    if (FindLocalCopy(*track, audio, FNextCover)) {
        OnNextAddress(audio, request);
        return;
    }
    FNextCover.clear();
    if (!FMediaSource) {
        FNextStage = TNextStage::Failed;
        return;
    }
    FNextStage = TNextStage::Resolving;
    // An unreachable service leaves nothing queued: the ordinary start at the
    // end then passes the track over as the outage asks.
    FMediaSource->FetchMediaAddress(FNextTrackId, [this, alive = FGuard.Token(), request](const std::string& address,
                                                                                          bool /*unreachable*/) {
        if (alive) OnNextAddress(address, request);
    });
}

void TPlayerLogic::OnNextAddress(const std::string& address, unsigned request) {
    if (request != FNextRequest) return;
    // No address: nothing follows without a gap; at the end the track is
    // started the ordinary way, and fails there as it always did.
    if (address.empty()) {
        FNextStage = TNextStage::Failed;
        return;
    }
    FNextStage = QueueSong(address) ? TNextStage::HandedOn : TNextStage::Queued;
}

void TPlayerLogic::DropNext(bool keepHandedOn) {
    if (FNextStage == TNextStage::None) return;
    if (FNextStage == TNextStage::Queued && QueueSong(std::string())) FNextStage = TNextStage::HandedOn;
    if (keepHandedOn && FNextStage == TNextStage::HandedOn) return;
    ++FNextRequest;
    FNextStage = TNextStage::None;
    FNextIndex = -1;
    FNextTrackId.clear();
    FNextCover.clear();
}

void TPlayerLogic::StartQueuedTrack() {
    // The engine runs into a track that was taken back too late (another
    // one was chosen meanwhile): that one shows when it starts.
    if (FNextStage != TNextStage::Queued && FNextStage != TNextStage::HandedOn) return;
    int index = FNextIndex;
    const std::string trackId = FNextTrackId;
    const std::string cover = FNextCover;
    FNextStage = TNextStage::None;
    FNextIndex = -1;
    // Rows may have moved in the list meanwhile: the track is found by its id.
    auto at = [this](int i) { return i >= 0 && i < Count() ? FTrackList->Items(static_cast<std::size_t>(i)) : nullptr; };
    if (!at(index) || at(index)->TrackID != trackId) {
        index = -1;
        for (int i = 0; i < Count() && index < 0; ++i)
            if (at(i) && at(i)->TrackID == trackId) index = i;
    }
    TTrack* track = at(index);
    if (!track) return;

    FTrackIndex = index;
    ResetTrackState();
    track->TrackPlaying = true; // playing or paused, the state stays
    try {
        if (OnTrackShown) OnTrackShown(*track, cover);
        StateChanged();
        if (OnTrackStarted) OnTrackStarted(index, trackId);
    } catch (...) {
        // Refused by the main window: the next one is tried, as for a
        // track started by hand.
        NextTrack();
    }
}

void TPlayerLogic::PlayTrackId(const std::string& trackId) {
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        TTrack* track = FTrackList->Items(static_cast<std::size_t>(i));
        if (!track || track->TrackID != trackId) continue;
        FTrackIndex = i;
        while (!PlayIndex(FTrackIndex)) {
            if (++FTrackIndex >= Count()) break;
            Sleep(StartRetryWaitMs);
        }
        return;
    }
}

void TPlayerLogic::NextTrack() {
    const int count = Count();
    if (count == 0) return;
    switch (FPlayMode) {
    case PlayModeRandom: {
        FTrackIndex = std::uniform_int_distribution<int>(0, count - 1)(FRandom);
        for (int attempt = 1; !PlayIndex(FTrackIndex) && attempt < RandomStartAttempts; ++attempt)
            Sleep(StartRetryWaitMs);
        return;
    }
    case PlayModeSingleLoop:
        break;
    default:
        ++FTrackIndex;
        if (FTrackIndex < 0 || FTrackIndex >= count) FTrackIndex = 0;
        break;
    }
    while (!PlayIndex(FTrackIndex)) {
        if (++FTrackIndex >= Count()) break;
        Sleep(StartRetryWaitMs);
    }
}

void TPlayerLogic::PrevTrack() {
    const int count = Count();
    if (count == 0) return;
    switch (FPlayMode) {
    case PlayModeRandom:
        NextTrack();
        return;
    case PlayModeSingleLoop:
        break;
    default:
        --FTrackIndex;
        if (FTrackIndex < 0 || FTrackIndex >= count) FTrackIndex = 0;
        break;
    }
    while (!PlayIndex(FTrackIndex)) {
        if (--FTrackIndex < 0) break;
        Sleep(StartRetryWaitMs);
    }
}

void TPlayerLogic::OnFlashCall(const std::string& request) {
    auto call = ParseFlashCallback(request);
    if (!call) return;
    if (call->Status == 2) FDuration = call->Length;
    if (call->Status == FMovieStatus) return;
    FMovieStatus = call->Status;
    ApplyMovieStatus(call->Status);
    // A track shorter than the lead time gets its follower at once.
    if (call->Status == 2) PrepareNext();
}

void TPlayerLogic::ApplyMovieStatus(int status) {
    switch (status) {
    case 1:
    case 2:
        FFailedInRow = 0;
        FPassedInRow = 0;
        SetTimer(true);
        break;
    case QueuedSongStarted:
        StartQueuedTrack();
        break;
    case 3:
    case 4:
        SetTimer(false);
        if (status == 4 && ++FFailedInRow >= std::max(1, Count())) {
            // Every track of the list failed in a row: stop instead of
            // cycling through them for ever.
            FFailedInRow = 0;
            FPassedInRow = 0;
            return;
        }
        if (status == 3) FFailedInRow = FPassedInRow = 0;
        // Failed tracks and tracks the service could not give, mixed, may
        // also fill the whole list: then the service's return goes on.
        if (status == 4 && ++FPassedInRow >= std::max(1, Count())) {
            FPassedInRow = FFailedInRow = 0;
            FWaitingForService = true;
            return;
        }
        NextTrack();
        break;
    default:
        break;
    }
}

void TPlayerLogic::TimerPositionTimer() {
    const int waited = PollIntervalMs;
    if (!FLoadedAll) {
        FLoaded = GetLoadingPosition();
        FLoadedAll = FLoaded >= FDuration;
    }
    // At the end already (a seek to the length): nothing more to follow.
    if (FPosition >= FDuration && FDuration > 0) return;

    int p = GetPosition();
    if (p >= FDuration) {
        FPosition = p;
        PositionChanged();
        // The engine runs into the next track by itself; should it not, its
        // end of stream moves on.
        if (FNextStage == TNextStage::Queued || FNextStage == TNextStage::HandedOn) return;
        SetTimer(false);
        NextTrack();
        return;
    }
    FStuckMs += waited;
    if (FStuckMs >= StuckCheckMs) {
        FStuckMs = 0;
        // A track whose position has not moved for a minute is skipped.
        if (p == 0) {
            NextTrack();
            return;
        }
    }
    FPosition = p;
    PositionChanged();
    PlanNextPoll();
    PrepareNext();
}

void TPlayerLogic::PlanNextPoll() {
    // While the loaded layer grows its steps cannot be foreseen: poll fast.
    int due = FLoadedAll && NextChangeDue ? NextChangeDue(FPosition, FDuration) : FastestPollMs;
    PollIntervalMs = std::clamp(due, FastestPollMs, SlowestPollMs);
}

// ---------------------------------------------------------------- commands

void TPlayerLogic::TogglePlay() {
    if (!FTrackList) {
        if (FOnPlayRequest) FOnPlayRequest();
        FPlayState = PlayStatePlaying;
    } else if (FPlayState == PlayStateIdle) {
        // Back to the start, paused.
        FPlayState = PlayStatePaused;
        FPosition = 0;
        SetPosition(0);
        PauseSong();
        PositionChanged();
    } else if (FPlayState == PlayStatePlaying) {
        PauseSong();
        FPlayState = PlayStatePaused;
    } else {
        PlaySong(2, "");
        FPlayState = PlayStatePlaying;
    }
    StateChanged();
}

void TPlayerLogic::CycleMode() {
    FPlayMode = (FPlayMode + 1) % 3;
    // The next track follows the new mode (unless it is already on its way).
    DropNext(true);
    PrepareNext();
    StateChanged();
}

void TPlayerLogic::ToggleMute(int sliderVolume) {
    FMuted = !FMuted;
    FVolume = FMuted ? 0 : sliderVolume;
    SetVolume(FVolume);
    StateChanged();
}

void TPlayerLogic::ChangeVolume(int volume) {
    FVolume = volume;
    SetVolume(FVolume);
}

void TPlayerLogic::BeginSeek() {
    if (CanSeek()) SetTimer(false);
}

void TPlayerLogic::EndSeek(int ms) {
    if (!CanSeek()) return;
    if (ms < FDuration) {
        FPosition = ms;
        SetPosition(ms);
        if (FPlayState == PlayStatePaused) PauseSong();
        SetTimer(true);
        PositionChanged();
        PlanNextPoll();
    } else {
        NextTrack();
    }
}

void TPlayerLogic::SeekTo(int ms) {
    if (!CanSeek()) return;
    FPosition = ms;
    SetPosition(ms);
    PositionChanged();
    PlanNextPoll();
}

void TPlayerLogic::RestoreSettings(int mode, int volume, bool muted) {
    if (mode >= PlayModeSequential && mode <= PlayModeSingleLoop) FPlayMode = mode;
    FMuted = muted;
    FVolume = muted ? 0 : std::clamp(volume, 0, 100);
    StateChanged();
}

void TPlayerLogic::ServiceAnswers() {
    if (!FWaitingForService) return;
    FWaitingForService = false;
    // A user who paused meanwhile is not overruled.
    if (FPlayState == PlayStatePlaying) NextTrack();
}

void TPlayerLogic::PlayerReset() {
    FPlayState = PlayStatePaused; // the play button keeps its picture
    FPosition = 0;
    SetPosition(0);
    PauseSong();
    FVolume = InitialVolume;
    SetVolume(FVolume);
    if (OnReset) OnReset();
    PositionChanged();
}

} // namespace tavimo
