// The strip's logic driving the real engine: local copies from the store
// file play one after the other, the main window hears of each start, and
// the position polling follows the real sound; tracks of the reference
// service run into each other without a gap.
#include "AudioFixtures.h"
#include "ReferenceService.h"
#include "TestSupport.h"

#include "common/Common_Config.h"

#include "common/tool.h"
#include "platform/UiLoop.h"
#include "player/uMusicPlayerService.h"
#include "player/uPlayerLogic.h"
#include "player/uPlayerView.h"
#include "shell/PlayerAdapters.h"
#include "store/LocalResourceService.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace tavimo {
namespace {

using namespace std::chrono_literals;

TEST(PlayerEngineIntegrationTest, ListPlaysThroughWithTheRealEngine) {
    test::TTempHome home;
    std::string first = home.File("music/first.mp3");
    std::string second = home.File("music/second & last.mp3");
    std::filesystem::create_directories(home.File("music"));
    test::MakeToneMp3(first, 1.5, 440);
    test::MakeToneMp3(second, 2, 880);
    {
        pugi::xml_document doc;
        auto program = doc.append_child("program");
        for (auto [rid, path] : {std::pair{"a", first}, std::pair{"b", second}}) {
            auto rool = program.append_child("rool");
            rool.append_attribute("RID") = rid;
            rool.append_attribute("Path") = path.c_str();
        }
        ASSERT_TRUE(doc.save_file(home.File("Data/LocalRecource.xml").c_str()));
    }
    TPlayList list;
    for (const char* id : {"a", "b"}) {
        auto track = std::make_unique<TTrack>();
        track->TrackID = id;
        track->TrackName = std::string("Tone ") + id;
        list.Add(std::move(track));
    }

    TUiLoop loop;
    std::vector<std::pair<int, std::string>> started;
    LResourceService store;
    TStoreLocalLookup lookup(&store);

    std::string wav = home.File("out.wav");
    ::setenv("TAVIMO_AUDIO_SINK", test::WavSink(wav).c_str(), 1);
    TPlayerLogic player(nullptr, &lookup, nullptr);
    TPlayerView view(player);
    player.OnTrackStarted = [&](int index, const std::string& trackId) { started.emplace_back(index, trackId); };
    player.InitPlayer(); // creates the engine
    ::unsetenv("TAVIMO_AUDIO_SINK");

    std::vector<std::string> labels;
    std::vector<int> lengths;
    auto nextTick = std::chrono::steady_clock::now();
    player.SetPlayList(&list, "a");
    bool done = loop.RunUntil(
        [&] {
            // The strip's timer at its fastest.
            if (player.TimerEnabled && std::chrono::steady_clock::now() >= nextTick) {
                nextTick = std::chrono::steady_clock::now() + 100ms;
                player.TimerPositionTimer();
                labels.push_back(view.PlayTimeText);
            }
            if (player.FMovieStatus == 2 && (lengths.empty() || lengths.size() < started.size()))
                lengths.push_back(player.FDuration);
            // Back at the first track after the second ended.
            return started.size() >= 3;
        },
        30s);
    ASSERT_TRUE(done);
    EXPECT_EQ(started[0], (std::pair<int, std::string>{0, "a"}));
    EXPECT_EQ(started[1], (std::pair<int, std::string>{1, "b"}));
    EXPECT_EQ(started[2], (std::pair<int, std::string>{0, "a"}));
    ASSERT_GE(lengths.size(), 2u);
    EXPECT_NEAR(lengths[0], 1500, 100);
    EXPECT_NEAR(lengths[1], 2000, 100);
    // The label showed the second track's length and a position inside it.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "00:02 / 00:01"), labels.end());
    EXPECT_TRUE(list[0]->TrackPlaying);
    EXPECT_TRUE(list[1]->TrackPlaying);
}

// The reference service names a track by the MD5 of its file.
std::string FileMd5(const std::string& path) {
    const std::string data = test::ReadFile(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Two streamed tracks of the reference service: the second's address is
// fetched while the first plays, and the engine runs into it with no silence
// between them. The track start (the main window's playing mark, the shown
// index that MPRIS reads) comes when the second one really begins to sound,
// not when it was queued.
TEST(PlayerEngineIntegrationTest, StreamedTracksRunIntoEachOtherWithoutAGap) {
    if (!test::TReferenceService::Built()) GTEST_SKIP() << "tavimo-devservice is not built";
    test::TTempHome home;
    test::TTempFolder library;
    test::MakeToneMp3(library.File("first.mp3"), 3, 440);
    test::MakeToneMp3(library.File("second.mp3"), 3, 880);
    test::TReferenceService service(test::TServiceOptions().Library(library.Path()));
    ASSERT_TRUE(service.Running()) << service.Error();

    TPlayList list;
    for (const char* name : {"first.mp3", "second.mp3"}) {
        auto track = std::make_unique<TTrack>();
        track->TrackID = FileMd5(library.File(name));
        track->TrackName = name;
        list.Add(std::move(track));
    }

    TUiLoop loop;
    TServiceMediaSource media(service.Config());
    std::string wav = home.File("out.wav");
    ::setenv("TAVIMO_AUDIO_SINK", test::GaplessWavSink(wav).c_str(), 1);
    auto player = std::make_unique<TPlayerLogic>(nullptr, nullptr, &media);
    player->Sleep = [](int) {};
    struct TStart {
        int Index;
        std::chrono::steady_clock::time_point At;
        int ShownIndex;
    };
    std::vector<TStart> started;
    player->OnTrackStarted = [&](int index, const std::string&) {
        started.push_back({index, std::chrono::steady_clock::now(), player->FTrackIndex});
    };
    // The polling goes on when the engine reports the first sound.
    std::optional<std::chrono::steady_clock::time_point> firstSound;
    player->OnTimerChanged = [&](bool on) {
        if (on && !firstSound) firstSound = std::chrono::steady_clock::now();
    };
    player->InitPlayer();
    ::unsetenv("TAVIMO_AUDIO_SINK");

    bool sawQueued = false;
    int firstLength = 0;
    auto nextTick = std::chrono::steady_clock::now();
    player->SetPlayList(&list, list[0]->TrackID);
    const bool done = loop.RunUntil(
        [&] {
            if (player->TimerEnabled && std::chrono::steady_clock::now() >= nextTick) {
                nextTick = std::chrono::steady_clock::now() + 100ms;
                player->TimerPositionTimer();
            }
            if (started.size() == 1 && player->FMovieStatus == 2) firstLength = player->FDuration;
            if (player->FNextStage == TPlayerLogic::TNextStage::Queued && !sawQueued) {
                sawQueued = true;
                // Queued is not started: the first track is still the one shown.
                EXPECT_EQ(started.size(), 1u);
                EXPECT_EQ(player->FTrackIndex, 0);
                EXPECT_FALSE(list[1]->TrackPlaying);
            }
            // A second of the second track.
            return started.size() >= 2 && std::chrono::steady_clock::now() >= started[1].At + 1s;
        },
        30s);
    ASSERT_TRUE(done);
    // Read while the engine still holds it: taken down, the sink has been
    // seen to open its file once more, which empties it.
    const auto silence = test::LongestInnerSilence(wav);
    player.reset();

    EXPECT_TRUE(sawQueued);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].Index, 1);
    EXPECT_EQ(started[1].ShownIndex, 1);
    EXPECT_TRUE(list[1]->TrackPlaying);
    // The second track sounds the first one's length after the first sound.
    ASSERT_TRUE(firstSound);
    EXPECT_NEAR(firstLength, 3000, 100);
    const auto secondSounds = *firstSound + std::chrono::milliseconds(firstLength);
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(started[1].At - secondSounds).count();
    EXPECT_LT(std::abs(late), 300) << "the start was told " << late << " ms after the second track sounded";

    EXPECT_GT(silence.SoundSeconds, 3.5); // all of the first, part of the second
    EXPECT_LT(silence.Ms, 10.0) << "at " << silence.AtSeconds << " s";
}

} // namespace
} // namespace tavimo
