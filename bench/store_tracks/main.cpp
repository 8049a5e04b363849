// Times caching one 500-track list in the list database and reading it back,
// on a fresh database file in a temporary program folder.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/tool.h"
#include "store/P2PDB.h"
#include "store/uListTrack.h"

using namespace tavimo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every round stores and reads back this many tracks, and the read-back check below expects
// exactly this count from both readers.
constexpr int TrackCount = 500;
// An odd count, so Median picks a single middle value: with 7 rounds, index 3 of the sorted
// values.
constexpr int Rounds = 7;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TFigures {
    std::vector<double> Values;
    void Add(double v) { Values.push_back(v); }
    // Sorts Values in place and returns the upper middle element; it needs at least one value,
    // which holds because figures are printed only after every round succeeded.
    double Median() {
        std::sort(Values.begin(), Values.end());
        return Values[Values.size() / 2];
    }
    double Max() { return *std::max_element(Values.begin(), Values.end()); }
};

} // namespace

int main() {
    // mkdtemp overwrites the XXXXXX in place, so after the call pattern names the directory it
    // created.
    std::string pattern = (fs::temp_directory_path() / "tavimo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path home = pattern;
    fs::create_directories(home / "Data");
    // Set before the database objects in the block below are constructed; the trailing slash is
    // kept.
    ProgramFolder = home.string() + "/";

    std::vector<TTrack> tracks(TrackCount);
    for (int i = 0; i < TrackCount; ++i) {
        TTrack& t = tracks[i];
        // Gives distinct IDs from 7f3a9c100000 to 7f3a9c100499.
        t.TrackID = "7f3a9c" + std::to_string(100000 + i);
        t.TrackName = "第" + std::to_string(i) + "首歌 - a fairly long track title";
        // Twelve tracks per album: tracks 0 to 11 go to al0, and track 499 goes to al41.
        t.AlbumID = "al" + std::to_string(i / 12);
        t.AlbumName = "专辑名称 " + std::to_string(i / 12);
        t.ArtistIDList = "1001,1002";
        t.ArtistNameList = "歌手甲,歌手乙";
    }
    const std::string key = "我最喜欢的歌's list";

    int exitCode = 0;
    {
        TLocalPlayListQuery query;
        TListTrack reader;
        // On failure exitCode becomes 1, so the loop runs no round and nothing is printed.
        if (!query.Connected() || !reader.Connected()) {
            std::fprintf(stderr, "list database not available\n");
            exitCode = 1;
        }
        TFigures store, storeAgain, read, readPlaying;
        for (int round = 0; round < Rounds && exitCode == 0; ++round) {
            // Emptying the table each round makes the first pass store a new list.
            query.ClearLocalTable(TableMyPlayList);

            auto t0 = Clock::now();
            for (const auto& t : tracks) query.StoreLocalTrack(TableMyPlayList, t, key);
            store.Add(Ms(Clock::now() - t0));

            t0 = Clock::now();
            for (const auto& t : tracks) query.StoreLocalTrack(TableMyPlayList, t, key); // all present already
            storeAgain.Add(Ms(Clock::now() - t0));

            TObjList<TTrack> list;
            t0 = Clock::now();
            bool found = query.ReadLocalTracks(TableMyPlayList, key, list);
            read.Add(Ms(Clock::now() - t0));

            t0 = Clock::now();
            auto playlist = reader.ReadPlayListTracks(TableMyPlayList, key);
            readPlaying.Add(Ms(Clock::now() - t0));

            // Checked after timing, so the check's cost is not in the figures.
            if (!found || list.Count() != TrackCount || !playlist || playlist->Count() != TrackCount) {
                std::fprintf(stderr, "round %d: read back %zu / %zu tracks\n", round, list.Count(),
                             playlist ? playlist->Count() : 0);
                exitCode = 1;
            }
        }
        if (exitCode == 0) {
            std::printf("store_tracks: %d tracks, %d rounds (median / max, ms; target < 100)\n", TrackCount, Rounds);
            std::printf("  StoreLocalTrack, new list         %8.2f / %8.2f\n", store.Median(), store.Max());
            std::printf("  StoreLocalTrack, already stored   %8.2f / %8.2f\n", storeAgain.Median(), storeAgain.Max());
            std::printf("  ReadLocalTracks                   %8.2f / %8.2f\n", read.Median(), read.Max());
            std::printf("  ReadPlayListTracks                %8.2f / %8.2f\n", readPlaying.Median(), readPlaying.Max());
        }
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, so the exit code still comes
    // from the rounds.
    fs::remove_all(home, ec);
    return exitCode;
}
