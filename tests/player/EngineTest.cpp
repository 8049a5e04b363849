// The audio engine driven through its request texts, playing real MP3 files
// into a real-time WAV sink, locally and over HTTP.
#include "AudioFixtures.h"
#include "TestSupport.h"

#include "platform/UiLoop.h"
#include "player/uFlashBridge.h"
#include "player/uMusicPlayerService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tavimo {
namespace {

using test::MeasureWav;
using test::WavSink;

struct TEngineRun {
    test::TTempFolder Folder;
    TUiLoop Loop;
    std::string WavPath = Folder.File("out.wav");
    std::unique_ptr<TMusicPlayerService> Engine;
    std::vector<TFlashCallback> Calls;
    std::vector<std::string> Garbled;

    explicit TEngineRun(const std::string& sink = {}) {
        Engine = std::make_unique<TMusicPlayerService>(sink.empty() ? WavSink(WavPath) : sink);
        Engine->OnFlashCall = [this](const std::string& text) {
            EXPECT_TRUE(Loop.IsUiThread());
            if (auto call = ParseFlashCallback(text))
                Calls.push_back(*call);
            else
                Garbled.push_back(text);
        };
    }
    ~TEngineRun() { Engine.reset(); }

    std::string Call(const std::string& request) { return Engine->CallFunction(request); }
    int Query(const std::string& request) { return ParseNumberReply(Call(request)); }

    bool Saw(int status) const {
        for (const auto& c : Calls)
            if (c.Status == status) return true;
        return false;
    }
    bool WaitFor(int status, std::chrono::milliseconds timeout = 20s) {
        return Loop.RunUntil([&] { return Saw(status); }, timeout);
    }
    std::vector<int> Statuses() const {
        std::vector<int> out;
        for (const auto& c : Calls) out.push_back(c.Status);
        return out;
    }
    int ReportedLength() const {
        for (const auto& c : Calls)
            if (c.Status == 2) return c.Length;
        return -1;
    }
    // Pumps the loop for a while (for checks that something does NOT happen).
    void Pump(std::chrono::milliseconds span) {
        auto until = std::chrono::steady_clock::now() + span;
        Loop.RunUntil([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
    }
};

class PlayerEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Media = std::make_unique<test::TTempFolder>();
        test::MakeToneMp3(Media->File("tone5.mp3"), 5);
        test::MakeToneMp3(Media->File("tone2.mp3"), 2, 660);
        test::MakeToneMp3(Media->File("a & b <c> 'd'.mp3"), 1);
        test::WriteFile(Media->File("notes.mp3"), "this is not audio at all\n");
        test::WriteFile(Media->File("empty.mp3"), "");
        std::string whole = test::ReadFile(Media->File("tone2.mp3"));
        test::WriteFile(Media->File("cut.mp3"), whole.substr(0, whole.size() / 2));
    }
    static void TearDownTestSuite() { Media.reset(); }
    static std::string MediaFile(const std::string& name) { return Media->File(name); }

    static std::unique_ptr<test::TTempFolder> Media;
};
std::unique_ptr<test::TTempFolder> PlayerEngineTest::Media;

TEST_F(PlayerEngineTest, LocalFilePlaysToTheEndWithStatusesInOrder) {
    TEngineRun run;
    EXPECT_EQ(run.Call(PlaySongRequest(0, MediaFile("tone5.mp3"))), "");
    run.Call(SetVolumeRequest(100));
    ASSERT_TRUE(run.WaitFor(2));
    // A local file is loaded whole.
    EXPECT_NEAR(run.Query(GetLoadingPositionRequest()), 5000, 100);
    int position = run.Query(GetPositionRequest());
    EXPECT_GE(position, 0);
    EXPECT_LT(position, 4000);
    ASSERT_TRUE(run.WaitFor(3));
    EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, 3}));
    EXPECT_NEAR(run.ReportedLength(), 5000, 100);
    EXPECT_TRUE(run.Garbled.empty());

    run.Engine.reset(); // closes the WAV file
    auto wav = MeasureWav(run.WavPath);
    ASSERT_TRUE(wav.Read);
    EXPECT_NEAR(wav.Seconds, 5.0, 0.2);
    EXPECT_GT(wav.Rms, 0.1);
}

// The sink gets the sound in buffers of a tenth of a second or more (the
// last one excepted), not frame by frame, and all of it: one file per buffer,
// 16-bit stereo at 44.1 kHz.
TEST_F(PlayerEngineTest, DecodedSoundReachesTheSinkInTenthsOfASecondAndWhole) {
    constexpr double BytesPerMs = 44100 * 2 * 2 / 1000.0;
    test::TTempFolder parts;
    TEngineRun run(
        "audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! "
        "multifilesink sync=false location=\"" +
        parts.File("part%05d.raw") + "\"");
    run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
    ASSERT_TRUE(run.WaitFor(3));
    run.Engine.reset();

    std::vector<std::pair<std::string, long long>> sizes;
    for (const auto& entry : fs::directory_iterator(parts.Path()))
        sizes.emplace_back(entry.path().filename().string(), static_cast<long long>(entry.file_size()));
    std::sort(sizes.begin(), sizes.end());
    ASSERT_GE(sizes.size(), 2u);
    long long total = 0;
    for (const auto& [name, size] : sizes) total += size;
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_GE(sizes[i].second, 95 * BytesPerMs) << sizes[i].first << " of " << sizes.size();
    // Nothing held back at the end of the track.
    EXPECT_NEAR(total / BytesPerMs, 2000, 30);
}

TEST_F(PlayerEngineTest, AudioSinkComesFromTheEnvironment) {
    test::TTempFolder out;
    std::string wavPath = out.File("env.wav");
    ::setenv("TAVIMO_AUDIO_SINK", WavSink(wavPath).c_str(), 1);
    TUiLoop loop;
    std::vector<int> statuses;
    {
        TMusicPlayerService engine;
        ::unsetenv("TAVIMO_AUDIO_SINK");
        engine.OnFlashCall = [&](const std::string& text) {
            if (auto c = ParseFlashCallback(text)) statuses.push_back(c->Status);
        };
        EXPECT_FALSE(engine.UsingFallbackSink());
        engine.CallFunction(PlaySongRequest(0, MediaFile("tone2.mp3")));
        ASSERT_TRUE(loop.RunUntil([&] { return !statuses.empty() && statuses.back() >= 3; }, 20s));
    }
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 3}));
    auto wav = MeasureWav(wavPath);
    EXPECT_NEAR(wav.Seconds, 2.0, 0.2);
    EXPECT_GT(wav.Rms, 0.1);
}

TEST_F(PlayerEngineTest, HttpStreamPlaysAndReportsItsDownload) {
    test::THttpFileServer server(Media->Path());
    TEngineRun run;
    // The address holds "&" twice: in the query and inside an encoded value
    // the server checks.
    std::string url = server.Url("/stream?name=tone5.mp3&key=k1%26k2");
    run.Call(PlaySongRequest(0, url));
    ASSERT_TRUE(run.WaitFor(2));
    EXPECT_NEAR(run.ReportedLength(), 5000, 150);
    ASSERT_TRUE(
        run.Loop.RunUntil([&] { return run.Query(GetLoadingPositionRequest()) >= run.ReportedLength() - 50; }, 10s));
    ASSERT_TRUE(run.WaitFor(3));
    EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, 3}));
    run.Engine.reset();
    auto wav = MeasureWav(run.WavPath);
    EXPECT_NEAR(wav.Seconds, 5.0, 0.25);
    EXPECT_GT(wav.Rms, 0.1);
}

TEST_F(PlayerEngineTest, SlowDownloadPlaysWholeAndReportsProgress) {
    test::THttpFileServer server(Media->Path());
    TEngineRun run;
    run.Call(PlaySongRequest(0, server.Url("/slow/tone5.mp3")));
    std::vector<int> loaded;
    ASSERT_TRUE(run.Loop.RunUntil(
        [&] {
            if (run.Saw(2)) loaded.push_back(run.Query(GetLoadingPositionRequest()));
            return run.Saw(3) || run.Saw(4);
        },
        30s));
    EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, 3}));
    ASSERT_FALSE(loaded.empty());
    // The download was seen partway, never going back, and completing.
    EXPECT_LT(loaded.front(), run.ReportedLength() - 500);
    EXPECT_TRUE(std::is_sorted(loaded.begin(), loaded.end()));
    EXPECT_NEAR(loaded.back(), run.ReportedLength(), 50);
    run.Engine.reset();
    auto wav = MeasureWav(run.WavPath);
    EXPECT_NEAR(wav.Seconds, 5.0, 0.25);
    EXPECT_GT(wav.Rms, 0.1);
}

TEST_F(PlayerEngineTest, SeekDuringPlayKeepsPlayingFromThere) {
    TEngineRun run;
    run.Call(PlaySongRequest(0, MediaFile("tone5.mp3")));
    ASSERT_TRUE(run.WaitFor(2));
    run.Call(SetPositionRequest(3000));
    EXPECT_GE(run.Query(GetPositionRequest()), 3000);
    run.Pump(300ms);
    EXPECT_GT(run.Query(GetPositionRequest()), 3000);
    ASSERT_TRUE(run.WaitFor(3));
    EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, 3}));
    run.Engine.reset();
    // The WAV encoder starts its file again at a seek, so the file holds what
    // played from 3000 ms on.
    auto wav = MeasureWav(run.WavPath);
    EXPECT_NEAR(wav.Seconds, 2.0, 0.2);
    EXPECT_GT(wav.Rms, 0.1);
}

TEST_F(PlayerEngineTest, PauseKeepsPositionAndWritesNothingUntilResumed) {
    TEngineRun run;
    run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
    ASSERT_TRUE(run.WaitFor(2));
    run.Pump(300ms);
    run.Call(PauseSongRequest());
    run.Pump(200ms); // lets the sink finish what it already had
    int pausedAt = run.Query(GetPositionRequest());
    auto sizeAtPause = fs::file_size(run.WavPath);
    run.Pump(700ms);
    EXPECT_GT(pausedAt, 0);
    EXPECT_EQ(fs::file_size(run.WavPath), sizeAtPause);
    EXPECT_EQ(run.Query(GetPositionRequest()), pausedAt);

    run.Call(PlaySongRequest(2, ""));
    ASSERT_TRUE(run.WaitFor(3));
    EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, 3}));
    run.Engine.reset();
    // Every sample once: no gap, no repeat.
    auto wav = MeasureWav(run.WavPath);
    EXPECT_NEAR(wav.Seconds, 2.0, 0.15);
    EXPECT_GT(wav.Rms, 0.1);
}

TEST_F(PlayerEngineTest, SeekWhilePausedStaysPaused) {
    TEngineRun run;
    run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
    ASSERT_TRUE(run.WaitFor(2));
    run.Call(PauseSongRequest());
    run.Call(SetPositionRequest(500));
    run.Pump(300ms);
    auto sizeAfterSeek = fs::file_size(run.WavPath);
    run.Pump(500ms);
    EXPECT_EQ(fs::file_size(run.WavPath), sizeAfterSeek);
    EXPECT_NEAR(run.Query(GetPositionRequest()), 500, 40);
    EXPECT_FALSE(run.Saw(3));
    run.Call(PlaySongRequest(2, ""));
    ASSERT_TRUE(run.WaitFor(3));
    run.Engine.reset();
    auto wav = MeasureWav(run.WavPath);
    EXPECT_NEAR(wav.Seconds, 1.5, 0.15);
}

TEST_F(PlayerEngineTest, VolumeZeroIsSilentAndPersistsAcrossTracks) {
    TEngineRun run;
    run.Call(SetVolumeRequest(0));
    run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
    ASSERT_TRUE(run.WaitFor(3));
    run.Engine.reset();
    auto wav = MeasureWav(run.WavPath);
    ASSERT_TRUE(wav.Read);
    EXPECT_NEAR(wav.Seconds, 2.0, 0.2);
    EXPECT_LT(wav.MaxAmplitude, 0.001);
}

TEST_F(PlayerEngineTest, UnplayableSourcesReportFourAndNothingElse) {
    test::THttpFileServer server(Media->Path());
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing file", MediaFile("nowhere.mp3")},
        {"text file", MediaFile("notes.mp3")},
        {"empty file", MediaFile("empty.mp3")},
        {"folder", Media->Path().string()},
        {"http 404", server.Url("/files/nowhere.mp3")},
        {"text over http", server.Url("/files/notes.mp3")},
        {"closed port", "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/x.mp3"},
        {"empty source", ""},
    };
    for (const auto& [name, source] : cases) {
        SCOPED_TRACE(name);
        TEngineRun run;
        run.Call(PlaySongRequest(0, source));
        ASSERT_TRUE(run.WaitFor(4));
        run.Pump(200ms);
        EXPECT_EQ(run.Statuses(), std::vector<int>{4});
        // The engine stays usable after a failure.
        EXPECT_EQ(run.Query(GetPositionRequest()), 0);
        run.Call(PlaySongRequest(0, MediaFile("a & b <c> 'd'.mp3")));
        ASSERT_TRUE(run.WaitFor(3));
        EXPECT_EQ(run.Statuses(), (std::vector<int>{4, 1, 2, 3}));
    }
}

TEST_F(PlayerEngineTest, TruncatedFilePlaysWhatItHasAndEnds) {
    TEngineRun run;
    run.Call(PlaySongRequest(0, MediaFile("cut.mp3")));
    ASSERT_TRUE(run.Loop.RunUntil([&] { return run.Saw(3) || run.Saw(4); }, 20s));
    EXPECT_TRUE(run.Saw(3));
    run.Engine.reset();
    auto wav = MeasureWav(run.WavPath);
    EXPECT_NEAR(wav.Seconds, 1.0, 0.2);
}

TEST_F(PlayerEngineTest, NewSourceSilencesTheStatusesOfThePreviousOne) {
    TEngineRun run;
    run.Call(PlaySongRequest(0, MediaFile("tone5.mp3")));
    ASSERT_TRUE(run.WaitFor(1));
    run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
    ASSERT_TRUE(run.WaitFor(3));
    run.Pump(200ms);
    // The first source may have reported its start and length; after the
    // switch only the second one speaks, once each.
    std::vector<int> statuses = run.Statuses();
    ASSERT_GE(statuses.size(), 3u);
    std::vector<int> tail(statuses.end() - 3, statuses.end());
    EXPECT_EQ(tail, (std::vector<int>{1, 2, 3}));
    EXPECT_NEAR(run.Calls.back().Status == 3 ? run.Calls[run.Calls.size() - 2].Length : 0, 2000, 100);
    for (std::size_t i = 0; i + 3 < statuses.size(); ++i) EXPECT_NE(statuses[i], 3);
}

TEST_F(PlayerEngineTest, UnknownOrBrokenRequestsChangeNothing) {
    TEngineRun run;
    for (const char* text :
         {"", "not xml", "<invoke name=\"playSong\"",
          "<invoke name=\"explode\" returntype=\"xml\"><arguments/></invoke>",
          "<other name=\"playSong\"><arguments><number>0</number><string>x</string></arguments></other>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(run.Call(text), "");
    }
    run.Pump(200ms);
    EXPECT_TRUE(run.Calls.empty());
    // Queries answer in the number form even when nothing is loaded.
    EXPECT_EQ(run.Call(GetPositionRequest()), "<number>0</number>");
    EXPECT_EQ(run.Call(GetLoadingPositionRequest()), "<number>0</number>");
    // Pause, seek and resume without a source are harmless.
    run.Call(PauseSongRequest());
    run.Call(SetPositionRequest(98));
    run.Call(PlaySongRequest(2, ""));
    run.Pump(200ms);
    EXPECT_TRUE(run.Calls.empty());
}

TEST_F(PlayerEngineTest, SinkThatCannotPlayFallsBackToRealTimePlay) {
    // One sink fails as soon as it is opened (no such device), the other only
    // once data is due (its file cannot be created).
    for (const char* sink :
         {"pulsesink server=/nonexistent/pulse/native", "filesink location=/nonexistent-folder/x/out.raw"}) {
        SCOPED_TRACE(sink);
        TEngineRun run(sink);
        auto started = std::chrono::steady_clock::now();
        run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
        ASSERT_TRUE(run.WaitFor(3));
        EXPECT_TRUE(run.Engine->UsingFallbackSink());
        EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, 3}));
        // Paced like real sound, not decoded as fast as possible.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    }
}

// A queued file follows the playing one in the same stream: no silence
// between them, no end reported for the first, and 5, 1 and 2 for the second
// when it begins to sound: the first one's length after it began.
TEST_F(PlayerEngineTest, QueuedFileFollowsWithoutAGap) {
    test::TTempFolder folder;
    const std::string wav = folder.File("gapless.wav");
    TEngineRun run(test::GaplessWavSink(wav));
    std::map<int, std::chrono::steady_clock::time_point> firstTold;
    auto report = run.Engine->OnFlashCall;
    run.Engine->OnFlashCall = [&](const std::string& text) {
        if (auto call = ParseFlashCallback(text)) firstTold.emplace(call->Status, std::chrono::steady_clock::now());
        report(text);
    };
    run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
    ASSERT_TRUE(run.WaitFor(2));
    EXPECT_EQ(run.Query(QueueSongRequest(MediaFile("a & b <c> 'd'.mp3"))), 0);
    ASSERT_TRUE(run.WaitFor(3));
    EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, QueuedSongStarted, 1, 2, 3}));
    EXPECT_NEAR(run.Calls[4].Length, 1000, 100);
    // Playing begins with the first sound (status 1): the second one is heard
    // the first one's length later.
    const auto secondSounds = firstTold[1] + std::chrono::milliseconds(run.ReportedLength());
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(firstTold[QueuedSongStarted] - secondSounds);
    EXPECT_LT(std::abs(late.count()), 300) << "5 was told " << late.count() << " ms after the second one sounded";

    const auto silence = test::LongestInnerSilence(wav); // the sink wrote all at the end of stream
    EXPECT_NEAR(silence.SoundSeconds, 3.0, 0.1);
    EXPECT_LT(silence.Ms, 10.0) << "at " << silence.AtSeconds << " s";
}

// What was queued starts only as long as it stays queued: taken back, or
// replaced by a newly opened source, it never sounds.
TEST_F(PlayerEngineTest, QueuedFileTakenBackOrReplacedNeverStarts) {
    const struct {
        const char* name;
        bool takeBack, openAnother;
    } cases[] = {{"taken back", true, false}, {"another source opened", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEngineRun run;
        run.Call(PlaySongRequest(0, MediaFile("a & b <c> 'd'.mp3")));
        ASSERT_TRUE(run.WaitFor(2));
        run.Call(QueueSongRequest(MediaFile("tone2.mp3")));
        if (c.takeBack) {
            EXPECT_EQ(run.Query(QueueSongRequest("")), 0);
        }
        if (c.openAnother) run.Call(PlaySongRequest(0, MediaFile("a & b <c> 'd'.mp3")));
        ASSERT_TRUE(run.WaitFor(3));
        run.Pump(300ms);
        EXPECT_FALSE(run.Saw(QueuedSongStarted));
        run.Engine.reset();
        auto wav = MeasureWav(run.WavPath);
        EXPECT_LT(wav.Seconds, 1.9);
    }
}

// A queued source that turns out unplayable ends the playing one there (3,
// not 4: that one played), and is not reported as started.
TEST_F(PlayerEngineTest, UnplayableQueuedSourceEndsThePlayingOne) {
    TEngineRun run;
    run.Call(PlaySongRequest(0, MediaFile("tone2.mp3")));
    ASSERT_TRUE(run.WaitFor(2));
    run.Call(QueueSongRequest(MediaFile("notes.mp3")));
    ASSERT_TRUE(run.WaitFor(3));
    run.Pump(300ms);
    EXPECT_EQ(run.Statuses(), (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace tavimo
