// Times loading a playlist of 1000 tracks (one content request and 20 detail
// requests of 50 ids) from the reference service on loopback into records and
// the list database of a fresh temporary program folder. Prints the figures;
// it judges nothing.
#include "service/Session.h"
#include "ReferenceService.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "service/ServiceOperations.h"
#include "store/P2PDB.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace tavimo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int TrackCount = 1000;
// The round check expects TrackCount / 50 getTrack lines in the service log, so with 1000 tracks
// it wants exactly 20 per round.
constexpr int Rounds = 7;
// TargetMs only chooses between "met" and "missed" in the last line; the exit status does not
// depend on it.
constexpr double TargetMs = 1000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Counts the lines of text that begin with start: each match of a newline followed by start, plus
// one when text itself begins with start. For "GET a\nGET b" and "GET ", the loop finds 1 and
// rfind(start, 0) == 0 adds 1, giving 2. ++at moves the search past each match.
int CountLines(const std::string& text, const std::string& start) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find("\n" + start, at)) != std::string::npos; ++at) ++n;
    return n + (text.rfind(start, 0) == 0 ? 1 : 0);
}

} // namespace

int main() {
    test::TTempHome home;
    test::TReferenceService service(test::TServiceOptions().ExtraTracks(TrackCount));
    if (!service.Running()) {
        std::fprintf(stderr, "%s\n", service.Error().c_str());
        return 1;
    }
    const std::string base = service.Base();
    const std::string log = service.LogPath().string();
    CreateLocalDatabases();
    TSession session;
    session.Service = DefaultSystemConfig();
    // Both service addresses are built on the reference service's base, so the load's requests
    // reach the loopback service and show up in its log.
    session.Service.SkpyUserurl = base + "musiclib/rest/";
    session.Service.SkpyUserurlPlaylist = base + "playlist/";
    session.SignedInUserId = "demo@tavimo.local";
    session.Lists.ListMode = 1;
    session.Lists.CurrentFolderId = "900";
    // The same key is used to load the list and to read its rows back from TableMyPlayList.
    session.Lists.CurrentListKey = "大歌单";

    std::printf("load_playlist: %d tracks from %s into records and %s\n", TrackCount, base.c_str(), ListDatabaseFile);
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        // A cleared cache makes every round go to the service and refill the table.
        session.Lists.LocalCacheValid = false;
        // The whole log is read before the load, and its length is used to cut off the lines of
        // earlier rounds; this relies on the log only growing at its end.
        const std::string before = test::ReadFile(log);
        TPlayList list;
        const auto start = Clock::now();
        // Only LoadListTracks is timed, and its result is stored back as the cache flag.
        session.Lists.LocalCacheValid = LoadListTracks(list, session.ListRequest());
        const double ms = Ms(Clock::now() - start);
        const std::string requests = test::ReadFile(log).substr(before.size());
        TPlayList stored;
        // Reading the rows back checks that the list database got every track, not only the
        // in-memory records.
        ReadLocalTracks(TableMyPlayList, session.Lists.CurrentListKey, stored);
        const int details = CountLines(requests, "GET /musiclib/rest/track/getTrack?");
        std::printf("  round %d: %8.1f ms  (%zu records, %zu rows, %d detail requests)\n", round + 1, ms, list.Count(),
                    stored.Count(), details);
        // A short round frees the databases and ends with 1, and the earlier timings are dropped.
        if (list.Count() != TrackCount || stored.Count() != TrackCount || details != TrackCount / 50) {
            std::fprintf(stderr, "round %d did not load the whole playlist\n", round + 1);
            FreeLocalDatabases();
            return 1;
        }
        times.push_back(ms);
    }
    FreeLocalDatabases();
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double max = times.back();
    std::printf("median %.1f ms, max %.1f ms over %d rounds; target under %.0f ms: %s\n", median, max, Rounds, TargetMs,
                median < TargetMs ? "met" : "missed");
    return 0;
}
