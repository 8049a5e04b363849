// The silence between two tracks, with and without the queued next track.
//
// The reference service (tavimo-devservice, on a free 127.0.0.1 port) serves
// two MP3 tones of --seconds each (440 and 880 Hz). Both ways stream them
// through the program's media address lookup into a real-time WAV sink
// ("wavenc ! filesink sync=true"), then the WAV file is read: the figure is
// the longest run of silence (every sample below 1 % of full scale) between
// the first and the last sound, which is the gap between the tracks.
//   - gapless:        the strip's logic with its own engine, its position
//                     polling every 100 ms: the second track's address is
//                     fetched ahead and queued, and the engine runs into it.
//                     Also printed: how long after the second track's sound
//                     began the track start was told (the playing mark, the
//                     shown track): the second track sounds the first one's
//                     length after the first sound (status 1, when the
//                     position polling goes on).
//   - stop-and-start: the engine alone, as the strip drove it before: at the
//                     first track's end (status 3) the second track's address
//                     is fetched and opened with an ordinary playSong request.
//                     Opening a source starts a sink anew, so the gap is taken
//                     on the clock, with "fakesink sync=true" (real time, as
//                     bench/play_cpu): from the first track's end of stream
//                     (status 3, which the sink posts once the last sample's
//                     time has come) to the second one's start (status 1,
//                     when the sink plays its first buffer).
// It prints the figures and judges nothing.
//
//   bench_gapless [--seconds N] [--rounds N]   (run it from build/bench)
#include "AudioFixtures.h"
#include "ReferenceService.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "platform/UiLoop.h"
#include "player/uFlashBridge.h"
#include "player/uMusicPlayerService.h"
#include "player/uPlayerLogic.h"
#include "records/uUserInfo.h"
#include "shell/PlayerAdapters.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace tavimo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string FileMd5(const std::string& path) {
    const std::string data = test::ReadFile(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    std::string out;
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

struct TResult {
    bool Ok = false;
    double SilenceMs = -1;
    double StartToldMs = 0; // gapless only
};

// The strip's logic, with the queued next track.
TResult Gapless(const TSystemConfig& service, const std::vector<std::string>& ids, const std::string& wav) {
    TResult result;
    TPlayList list;
    for (const auto& id : ids) {
        auto track = std::make_unique<TTrack>();
        track->TrackID = id;
        list.Add(std::move(track));
    }
    TUiLoop loop;
    TServiceMediaSource media(service);
    ::setenv("TAVIMO_AUDIO_SINK", test::GaplessWavSink(wav).c_str(), 1);
    auto player = std::make_unique<TPlayerLogic>(nullptr, nullptr, &media);
    player->Sleep = [](int) {};
    std::vector<Clock::time_point> starts;
    player->OnTrackStarted = [&](int, const std::string&) { starts.push_back(Clock::now()); };
    Clock::time_point firstSound{};
    player->OnTimerChanged = [&](bool on) {
        if (on && firstSound == Clock::time_point{}) firstSound = Clock::now();
    };
    player->InitPlayer(); // makes the engine, with the sink above
    ::unsetenv("TAVIMO_AUDIO_SINK");
    player->SetPlayList(&list, ids[0]);
    int firstLength = 0;
    auto nextTick = Clock::now();
    result.Ok = loop.RunUntil(
        [&] {
            if (player->TimerEnabled && Clock::now() >= nextTick) {
                nextTick = Clock::now() + 100ms;
                player->TimerPositionTimer();
            }
            if (starts.size() == 1 && player->FMovieStatus == 2) firstLength = player->FDuration;
            return starts.size() >= 2 && Clock::now() >= starts[1] + 1s;
        },
        60s);
    // Read while the engine still holds it: taken down, the sink has been
    // seen to open its file once more, which empties it.
    result.SilenceMs = test::LongestInnerSilence(wav).Ms;
    player.reset();
    if (!result.Ok) return result;
    const auto secondSounds = firstSound + std::chrono::milliseconds(firstLength);
    result.StartToldMs = std::chrono::duration<double, std::milli>(starts[1] - secondSounds).count();

    return result;
}

// The engine alone: the second track opened once the first has ended.
TResult StopAndStart(const TSystemConfig& service, const std::vector<std::string>& ids) {
    TResult result;
    TUiLoop loop;
    TServiceMediaSource media(service);
    auto engine = std::make_unique<TMusicPlayerService>("fakesink sync=true");
    bool secondOpened = false;
    Clock::time_point firstEnds, secondSounds;
    engine->OnFlashCall = [&](const std::string& text) {
        auto call = ParseFlashCallback(text);
        if (!call) return;
        if (call->Status == 1 && secondOpened) secondSounds = Clock::now();
        if (call->Status != 3 || secondOpened) return;
        firstEnds = Clock::now();
        media.FetchMediaAddress(ids[1], [&](const std::string& address, bool) {
            engine->CallFunction(PlaySongRequest(0, address));
            engine->CallFunction(SetVolumeRequest(100));
            secondOpened = true;
        });
    };
    media.FetchMediaAddress(ids[0], [&](const std::string& address, bool) {
        engine->CallFunction(PlaySongRequest(0, address));
        engine->CallFunction(SetVolumeRequest(100));
    });
    result.Ok = loop.RunUntil([&] { return secondSounds != Clock::time_point{}; }, 60s);
    engine.reset();
    if (result.Ok) result.SilenceMs = std::chrono::duration<double, std::milli>(secondSounds - firstEnds).count();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 4, rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(2, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!test::TReferenceService::Built()) {
        std::fprintf(stderr, "tavimo-devservice is not built\n");
        return 1;
    }
    test::TTempFolder folder;
    std::filesystem::create_directories(folder.Path() / "library");
    const std::string first = (folder.Path() / "library" / "first.mp3").string();
    const std::string second = (folder.Path() / "library" / "second.mp3").string();
    test::MakeToneMp3(first, seconds, 440);
    test::MakeToneMp3(second, seconds, 880);
    test::TReferenceService service(test::TServiceOptions().Library(folder.Path() / "library"));
    if (!service.Running()) {
        std::fprintf(stderr, "reference service: %s\n", service.Error().c_str());
        return 1;
    }
    const TSystemConfig addresses = service.Config();
    const std::vector<std::string> ids{FileMd5(first), FileMd5(second)};

    std::printf("Silence between two streamed %d s tracks (reference service on loopback), %d rounds\n"
                "  gapless: in the WAV file written in real time; stop-and-start: on the clock, real-time null sink\n",
                seconds, rounds);
    std::vector<double> gapless, old, told;
    for (int r = 0; r < rounds; ++r) {
        const std::string wav = folder.File("round" + std::to_string(r));
        TResult g = Gapless(addresses, ids, wav + "-gapless.wav");
        TResult s = StopAndStart(addresses, ids);
        std::printf("  round %d: gapless %.2f ms (start told %+.1f ms after the sound began), stop-and-start %.2f ms%s\n",
                    r + 1, g.SilenceMs, g.StartToldMs, s.SilenceMs, g.Ok && s.Ok ? "" : " (a run failed)");
        if (g.Ok) {
            gapless.push_back(g.SilenceMs);
            told.push_back(g.StartToldMs);
        }
        if (s.Ok) old.push_back(s.SilenceMs);
    }
    std::printf("median silence: gapless %.2f ms, stop-and-start %.2f ms (target: gapless under 10 ms)\n",
                test::Median(gapless), test::Median(old));
    std::printf("median track start told %.1f ms after the second track's sound began (target: within 100 ms)\n",
                test::Median(told));
    return 0;
}
