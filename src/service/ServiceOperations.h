#pragma once
// The operations on the music service: the user's playlist folders or the
// genre library, the tracks of a playlist or a random batch (with the local
// list tables as a cache), and the FM lists of other users. They run on the
// service workers and fill the records of uUserInfo.h.
#include "records/uUserInfo.h"

#include <pugixml.hpp>

#include <atomic>
#include <string>

namespace tavimo {

// Program-wide list-loading values, shared with the main window and the
// browser. The texts are set on the UI thread before a worker starts.
extern std::atomic<int> ListMode;          // 1 the user's playlists, 2 the random list (1 at start)
extern std::string CurrentFolderId;        // playlist whose tracks are loaded
extern std::string CurrentListKey;         // the list's key in the local tables
extern std::atomic<bool> LocalCacheValid;  // track loads read the local tables first (true at start)
extern std::atomic<bool> ListLoaderIdle;   // false while LoadListTracks runs (true at start)

// The playlist folder request on the playlist base; not a setting.
inline constexpr const char* FolderListTemplate = "getFolder?ascription=%s&Random=%s";
// Size of a random batch and of one track detail request.
inline constexpr const char* RandomBatchSize = "25";
inline constexpr int TrackBatchSize = 50;
// Page and rows of every FM request.
inline constexpr int FMPage = 1;
inline constexpr int FMRows = 15;

// The user's playlist folders followed by the random list entry (ListMode 1),
// or the genre library (ListMode 2). Fetched is set at the end on every path;
// without usable data the collection keeps its content.
void LoadPlayLists(TUserPlayLists& playLists);

// The tracks of playlist CurrentFolderId (ListMode 1) or a new random batch
// (ListMode 2), read from the local table of CurrentListKey first while
// LocalCacheValid holds. ListLoaderIdle is false while it runs.
void LoadListTracks(TPlayList& list);

// The details of up to 50 tracks (ids joined with ","), appended to list and
// stored in "MyPlayList" under CurrentListKey.
void LoadTracksByIds(TPlayList& list, const std::string& ids);

// The FM lists of the collection's Category (0 recommended, 1-3 by type, 5
// DJ lists; any other value sends nothing) with their owners' names.
void LoadFMLists(TFMUserPlayLists& lists);

// The media address request of one track (answered with document / "path").
std::string TrackMediaUrl(const std::string& trackId);

// A track from an item of a "tracks" answer.
TTrack ReadTrackItem(const pugi::xml_node& item);

} // namespace tavimo
