#pragma once
// The in-memory music records: tracks, playlists, other users' FM lists and
// the signed-in user's collections. Collections own their items: an item is
// destroyed exactly when it leaves its list.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavimo {

template <class T>
class TObjList {
public:
    TObjList() = default;
    virtual ~TObjList() = default;
    TObjList(const TObjList&) = delete;
    TObjList& operator=(const TObjList&) = delete;

    // Takes ownership; returns the item for convenience.
    T* Add(std::unique_ptr<T> item) {
        FItems.push_back(std::move(item));
        return FItems.back().get();
    }
    T* Insert(std::size_t index, std::unique_ptr<T> item) {
        if (index > FItems.size()) index = FItems.size();
        return FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(index), std::move(item))->get();
    }
    // Destroys the item at index; an index out of range does nothing.
    void Delete(std::size_t index) {
        if (index < FItems.size()) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void Clear() { FItems.clear(); }
    // Exchanges the items (not the derived fields): a worker's new list
    // replaces the shown one in one step on the UI thread.
    void SwapItems(TObjList& other) noexcept { FItems.swap(other.FItems); }
    std::size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    T* Items(std::size_t index) const { return index < FItems.size() ? FItems[index].get() : nullptr; }
    T* operator[](std::size_t index) const { return Items(index); }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::vector<std::unique_ptr<T>> FItems;
};

// Common base of the service-backed lists.
template <class T>
class THitlaneList : public TObjList<T> {};

struct TTrack {
    std::string AlbumID;
    std::string AlbumName;
    std::string ArtistIDList;
    std::string ArtistNameList;
    std::string TrackID;
    std::string TrackName;
    bool TrackPlaying = false;
};

// The random list's id and name.
inline constexpr const char* RandomListId = "999999";
inline constexpr const char* RandomListName = "zuvoze";

class TPlayList : public THitlaneList<TTrack> {
public:
    std::string PlayListID;
    std::string Name;
    bool IsFM = false;
};

class TUserPlayLists : public THitlaneList<TPlayList> {
public:
    bool Fetched = false;
};

// Another user's list; it is opened on its web page, never played as tracks.
struct TFMPlayList {
    std::string OwnerName;
    std::string FMID;
    std::string ImageUrl;
    std::string FMName;
    std::string ListenCount;
};

class TFMUserPlayLists : public THitlaneList<TFMPlayList> {
public:
    int Category = 0;
};

struct TUserInfo {
    TUserPlayLists PlayLists;
    TFMUserPlayLists FMLists;
};

} // namespace tavimo
