#include "player/uPlayerLogic.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "player/uMusicPlayerService.h"
#include "service/ServiceRequest.h"
#include "service/ServiceWorkers.h"
#include "store/LocalResourceService.h"

#include <pugixml.hpp>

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
// Every 600th poll (one minute) a position still at 0 skips the track.
constexpr int StuckCheckTicks = 600;
// Mouse positions over the volume controls are clamped to this many pixels.
constexpr int VolumeMouseLimit = 38;

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

long long FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<long long>(size);
}

// Trunc(a * b / c) without overflow; 0 when c is not positive.
int Scale(long long a, long long b, long long c) {
    if (c <= 0) return 0;
    return static_cast<int>(a * b / c);
}

std::string TwoDigits(long long n) { return (n < 10 ? "0" : "") + std::to_string(n); }

} // namespace

TPlayerLogic::TPlayerLogic(IFlashControl* control, ILocalResourceLookup* localStore, IMediaAddressSource* mediaSource,
                           const TPlayerLayout& layout)
    : FControl(control),
      FLocalStore(localStore),
      FMediaSource(mediaSource),
      FWindow([this](unsigned msg, WPARAM, LPARAM) -> LRESULT {
          if (msg == WM_PLAYERRESET) PlayerReset();
          return 0;
      }) {
    for (TProgressImage* layer : {&imgPlayerProgress_BG, &imgPlayerProgress_Loaded, &imgPlayerProgress_Playing}) {
        layer->Left = layout.ProgressLeft;
        layer->Width = layout.ProgressWidth;
    }
    btnPlayerProgress = {layout.ProgressKnobLeft, layout.ProgressKnobWidth, true};
    imgPlayerVolum_BG = {layout.VolumeLeft, layout.VolumeWidth, 0};
    imgPlayerVolum = {layout.VolumeLeft, layout.VolumeKnobLeft + layout.VolumeKnobWidth - layout.VolumeLeft, 0};
    imgPlayerVolum.Width = std::min(imgPlayerVolum.Width, layout.VolumeWidth);
    imgPlayerVolumBtn = {layout.VolumeKnobLeft, layout.VolumeKnobWidth, true};
    FLayout = layout;
    btnPlayerBtn_Pre = {"PlayerBtn_Pre.png", "PlayerBtn_Pre_down.png", "上一首", true};
    btnPlayerBtn_Next = {"PlayerBtn_Next.png", "PlayerBtn_Next_down.png", "下一首", true};
    btnPlayerBtn_Volum = {"btn_sound_2.png", "btn_sound_2.png", "设置音量", true};
    UpdatePlayButton();
    btnPlayerModeClickLook();
    Sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

TPlayerLogic::~TPlayerLogic() {
    *FAlive = false;
    if (FOwnedEngine) FOwnedEngine->OnFlashCall = nullptr;
}

int TPlayerLogic::Count() const { return FTrackList ? static_cast<int>(FTrackList->Count()) : 0; }

void TPlayerLogic::SetTimer(bool on) {
    if (TimerEnabled == on) return;
    TimerEnabled = on;
    if (OnTimerChanged) OnTimerChanged(on);
}

void TPlayerLogic::Changed() {
    if (OnChanged) OnChanged();
}

// ---------------------------------------------------------------- lifecycle

void TPlayerLogic::InitPlayer(HWND mainWnd) {
    if (!FControl) {
        FOwnedEngine = std::make_unique<TMusicPlayerService>();
        FOwnedEngine->OnFlashCall = [this](const std::string& text) { OnFlashCall(text); };
        FControl = FOwnedEngine.get();
    }
    FMainWnd = mainWnd;
    FTrackIndex = 0;
    FPlayMode = PlayModeSequential;
    FPlayState = PlayStateIdle;
    FMuted = false;
    FDuration = 0;
    FMovieStatus = 0;
    btnPlayerProgress.Enabled = false;
    btnPlayerBtn_Pre.Enabled = false;
    btnPlayerBtn_Play.Enabled = false;
    btnPlayerBtn_Next.Enabled = false;
    btnPlayerMode.Enabled = false;
    FVolume = imgPlayerVolumBtn.Left + imgPlayerVolumBtn.Width / 2 - imgPlayerVolum_BG.Left;
    UpdatePlayButton();
    btnPlayerModeClickLook();
    Changed();
}

void TPlayerLogic::SetPlayList(TPlayList* list, const std::string& trackId) {
    FTrackList = list;
    FFailedInRow = 0;
    if (!trackId.empty()) PlayTrackId(trackId);
    else NextTrack();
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

int TPlayerLogic::GetPosition() {
    bool ok;
    std::string reply = CallEngine(GetPositionRequest(), ok);
    return ok ? ParseNumberReply(reply) : 0;
}

int TPlayerLogic::GetLoadingPosition() {
    bool ok;
    std::string reply = CallEngine(GetLoadingPositionRequest(), ok);
    return ok ? ParseNumberReply(reply) : 0;
}

void TPlayerLogic::FetchMediaUrl(const std::string& url) {
    if (!FMediaSource) return;
    unsigned request = FMediaRequest;
    std::weak_ptr<bool> alive = FAlive;
    FMediaSource->FetchMediaUrl(url, [this, alive, request](const std::string& answer) {
        auto living = alive.lock();
        if (living && *living) OnMediaAnswer(answer, request);
    });
}

void TPlayerLogic::OnMediaAnswer(const std::string& answer, unsigned request) {
    // An answer for a track that is no longer the current one plays nothing.
    if (request != FMediaRequest || answer.empty()) return;
    pugi::xml_document doc;
    if (!doc.load_buffer(answer.data(), answer.size())) return;
    pugi::xml_node path = doc.document_element().child("path");
    if (!path) return;
    std::string source = path.text().get();
    if (Trim(source).empty()) return;
    PlaySong(0, source);
}

// ---------------------------------------------------------------- playing

bool TPlayerLogic::PlayIndex(int index) {
    if (!FTrackList || index < 0 || index >= Count()) return false;
    try {
        imgPlayerProgress_Loaded.ProgressWidth = 0;
        imgPlayerProgress_Playing.ProgressWidth = 0;
        PlaceKnob();
        FMovieStatus = 0;
        FDuration = AssumedTrackLength;
        ++FMediaRequest;

        TTrack* track = FTrackList->Items(static_cast<std::size_t>(index));
        if (!track) return false;

        std::string localAudio, localCover;
        std::string path, iconPath;
        if (FLocalStore && FLocalStore->FindLocalTrack(track->TrackID, path, iconPath)) {
            if (FileExists(path)) localAudio = path;
            if (FileExists(iconPath)) localCover = iconPath;
        }

        if (!localAudio.empty()) {
            PlaySong(0, localAudio);
        } else {
            FetchMediaUrl(ServiceUrl(SystemConfig.SkpyUserurl, SystemConfig.GetTrackPlayUrl,
                                     {UrlEncodeUtf8(track->TrackID), RandomText(0)}));
        }

        Title = track->TrackName + " - " + track->ArtistNameList;
        CoverPath = !localCover.empty() && FileSize(localCover) > 0 ? localCover : ImagesFolder() + DefaultCoverPicture;
        track->TrackPlaying = true;
        FPlayState = PlayStatePlaying;
        UpdatePlayButton();
        Changed();

        // The text lives until the receiver has handled the message.
        const std::string trackId = track->TrackID;
        SendMessage(FMainWnd, WM_TRACKSTARTED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(trackId.c_str()));
        return true;
    } catch (...) {
        return false;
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
        std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        FTrackIndex = std::uniform_int_distribution<int>(0, count - 1)(random);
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
}

void TPlayerLogic::ApplyMovieStatus(int status) {
    switch (status) {
    case 1:
    case 2:
        FFailedInRow = 0;
        SetTimer(true);
        break;
    case 3:
    case 4:
        SetTimer(false);
        if (status == 4 && ++FFailedInRow >= std::max(1, Count())) {
            // Every track of the list failed in a row: stop instead of
            // cycling through them for ever.
            FFailedInRow = 0;
            return;
        }
        if (status == 3) FFailedInRow = 0;
        NextTrack();
        break;
    default:
        break;
    }
}

void TPlayerLogic::TimerPositionTimer() {
    TProgressImage& loaded = imgPlayerProgress_Loaded;
    TProgressImage& played = imgPlayerProgress_Playing;
    if (loaded.ProgressWidth < loaded.Width) {
        int l = GetLoadingPosition();
        loaded.ProgressWidth = l < FDuration ? std::max(0, Scale(l, loaded.Width, FDuration)) : loaded.Width;
    }
    if (played.ProgressWidth >= played.Width) return;

    int p = GetPosition();
    if (p < FDuration) {
        ++FTickCount;
        if (FTickCount % StuckCheckTicks != 0) {
            played.ProgressWidth = std::max(0, Scale(p, played.Width, FDuration));
        } else {
            FTickCount = 0;
            // A track whose position has not moved for a minute is skipped.
            if (p == 0) NextTrack();
        }
    } else {
        played.ProgressWidth = played.Width;
        SetTimer(false);
        NextTrack();
    }
    PlaceKnob();
    PlayTimeText = FormatPlayTime(FDuration) + " / " + FormatPlayTime(p);
    Changed();
}

std::string TPlayerLogic::FormatPlayTime(long long ms) {
    long long s = ms > 0 ? ms / 1000 : 0;
    return TwoDigits(s / 60) + ":" + TwoDigits(s % 60);
}

void TPlayerLogic::PlaceKnob() {
    const TProgressImage& played = imgPlayerProgress_Playing;
    int shift = played.ProgressWidth >= 1 && played.ProgressWidth <= 9 ? 3 : 6;
    btnPlayerProgress.Left = played.ProgressWidth + played.Left - shift;
}

// ---------------------------------------------------------------- buttons

void TPlayerLogic::UpdatePlayButton() {
    bool enabled = btnPlayerBtn_Play.Enabled;
    switch (FPlayState) {
    case PlayStatePlaying:
        btnPlayerBtn_Play = {"PlayerBtn_Pause.png", "PlayerBtn_Pause_Down.png", "暂停", enabled};
        break;
    case PlayStatePaused:
        btnPlayerBtn_Play = {"PlayerBtn_Play.png", "PlayerBtn_Play_Down.png", "播放", enabled};
        break;
    default:
        btnPlayerBtn_Play = {"PlayerBtn_Stop.png", "PlayerBtn_Stop_down.png", "停止", enabled};
        break;
    }
    Changed();
}

void TPlayerLogic::btnPlayerModeClickLook() {
    bool enabled = btnPlayerMode.Enabled;
    switch (FPlayMode) {
    case PlayModeRandom:
        btnPlayerMode = {"PlayerBtn_Random.png", "PlayerBtn_Random_Down.png", "随机播放", enabled};
        break;
    case PlayModeSingleLoop:
        btnPlayerMode = {"PlayerBtn_ListLoop.png", "PlayerBtn_ListLoop_down.png", "单曲循环", enabled};
        break;
    default:
        btnPlayerMode = {"PlayerBtn_Loop.png", "PlayerBtn_Loop_Down.png", "顺序播放", enabled};
        break;
    }
}

void TPlayerLogic::btnPlayerBtn_PlayClick() {
    if (!FTrackList) {
        if (FOnPlayRequest) FOnPlayRequest();
        FPlayState = PlayStatePlaying;
    } else if (FPlayState == PlayStateIdle) {
        FPlayState = PlayStatePaused;
        btnPlayerProgress.Left = FLayout.ProgressKnobLeft;
        SetPosition(FLayout.ProgressKnobLeft);
        PauseSong();
    } else if (FPlayState == PlayStatePlaying) {
        PauseSong();
        FPlayState = PlayStatePaused;
    } else {
        PlaySong(2, "");
        FPlayState = PlayStatePlaying;
    }
    UpdatePlayButton();
}

void TPlayerLogic::btnPlayerModeClick() {
    FPlayMode = (FPlayMode + 1) % 3;
    btnPlayerModeClickLook();
    Changed();
}

void TPlayerLogic::btnPlayerBtn_VolumClick() {
    FMuted = !FMuted;
    if (!FMuted) {
        std::string picture = imgPlayerVolumBtn.Left < imgPlayerVolum_BG.Left + imgPlayerVolum_BG.Width / 2
                                  ? "btn_sound_0.png"
                                  : "btn_sound_2.png";
        btnPlayerBtn_Volum.Normal = btnPlayerBtn_Volum.Pressed = picture;
        FVolume = Scale(imgPlayerVolum.Width, 100, imgPlayerVolum_BG.Width);
        SetVolume(FVolume);
    } else {
        FVolume = 0;
        btnPlayerBtn_Volum.Normal = btnPlayerBtn_Volum.Pressed = "btn_sound_1.png";
        SetVolume(0);
    }
    Changed();
}

// ---------------------------------------------------------------- knobs

int TPlayerLogic::LastKnobLeft(const TProgressImage& bar, const TKnob& knob) const {
    return bar.Left + bar.Width - knob.Width;
}

void TPlayerLogic::MoveKnob(TKnob& knob, const TProgressImage& bar, TProgressImage& filled, int dx, bool volume) {
    const int last = LastKnobLeft(bar, knob);
    if (knob.Left < bar.Left && dx < 0) return;
    if (knob.Left > last && dx > 0) return;
    if (knob.Left + dx > last) {
        knob.Left = last;
        if (volume) filled.Width = bar.Width;
        else filled.ProgressWidth = filled.Width;
    } else {
        knob.Left += dx;
        if (volume) filled.Width = std::max(0, knob.Left + knob.Width - filled.Left);
        else filled.ProgressWidth = std::clamp(filled.ProgressWidth + dx, 0, filled.Width);
    }
}

void TPlayerLogic::UpdateVolumeLookFromKnob() {
    const TProgressImage& slider = imgPlayerVolum_BG;
    if (imgPlayerVolumBtn.Left >= slider.Left + slider.Width / 2) btnPlayerBtn_Volum.Normal = "btn_sound_2.png";
    else if (imgPlayerVolumBtn.Left > slider.Left) btnPlayerBtn_Volum.Normal = "btn_sound_0.png";
    else btnPlayerBtn_Volum.Normal = "btn_sound_1.png";
}

void TPlayerLogic::btnPlayerProgressMouseDown(TMouseButton button, int x) {
    if (FMovieStatus != 2) return;
    FDragging = button == TMouseButton::Left;
    if (FDragging) FDownX = x;
    SetTimer(false);
}

void TPlayerLogic::imgPlayerVolumBtnMouseDown(TMouseButton button, int x) {
    FDragging = button == TMouseButton::Left;
    if (FDragging) FDownX = x;
}

void TPlayerLogic::btnPlayerProgressMouseMove(int tag, int x) {
    if (!FDragging) return;
    if (tag == KnobTagProgress) {
        MoveKnob(btnPlayerProgress, imgPlayerProgress_BG, imgPlayerProgress_Playing, x - FDownX, false);
    } else if (tag == KnobTagVolume) {
        x = std::clamp(x, 0, VolumeMouseLimit);
        MoveKnob(imgPlayerVolumBtn, imgPlayerVolum_BG, imgPlayerVolum, x - FDownX, true);
        UpdateVolumeLookFromKnob();
    }
    Changed();
}

void TPlayerLogic::btnPlayerProgressMouseUp(int tag) {
    if (tag == KnobTagProgress) {
        if (FMovieStatus != 2) return;
        FDragging = false;
        const TProgressImage& played = imgPlayerProgress_Playing;
        int position = Scale(played.ProgressWidth, FDuration, played.Width);
        if (position < FDuration) {
            SetPosition(position);
            if (FPlayState == PlayStatePaused) PauseSong();
            SetTimer(true);
        } else {
            NextTrack();
        }
    } else if (tag == KnobTagVolume) {
        FDragging = false;
        const TProgressImage& slider = imgPlayerVolum_BG;
        FVolume = Scale(imgPlayerVolum.Width, 100, slider.Width);
        if (FVolume <= 15) FVolume = 0;
        const int last = LastKnobLeft(slider, imgPlayerVolumBtn);
        if (imgPlayerVolumBtn.Left >= last) imgPlayerVolumBtn.Left = last;
        else if (imgPlayerVolumBtn.Left <= slider.Left - imgPlayerVolumBtn.Width) imgPlayerVolumBtn.Left = slider.Left;
        if (FVolume != 0) SetVolume(FVolume);
        else btnPlayerBtn_VolumClick();
    }
    Changed();
}

void TPlayerLogic::imgPlayerProgress_PlayingMouseUp(int x) {
    if (FMovieStatus != 2) return;
    TProgressImage& played = imgPlayerProgress_Playing;
    played.ProgressWidth = std::clamp(x, 0, played.Width);
    PlaceKnob();
    SetPosition(Scale(played.ProgressWidth, FDuration, played.Width));
    Changed();
}

void TPlayerLogic::imgPlayerVolum_BGMouseUp(int x) {
    x = std::clamp(x, 0, VolumeMouseLimit);
    imgPlayerVolum.Width = x;
    imgPlayerVolumBtn.Left = x + imgPlayerVolum.Left - imgPlayerVolumBtn.Width + 5;
    FVolume = Scale(imgPlayerVolum.Width, 100, imgPlayerVolum_BG.Width);
    if (FVolume != 0) SetVolume(FVolume);
    else btnPlayerBtn_VolumClick();
    Changed();
}

void TPlayerLogic::FrameResize(int panelWidth) {
    BtnDesignLeft = panelWidth - 35;
    btnPlayerModeLeft = BtnDesignLeft - 28;
    Changed();
}

void TPlayerLogic::PlayerReset() {
    Title = PlayerIdleTitle;
    FPlayState = PlayStatePaused;  // the play button keeps its picture
    btnPlayerProgress.Left = FLayout.ProgressKnobLeft;
    SetPosition(FLayout.ProgressKnobLeft);
    PauseSong();
    btnPlayerBtn_Volum.Normal = btnPlayerBtn_Volum.Pressed = "btn_sound_2.png";
    imgPlayerVolumBtn.Left = FLayout.VolumeKnobLeft;
    FVolume = imgPlayerVolumBtn.Left + imgPlayerVolumBtn.Width / 2 - imgPlayerVolum_BG.Left;
    imgPlayerVolum_BG.Width = FVolume + 1;
    imgPlayerVolum.Width = imgPlayerVolum_BG.Width;
    SetVolume(FVolume);
    Changed();
}

// ---------------------------------------------------------------- collaborators

bool TStoreLocalLookup::FindLocalTrack(const std::string& trackId, std::string& path, std::string& iconPath) {
    if (!FService) return false;
    const TLocalResourceItem* item = FService->FindByRID(trackId);
    if (!item) return false;
    path = item->Path;
    iconPath = item->IconPath;
    return true;
}

void TServiceMediaSource::FetchMediaUrl(const std::string& url, std::function<void(const std::string& answer)> done) {
    TGetMp3Url::Run(url, [done = std::move(done)](TGetMp3Url& worker) {
        if (done) done(worker.Answer);
    });
}

} // namespace tavimo
