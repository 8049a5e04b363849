// The player strip without widgets: its logic (track choice, the requests and
// waits sent to the engine, callbacks, position polling) and its view (bars,
// knobs, pictures, texts, and which parts changed). The engine here records
// requests and answers the queries with set values; the local store is a real
// file, and media addresses come from a real HTTP server through the real
// worker of the program's adapters.
#include "AudioFixtures.h"
#include "FixtureServer.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "platform/UiLoop.h"
#include "platform/WindowMessages.h"
#include "player/uPlayerLogic.h"
#include "player/uPlayerView.h"
#include "shell/PlayerAdapters.h"
#include "store/LocalResourceService.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tavimo {
namespace {

using namespace std::chrono_literals;

// The engine as the strip sees it: every request is logged in a short form,
// queries answer Position and Loading.
class TRecordingControl : public IFlashControl {
public:
    explicit TRecordingControl(std::vector<std::string>& log) : FLog(log) {}
    std::string CallFunction(const std::string& request) override {
        if (Throw) throw std::runtime_error("control gone");
        pugi::xml_document doc;
        doc.load_string(request.c_str());
        pugi::xml_node invoke = doc.document_element();
        std::string name = invoke.attribute("name").value();
        std::string args;
        for (pugi::xml_node arg : invoke.child("arguments").children())
            args += (args.empty() ? "" : ",") + std::string(arg.text().get());
        if (name == "getPosition") {
            ++PositionQueries;
            return PositionReply.empty() ? NumberReply(Position) : PositionReply;
        }
        if (name == "getLoadingPosition") {
            ++LoadingQueries;
            return NumberReply(Loading);
        }
        FLog.push_back(name + "(" + args + ")");
        if (name == "queueSong") return NumberReply(HandedOn ? 1 : 0);
        return {};
    }
    int Position = 0;
    bool HandedOn = false; // an earlier queued source is on its way
    int Loading = 0;
    std::string PositionReply;
    bool Throw = false;
    int PositionQueries = 0;
    int LoadingQueries = 0;

private:
    std::vector<std::string>& FLog;
};

std::string Status(int status) { return StatusCallbackText(status); }
std::string Status2(int length) { return StatusCallbackText(2, length); }

class PlayerLogicTest : public ::testing::Test {
protected:
    void TearDown() override {
        View.reset();
        Player.reset();
    }

    void MakePlayer(ILocalResourceLookup* store = nullptr, IMediaAddressSource* media = nullptr) {
        View.reset();
        Player = std::make_unique<TPlayerLogic>(&Control, store, media);
        View = std::make_unique<TPlayerView>(*Player);
        View->OnChanged = [this](unsigned parts) { Changes.push_back(parts); };
        Player->Sleep = [this](int ms) { Log.push_back("wait " + std::to_string(ms)); };
        Player->OnTimerChanged = [this](bool on) { TimerSwitches.push_back(on); };
        // The main window: a refused track throws.
        Player->OnTrackStarted = [this](int index, const std::string& id) {
            Attempts.emplace_back(index, id);
            if (Broken.count(id)) throw std::runtime_error("refused");
            StartedTracks.emplace_back(index, id);
        };
        Player->SeedRandom(7);
        Player->InitPlayer();
    }
    void AddTracks(int n) {
        for (int i = 0; i < n; ++i) {
            auto track = std::make_unique<TTrack>();
            track->TrackID = "t" + std::to_string(i);
            track->TrackName = "Song " + std::to_string(i);
            track->ArtistNameList = "Artist";
            List.Add(std::move(track));
        }
    }
    std::vector<int> Started() const {
        std::vector<int> out;
        for (auto& s : StartedTracks) out.push_back(s.first);
        return out;
    }
    std::vector<int> Attempted() const {
        std::vector<int> out;
        for (auto& s : Attempts) out.push_back(s.first);
        return out;
    }
    int CountLog(const std::string& entry) const { return static_cast<int>(std::count(Log.begin(), Log.end(), entry)); }
    void ClearRecords() {
        Log.clear();
        StartedTracks.clear();
        Attempts.clear();
        TimerSwitches.clear();
    }

    test::TTempHome Home;
    TUiLoop Loop;
    std::vector<std::string> Log;
    TRecordingControl Control{Log};
    std::set<std::string> Broken; // the main window refuses these tracks
    std::vector<std::pair<int, std::string>> Attempts, StartedTracks;
    std::vector<bool> TimerSwitches;
    std::vector<unsigned> Changes; // what the view told the frame to redraw
    TPlayList List;
    std::unique_ptr<TPlayerLogic> Player;
    std::unique_ptr<TPlayerView> View;
};

TEST_F(PlayerLogicTest, FormatPlayTime) {
    const struct {
        long long ms;
        const char* text;
    } cases[] = {{0, "00:00"},        {999, "00:00"}, {59999, "00:59"}, {75000, "01:15"}, {600000, "10:00"},
                 {6000000, "100:00"}, {-1, "00:00"},  {-999, "00:00"},  {-5000, "00:00"}, {3599999, "59:59"}};
    for (const auto& c : cases) EXPECT_EQ(TPlayerView::FormatPlayTime(c.ms), c.text) << c.ms;
}

TEST_F(PlayerLogicTest, InitialStateAndVolumeFromTheKnob) {
    MakePlayer();
    EXPECT_EQ(Player->FVolume, 99);
    EXPECT_EQ(Player->FPlayState, PlayStateIdle);
    EXPECT_EQ(View->btnPlayerBtn_Play.Normal, "PlayerBtn_Stop.png");
    EXPECT_EQ(View->btnPlayerBtn_Play.Pressed, "PlayerBtn_Stop_down.png");
    EXPECT_EQ(View->btnPlayerBtn_Play.Hint, "停止");
    EXPECT_FALSE(View->btnPlayerBtn_Next.Enabled);
    EXPECT_FALSE(Player->TimerEnabled);
    // Nothing goes to the engine before the first track.
    EXPECT_TRUE(Log.empty());
}

TEST_F(PlayerLogicTest, RequestWrappersSendTheirWaits) {
    MakePlayer();
    Player->PlaySong(0, "/a&b.mp3");
    EXPECT_EQ(Log, (std::vector<std::string>{"playSong(0,/a&b.mp3)", "setVolume(99)", "wait 100"}));

    Log.clear();
    Player->FPlayState = PlayStatePlaying;
    Player->SetPosition(3000);
    EXPECT_EQ(Log, (std::vector<std::string>{"setPosition(3000)", "setVolume(99)", "wait 100", "wait 100"}));

    Log.clear();
    Player->FPlayState = PlayStatePaused;
    Player->SetPosition(3000);
    EXPECT_EQ(Log,
              (std::vector<std::string>{"setPosition(3000)", "setVolume(99)", "wait 100", "pauseSong()", "wait 100"}));

    // A failed call reads as position 0, a garbled reply as -1.
    Control.Throw = true;
    EXPECT_EQ(Player->GetPosition(), 0);
    EXPECT_EQ(Player->GetLoadingPosition(), 0);
    Player->PauseSong(); // dropped, no error
    Control.Throw = false;
    Control.PositionReply = "<number>n/a</number>";
    EXPECT_EQ(Player->GetPosition(), -1);
}

// NextTrack / PrevTrack by mode, with tracks the main window refuses.
TEST_F(PlayerLogicTest, NextAndPreviousByMode) {
    enum TOp { Next, Prev };
    struct TCase {
        const char* name;
        int mode, count, from;
        TOp op;
        std::set<std::string> broken;
        std::vector<int> attempted;
        int finalIndex;
    };
    const TCase cases[] = {
        {"sequential next", 0, 3, 0, Next, {}, {1}, 1},
        {"sequential next wraps", 0, 3, 2, Next, {}, {0}, 0},
        {"sequential prev", 0, 3, 2, Prev, {}, {1}, 1},
        {"sequential prev on first stays", 0, 3, 0, Prev, {}, {0}, 0},
        {"sequential next skips a broken track", 0, 3, 0, Next, {"t1"}, {1, 2}, 2},
        {"sequential next stops at the end", 0, 3, 1, Next, {"t2"}, {2}, 3},
        {"no track starts", 0, 3, 2, Next, {"t0", "t1", "t2"}, {0, 1, 2}, 3},
        {"sequential prev goes back past broken", 0, 3, 2, Prev, {"t1"}, {1, 0}, 0},
        {"prev stops below the first", 0, 3, 2, Prev, {"t0", "t1"}, {1, 0}, -1},
        {"loop next replays", 2, 3, 1, Next, {}, {1}, 1},
        {"loop prev replays", 2, 3, 1, Prev, {}, {1}, 1},
        {"loop next moves on from a broken track", 2, 3, 1, Next, {"t1"}, {1, 2}, 2},
        {"loop prev moves back from a broken track", 2, 3, 1, Prev, {"t1"}, {1, 0}, 0},
        {"random with one track", 1, 1, 0, Next, {}, {0}, 0},
        {"random prev with one track", 1, 1, 0, Prev, {}, {0}, 0},
        {"random retries the same track, then gives up", 1, 1, 0, Next, {"t0"}, std::vector<int>(10, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List.Clear();
        AddTracks(c.count);
        MakePlayer();
        Player->FTrackList = &List;
        Player->FPlayMode = c.mode;
        Player->FTrackIndex = c.from;
        Broken = c.broken;
        ClearRecords();
        if (c.op == Next)
            Player->NextTrack();
        else
            Player->PrevTrack();
        EXPECT_EQ(Attempted(), c.attempted);
        EXPECT_EQ(Player->FTrackIndex, c.finalIndex);
        // 10 ms between attempts, never after the last.
        EXPECT_EQ(CountLog("wait 10"), static_cast<int>(c.attempted.size()) - 1);
    }
}

TEST_F(PlayerLogicTest, EmptyOrMissingListDoesNothing) {
    MakePlayer();
    Player->NextTrack();
    Player->PrevTrack();
    EXPECT_FALSE(Player->PlayIndex(0));
    Player->SetPlayList(&List, "");
    EXPECT_TRUE(Attempts.empty());
    EXPECT_EQ(Player->FindTrack(""), nullptr);
}

TEST_F(PlayerLogicTest, RandomModeSpreadsOverTheList) {
    AddTracks(4);
    MakePlayer();
    Player->FTrackList = &List;
    Player->FPlayMode = PlayModeRandom;
    std::vector<int> picks;
    std::set<int> seen;
    for (int i = 0; i < 200 && seen.size() < 4; ++i) {
        Player->NextTrack();
        picks.push_back(Player->FTrackIndex);
        seen.insert(Player->FTrackIndex);
    }
    EXPECT_EQ(seen.size(), 4u);

    // The same seed picks the same tracks.
    ClearRecords();
    Player->SeedRandom(7);
    for (std::size_t i = 0; i < picks.size(); ++i) Player->NextTrack();
    EXPECT_EQ(Started(), picks);
}

TEST_F(PlayerLogicTest, SetPlayListAndFindTrack) {
    AddTracks(4);
    MakePlayer();
    Player->SetPlayList(&List, "t2");
    EXPECT_EQ(Started(), std::vector<int>{2});
    EXPECT_EQ(StartedTracks[0].second, "t2");
    EXPECT_EQ(Player->FindTrack("")->TrackID, "t2");
    EXPECT_EQ(Player->FindTrack("t3")->TrackID, "t3");
    EXPECT_EQ(Player->FindTrack("T3"), nullptr);
    EXPECT_EQ(Player->FindTrack("t9"), nullptr);

    // Without an id the list goes on from the old index.
    ClearRecords();
    Player->SetPlayList(&List, "");
    EXPECT_EQ(Started(), std::vector<int>{3});

    // An unknown id plays nothing; a refused one moves on.
    ClearRecords();
    Player->SetPlayList(&List, "nope");
    EXPECT_TRUE(Attempts.empty());
    Broken = {"t1"};
    Player->SetPlayList(&List, "t1");
    EXPECT_EQ(Attempted(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Started(), std::vector<int>{2});
}

TEST_F(PlayerLogicTest, PlayIndexSetsUpTheTrack) {
    AddTracks(2);
    MakePlayer();
    Player->FTrackList = &List;
    Player->FMovieStatus = 2;
    Player->FDuration = 5000;
    View->imgPlayerProgress_Playing.ProgressWidth = 200;
    View->imgPlayerProgress_Loaded.ProgressWidth = 375;
    ASSERT_TRUE(Player->PlayIndex(1));
    EXPECT_EQ(Player->FMovieStatus, 0);
    EXPECT_EQ(Player->FDuration, AssumedTrackLength);
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 0);
    EXPECT_EQ(View->imgPlayerProgress_Loaded.ProgressWidth, 0);
    EXPECT_EQ(View->btnPlayerProgress.Left, 98);
    EXPECT_EQ(View->Title, "Song 1 - Artist");
    EXPECT_EQ(View->CoverPath, ImagesFolder() + "Player_DefaultCD.png");
    EXPECT_TRUE(List[1]->TrackPlaying);
    EXPECT_FALSE(List[0]->TrackPlaying);
    EXPECT_EQ(Player->FPlayState, PlayStatePlaying);
    EXPECT_EQ(View->btnPlayerBtn_Play.Normal, "PlayerBtn_Pause.png");
    EXPECT_EQ(View->btnPlayerBtn_Play.Pressed, "PlayerBtn_Pause_Down.png");
    ASSERT_EQ(StartedTracks.size(), 1u);
    EXPECT_EQ(StartedTracks[0], (std::pair<int, std::string>{1, "t1"}));
    EXPECT_FALSE(Player->PlayIndex(2));
    EXPECT_FALSE(Player->PlayIndex(-1));
}

TEST_F(PlayerLogicTest, CallbacksDriveTimerAndTrackChanges) {
    AddTracks(3);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    ClearRecords();

    Player->OnFlashCall(Status(1));
    EXPECT_TRUE(Player->TimerEnabled);
    EXPECT_EQ(Player->FDuration, AssumedTrackLength);
    Player->OnFlashCall(Status2(183000));
    EXPECT_EQ(Player->FMovieStatus, 2);
    EXPECT_EQ(Player->FDuration, 183000);
    // Same status again: only the length is taken.
    Player->OnFlashCall(Status2(183500));
    EXPECT_EQ(Player->FDuration, 183500);
    EXPECT_EQ(TimerSwitches, std::vector<bool>{true});

    // Garbled callbacks are ignored.
    Player->OnFlashCall("<invoke><arguments><number>x</number></arguments></invoke>");
    Player->OnFlashCall("<invoke><arguments><number>3</number>");
    Player->OnFlashCall("<invoke name=\"a\"/>");
    EXPECT_EQ(Player->FMovieStatus, 2);
    EXPECT_TRUE(Attempts.empty());

    // End of track: timer off, next track.
    Player->OnFlashCall(Status(3));
    EXPECT_FALSE(Player->TimerEnabled);
    EXPECT_EQ(Started(), std::vector<int>{1});

    // While the stored status stays 3 (nothing was there to start), a
    // repeated 3 does not look for another track.
    Player->OnFlashCall(Status(1));
    List.Clear();
    Player->OnFlashCall(Status(3));
    AddTracks(3);
    auto attempts = Attempts.size();
    Player->OnFlashCall(Status(3));
    EXPECT_EQ(Attempts.size(), attempts);
    EXPECT_EQ(Player->FMovieStatus, 3);
}

TEST_F(PlayerLogicTest, TracksThatNeverPlayDoNotCycleForEver) {
    AddTracks(3);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    ClearRecords();
    for (int i = 0; i < 10; ++i) Player->OnFlashCall(Status(4));
    // Three failures in a row on a three-track list, then the player stops.
    EXPECT_EQ(Started(), (std::vector<int>{1, 2}));
    // A track that plays resets the count.
    Player->OnFlashCall(Status(1));
    Player->OnFlashCall(Status(4));
    EXPECT_EQ(Started(), (std::vector<int>{1, 2, 0}));
}

TEST_F(PlayerLogicTest, PositionTimer) {
    AddTracks(3);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    Player->OnFlashCall(Status(1));
    ClearRecords();

    // The assumed length until status 2.
    Control.Loading = 60000;
    Control.Position = 75000;
    Player->TimerPositionTimer();
    EXPECT_EQ(View->imgPlayerProgress_Loaded.ProgressWidth, 60000 * 375 / 240000);
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 75000 * 375 / 240000);
    EXPECT_EQ(View->btnPlayerProgress.Left, 117 + 104 - 6);
    EXPECT_EQ(View->PlayTimeText, "04:00 / 01:15");

    // Loading done: the loaded layer is full and no longer asked.
    Control.Loading = 240000;
    Player->TimerPositionTimer();
    EXPECT_EQ(View->imgPlayerProgress_Loaded.ProgressWidth, 375);
    int loadingQueries = Control.LoadingQueries;
    Player->TimerPositionTimer();
    EXPECT_EQ(Control.LoadingQueries, loadingQueries);

    // A small progress places the knob 3 pixels left instead of 6.
    Control.Position = 2000;
    Player->TimerPositionTimer();
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 3);
    EXPECT_EQ(View->btnPlayerProgress.Left, 3 + 104 - 3);

    // A position at the assumed length ends the track before any status 2.
    Control.Position = 240000;
    Player->TimerPositionTimer();
    EXPECT_FALSE(Player->TimerEnabled);
    EXPECT_EQ(Started(), std::vector<int>{1});
}

// Polls the position for a minute less one poll, by the intervals the
// logic itself asks for.
void PollForAlmostAMinute(TPlayerLogic& player) {
    for (int polled = 0; polled + player.PollIntervalMs < 60000;) {
        polled += player.PollIntervalMs;
        player.TimerPositionTimer();
    }
}

TEST_F(PlayerLogicTest, AMinuteAtPositionZeroSkipsTheTrack) {
    AddTracks(3);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    Player->OnFlashCall(Status2(200000));
    Control.Loading = 200000;
    ClearRecords();
    Control.Position = 0;
    PollForAlmostAMinute(*Player);
    EXPECT_TRUE(Started().empty());
    Player->TimerPositionTimer();
    EXPECT_EQ(Started(), std::vector<int>{1});

    // A moving track is not skipped.
    Player->OnFlashCall(Status2(200000));
    ClearRecords();
    Control.Position = 1000;
    PollForAlmostAMinute(*Player);
    Control.Position = 100000;
    Player->TimerPositionTimer();
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 187);
}

// The position is polled when the bar would move a pixel or the time text
// turn a second, whichever comes first, between 100 ms and a second; while
// the track still loads, every 100 ms.
TEST_F(PlayerLogicTest, PollsWhenTheStripWouldChange) {
    AddTracks(1);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    const struct {
        const char* name;
        int duration, loading, position;
        int interval;
    } cases[] = {
        {"4 minutes: next pixel at 75520", 240000, 240000, 75000, 525},
        {"4 minutes: next second at 76000", 240000, 240000, 75900, 105},
        {"20 seconds: a pixel every 53 ms", 20000, 20000, 5000, 100},
        {"an hour: a second", 3600000, 3600000, 0, 1000},
        {"still loading", 240000, 120000, 75000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player->OnFlashCall(Status2(c.duration));
        Control.Loading = c.loading;
        Control.Position = c.position;
        Player->TimerPositionTimer();
        EXPECT_EQ(Player->PollIntervalMs, c.interval);
        Player->PlayIndex(0); // loading starts again
    }
}

TEST_F(PlayerLogicTest, SeekingOnlyWhileTheLengthIsKnown) {
    AddTracks(2);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    Player->OnFlashCall(Status(1));
    ClearRecords();

    View->imgPlayerProgress_PlayingMouseUp(100);
    View->btnPlayerProgressMouseDown(TMouseButton::Left, 5);
    View->btnPlayerProgressMouseMove(KnobTagProgress, 50);
    View->btnPlayerProgressMouseUp(KnobTagProgress);
    EXPECT_TRUE(Log.empty());
    EXPECT_TRUE(Player->TimerEnabled);
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 0);

    Player->OnFlashCall(Status2(300000));
    View->imgPlayerProgress_PlayingMouseUp(125);
    EXPECT_EQ(Log.front(), "setPosition(100000)");
    EXPECT_EQ(View->btnPlayerProgress.Left, 125 + 104 - 6);

    // Drag the knob 50 pixels on: the timer rests while it is held.
    Log.clear();
    View->btnPlayerProgressMouseDown(TMouseButton::Left, 5);
    EXPECT_FALSE(Player->TimerEnabled);
    View->btnPlayerProgressMouseMove(KnobTagProgress, 30);
    View->btnPlayerProgressMouseMove(KnobTagProgress, 30);
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 175);
    View->btnPlayerProgressMouseUp(KnobTagProgress);
    EXPECT_EQ(Log.front(), "setPosition(140000)");
    EXPECT_TRUE(Player->TimerEnabled);
    EXPECT_FALSE((View->DragTag != 0));

    // Dragged past the end: the bar fills and the next track starts.
    ClearRecords();
    View->btnPlayerProgressMouseDown(TMouseButton::Left, 0);
    View->btnPlayerProgressMouseMove(KnobTagProgress, 1000);
    EXPECT_EQ(View->btnPlayerProgress.Left, 104 + 375 - 13);
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 375);
    View->btnPlayerProgressMouseUp(KnobTagProgress);
    EXPECT_EQ(Started(), std::vector<int>{1});

    // Another button does not drag, but the timer still rests.
    Player->OnFlashCall(Status2(300000));
    ClearRecords();
    View->btnPlayerProgressMouseDown(TMouseButton::Right, 5);
    EXPECT_FALSE((View->DragTag != 0));
    EXPECT_FALSE(Player->TimerEnabled);
    View->btnPlayerProgressMouseMove(KnobTagProgress, 100);
    EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 0);
}

TEST_F(PlayerLogicTest, PlayButtonStates) {
    AddTracks(2);
    MakePlayer();
    int requests = 0;
    Player->FOnPlayRequest = [&] {
        ++requests;
        Player->SetPlayList(&List, "t1");
    };
    View->btnPlayerBtn_PlayClick();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(Started(), std::vector<int>{1});
    EXPECT_EQ(Player->FPlayState, PlayStatePlaying);

    Log.clear();
    View->btnPlayerBtn_PlayClick();
    EXPECT_EQ(Log, std::vector<std::string>{"pauseSong()"});
    EXPECT_EQ(View->btnPlayerBtn_Play.Normal, "PlayerBtn_Play.png");
    EXPECT_EQ(View->btnPlayerBtn_Play.Pressed, "PlayerBtn_Play_Down.png");
    EXPECT_EQ(View->btnPlayerBtn_Play.Hint, "播放");

    Log.clear();
    View->btnPlayerBtn_PlayClick();
    EXPECT_EQ(Log, (std::vector<std::string>{"playSong(2,)", "setVolume(99)", "wait 100"}));
    EXPECT_EQ(View->btnPlayerBtn_Play.Hint, "暂停");

    // From idle: the knob and the engine go to the start, paused.
    Log.clear();
    Player->FPlayState = PlayStateIdle;
    View->btnPlayerProgress.Left = 300;
    View->btnPlayerBtn_PlayClick();
    EXPECT_EQ(Player->FPlayState, PlayStatePaused);
    EXPECT_EQ(View->btnPlayerProgress.Left, 98);
    EXPECT_EQ(Log, (std::vector<std::string>{"setPosition(0)", "setVolume(99)", "wait 100", "pauseSong()", "wait 100",
                                             "pauseSong()"}));
    EXPECT_EQ(requests, 1);
}

TEST_F(PlayerLogicTest, ModeButtonCycles) {
    MakePlayer();
    const struct {
        int mode;
        const char *normal, *pressed, *hint;
    } looks[] = {{1, "PlayerBtn_Random.png", "PlayerBtn_Random_Down.png", "随机播放"},
                 {2, "PlayerBtn_ListLoop.png", "PlayerBtn_ListLoop_down.png", "单曲循环"},
                 {0, "PlayerBtn_Loop.png", "PlayerBtn_Loop_Down.png", "顺序播放"}};
    for (const auto& look : looks) {
        View->btnPlayerModeClick();
        EXPECT_EQ(Player->FPlayMode, look.mode);
        EXPECT_EQ(View->btnPlayerMode.Normal, look.normal);
        EXPECT_EQ(View->btnPlayerMode.Pressed, look.pressed);
        EXPECT_EQ(View->btnPlayerMode.Hint, look.hint);
    }
}

// The strip as a user left it: the slider reads back the volume, the knob
// and the button look as they would after setting it by hand, nothing is
// sent until a track plays, and then the volume goes with it; a restored
// mute unmutes to the restored volume.
TEST_F(PlayerLogicTest, RestoredVolumeMuteAndMode) {
    struct TCase {
        int volume;
        bool muted;
        int mode;
        int level;      // the slider reads this back
        int knobLeft;
        const char* picture;
        int sent;       // the volume the first track carries
        int shownMode;
    };
    const TCase cases[] = {
        {38, false, PlayModeRandom, 38, 255, "btn_sound_0.png", 38, PlayModeRandom},
        {80, false, PlayModeSingleLoop, 80, 297, "btn_sound_2.png", 80, PlayModeSingleLoop},
        {60, true, PlayModeSequential, 60, 277, "btn_sound_1.png", 0, PlayModeSequential},
        {5, false, PlayModeRandom, 5, 230, "btn_sound_1.png", 5, PlayModeRandom},
        {150, false, 7, 100, 317, "btn_sound_2.png", 100, PlayModeSequential}, // out of range
        {-5, false, -1, 0, 230, "btn_sound_1.png", 0, PlayModeSequential},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + (c.muted ? " muted" : ""));
        MakePlayer();
        Log.clear();
        View->RestoreSettings(c.volume, c.muted, c.mode);
        EXPECT_TRUE(Log.empty()) << Log.front();
        EXPECT_EQ(View->SliderLevel(), c.level);
        EXPECT_EQ(View->imgPlayerVolumBtn.Left, c.knobLeft);
        EXPECT_EQ(View->btnPlayerBtn_Volum.Normal, c.picture);
        EXPECT_EQ(Player->FMuted, c.muted);
        EXPECT_EQ(Player->FPlayMode, c.shownMode);
        EXPECT_EQ(View->btnPlayerMode.Hint, c.shownMode == PlayModeRandom       ? "随机播放"
                                            : c.shownMode == PlayModeSingleLoop ? "单曲循环"
                                                                                : "顺序播放");
        Player->PlaySong(0, "/a.mp3");
        EXPECT_EQ(Log, (std::vector<std::string>{"playSong(0,/a.mp3)", "setVolume(" + std::to_string(c.sent) + ")",
                                                 "wait 100"}));
        if (c.muted) {
            Log.clear();
            View->btnPlayerBtn_VolumClick();
            EXPECT_FALSE(Player->FMuted);
            EXPECT_EQ(Log.front(), "setVolume(" + std::to_string(c.level) + ")");
        }
    }
}

TEST_F(PlayerLogicTest, VolumeSliderKnobAndMute) {
    MakePlayer();
    // A click is clamped to 38 pixels.
    View->imgPlayerVolum_BGMouseUp(80);
    EXPECT_EQ(Player->FVolume, 38);
    EXPECT_EQ(View->imgPlayerVolum.Width, 38);
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 38 + 230 - 13 + 5);
    EXPECT_EQ(Log, (std::vector<std::string>{"setVolume(38)", "wait 100"}));

    // A click at the left end mutes; the button click unmutes to the slider.
    Log.clear();
    View->imgPlayerVolum_BGMouseUp(-4);
    EXPECT_TRUE(Player->FMuted);
    EXPECT_EQ(Player->FVolume, 0);
    EXPECT_EQ(View->btnPlayerBtn_Volum.Normal, "btn_sound_1.png");
    EXPECT_EQ(Log.front(), "setVolume(0)");
    View->imgPlayerVolum_BGMouseUp(30);
    Log.clear();
    View->btnPlayerBtn_VolumClick(); // muted -> unmuted
    EXPECT_FALSE(Player->FMuted);
    EXPECT_EQ(Player->FVolume, 30);
    EXPECT_EQ(View->btnPlayerBtn_Volum.Normal, "btn_sound_0.png");
    EXPECT_EQ(Log.front(), "setVolume(30)");

    // Dragging the knob to the left end: 15 % or less mutes.
    View->imgPlayerVolumBtn.Left = 290;
    View->imgPlayerVolum.Width = 290 + 13 - 230;
    Log.clear();
    View->imgPlayerVolumBtnMouseDown(TMouseButton::Left, 38);
    View->btnPlayerProgressMouseMove(KnobTagVolume, 0); // -38
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 252);
    EXPECT_EQ(View->btnPlayerBtn_Volum.Normal, "btn_sound_0.png");
    View->btnPlayerProgressMouseMove(KnobTagVolume, -20); // clamped to 0: -38
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 214);
    EXPECT_EQ(View->imgPlayerVolum.Width, 0);
    EXPECT_EQ(View->btnPlayerBtn_Volum.Normal, "btn_sound_1.png");
    View->btnPlayerProgressMouseMove(KnobTagVolume, 0); // already left of the slider
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 214);
    View->btnPlayerProgressMouseUp(KnobTagVolume);
    EXPECT_TRUE(Player->FMuted);
    EXPECT_EQ(Player->FVolume, 0);
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 230);
    EXPECT_EQ(Log.front(), "setVolume(0)");

    // A drag ending above 15 % sets that volume.
    View->btnPlayerBtn_VolumClick(); // unmute first
    View->imgPlayerVolumBtn.Left = 230;
    View->imgPlayerVolum.Width = 13;
    Log.clear();
    View->imgPlayerVolumBtnMouseDown(TMouseButton::Left, 0);
    View->btnPlayerProgressMouseMove(KnobTagVolume, 20);
    View->btnPlayerProgressMouseUp(KnobTagVolume);
    EXPECT_EQ(Player->FVolume, 33);
    EXPECT_EQ(Log.front(), "setVolume(33)");
    EXPECT_FALSE(Player->FMuted);

    // Dragged past the right end: full slider.
    View->imgPlayerVolumBtnMouseDown(TMouseButton::Left, 0);
    for (int i = 0; i < 4; ++i) View->btnPlayerProgressMouseMove(KnobTagVolume, 38);
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 317);
    EXPECT_EQ(View->imgPlayerVolum.Width, 100);
    EXPECT_EQ(View->btnPlayerBtn_Volum.Normal, "btn_sound_2.png");
    View->btnPlayerProgressMouseUp(KnobTagVolume);
    EXPECT_EQ(Player->FVolume, 100);
}

TEST_F(PlayerLogicTest, PlayerResetKeepsTheList) {
    AddTracks(3);
    MakePlayer();
    Player->FPlayMode = PlayModeSingleLoop;
    Player->SetPlayList(&List, "t1");
    View->imgPlayerVolum_BGMouseUp(0); // muted
    ClearRecords();
    Player->PlayerReset();
    EXPECT_EQ(View->Title, "与Skype好友分享你的音乐");
    EXPECT_EQ(Player->FPlayState, PlayStatePaused);
    EXPECT_EQ(View->btnPlayerBtn_Play.Normal, "PlayerBtn_Pause.png"); // picture unchanged
    EXPECT_EQ(View->btnPlayerProgress.Left, 98);
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 323);
    EXPECT_EQ(Player->FVolume, 99);
    EXPECT_EQ(View->imgPlayerVolum_BG.Width, 100);
    EXPECT_EQ(View->imgPlayerVolum.Width, 100);
    EXPECT_EQ(View->btnPlayerBtn_Volum.Normal, "btn_sound_2.png");
    // The seek still carries the muted volume; the reset volume follows.
    EXPECT_EQ(Log, (std::vector<std::string>{"setPosition(0)", "setVolume(0)", "wait 100", "pauseSong()", "wait 100",
                                             "pauseSong()", "setVolume(99)", "wait 100"}));
    EXPECT_EQ(Player->FTrackList, &List);
    EXPECT_EQ(Player->FTrackIndex, 1);
    EXPECT_EQ(Player->FPlayMode, PlayModeSingleLoop);
    EXPECT_TRUE(Player->FMuted);

    Log.clear();
    View->btnPlayerBtn_PlayClick();
    EXPECT_EQ(Log.front(), "playSong(2,)");
}

TEST_F(PlayerLogicTest, FrameResizePlacesTheRightButtons) {
    MakePlayer();
    View->FrameResize(495);
    EXPECT_EQ(View->BtnDesignLeft, 460);
    EXPECT_EQ(View->btnPlayerModeLeft, 432);
}

// The view tells the frame only what differs: polls that find the sound
// where it was redraw nothing, a moved position redraws the bar, the knob
// and the time text as far as each of them moved.
TEST_F(PlayerLogicTest, ViewReportsOnlyThePartsThatChanged) {
    AddTracks(1);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    Player->OnFlashCall(Status2(240000)); // 640 ms a pixel
    const struct {
        const char* name;
        int from, to; // positions of two polls, ms
        int loadedTo; // loading at the second poll
        unsigned parts;
    } cases[] = {
        {"same position", 75000, 75000, 0, 0},
        {"within the same pixel and second", 75000, 75200, 0, 0},
        {"next pixel, same second", 75000, 75700, 0, PartProgress | PartKnobs},
        {"next second, same pixel", 75900, 76100, 0, PartTime},
        {"pixel and second", 75000, 76000, 0, PartProgress | PartKnobs | PartTime},
        {"loading moved only", 75000, 75000, 64000, PartProgress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control.Loading = 0;
        Control.Position = c.from;
        Player->TimerPositionTimer();
        Changes.clear();
        Control.Loading = c.loadedTo;
        Control.Position = c.to;
        for (int tick = 0; tick < 5; ++tick) Player->TimerPositionTimer();
        if (c.parts == 0)
            EXPECT_TRUE(Changes.empty());
        else
            EXPECT_EQ(Changes, std::vector<unsigned>{c.parts}); // once, not on every tick
    }
}

// A knob let go after the player moved on (the track ended, the player was
// reset) ends the drag: hovering afterwards moves nothing, and the progress
// knob goes back to where the sound is.
TEST_F(PlayerLogicTest, ReleasingAKnobAlwaysEndsTheDrag) {
    enum TEvent { TrackEnded, Reset };
    const struct {
        const char* name;
        int knob;
        TEvent event;
    } cases[] = {
        {"progress knob, track ended", KnobTagProgress, TrackEnded},
        {"progress knob, player reset", KnobTagProgress, Reset},
        {"volume knob, track ended", KnobTagVolume, TrackEnded},
        {"volume knob, player reset", KnobTagVolume, Reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List.Clear();
        AddTracks(2);
        MakePlayer();
        Player->SetPlayList(&List, "t0");
        Player->OnFlashCall(Status2(300000));
        if (c.knob == KnobTagProgress)
            View->btnPlayerProgressMouseDown(TMouseButton::Left, 5);
        else
            View->imgPlayerVolumBtnMouseDown(TMouseButton::Left, 20);
        View->btnPlayerProgressMouseMove(c.knob, c.knob == KnobTagProgress ? 45 : 10);
        if (c.event == TrackEnded)
            Player->OnFlashCall(Status(3));
        else
            Player->PlayerReset();
        View->btnPlayerProgressMouseUp(c.knob);
        EXPECT_EQ(View->DragTag, 0);
        if (c.knob == KnobTagProgress && c.event == TrackEnded) {
            EXPECT_EQ(Player->FMovieStatus, 0);
            EXPECT_EQ(View->btnPlayerProgress.Left, 98);
            EXPECT_EQ(View->imgPlayerProgress_Playing.ProgressWidth, 0);
        }

        const int progressLeft = View->btnPlayerProgress.Left;
        const int volumeLeft = View->imgPlayerVolumBtn.Left;
        Changes.clear();
        for (int x : {0, 30, 60}) {
            View->btnPlayerProgressMouseMove(KnobTagProgress, x);
            View->btnPlayerProgressMouseMove(KnobTagVolume, x);
        }
        EXPECT_EQ(View->btnPlayerProgress.Left, progressLeft);
        EXPECT_EQ(View->imgPlayerVolumBtn.Left, volumeLeft);
        EXPECT_TRUE(Changes.empty());
    }
}

// While one knob is held, the other one does not follow the mouse.
TEST_F(PlayerLogicTest, OnlyTheHeldKnobMoves) {
    AddTracks(1);
    MakePlayer();
    Player->SetPlayList(&List, "t0");
    Player->OnFlashCall(Status2(300000));
    View->imgPlayerVolumBtnMouseDown(TMouseButton::Left, 20);
    View->btnPlayerProgressMouseMove(KnobTagProgress, 80);
    EXPECT_EQ(View->btnPlayerProgress.Left, 98);
    View->btnPlayerProgressMouseMove(KnobTagVolume, 10);
    EXPECT_EQ(View->imgPlayerVolumBtn.Left, 313);
}

// The program's media source, with a count of the answers it handed on.
class TCountingMediaSource : public IMediaAddressSource {
public:
    explicit TCountingMediaSource(TSystemConfig service) : FReal(std::move(service)) {}
    void FetchMediaAddress(const std::string& trackId, std::function<void(const std::string&, bool)> done) override {
        ++Requests;
        FReal.FetchMediaAddress(trackId, [this, done = std::move(done)](const std::string& address, bool unreachable) {
            done(address, unreachable);
            ++Answered;
        });
    }
    int Requests = 0;
    int Answered = 0;

private:
    TServiceMediaSource FReal;
};

// Local copies come from the store file, everything else from the service.
class PlayerSourcesTest : public PlayerLogicTest {
protected:
    void SetUp() override {
        PlayerLogicTest::SetUp();
        Audio = Home.File("music/local & one.mp3");
        Cover = Home.File("music/cover.png");
        EmptyCover = Home.File("music/empty.png");
        test::WriteFile(Audio, "not really audio: the engine here only records");
        test::WriteFile(Cover, "png bytes");
        test::WriteFile(EmptyCover, "");
        pugi::xml_document doc;
        auto program = doc.append_child("program");
        auto add = [&](const char* rid, const std::string& path, const std::string& icon) {
            auto rool = program.append_child("rool");
            rool.append_attribute("RID") = rid;
            rool.append_attribute("Path") = path.c_str();
            rool.append_attribute("IconPath") = icon.c_str();
        };
        add("t0", Audio, Cover);
        add("t1", Audio, EmptyCover);
        add("t2", Home.File("music/gone.mp3"), Home.File("music/gone.png")); // files missing: streamed
        ASSERT_TRUE(doc.save_file(Home.File("Data/LocalRecource.xml").c_str()));
        Store = std::make_unique<LResourceService>();
        Lookup = std::make_unique<TStoreLocalLookup>(Store.get());

        Server.On("/track/getTrackMediaUrl", [this](const httplib::Request& req, httplib::Response& res) {
            std::string id = req.get_param_value("trackId");
            std::lock_guard<std::mutex> guard(QueryLock);
            Queries.push_back(id);
            EXPECT_FALSE(req.get_param_value("Random").empty());
            EXPECT_EQ(req.get_param_value("format"), "xml");
            std::string body = Answers.count(id) ? Answers[id] : "";
            res.set_content(body, "text/xml");
        });
        TSystemConfig service = DefaultSystemConfig();
        service.SkpyUserurl = Server.Base();
        Media = std::make_unique<TCountingMediaSource>(service);
        AddTracks(4);
        MakePlayer(Lookup.get(), Media.get());
        Player->FTrackList = &List;
    }
    void TearDown() override { PlayerLogicTest::TearDown(); }
    // Waits until the player has been handed the answer to its count-th
    // media request.
    void WaitForAnswers(int count) {
        ASSERT_TRUE(Loop.RunUntil([&] { return Media->Answered >= count; }, 10s));
    }

    std::string Audio, Cover, EmptyCover;
    std::unique_ptr<LResourceService> Store;
    std::unique_ptr<TStoreLocalLookup> Lookup;
    std::unique_ptr<TCountingMediaSource> Media;
    std::mutex QueryLock;
    std::vector<std::string> Queries;
    std::map<std::string, std::string> Answers;
    test::TFixtureServer Server; // last: stops before what its handler uses
};

TEST_F(PlayerSourcesTest, LocalCopyPlaysWithoutTheService) {
    ASSERT_TRUE(Player->PlayIndex(0));
    EXPECT_EQ(Log.front(), "playSong(0," + Audio + ")");
    EXPECT_EQ(View->CoverPath, Cover);
    ASSERT_TRUE(Player->PlayIndex(1));
    EXPECT_EQ(Log[Log.size() - 3], "playSong(0," + Audio + ")");
    // An empty cover file shows the default picture.
    EXPECT_EQ(View->CoverPath, ImagesFolder() + "Player_DefaultCD.png");
    EXPECT_EQ(Media->Requests, 0);
}

TEST_F(PlayerSourcesTest, StreamedTrackPlaysTheAnsweredAddress) {
    Answers["t2"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><path>http://media/x.mp3?a=1&amp;b=2 </path></r>";
    ASSERT_TRUE(Player->PlayIndex(2));
    EXPECT_TRUE(Log.empty());
    // The cover of a streamed track is always the default one.
    EXPECT_EQ(View->CoverPath, ImagesFolder() + "Player_DefaultCD.png");
    WaitForAnswers(1);
    EXPECT_EQ(Queries, std::vector<std::string>{"t2"});
    // The address is used as answered, trailing blank included.
    EXPECT_EQ(Log, (std::vector<std::string>{"playSong(0,http://media/x.mp3?a=1&b=2 )", "setVolume(99)", "wait 100"}));
}

TEST_F(PlayerSourcesTest, AnAnswerDeclaredGbkIsConvertedBeforeItIsRead) {
    // "http://media/歌.mp3" with the song name in GBK bytes.
    Answers["t2"] = "<?xml version=\"1.0\" encoding=\"GBK\"?><r><path>http://media/\xB8\xE8.mp3</path></r>";
    ASSERT_TRUE(Player->PlayIndex(2));
    WaitForAnswers(1);
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.front(), "playSong(0,http://media/歌.mp3)");
}

TEST_F(PlayerSourcesTest, AnUnusableAnswerFailsTheTrackAndTheNextOneIsTried) {
    const char* answers[] = {"",
                             "<r><path>   </path></r>",
                             "<r><other>x</other></r>",
                             "<r><path>http://x",
                             "garbage",
                             "<r><path>file:///etc/passwd</path></r>",
                             "<r><path>/home/user/song.mp3</path></r>"};
    int asked = 0;
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        Log.clear();
        {
            std::lock_guard<std::mutex> guard(QueryLock);
            Answers["t3"] = answer;
        }
        Player->FTrackIndex = 3;
        ASSERT_TRUE(Player->PlayIndex(3));
        WaitForAnswers(++asked);
        // Nothing of the answer was played; the next track (a local copy) was.
        ASSERT_FALSE(Log.empty());
        EXPECT_EQ(Log.front(), "playSong(0," + Audio + ")");
        EXPECT_EQ(Player->FTrackIndex, 0);
        Player->ApplyMovieStatus(1); // the engine plays it
    }
}

TEST_F(PlayerSourcesTest, LateAnswerForAnEarlierTrackIsIgnored) {
    Answers["t2"] = "<r><path>http://media/old.mp3</path></r>";
    ASSERT_TRUE(Player->PlayIndex(2));
    ASSERT_TRUE(Player->PlayIndex(0)); // local, before the answer is handled
    WaitForAnswers(1);
    EXPECT_EQ(Log.front(), "playSong(0," + Audio + ")");
    EXPECT_EQ(std::count_if(Log.begin(), Log.end(), [](const std::string& e) { return e.rfind("playSong", 0) == 0; }),
              1);
}

// Near the end of a track the next one is chosen by the mode and its source
// (local copy or fetched address) queued in the engine; it counts as started
// only when the engine says it sounds. The end of the first one moves on to
// nothing by itself meanwhile.
TEST_F(PlayerSourcesTest, NextTrackIsQueuedNearTheEndAndStartsWhenItSounds) {
    Answers["t2"] = "<r><path>http://media/two.mp3</path></r>";
    Answers["t3"] = "<r><path>http://media/three.mp3</path></r>";
    const std::string sources[] = {Audio, Audio, "http://media/two.mp3", "http://media/three.mp3"};
    const struct {
        const char* name;
        int mode, from, next; // next -1: any
    } cases[] = {
        {"sequential, local copy", PlayModeSequential, 0, 1},
        {"sequential, streamed", PlayModeSequential, 1, 2},
        {"sequential, from the end to the top", PlayModeSequential, 3, 0},
        {"single-track loop", PlayModeSingleLoop, 1, 1},
        {"random", PlayModeRandom, 0, -1},
    };
    // Every address asked for has been handed to the player.
    auto settle = [&] { ASSERT_TRUE(Loop.RunUntil([&] { return Media->Answered == Media->Requests; }, 10s)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player->FPlayMode = c.mode;
        Player->FTrackIndex = c.from;
        ASSERT_TRUE(Player->PlayIndex(c.from));
        settle();
        Player->OnFlashCall(Status(1));
        Player->OnFlashCall(Status2(30000));
        ClearRecords();
        Control.Position = 19000; // 11 s left: too early
        Player->TimerPositionTimer();
        EXPECT_TRUE(Log.empty());
        EXPECT_EQ(Player->FNextStage, TPlayerLogic::TNextStage::None);
        Control.Position = 21000;
        Player->TimerPositionTimer();
        settle();
        ASSERT_EQ(Player->FNextStage, TPlayerLogic::TNextStage::Queued);
        const int next = Player->FNextIndex;
        if (c.next >= 0) {
            EXPECT_EQ(next, c.next);
        }
        EXPECT_EQ(Log, std::vector<std::string>{"queueSong(" + sources[next] + ")"});
        // Queued is not started: nothing changes on the strip or in the list.
        EXPECT_EQ(Player->FTrackIndex, c.from);
        EXPECT_TRUE(StartedTracks.empty());
        // The first one's length is reached: the engine carries on by itself.
        Control.Position = 30000;
        Player->TimerPositionTimer();
        EXPECT_EQ(CountLog("playSong(0," + Audio + ")"), 0);
        EXPECT_TRUE(StartedTracks.empty());

        List[next]->TrackPlaying = false;
        Player->OnFlashCall(Status(QueuedSongStarted));
        EXPECT_EQ(Started(), std::vector<int>{next});
        EXPECT_EQ(Player->FTrackIndex, next);
        EXPECT_TRUE(List[next]->TrackPlaying);
        EXPECT_EQ(Player->FDuration, AssumedTrackLength);
        EXPECT_EQ(Player->FPosition, 0);
        EXPECT_EQ(View->Title, "Song " + std::to_string(next) + " - Artist");
        Control.Position = 0;
        Player->OnFlashCall(Status(1));
        Player->OnFlashCall(Status2(4000));
        EXPECT_EQ(Player->FDuration, 4000);
        EXPECT_TRUE(Player->TimerEnabled);
        // The new one is short: what follows it is queued at once.
        EXPECT_NE(Player->FNextStage, TPlayerLogic::TNextStage::None);
        settle();
        Player->PlayerReset();
    }
}

// What the user does after the next track was queued: what takes it back
// (and whether it is queued again), and whether the engine's start of it is
// still shown. One the engine has already handed on cannot be called back:
// it starts, except after a click on another track.
TEST_F(PlayerSourcesTest, ActionsAfterTheNextTrackWasQueued) {
    TPlayList otherList;
    const struct {
        const char* name;
        int mode; // sequential queues track 1, single-track loop track 0
        bool handedOn;
        std::function<void(TPlayerLogic&)> act;
        int takeBacks;    // queueSong() sent
        bool queuedAgain; // a new queueSong(source) after it
        int shown;        // the track the engine's 5 starts; -1: none
    } cases[] = {
        {"pause", PlayModeSequential, false, [](TPlayerLogic& p) { p.TogglePlay(); }, 0, false, 1},
        {"seek near the end", PlayModeSequential, false, [](TPlayerLogic& p) { p.SeekTo(25000); }, 0, false, 1},
        {"seek back", PlayModeSequential, false, [](TPlayerLogic& p) { p.SeekTo(5000); }, 1, false, -1},
        {"seek back, already handed on", PlayModeSequential, true, [](TPlayerLogic& p) { p.SeekTo(5000); }, 1, false,
         1},
        // Single-track loop to sequential: track 1 instead of track 0.
        {"mode change", PlayModeSingleLoop, false, [](TPlayerLogic& p) { p.CycleMode(); }, 1, true, 1},
        {"mode change, already handed on", PlayModeSingleLoop, true, [](TPlayerLogic& p) { p.CycleMode(); }, 1, false,
         0},
        {"another track clicked", PlayModeSequential, false, [](TPlayerLogic& p) { p.PlayIndex(1); }, 1, false, -1},
        {"another track clicked, already handed on", PlayModeSequential, true,
         [](TPlayerLogic& p) { p.PlayIndex(1); }, 1, false, -1},
        {"list changed", PlayModeSequential, false, [&](TPlayerLogic& p) { p.SetPlayList(&otherList, ""); }, 1,
         false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player->FTrackList = &List;
        Player->FPlayMode = c.mode;
        Player->FTrackIndex = 0;
        ASSERT_TRUE(Player->PlayIndex(0));
        Player->OnFlashCall(Status(1));
        Player->OnFlashCall(Status2(30000));
        Control.Position = 22000;
        Player->TimerPositionTimer();
        ASSERT_EQ(Player->FNextStage, TPlayerLogic::TNextStage::Queued);
        ClearRecords();
        Control.HandedOn = c.handedOn;
        c.act(*Player);
        Control.HandedOn = false;
        EXPECT_EQ(CountLog("queueSong()"), c.takeBacks);
        const auto again = std::find(Log.begin(), Log.end(), "queueSong(" + Audio + ")");
        EXPECT_EQ(again != Log.end(), c.queuedAgain);
        if (c.queuedAgain) {
            EXPECT_GT(again - Log.begin(), std::find(Log.begin(), Log.end(), "queueSong()") - Log.begin());
        }
        StartedTracks.clear();
        Player->OnFlashCall(Status(QueuedSongStarted));
        if (c.shown >= 0) {
            EXPECT_EQ(Started(), std::vector<int>{c.shown});
            EXPECT_EQ(Player->FTrackIndex, c.shown);
        } else {
            EXPECT_TRUE(StartedTracks.empty());
        }
        Player->OnFlashCall(Status(1));
    }
}

// A queued track whose address the service does not give is not queued:
// the first one ends as ever, the track is tried the ordinary way and its
// failure moves on by the mode.
TEST_F(PlayerSourcesTest, NoAddressForTheNextTrackLeavesTheOrdinaryWay) {
    Answers["t3"] = "<r><path>http://media/three.mp3</path></r>";
    Player->FTrackIndex = 1;
    ASSERT_TRUE(Player->PlayIndex(1));
    Player->OnFlashCall(Status(1));
    Player->OnFlashCall(Status2(30000));
    Control.Position = 25000;
    Player->TimerPositionTimer();
    WaitForAnswers(1);
    EXPECT_EQ(Player->FNextStage, TPlayerLogic::TNextStage::Failed);
    EXPECT_EQ(CountLog("queueSong()"), 0);
    ClearRecords();
    Player->OnFlashCall(Status(3));
    WaitForAnswers(3);
    EXPECT_EQ(Attempted(), (std::vector<int>{2, 3}));
    EXPECT_EQ(Queries, (std::vector<std::string>{"t2", "t2", "t3"}));
    EXPECT_EQ(Log.front(), "playSong(0,http://media/three.mp3)");
}

} // namespace
} // namespace tavimo
