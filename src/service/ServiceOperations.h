#pragma once
// The operations on the music service: the user's playlist folders or the
// genre library, the tracks of a playlist or a random batch (with the local
// list tables as a cache), and the FM lists of other users. They run on the
// service workers and fill the records of uUserInfo.h. Beside them the
// requests that others send (sign-in, media address) with their readers.
#include "common/Common_Config.h"
#include "records/uUserInfo.h"

#include <pugixml.hpp>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace tavimo {

// Everything one list load needs, taken by value when its worker starts
// (TSession::ListRequest).
struct TListRequest {
    int Mode = 1;
    std::string FolderId;
    std::string ListKey;
    bool CacheValid = true;
    std::string UserId;
    TSystemConfig Service; // the addresses of the service asked
};

// The playlist folder request on the playlist base; not a setting.
inline constexpr const char* FolderListTemplate = "getFolder?ascription=%s&Random=%s";
// Size of a random batch and of one track detail request.
inline constexpr const char* RandomBatchSize = "25";
inline constexpr int TrackBatchSize = 50;
// Page and rows of every FM request.
inline constexpr int FMPage = 1;
inline constexpr int FMRows = 15;

// The user's playlist folders followed by the random list entry (mode 1),
// or the genre library (mode 2). Fetched is set at the end on every path;
// without usable data the collection keeps its content and false comes back.
bool LoadPlayLists(TUserPlayLists& playLists, const TListRequest& request);

// The tracks of playlist request.FolderId (mode 1) or a new random batch
// (mode 2), read from the local table of request.ListKey first while
// request.CacheValid holds. Returns whether the local tables are valid
// afterwards (a fresh answer replaces the stored table and makes it valid).
// *failed (when given) tells a list the service did not deliver (no usable
// answer, or no track details for any of its ids) from one that is empty.
bool LoadListTracks(TPlayList& list, const TListRequest& request, bool* failed = nullptr);

// The details of up to 50 tracks (ids joined with ","), appended to list and
// stored in "MyPlayList" under key.
void LoadTracksByIds(const TSystemConfig& service, TPlayList& list, const std::string& ids, const std::string& key);

// The FM lists of a category (0 recommended, 1-3 by type, 5 DJ lists; any
// other value sends nothing) with their owners' names; lists.Category tells
// the category loaded. False, with the collection kept, when no usable answer
// arrived.
bool LoadFMLists(const TSystemConfig& service, TFMUserPlayLists& lists, int category);

// The media address request of one track (answered with document / "path").
std::string TrackMediaUrl(const TSystemConfig& service, const std::string& trackId);

// The web page of a list (a playlist or another user's FM list).
std::string ListPageAddress(const TSystemConfig& service, const std::string& listId);
// The chat text that shares a list: "这是由<owner>精选的[<name>]音乐选集,你也来听听吧",
// CR LF, the list's page.
std::string ShareListText(const TSystemConfig& service, const std::string& ownerName, const std::string& listName,
                          const std::string& listId);

// The login address for a user name and password. Both are percent-encoded:
// the service decodes them back to what was typed.
std::string LoginAddress(const TSystemConfig& service, const std::string& userName, const std::string& password);

// A track from an item of a "tracks" answer.
TTrack ReadTrackItem(const pugi::xml_node& item);

// The reading of each answer above, apart from its request, so that every
// answer is read by one function whatever fetched it.

// What an answer that carries a list gave: Readable when it parsed, Error
// when its document element has an "err" child, HasList when the list
// element is there.
struct TListAnswer {
    bool Readable = false;
    bool Error = false;
    bool HasList = false;
};
// The playlist folders (mode 1, "results") or the genre library (mode 2,
// "genres") into playLists, which is cleared first; the random list entry is
// not added. False, with playLists untouched, when the answer is unreadable
// or has no list.
bool ReadPlayListsAnswer(const std::string& answer, int mode, TUserPlayLists& playLists);
// A "tracks" answer: track details or a random batch.
struct TTracksAnswer : TListAnswer {
    std::vector<TTrack> Tracks;
};
TTracksAnswer ReadTracksAnswer(const std::string& answer);
// A file list answer: the ids of results / Track / TrackID, split at ","
// (none when that text is empty).
struct TFileListAnswer : TListAnswer {
    std::vector<std::string> TrackIds;
};
TFileListAnswer ReadFileListAnswer(const std::string& answer);
// An FM list answer ("results"): the lists without owner names, and each
// list's owner id as answered.
struct TFMListsAnswer {
    std::vector<TFMPlayList> Lists;
    std::vector<std::string> OwnerIds;
};
bool ReadFMListsAnswer(const std::string& answer, TFMListsAnswer& out);
// An owner-name answer ("userlist"): (id lower-cased, name trimmed) pairs in
// answer order; none for an unreadable answer.
std::vector<std::pair<std::string, std::string>> ReadOwnersAnswer(const std::string& answer);
// The address in a media address answer; empty when it has none, or one
// that is not the service's own http(s) stream.
std::string MediaAddressFromAnswer(const std::string& answer);

struct TLoginAnswer {
    std::string Code;
    std::string Message;
    std::string AccountId;
    // No readable answer arrived: no connection, an HTTP error, an empty,
    // truncated or unreadable body.
    bool Failed = false;
};
// Reads a login answer body (empty when the request failed): a body that is
// empty or not a readable XML document is Failed with every field empty.
TLoginAnswer ReadLoginAnswer(const std::string& body);

} // namespace tavimo
