#pragma once
// Shared set-up of the service client's tests: a fresh program folder with
// its list database, a fixture server on loopback, the service addresses
// pointed at it, and the program-wide values back at their start values.
#include "service/Session.h"
#include "FixtureServer.h"
#include "TestSupport.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "store/P2PDB.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavimo::test {

inline std::string TrackXml(const std::string& id, const std::string& name = {}) {
    return "<track><TrackID>" + id + "</TrackID><TrackName>" + (name.empty() ? "Song " + id : name) +
           "</TrackName><AlbumID>al" + id + "</AlbumID><AlbumName>Album " + id + "</AlbumName><ArtistIDList>ar" + id +
           "</ArtistIDList><ArtistNameList>Artist " + id + "</ArtistNameList></track>";
}

inline std::string TracksAnswer(const std::vector<std::string>& ids) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><tracks>";
    for (const auto& id : ids) body += TrackXml(id);
    return body + "</tracks></result>";
}

inline std::vector<std::string> Ids(int from, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back("t" + std::to_string(from + i));
    return ids;
}

inline std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out;
}

// The value of one query parameter of a request target (as sent).
inline std::string QueryValue(const std::string& target, const std::string& name) {
    const std::size_t q = target.find('?');
    if (q == std::string::npos) return {};
    std::vector<std::string> pairs;
    SplitAt(target.substr(q + 1), '&', pairs);
    for (const auto& pair : pairs)
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    return {};
}

inline std::vector<std::string> TrackIdsOf(const TObjList<TTrack>& list) {
    std::vector<std::string> ids;
    for (const auto& track : list) ids.push_back(track->TrackID);
    return ids;
}

class ServiceTest : public ::testing::Test {
protected:
    TSession Session; // the signed-in user's
    void SetUp() override {
        Session.Service = DefaultSystemConfigAt(Server.Base());
        Session.SignedInUserId = "user@tavimo.local";
        Session.Lists.ListMode = 1;
        Session.Lists.CurrentFolderId.clear();
        Session.Lists.CurrentListKey.clear();
        Session.Lists.LocalCacheValid = true;
        Session.Lists.ListLoaderIdle = true;
        CreateLocalDatabases();
        ASSERT_TRUE(LocalPlayListQuery->Connected());
    }
    void TearDown() override {
        FreeLocalDatabases();
        Session.SignedInUserId.clear();
        SetHttpTimeouts(THttpTimeouts{});
    }

    // Rows of a local table under a key, read back through the store.
    std::vector<std::string> StoredIds(const std::string& table, const std::string& key) {
        TPlayList rows;
        ReadLocalTracks(table, key, rows);
        return TrackIdsOf(rows);
    }
    void Store(const std::string& table, const std::string& key, const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            TTrack track;
            track.TrackID = id;
            track.TrackName = "Stored " + id;
            StoreLocalTrack(table, track, key);
        }
    }

    TTempHome Home;
    TFixtureServer Server;
};

} // namespace tavimo::test
