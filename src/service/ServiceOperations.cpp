#include "service/ServiceOperations.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "service/ServiceRequest.h"
#include "store/P2PDB.h"

#include <utility>
#include <vector>

namespace tavimo {

int ListMode = 1;
std::string CurrentFolderId;
std::string CurrentListKey;
bool LocalCacheValid = true;
bool ListLoaderIdle = true;

TListRequest CurrentListRequest() {
    TListRequest r;
    r.Mode = ListMode;
    r.FolderId = CurrentFolderId;
    r.ListKey = CurrentListKey;
    r.CacheValid = LocalCacheValid;
    r.UserId = SignedInUserId;
    return r;
}

namespace {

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

std::string TrackMediaUrl(const std::string& trackId) {
    return ServiceUrl(SystemConfig.SkpyUserurl, SystemConfig.GetTrackPlayUrl, {trackId, RandomText(0)});
}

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

bool LoadPlayLists(TUserPlayLists& playLists, const TListRequest& request) {
    playLists.Fetched = false;
    TSetFetchedOnExit fetched(playLists);
    const std::string random = LoadRandomNumber();
    const int mode = request.Mode;
    pugi::xml_document doc;

    if (mode == 2) {
        const std::string answer =
            ServiceGet(ServiceUrl(SystemConfig.SkpyUserurl, SystemConfig.GetFolder, {request.UserId, random}));
        if (!LoadServiceXml(answer, doc)) return false;
        const pugi::xml_node genres = doc.document_element().child("genres");
        if (!genres) return false;
        playLists.Clear();
        ForEachItem(genres, [&](const pugi::xml_node& item) {
            auto list = std::make_unique<TPlayList>();
            list->PlayListID = ItemField(item, "ID");
            list->Name = ItemField(item, "Name");
            playLists.Add(std::move(list));
        });
    } else if (mode == 1) {
        const std::string answer =
            ServiceGet(ServiceUrl(SystemConfig.SkpyUserurlPlaylist, FolderListTemplate, {request.UserId, random}));
        if (!LoadServiceXml(answer, doc)) return false;
        const pugi::xml_node results = doc.document_element().child("results");
        if (!results) return false;
        playLists.Clear();
        ForEachItem(results, [&](const pugi::xml_node& item) {
            auto list = std::make_unique<TPlayList>();
            list->PlayListID = ItemField(item, "favoriteId");
            list->IsFM = AsciiLower(ItemField(item, "isFM")) == "true";
            list->Name = ItemField(item, "favoriteName");
            if (list->IsFM) list->Name += " *";
            playLists.Add(std::move(list));
        });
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

void LoadTracksByIds(TPlayList& list, const std::string& ids, const std::string& key) {
    const std::string answer = ServiceGet(ServiceUrl(SystemConfig.SkpyUserurl, SystemConfig.GetMusicTrack, {ids}));
    pugi::xml_document doc;
    if (!LoadServiceXml(answer, doc)) return;
    const pugi::xml_node tracks = doc.document_element().child("tracks");
    if (!tracks) return;
    ForEachItem(tracks, [&](const pugi::xml_node& item) {
        auto track = std::make_unique<TTrack>(ReadTrackItem(item));
        StoreLocalTrack(TableMyPlayList, *track, key);
        list.Add(std::move(track));
    });
}

bool LoadListTracks(TPlayList& list, const TListRequest& request, bool* failed) {
    bool unused = false;
    bool& fail = failed ? *failed : unused;
    fail = false;
    bool cacheValid = request.CacheValid;
    const int mode = request.Mode;
    if (mode != 1 && mode != 2) return cacheValid;
    const bool randomPath = mode == 2;
    const char* table = randomPath ? TableDefaultList : TableMyPlayList;
    const std::string& key = request.ListKey;

    if (cacheValid && ReadLocalTracks(table, key, list)) return cacheValid;

    const std::string address = randomPath ? ServiceUrl(SystemConfig.SkpyUserurl, SystemConfig.GetSuiBianFolder,
                                                        {RandomText(0), RandomBatchSize})
                                           : ServiceUrl(SystemConfig.SkpyUserurlPlaylist, SystemConfig.GetFileList,
                                                        {request.FolderId, request.UserId, RandomText(0)});
    const std::string answer = ServiceGet(address);
    pugi::xml_document doc;
    if (!LoadServiceXml(answer, doc) || IsErrorAnswer(doc)) {
        fail = true;
        return cacheValid;
    }

    list.Clear();
    const pugi::xml_node root = doc.document_element();

    if (randomPath) {
        const pugi::xml_node tracks = root.child("tracks");
        if (!tracks) {
            fail = true;
            return cacheValid;
        }
        if (!cacheValid) {
            ClearLocalTable(TableDefaultList);
            cacheValid = true;
        }
        ForEachItem(tracks, [&](const pugi::xml_node& item) {
            TTrack* track = list.Add(std::make_unique<TTrack>(ReadTrackItem(item)));
            StoreLocalTrack(TableDefaultList, *track, key);
        });
        return cacheValid;
    }

    const pugi::xml_node results = root.child("results");
    if (!results) {
        fail = true;
        return cacheValid;
    }
    const std::string idText = NodeText(results.child("Track").child("TrackID"));
    if (idText.empty()) return cacheValid;
    std::vector<std::string> ids;
    SplitAt(idText, ',', ids);
    if (!cacheValid) {
        ClearLocalTable(TableMyPlayList);
        cacheValid = true;
    }
    std::string batch;
    int inBatch = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (inBatch > 0) batch += ',';
        batch += ids[i];
        ++inBatch;
        if (inBatch == TrackBatchSize || i + 1 == ids.size()) {
            LoadTracksByIds(list, batch, key);
            batch.clear();
            inBatch = 0;
        }
    }
    if (list.Count() == 0) fail = true;
    return cacheValid;
}

// ---------------------------------------------------------------------------

bool LoadFMLists(TFMUserPlayLists& lists, int category) {
    const std::string& base = SystemConfig.SkpyUserurlFMDJ;
    std::string address;
    switch (category) {
    case 0:
        address = ServiceUrl(base, SystemConfig.getFMInfoRecmd, {1, FMPage, FMRows});
        break;
    case 1:
    case 2:
    case 3:
        address = ServiceUrl(base, SystemConfig.getFMInfo, {category, FMPage, FMRows});
        break;
    case 5:
        address = ServiceUrl(base, SystemConfig.getFMIsDJ, {FMPage, FMRows});
        break;
    default:
        return false;
    }

    pugi::xml_document doc;
    if (!LoadServiceXml(ServiceGet(address), doc)) return false;
    const pugi::xml_node results = doc.document_element().child("results");
    if (!results) return false;
    lists.Clear();
    lists.Category = category;

    std::string ownerIds;
    ForEachItem(results, [&](const pugi::xml_node& item) { ownerIds += ItemField(item, "fm_ascription") + ","; });
    if (!ownerIds.empty()) ownerIds.pop_back();

    // Without the owners' names the lists are still shown, nameless.
    pugi::xml_document users;
    std::vector<std::pair<std::string, std::string>> owners; // (id, name): an id holding "=" still matches whole
    if (LoadServiceXml(ServiceGet(ServiceUrl("", SystemConfig.getUserInfoByIds, {ownerIds})), users))
        ForEachItem(users.document_element().child("userlist"), [&](const pugi::xml_node& user) {
            owners.emplace_back(AsciiLower(ItemField(user, "id")), Trim(ItemField(user, "name")));
        });

    ForEachItem(results, [&](const pugi::xml_node& item) {
        auto fm = std::make_unique<TFMPlayList>();
        fm->FMID = ItemField(item, "fm_id");
        fm->FMName = ItemField(item, "fm_name");
        fm->ListenCount = ItemField(item, "fm_listen_num");
        fm->ImageUrl = ItemField(item, "fm_img_url");
        const std::string owner = AsciiLower(ItemField(item, "fm_ascription"));
        for (const auto& [id, name] : owners) {
            if (id == owner) {
                fm->OwnerName = name;
                break;
            }
        }
        lists.Add(std::move(fm));
    });
    return true;
}

} // namespace tavimo
