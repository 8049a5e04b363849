// The strip's logic driving the real engine: local copies from the store
// file play one after the other, the main window hears of each start, and
// the position polling follows the real sound.
#include "AudioFixtures.h"
#include "TestSupport.h"

#include "common/tool.h"
#include "platform/UiLoop.h"
#include "player/uMusicPlayerService.h"
#include "player/uPlayerLogic.h"
#include "player/uPlayerView.h"
#include "shell/PlayerAdapters.h"
#include "store/LocalResourceService.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>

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

} // namespace
} // namespace tavimo
