/*
 * Opens its own connection to the list database when constructed and reads one playlist's cached
 * tracks from it. A failed open leaves FDB null; Connected reports this, and ReadPlayListTracks
 * then returns nullptr. A failed query is traced and also gives nullptr, so callers see one result
 * for "no rows", "no database" and "error".
 */
#include "store/uListTrack.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/LogTool.h"
#include "common/tool.h"
#include "store/P2PDB.h"

namespace tavimo {

TListTrack::TListTrack() : TListTrack(ProgramFolder) {}

TListTrack::TListTrack(const std::string& programFolder) {
    try {
        FDB = OpenListDatabase(programFolder);
    } catch (const std::exception& e) {
        Trace(std::string("list database not available: ") + e.what());
    }
}

TListTrack::~TListTrack() = default;

bool TListTrack::Connected() const { return FDB != nullptr; }

std::unique_ptr<TPlayList> TListTrack::ReadPlayListTracks(const std::string& table, const std::string& key) {
    // The table name is pasted into the SQL text while key goes through a bound parameter, so only
    // names that IsTrackTable accepts reach the query.
    if (!FDB || !IsTrackTable(table)) return nullptr;
    try {
        // ORDER BY rowid returns the rows in the order they were inserted, which is the playlist's
        // order.
        SQLite::Statement query(
            *FDB, "SELECT TrackID, TrackName, AlbumID, AlbumName, ArtistIDList, ArtistNameList, TrackPlaying FROM " +
                      table + " WHERE PlayListTable = ? ORDER BY rowid");
        query.bind(1, key);
        auto list = std::make_unique<TPlayList>();
        list->Name = key;
        while (query.executeStep()) {
            auto track = ReadTrackRow(query);
            track->TrackPlaying = query.getColumn(6).getInt() != 0;
            list->Add(std::move(track));
        }
        // An empty result counts as no list, so a caller cannot tell a missing key from a list
        // with no tracks.
        if (list->Empty()) return nullptr;
        return list;
    } catch (const std::exception& e) {
        Trace(std::string("ReadPlayListTracks: ") + e.what());
        return nullptr;
    }
}

} // namespace tavimo
