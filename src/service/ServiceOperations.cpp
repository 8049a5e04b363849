/*
 * Builds the service's request addresses and turns its XML answers into tracks, playlists, FM
 * lists, owner names, a media address and a login result. The Load functions send a request with
 * ServiceGet, hand the answer to a matching Read function and fill a caller's list; the Read
 * functions only parse and can be used alone. Track loads go through a local store: a valid cache
 * is read first, and fetched tracks are written back under the request's list key. Loaders that
 * clear their target list do so only once an answer has been read, so an unreadable answer keeps
 * the earlier items.
 */
#include "service/ServiceOperations.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "service/ServiceRequest.h"
#include "store/P2PDB.h"

#include <utility>
#include <vector>

namespace tavimo {


namespace {

// Marks the lists fetched when it goes out of scope, so every return of LoadPlayLists, a failed
// one included, ends with Fetched true.
class TSetFetchedOnExit {
public:
    explicit TSetFetchedOnExit(TUserPlayLists& lists) : FLists(lists) {}
    ~TSetFetchedOnExit() { FLists.Fetched = true; }
    TSetFetchedOnExit(const TSetFetchedOnExit&) = delete;
    TSetFetchedOnExit& operator=(const TSetFetchedOnExit&) = delete;

private:
    TUserPlayLists& FLists;
};

// Only element children are items; comments and stray text are skipped.
template <class Fn>
void ForEachItem(const pugi::xml_node& container, Fn&& fn) {
    for (pugi::xml_node item = container.first_child(); item; item = item.next_sibling())
        if (item.type() == pugi::node_element) fn(item);
}

// The folder and genre requests carry their own random number, 0 to 98.
std::string LoadRandomNumber() { return RandomText(99); }

} // namespace

// The track id is encoded as UTF-8 and a fresh RandomText(0) follows it.
std::string TrackMediaUrl(const TSystemConfig& service, const std::string& trackId) {
    return ServiceUrl(service.SkpyUserurl, service.GetTrackPlayUrl, {UrlEncodeUtf8(trackId), RandomText(0)});
}

std::string ListPageAddress(const TSystemConfig& service, const std::string& listId) {
    // The id comes from the service; encoding keeps a stray "&" or "#" from
    // changing the address (plain ids are unchanged).
    return ServiceUrl("", service.GetZuvOZEFrmID, {UrlEncodeUtf8(listId)});
}

// The share sentence names owner and list, then a CRLF puts the list's page address on its own
// line.
std::string ShareListText(const TSystemConfig& service, const std::string& ownerName, const std::string& listName,
                          const std::string& listId) {
    return "这是由" + ownerName + "精选的[" + listName + "]音乐选集,你也来听听吧\r\n" +
           ListPageAddress(service, listId);
}

// The user name is encoded as UTF-8 and the password with UrlEncode; RandomText(0) comes last.
std::string LoginAddress(const TSystemConfig& service, const std::string& userName, const std::string& password) {
    return ServiceUrl("", service.UserLoginurl, {UrlEncodeUtf8(userName), UrlEncode(password, false), RandomText(0)});
}

// Copies the six text fields of one item; TrackPlaying stays false.
TTrack ReadTrackItem(const pugi::xml_node& item) {
    TTrack track;
    track.TrackID = ItemField(item, "TrackID");
    track.TrackName = ItemField(item, "TrackName");
    track.AlbumID = ItemField(item, "AlbumID");
    track.AlbumName = ItemField(item, "AlbumName");
    track.ArtistIDList = ItemField(item, "ArtistIDList");
    track.ArtistNameList = ItemField(item, "ArtistNameList");
    return track;
}

// ---------------------------------------------------------------------------

bool ReadPlayListsAnswer(const std::string& answer, int mode, TUserPlayLists& playLists) {
    // Mode 2 reads folders under "genres", mode 1 the user's lists under "results"; any other mode
    // fails before parsing.
    if (mode != 1 && mode != 2) return false;
    pugi::xml_document doc;
    if (!LoadServiceXml(answer, doc)) return false;
    const pugi::xml_node list = doc.document_element().child(mode == 2 ? "genres" : "results");
    if (!list) return false;
    // Cleared only after the document and its list element were found, so a bad answer keeps the
    // old lists; an empty list element still returns true.
    playLists.Clear();
    ForEachItem(list, [&](const pugi::xml_node& item) {
        auto entry = std::make_unique<TPlayList>();
        if (mode == 2) {
            entry->PlayListID = ItemField(item, "ID");
            entry->Name = ItemField(item, "Name");
        } else {
            entry->PlayListID = ItemField(item, "favoriteId");
            // The flag compares case-insensitively, so "True" and "TRUE" also mark an FM list.
            entry->IsFM = AsciiLower(ItemField(item, "isFM")) == "true";
            entry->Name = ItemField(item, "favoriteName");
            // FM lists are told apart by name: "Mix" becomes "Mix *".
            if (entry->IsFM) entry->Name += " *";
        }
        playLists.Add(std::move(entry));
    });
    return true;
}

bool LoadPlayLists(TUserPlayLists& playLists, const TListRequest& request) {
    // Fetched stays false while the request runs; the guard sets it back to true on every exit.
    playLists.Fetched = false;
    TSetFetchedOnExit fetched(playLists);
    const std::string random = LoadRandomNumber();
    const int mode = request.Mode;

    if (mode == 2) {
        const std::string answer =
            ServiceGet(ServiceUrl(request.Service.SkpyUserurl, request.Service.GetFolder, {request.UserId, random}));
        return ReadPlayListsAnswer(answer, mode, playLists);
    } else if (mode == 1) {
        const std::string answer =
            ServiceGet(ServiceUrl(request.Service.SkpyUserurlPlaylist, FolderListTemplate, {request.UserId, random}));
        // The random list is added only after a readable answer, and always last.
        if (!ReadPlayListsAnswer(answer, mode, playLists)) return false;
        auto randomEntry = std::make_unique<TPlayList>();
        randomEntry->PlayListID = RandomListId;
        randomEntry->Name = RandomListName;
        playLists.Add(std::move(randomEntry));
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// Reads an answer's document and its list element; the answer's flags tell
// what was there.
pugi::xml_node ReadListAnswer(const std::string& answer, pugi::xml_document& doc, const char* listName,
                              TListAnswer& out) {
    // When the answer can't be read, Error and HasList keep their defaults and a null node is
    // returned.
    out.Readable = LoadServiceXml(answer, doc);
    if (!out.Readable) return {};
    // Error is read independently of the list, so an error answer can still carry a list.
    out.Error = IsErrorAnswer(doc);
    const pugi::xml_node list = doc.document_element().child(listName);
    out.HasList = static_cast<bool>(list);
    return list;
}

} // namespace

TTracksAnswer ReadTracksAnswer(const std::string& answer) {
    TTracksAnswer out;
    pugi::xml_document doc;
    const pugi::xml_node tracks = ReadListAnswer(answer, doc, "tracks", out);
    // Tracks are collected even when Error is set; the callers decide what to do with them.
    if (tracks) ForEachItem(tracks, [&](const pugi::xml_node& item) { out.Tracks.push_back(ReadTrackItem(item)); });
    return out;
}

TFileListAnswer ReadFileListAnswer(const std::string& answer) {
    TFileListAnswer out;
    pugi::xml_document doc;
    const pugi::xml_node results = ReadListAnswer(answer, doc, "results", out);
    if (!results) return out;
    // The ids arrive as one comma-separated text in the first Track's TrackID; an empty text
    // leaves TrackIds empty.
    const std::string idText = NodeText(results.child("Track").child("TrackID"));
    if (!idText.empty()) SplitAt(idText, ',', out.TrackIds);
    return out;
}

void LoadTracksByIds(const TSystemConfig& service, TPlayList& list, const std::string& ids, const std::string& key) {
    // One request for the whole batch; an unreadable answer or one without a tracks element adds
    // nothing, and Error isn't checked here.
    TTracksAnswer answer = ReadTracksAnswer(ServiceGet(ServiceUrl(service.SkpyUserurl, service.GetMusicTrack, {ids})));
    if (!answer.Readable || !answer.HasList) return;
    for (TTrack& item : answer.Tracks) {
        auto track = std::make_unique<TTrack>(std::move(item));
        // Each track is written to the local play-list table under key before the list takes
        // ownership.
        StoreLocalTrack(TableMyPlayList, *track, key);
        list.Add(std::move(track));
    }
}

bool LoadListTracks(TPlayList& list, const TListRequest& request, bool* failed) {
    // Lets a null failed be written through a local, so the code below need not test it.
    bool unused = false;
    bool& fail = failed ? *failed : unused;
    fail = false;
    bool cacheValid = request.CacheValid;
    const int mode = request.Mode;
    // The return value is the cache validity after the call; for an unknown mode it comes back
    // unchanged and nothing is read.
    if (mode != 1 && mode != 2) return cacheValid;
    // Mode 2 is the random batch kept in TableDefaultList, mode 1 a user's folder kept in
    // TableMyPlayList.
    const bool randomPath = mode == 2;
    const char* table = randomPath ? TableDefaultList : TableMyPlayList;
    const std::string& key = request.ListKey;

    // A valid cache that yields tracks answers without any request.
    if (cacheValid && ReadLocalTracks(table, key, list)) return cacheValid;

    const std::string address = randomPath
                                    ? ServiceUrl(request.Service.SkpyUserurl, request.Service.GetSuiBianFolder,
                                                 {RandomText(0), RandomBatchSize})
                                    : ServiceUrl(request.Service.SkpyUserurlPlaylist, request.Service.GetFileList,
                                                 {request.FolderId, request.UserId, RandomText(0)});
    const std::string answer = ServiceGet(address);

    if (randomPath) {
        TTracksAnswer batch = ReadTracksAnswer(answer);
        // An unreadable or error answer leaves the list as it was; only after this check is it
        // cleared, so a missing tracks element leaves it empty and failed.
        if (!batch.Readable || batch.Error) {
            fail = true;
            return cacheValid;
        }
        list.Clear();
        if (!batch.HasList) {
            fail = true;
            return cacheValid;
        }
        // The table is emptied once when the cache was invalid, then refilled track by track, and
        // the cache counts as valid; an empty batch is no failure.
        if (!cacheValid) {
            ClearLocalTable(TableDefaultList);
            cacheValid = true;
        }
        for (TTrack& item : batch.Tracks) {
            TTrack* track = list.Add(std::make_unique<TTrack>(std::move(item)));
            StoreLocalTrack(TableDefaultList, *track, key);
        }
        return cacheValid;
    }

    const TFileListAnswer files = ReadFileListAnswer(answer);
    // Same checks as the random path, but this answer only holds ids; the tracks come from further
    // requests.
    if (!files.Readable || files.Error) {
        fail = true;
        return cacheValid;
    }
    list.Clear();
    if (!files.HasList) {
        fail = true;
        return cacheValid;
    }
    const std::vector<std::string>& ids = files.TrackIds;
    // A folder with no ids is empty but not failed, and the cache validity is returned unchanged.
    if (ids.empty()) return cacheValid;
    if (!cacheValid) {
        ClearLocalTable(TableMyPlayList);
        cacheValid = true;
    }
    std::string batch;
    int inBatch = 0;
    // Ids go out in groups of TrackBatchSize, the last group possibly smaller: with a size of 2,
    // ids a,b,c are sent as "a,b" and then "c".
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (inBatch > 0) batch += ',';
        batch += ids[i];
        ++inBatch;
        if (inBatch == TrackBatchSize || i + 1 == ids.size()) {
            LoadTracksByIds(request.Service, list, batch, key);
            batch.clear();
            inBatch = 0;
        }
    }
    // Failed only when no batch request brought any track back.
    if (list.Count() == 0) fail = true;
    return cacheValid;
}

// ---------------------------------------------------------------------------

bool LoadFMLists(const TSystemConfig& service, TFMUserPlayLists& lists, int category) {
    const std::string& base = service.SkpyUserurlFMDJ;
    std::string address;
    // Category 0 asks for recommendations with 1 as first argument, 1 to 3 pass the category
    // itself, 5 uses the DJ request; any other value, 4 included, fails without a request.
    switch (category) {
    case 0:
        address = ServiceUrl(base, service.getFMInfoRecmd, {1, FMPage, FMRows});
        break;
    case 1:
    case 2:
    case 3:
        address = ServiceUrl(base, service.getFMInfo, {category, FMPage, FMRows});
        break;
    case 5:
        address = ServiceUrl(base, service.getFMIsDJ, {FMPage, FMRows});
        break;
    default:
        return false;
    }

    TFMListsAnswer answer;
    if (!ReadFMListsAnswer(ServiceGet(address), answer)) return false;
    // The lists are cleared and relabelled only after the first answer was read.
    lists.Clear();
    lists.Category = category;

    std::string ownerIds;
    // Ids are joined with commas and the trailing one dropped: a and b become "a,b".
    for (const std::string& id : answer.OwnerIds) ownerIds += id + ",";
    if (!ownerIds.empty()) ownerIds.pop_back();

    // Without the owners' names the lists are still shown, nameless.
    // (id, name): an id holding "=" still matches whole.
    const std::vector<std::pair<std::string, std::string>> owners =
        ReadOwnersAnswer(ServiceGet(ServiceUrl("", service.getUserInfoByIds, {ownerIds})));

    // Lists and OwnerIds are filled in step by ReadFMListsAnswer, so index i names this list's
    // owner; ids are compared lowercased on both sides, the first match wins, and an unmatched
    // owner leaves the name empty.
    for (std::size_t i = 0; i < answer.Lists.size(); ++i) {
        auto fm = std::make_unique<TFMPlayList>(std::move(answer.Lists[i]));
        const std::string owner = AsciiLower(answer.OwnerIds[i]);
        for (const auto& [id, name] : owners) {
            if (id == owner) {
                fm->OwnerName = name;
                break;
            }
        }
        lists.Add(std::move(fm));
    }
    return true;
}

bool ReadFMListsAnswer(const std::string& answer, TFMListsAnswer& out) {
    pugi::xml_document doc;
    if (!LoadServiceXml(answer, doc)) return false;
    const pugi::xml_node results = doc.document_element().child("results");
    if (!results) return false;
    // out is reset only after the results element is found, so a failed read leaves it untouched.
    out = {};
    ForEachItem(results, [&](const pugi::xml_node& item) {
        TFMPlayList fm;
        fm.FMID = ItemField(item, "fm_id");
        fm.FMName = ItemField(item, "fm_name");
        fm.ListenCount = ItemField(item, "fm_listen_num");
        fm.ImageUrl = ItemField(item, "fm_img_url");
        out.Lists.push_back(std::move(fm));
        // One owner id per list, in the same order, which LoadFMLists relies on.
        out.OwnerIds.push_back(ItemField(item, "fm_ascription"));
    });
    return true;
}

std::vector<std::pair<std::string, std::string>> ReadOwnersAnswer(const std::string& answer) {
    std::vector<std::pair<std::string, std::string>> owners;
    pugi::xml_document users;
    // An unreadable answer or one without userlist gives an empty vector, since pugixml's null
    // node has no children.
    if (LoadServiceXml(answer, users))
        ForEachItem(users.document_element().child("userlist"), [&](const pugi::xml_node& user) {
            // Ids are lowercased for LoadFMLists's match and names trimmed.
            owners.emplace_back(AsciiLower(ItemField(user, "id")), Trim(ItemField(user, "name")));
        });
    return owners;
}

std::string MediaAddressFromAnswer(const std::string& answer) {
    // Read like every other answer (a GBK declaration is converted first).
    pugi::xml_document doc;
    if (!LoadServiceXml(answer, doc)) return {};
    pugi::xml_node path = doc.document_element().child("path");
    if (!path) return {};
    std::string address = path.text().get();
    // Only the service's own streams: a local path or file:// address from an
    // answer would make the player open files on this machine.
    const std::string scheme = AsciiLower(Trim(address).substr(0, 8));
    if (scheme.rfind("http://", 0) != 0 && scheme.rfind("https://", 0) != 0) return {};
    // Used as answered, blanks and all.
    return address;
}

TLoginAnswer ReadLoginAnswer(const std::string& body) {
    TLoginAnswer answer;
    pugi::xml_document doc;
    // Only an unparseable body sets Failed; missing attributes or a missing child read as empty
    // strings.
    if (!LoadServiceXml(body, doc)) {
        answer.Failed = true;
        return answer;
    }
    pugi::xml_node root = doc.document_element();
    answer.Code = root.attribute("code").as_string();
    answer.Message = root.attribute("msg").as_string();
    answer.AccountId = NodeText(root.child("vorelid"));
    return answer;
}

} // namespace tavimo
