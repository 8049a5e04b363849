#pragma once
// What the reference service knows: the catalogue built from a folder of MP3
// files, the accounts with their playlists, the FM lists of other users and
// the uploaded files. All public operations are safe to call from several
// request threads at once.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavimo::devservice {

struct TServiceTrack {
    std::string Id; // MD5 of the file content
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string AlbumId;
    std::string ArtistId;
    std::filesystem::path File; // the audio served for this track (may be empty)
    std::string ServerPath;     // the file's path on the service
    bool Uploaded = false;
};

struct TAccount {
    std::string UserName;
    std::string Password;
    std::string Id; // the account id answered at login
    std::string Nickname;
    bool Locked = false;
};

struct TPerson {
    std::string Id;
    std::string Name;
};

struct TFolder {
    std::string Id;
    std::string Name;
    std::string IsFm; // "true", "TRUE" or "false", as the service writes it
    std::vector<std::string> TrackIds;
};

struct TGenre {
    std::string Id;
    std::string Name;
};

enum class TFmKind { Recommended, Newest, Hot, Popular, Dj };

struct TFmList {
    std::string Id;
    std::string Name;
    std::string Owner; // the owner id as written in the list (its case may differ from the user's)
    long ListenCount = 0;
    long Likes = 0;
    int Age = 0; // smaller is newer
    bool Recommended = false;
    bool Dj = false;
    std::string Cover; // a name served under /covers/
    std::vector<std::string> TrackIds;
};

struct TCover {
    std::string ContentType;
    std::string Data;
};

enum class TUploadStatus { Stored = 0, Refused = 1, BadFileName = 2 };

struct TUploadOutcome {
    TUploadStatus Status = TUploadStatus::Refused;
    std::string ServerPath;
    std::string Message;
};

class TServiceState {
public:
    struct TOptions {
        std::filesystem::path Library;      // empty: no library
        std::filesystem::path Data;         // uploads and their journal
        std::filesystem::path AccountsFile; // empty: the demo account
        int ExtraTracks = 0;
    };

    // Reads the library, accounts and earlier uploads; false with a reason
    // when an option cannot be used.
    bool Load(const TOptions& options, std::string& error);

    // Accounts.
    std::optional<TAccount> FindAccountByName(const std::string& userName) const;
    std::optional<TAccount> FindAccountById(const std::string& id) const;
    // Registers a new account (the registration page); false when the name is taken.
    bool AddAccount(const TAccount& account);
    // Owners of FM lists and the accounts, looked up ignoring letter case.
    std::optional<TPerson> FindPerson(const std::string& id) const;

    // Catalogue.
    std::optional<TServiceTrack> FindTrack(const std::string& id) const;
    std::vector<TServiceTrack> RandomTracks(unsigned seed, size_t count) const;
    size_t LibraryTrackCount() const;
    // Playlists of an account; nothing for an unknown account id.
    std::optional<std::vector<TFolder>> Folders(const std::string& accountId) const;
    std::vector<TGenre> Genres() const;
    std::vector<TFmList> FmLists(TFmKind kind) const;
    std::optional<TFmList> FindFmList(const std::string& id) const;
    std::optional<TCover> FindCover(const std::string& name) const;

    // Upload protocol.
    std::optional<std::string> ServerPathOf(const std::string& md5) const;
    TUploadOutcome StoreUpload(const std::string& content, const std::string& partFileName,
                               const std::string& trackName, const std::string& fileMd5, const std::string& trackId,
                               const std::string& userId, const std::string& singer, const std::string& album);
    // The track information step; empty when accepted, else the reason.
    std::string SetTrackInfo(const std::string& fileMd5, const std::string& trackId, const std::string& filePath,
                             const std::string& userId, const std::string& title, const std::string& artist,
                             const std::string& album);
    // The save step: "S0001" added, "E0005" already there, other E codes refused.
    std::string SaveTrack(const std::string& fileMd5, const std::string& serverPath, const std::string& userId,
                          std::string& message);

    // The track id a client computes for a file it uploads.
    static std::string UploadTrackId(const std::string& fileMd5, const std::string& userId);

private:
    void AddLibraryFile(const std::filesystem::path& file);
    void AddExtraTracks(int count);
    void BuildFmLists();
    void LoadCovers();
    void ReplayJournal();
    void AppendJournal(const std::vector<std::string>& fields);
    std::optional<TServiceTrack> RegisterUpload(const std::string& md5, const std::string& trackName,
                                                const std::string& singer, const std::string& album);
    static std::string AccountKey(const std::string& id);

    mutable std::mutex FLock;
    TOptions FOptions;
    std::map<std::string, TServiceTrack> FTracks; // by id
    std::vector<std::string> FLibraryOrder;       // library files in name order
    std::vector<std::string> FExtraOrder;         // generated tracks
    std::vector<std::string> FUploadOrder;        // uploaded files in order of arrival
    std::vector<TAccount> FAccounts;
    std::vector<TPerson> FPeople;
    std::map<std::string, std::vector<std::string>> FSaved; // account key -> saved track ids
    std::vector<TFmList> FFmLists;
    std::map<std::string, TCover> FCovers;
    std::vector<std::string> FCoverNames;
};

} // namespace tavimo::devservice
