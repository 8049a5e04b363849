#pragma once
// The main window's reader of cached track lists (UI thread only, no lock).
#include <memory>
#include <string>

#include "records/uUserInfo.h"

namespace SQLite {
class Database;
}

namespace tavimo {

class TListTrack {
public:
    // Opens its own connection to the list database under ProgramFolder (or
    // the given program folder); an opening failure is swallowed.
    TListTrack();
    explicit TListTrack(const std::string& programFolder);
    ~TListTrack();
    TListTrack(const TListTrack&) = delete;
    TListTrack& operator=(const TListTrack&) = delete;

    bool Connected() const;

    // A new playlist (owned by the caller, Name = key) with one TTrack per row
    // of table ("MyPlayList" or "DefaultList") under key, in the order the rows
    // were added, TrackPlaying included; nullptr when there is no such row or
    // anything fails.
    std::unique_ptr<TPlayList> ReadPlayListTracks(const std::string& table, const std::string& key);

private:
    std::unique_ptr<SQLite::Database> FDB;
};

} // namespace tavimo
