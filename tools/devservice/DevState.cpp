/*
 * Holds the reference service's in-memory catalogue: accounts, people, tracks, cover images,
 * public lists and each account's saved tracks, all guarded by FLock. Load builds it once in a
 * fixed order: accounts from a tab-separated file or one demo account, library tracks keyed by the
 * MD5 of their content, numbered generated tracks, covers, the seeded public lists, and finally a
 * replay of journal.tsv. Uploads, track-info changes and saves change the maps and append a
 * journal line, so replaying the journal on the next Load rebuilds the same state. Account and
 * person lookups ignore letter case; track lookups lowercase the id first.
 */
#include "DevState.h"

#include "CoverPng.h"
#include "DevText.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace tavimo::devservice {

namespace {

// Fallback texts used when neither the ID3v1 tag nor the client supplies an artist or album.
const char* const UnknownArtist = "未知歌手";
const char* const UnknownAlbum = "未知专辑";

// Ids come from the name alone, so every track with the same album or artist name shares one id
// across runs: a prefix plus the first 10 hex characters of an MD5.
std::string AlbumIdOf(const std::string& album) { return "al" + Md5Hex("album:" + album).substr(0, 10); }
std::string ArtistIdOf(const std::string& artist) { return "ar" + Md5Hex("artist:" + artist).substr(0, 10); }

// Compares the lowercased extension, dot included, so "Song.MP3" matches ".mp3".
bool HasExtension(const fs::path& path, std::initializer_list<const char*> extensions) {
    std::string ext = ToLower(path.extension().string());
    for (const char* e : extensions)
        if (ext == e) return true;
    return false;
}

// Tabs and line ends would break a journal line.
std::string JournalField(std::string text) {
    // Characters are replaced rather than removed, so a field never splits into two when the line
    // is read back with Split on tabs.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// The index of a seed in FmSeeds decides its list id, counts, cover and tracks in BuildFmLists.
struct TFmSeed {
    const char* Name;
    const char* Owner;
};

// The public lists of other users. Some owner ids are written in another
// letter case than the user's own id, as the real service does.
const TFmSeed FmSeeds[] = {
    {"午夜爵士", "dj_lin"},
    {"周末早晨", "U20001"},
    {"雨天的歌", "u20003"},
    {"Road Trip", "musicfan88"},
    {"咖啡馆 & 书店", "u20004"},
    {"老歌新听", "DJ_LIN"},
    {"城市夜跑", "dj_mary"},
    {"安静的午后", "u20001"},
    {"90 年代金曲", "MusicFan88"},
    {"学习专注", "u20003"},
    {"<独立> 民谣", "u20004"},
    {"旅行的意义", "dj_lin"},
    {"深夜食堂", "DJ_Mary"},
    {"Lo-Fi Beats", "u99999"},
    {"海边的风", "u20001"},
    {"粤语经典", "dj_lin"},
    {"Acoustic Mornings", "musicfan88"},
    {"电影原声", "u20003"},
    {"KTV 必点", "DJ_MARY"},
    {"晚安曲", "u20004"},
};

// Accepts exactly 32 lowercase hex digits; uppercase hex is rejected.
bool IsMd5Hex(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

// The key of FSaved, so ids that differ only in letter case share one saved list.
std::string TServiceState::AccountKey(const std::string& id) { return ToLower(id); }

// Characters 7 to 22 of the MD5 of "<fileMd5>$<userId>"; StoreUpload passes a lowercased fileMd5,
// while userId keeps its case, so a differently cased user id gives another value.
std::string TServiceState::UploadTrackId(const std::string& fileMd5, const std::string& userId) {
    return Md5Hex(fileMd5 + "$" + userId).substr(7, 16);
}

// Holds FLock for the whole load, so the helpers it calls (AddLibraryFile, RegisterUpload and the
// rest) take no lock themselves. On failure it returns false with a message, keeping whatever
// earlier steps already added.
bool TServiceState::Load(const TOptions& options, std::string& error) {
    std::lock_guard<std::mutex> guard(FLock);
    FOptions = options;

    if (!options.AccountsFile.empty()) {
        std::ifstream in(options.AccountsFile);
        if (!in) {
            error = "cannot read the accounts file " + options.AccountsFile.string();
            return false;
        }
        // One account a line: user name, password, account id, nickname and
        // the word "locked", separated by tabs; only the first two are needed.
        std::string line;
        while (std::getline(in, line)) {
            // Strips a CR so files with CRLF line ends don't leave it in the last field.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (Trim(line).empty() || Trim(line)[0] == '#') continue;
            auto fields = Split(line, '\t');
            // Lines with fewer than two fields or an empty user name are skipped without an error.
            if (fields.size() < 2 || fields[0].empty()) continue;
            TAccount a;
            a.UserName = fields[0];
            a.Password = fields[1];
            a.Id = fields.size() > 2 && !fields[2].empty() ? fields[2] : a.UserName;
            a.Nickname =
                fields.size() > 3 && !fields[3].empty() ? fields[3] : a.UserName.substr(0, a.UserName.find('@'));
            // Only a fifth field that trims to "locked", in any letter case, locks the account.
            a.Locked = fields.size() > 4 && ToLower(Trim(fields[4])) == "locked";
            FAccounts.push_back(a);
        }
    } else {
        FAccounts.push_back({"demo@tavimo.local", "demo", "demo@tavimo.local", "demo", false});
    }

    // Owners of the seeded public lists; FindPerson ignores case, so "DJ_LIN" in a seed still
    // finds "dj_lin" here.
    FPeople = {{"dj_lin", "林夕电台"},   {"DJ_Mary", "Mary 的夜班"}, {"u20001", "小雨"},
               {"MusicFan88", "乐迷88"}, {"u20003", "老王"},         {"u20004", "Sakura"}};

    if (!options.Library.empty()) {
        std::error_code ec;
        // The error_code overload keeps a missing path from throwing; it is reported as not a
        // folder.
        if (!fs::is_directory(options.Library, ec)) {
            error = "the library is not a folder: " + options.Library.string();
            return false;
        }
        std::vector<fs::path> files;
        for (auto it =
                 fs::recursive_directory_iterator(options.Library, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // An iteration error ends the walk, keeping the files found so far.
            if (ec) break;
            if (it->is_regular_file(ec) && HasExtension(it->path(), {".mp3"})) files.push_back(it->path());
        }
        // Sorting makes library order independent of directory order, so folder contents, list
        // tracks and the files borrowed by generated tracks are the same on every run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) AddLibraryFile(file);
    }
    // Order matters: generated tracks borrow library files, and BuildFmLists needs both
    // FLibraryOrder and FCoverNames, so it runs after LoadCovers.
    AddExtraTracks(options.ExtraTracks);
    LoadCovers();
    BuildFmLists();

    std::error_code ec;
    // The uploads folder must exist before ReplayJournal, which reads uploaded files back from it.
    fs::create_directories(options.Data / "uploads", ec);
    if (ec) {
        error = "cannot create the data folder " + options.Data.string() + ": " + ec.message();
        return false;
    }
    ReplayJournal();
    return true;
}

void TServiceState::AddLibraryFile(const fs::path& file) {
    auto bytes = ReadWholeFile(file);
    // Unreadable files are skipped silently.
    if (!bytes) return;
    TServiceTrack t;
    t.Id = Md5Hex(*bytes);
    // With duplicate content the first file in sorted path order wins.
    if (FTracks.count(t.Id)) return; // the same content twice is one track
    auto id3 = ReadId3v1(*bytes);
    t.Title = id3 && !id3->Title.empty() ? id3->Title : GbkToUtf8IfNeeded(file.stem().string());
    t.Artist = id3 && !id3->Artist.empty() ? id3->Artist : UnknownArtist;
    t.Album = id3 && !id3->Album.empty() ? id3->Album : UnknownAlbum;
    t.AlbumId = AlbumIdOf(t.Album);
    t.ArtistId = ArtistIdOf(t.Artist);
    t.File = file;
    // The server path is built from the content MD5, never from the file name.
    t.ServerPath = "library/" + t.Id + ".mp3";
    FLibraryOrder.push_back(t.Id);
    FTracks[t.Id] = t;
}

// Ids are the MD5 of "tavimo-extra-N", stable across runs. Artists cycle by i % 4, so track 1 gets
// the second artist; albums group ten tracks, tracks 1 to 10 in album 1 and track 11 in album 2.
void TServiceState::AddExtraTracks(int count) {
    static const char* const artists[] = {"测试歌手甲", "测试歌手乙", "Test Band", "测试歌手丙"};
    for (int i = 1; i <= count; ++i) {
        TServiceTrack t;
        t.Id = Md5Hex("tavimo-extra-" + std::to_string(i));
        t.Title = "测试歌曲 " + std::to_string(i);
        t.Artist = artists[i % 4];
        t.Album = "测试专辑 " + std::to_string((i - 1) / 10 + 1);
        t.AlbumId = AlbumIdOf(t.Album);
        t.ArtistId = ArtistIdOf(t.Artist);
        // Generated tracks sound like a library file, when there is one.
        if (!FLibraryOrder.empty()) t.File = FTracks[FLibraryOrder[(i - 1) % FLibraryOrder.size()]].File;
        t.ServerPath = "library/" + t.Id + ".mp3";
        FExtraOrder.push_back(t.Id);
        FTracks[t.Id] = t;
    }
}

// A second walk over the library collects PNG and JPEG files under 4 MiB, in sorted path order.
void TServiceState::LoadCovers() {
    if (FOptions.Library.empty()) return;
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it =
             fs::recursive_directory_iterator(FOptions.Library, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && HasExtension(it->path(), {".png", ".jpg", ".jpeg"}) &&
            it->file_size(ec) < 4 * 1024 * 1024)
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto data = ReadWholeFile(file);
        if (!data) continue;
        // Served under a plain name of our own: file names from disk never
        // become part of an address.
        std::string name = "lib-" + std::to_string(FCoverNames.size() + 1) + ToLower(file.extension().string());
        // A ".png" extension gives image/png; ".jpg" and ".jpeg" give image/jpeg.
        FCovers[name] = {HasExtension(file, {".png"}) ? "image/png" : "image/jpeg", *data};
        FCoverNames.push_back(name);
    }
}

// Each seed gets id fm1001 upward and counts from fixed formulas; seed index 2 gets ListenCount
// 100 + 15838 % 5000 = 938, Likes 10 + 209458 % 900 = 668 and Age 14. Every third seed, starting
// with the first, is recommended.
void TServiceState::BuildFmLists() {
    int i = 0;
    for (const auto& seed : FmSeeds) {
        TFmList f;
        f.Id = "fm" + std::to_string(1001 + i);
        f.Name = seed.Name;
        f.Owner = seed.Owner;
        f.ListenCount = 100 + (i * 7919) % 5000;
        f.Likes = 10 + (i * 104729) % 900;
        f.Age = (i * 7) % 20;
        f.Recommended = i % 3 == 0;
        // A list counts as a DJ list when its owner starts with "dj_" in any letter case.
        f.Dj = ToLower(f.Owner).rfind("dj_", 0) == 0;
        // Library covers are reused in turn; without them the list names a drawn "gen-N.png",
        // which FindCover produces on demand.
        f.Cover = FCoverNames.empty() ? "gen-" + std::to_string(i + 1) + ".png" : FCoverNames[i % FCoverNames.size()];
        // Five tracks starting at library index i*3, wrapping: with four library tracks, seed 1
        // gets indices 3, 0, 1, 2, 3, so a track can repeat. An empty library gives none.
        for (size_t k = 0; k < 5 && !FLibraryOrder.empty(); ++k)
            f.TrackIds.push_back(FLibraryOrder[(i * 3 + k) % FLibraryOrder.size()]);
        FFmLists.push_back(f);
        ++i;
    }
}

std::optional<TAccount> TServiceState::FindAccountByName(const std::string& userName) const {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& a : FAccounts)
        if (EqualsIgnoreCase(a.UserName, userName)) return a;
    return std::nullopt;
}

std::optional<TAccount> TServiceState::FindAccountById(const std::string& id) const {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& a : FAccounts)
        if (EqualsIgnoreCase(a.Id, id)) return a;
    return std::nullopt;
}

// Fails when the user name or the id is already taken, in any letter case.
bool TServiceState::AddAccount(const TAccount& account) {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& a : FAccounts)
        if (EqualsIgnoreCase(a.UserName, account.UserName) || EqualsIgnoreCase(a.Id, account.Id)) return false;
    FAccounts.push_back(account);
    return true;
}

// The fixed people are searched first; an account is returned as a person with its nickname.
std::optional<TPerson> TServiceState::FindPerson(const std::string& id) const {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& p : FPeople)
        if (EqualsIgnoreCase(p.Id, id)) return p;
    for (const auto& a : FAccounts)
        if (EqualsIgnoreCase(a.Id, id)) return TPerson{a.Id, a.Nickname};
    return std::nullopt;
}

std::optional<TServiceTrack> TServiceState::FindTrack(const std::string& id) const {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FTracks.find(ToLower(id));
    if (it == FTracks.end()) return std::nullopt;
    return it->second;
}

// The pool is library, generated, then uploaded tracks; shuffling with an mt19937 seeded by seed
// gives the same order for the same seed and pool within one build. Fewer tracks than count
// returns all of them.
std::vector<TServiceTrack> TServiceState::RandomTracks(unsigned seed, size_t count) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<std::string> pool = FLibraryOrder;
    pool.insert(pool.end(), FExtraOrder.begin(), FExtraOrder.end());
    pool.insert(pool.end(), FUploadOrder.begin(), FUploadOrder.end());
    std::mt19937 generator(seed);
    std::shuffle(pool.begin(), pool.end(), generator);
    if (pool.size() > count) pool.resize(count);
    std::vector<TServiceTrack> tracks;
    for (const auto& id : pool) tracks.push_back(FTracks.at(id));
    return tracks;
}

size_t TServiceState::LibraryTrackCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLibraryOrder.size();
}

// Unknown accounts get nullopt, not an empty list; the fixed folders follow in this order for
// every known account.
std::optional<std::vector<TFolder>> TServiceState::Folders(const std::string& accountId) const {
    std::lock_guard<std::mutex> guard(FLock);
    bool known = std::any_of(FAccounts.begin(), FAccounts.end(),
                             [&](const TAccount& a) { return EqualsIgnoreCase(a.Id, accountId); });
    if (!known) return std::nullopt;

    std::vector<TFolder> folders;
    folders.push_back({"101", "全部歌曲", "false", FLibraryOrder});
    auto saved = FSaved.find(AccountKey(accountId));
    // Folder 102 holds the tracks this account has saved, found through AccountKey.
    folders.push_back(
        {"102", "我上传的歌曲", "false", saved == FSaved.end() ? std::vector<std::string>() : saved->second});

    // One playlist per album of the library, in the order the albums appear.
    std::vector<std::string> albums;
    std::map<std::string, std::vector<std::string>> albumTracks;
    for (const auto& id : FLibraryOrder) {
        const auto& album = FTracks.at(id).Album;
        if (!albumTracks.count(album)) albums.push_back(album);
        albumTracks[album].push_back(id);
    }
    // At most 12 albums, with ids 201 to 212.
    for (size_t i = 0; i < albums.size() && i < 12; ++i)
        folders.push_back({std::to_string(201 + i), albums[i], "false", albumTracks[albums[i]]});

    TFolder radio{"301", "私人电台", "true", {}};
    // Every third library track from the first: indices 0, 3, 6 and so on.
    for (size_t i = 0; i < FLibraryOrder.size(); i += 3) radio.TrackIds.push_back(FLibraryOrder[i]);
    folders.push_back(radio);
    TFolder night{"302", "深夜电台", "TRUE", {}};
    // Walks back from the end in steps of four: ten tracks give indices 9 and 5; fewer than four
    // give none.
    for (size_t i = FLibraryOrder.size(); i >= 4; i -= 4) night.TrackIds.push_back(FLibraryOrder[i - 1]);
    folders.push_back(night);
    folders.push_back({"103", "空歌单", "false", {}});
    // Folder 900 appears only when generated tracks exist.
    if (!FExtraOrder.empty()) folders.push_back({"900", "大歌单", "false", FExtraOrder});
    return folders;
}

std::vector<TGenre> TServiceState::Genres() const {
    return {{"1", "流行"}, {"2", "摇滚"}, {"3", "民谣"}, {"4", "古典"}, {"5", "爵士"},    {"6", "电子"},
            {"7", "嘻哈"}, {"8", "乡村"}, {"9", "蓝调"}, {"10", "R&B"}, {"11", "轻音乐"}, {"12", "影视原声"}};
}

// Filters by kind, then sorts descending by the chosen key; the stable sort keeps seed order for
// ties. Newest sorts by -Age, so the smallest Age comes first; other kinds keep seed order.
std::vector<TFmList> TServiceState::FmLists(TFmKind kind) const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TFmList> lists;
    for (const auto& f : FFmLists) {
        if (kind == TFmKind::Recommended && !f.Recommended) continue;
        if (kind == TFmKind::Dj && !f.Dj) continue;
        lists.push_back(f);
    }
    auto by = [&lists](auto key) {
        std::stable_sort(lists.begin(), lists.end(),
                         [&key](const TFmList& a, const TFmList& b) { return key(a) > key(b); });
    };
    if (kind == TFmKind::Newest) by([](const TFmList& f) { return -f.Age; });
    if (kind == TFmKind::Hot) by([](const TFmList& f) { return f.ListenCount; });
    if (kind == TFmKind::Popular) by([](const TFmList& f) { return f.Likes; });
    return lists;
}

// The id must match exactly, letter case included.
std::optional<TFmList> TServiceState::FindFmList(const std::string& id) const {
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& f : FFmLists)
        if (f.Id == id) return f;
    return std::nullopt;
}

// The lock covers only the map lookup; drawn covers need no shared state.
std::optional<TCover> TServiceState::FindCover(const std::string& name) const {
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FCovers.find(name);
        if (it != FCovers.end()) return it->second;
    }
    // Drawn covers: "gen-N.png".
    if (name.rfind("gen-", 0) == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".png") == 0) {
        std::string number = name.substr(4, name.size() - 8);
        bool digits = std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number.empty() || number.size() > 4 || !digits) return std::nullopt;
        return TCover{"image/png", MakeCoverPng(std::stoi(number))};
    }
    return std::nullopt;
}

// Generated tracks give nullopt even though FTracks holds them.
std::optional<std::string> TServiceState::ServerPathOf(const std::string& md5) const {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FTracks.find(ToLower(md5));
    // Generated tracks have no file of their own to find by content.
    if (it == FTracks.end() || std::find(FExtraOrder.begin(), FExtraOrder.end(), it->first) != FExtraOrder.end())
        return std::nullopt;
    return it->second.ServerPath;
}

// Runs with FLock already held by StoreUpload or by Load through ReplayJournal. A known MD5
// returns its existing track; a missing file in uploads gives nullopt, so journal lines whose file
// is gone are dropped. The title comes from ID3v1, then the stem of trackName, then the MD5;
// artist and album prefer the client's values over the tag.
std::optional<TServiceTrack> TServiceState::RegisterUpload(const std::string& md5, const std::string& trackName,
                                                           const std::string& singer, const std::string& album) {
    auto existing = FTracks.find(md5);
    if (existing != FTracks.end()) return existing->second;
    fs::path file = FOptions.Data / "uploads" / (md5 + ".mp3");
    auto bytes = ReadWholeFile(file);
    if (!bytes) return std::nullopt;
    auto id3 = ReadId3v1(*bytes);
    TServiceTrack t;
    t.Id = md5;
    t.Title = id3 && !id3->Title.empty() ? id3->Title : fs::path(trackName).stem().string();
    if (t.Title.empty()) t.Title = md5;
    t.Artist = !singer.empty() ? singer : id3 && !id3->Artist.empty() ? id3->Artist : UnknownArtist;
    t.Album = !album.empty() ? album : id3 && !id3->Album.empty() ? id3->Album : UnknownAlbum;
    t.AlbumId = AlbumIdOf(t.Album);
    t.ArtistId = ArtistIdOf(t.Artist);
    t.File = file;
    t.ServerPath = "upload/" + md5 + ".mp3";
    t.Uploaded = true;
    FTracks[md5] = t;
    FUploadOrder.push_back(md5);
    return t;
}

// The checks run in order: content, file name, checksum, account, trackId. The account lookup runs
// before FLock is taken, because FindAccountById locks it too and std::mutex is not recursive.
TUploadOutcome TServiceState::StoreUpload(const std::string& content, const std::string& partFileName,
                                          const std::string& trackName, const std::string& fileMd5,
                                          const std::string& trackId, const std::string& userId,
                                          const std::string& singer, const std::string& album) {
    TUploadOutcome outcome;
    if (content.empty()) {
        outcome.Message = "没有收到文件";
        return outcome;
    }
    // The store keeps plain file names only; the client then retries with a
    // temporary copy under a plain name.
    bool plainName =
        !partFileName.empty() && std::all_of(partFileName.begin(), partFileName.end(), [](unsigned char c) {
            return c >= 0x20 && c < 0x7F && c != '"' && c != '/' && c != '\\';
        });
    if (!plainName) {
        outcome.Status = TUploadStatus::BadFileName;
        outcome.Message = "文件名无法保存";
        return outcome;
    }
    const std::string md5 = Md5Hex(content);
    // The client's MD5 is lowercased, so uppercase hex is accepted.
    if (md5 != ToLower(fileMd5)) {
        outcome.Message = "文件校验失败";
        return outcome;
    }
    auto account = FindAccountById(userId);
    if (!account) {
        outcome.Message = "用户不存在";
        return outcome;
    }
    if (trackId != UploadTrackId(ToLower(fileMd5), userId)) {
        outcome.Message = "trackId 不符";
        return outcome;
    }

    std::lock_guard<std::mutex> guard(FLock);
    auto known = FTracks.find(md5);
    // Content already known, from the library or an earlier upload, is reported as stored under
    // its existing path and nothing is written.
    if (known != FTracks.end()) {
        outcome.Status = TUploadStatus::Stored;
        outcome.ServerPath = known->second.ServerPath;
        return outcome;
    }
    fs::path file = FOptions.Data / "uploads" / (md5 + ".mp3");
    // The file is written first because RegisterUpload reads it back from disk.
    if (!WriteWholeFile(file, content)) {
        outcome.Message = "服务器无法保存文件";
        return outcome;
    }
    auto track = RegisterUpload(md5, trackName, singer, album);
    if (!track) {
        outcome.Message = "服务器无法保存文件";
        return outcome;
    }
    // The journal line is written only after registration succeeds, so a replay registers the same
    // track.
    AppendJournal({"file", md5, trackName, singer, album});
    outcome.Status = TUploadStatus::Stored;
    outcome.ServerPath = track->ServerPath;
    return outcome;
}

// Returns an empty string on success, otherwise the message. Here trackId must equal the MD5
// itself; library tracks pass every check but keep their texts and write no journal line.
std::string TServiceState::SetTrackInfo(const std::string& fileMd5, const std::string& trackId,
                                        const std::string& filePath, const std::string& userId,
                                        const std::string& title, const std::string& artist, const std::string& album) {
    if (!FindAccountById(userId)) return "用户不存在";
    std::lock_guard<std::mutex> guard(FLock);
    const std::string md5 = ToLower(fileMd5);
    auto it = FTracks.find(md5);
    if (it == FTracks.end()) return "文件不存在";
    if (ToLower(trackId) != md5) return "trackId 不符";
    if (filePath != it->second.ServerPath) return "文件路径不符";
    // Library files keep their catalogue texts; uploads take the client's.
    if (it->second.Uploaded) {
        if (!title.empty()) it->second.Title = title;
        if (!artist.empty()) it->second.Artist = artist;
        if (!album.empty()) it->second.Album = album;
        it->second.AlbumId = AlbumIdOf(it->second.Album);
        it->second.ArtistId = ArtistIdOf(it->second.Artist);
        AppendJournal({"info", md5, title, artist, album});
    }
    return {};
}

// Returns a code with message: E0002 unknown user, E0001 unknown or generated track, E0003 path
// mismatch, E0005 already saved, S0001 saved. The track is saved under the account's stored id,
// whatever the case of userId.
std::string TServiceState::SaveTrack(const std::string& fileMd5, const std::string& serverPath,
                                     const std::string& userId, std::string& message) {
    auto account = FindAccountById(userId);
    if (!account) {
        message = "用户不存在";
        return "E0002";
    }
    std::lock_guard<std::mutex> guard(FLock);
    const std::string md5 = ToLower(fileMd5);
    auto it = FTracks.find(md5);
    if (it == FTracks.end() || std::find(FExtraOrder.begin(), FExtraOrder.end(), md5) != FExtraOrder.end()) {
        message = "文件不存在";
        return "E0001";
    }
    if (serverPath != it->second.ServerPath) {
        message = "文件路径不符";
        return "E0003";
    }
    auto& saved = FSaved[AccountKey(account->Id)];
    if (std::find(saved.begin(), saved.end(), md5) != saved.end()) {
        message = "歌曲已在歌单中";
        return "E0005";
    }
    saved.push_back(md5);
    AppendJournal({"save", account->Id, md5});
    message = "保存成功";
    return "S0001";
}

// Opens the journal for each line in append mode; callers hold FLock, so lines from concurrent
// requests don't interleave.
void TServiceState::AppendJournal(const std::vector<std::string>& fields) {
    std::ofstream out(FOptions.Data / "journal.tsv", std::ios::app);
    for (size_t i = 0; i < fields.size(); ++i) out << (i ? "\t" : "") << JournalField(fields[i]);
    out << "\n";
}

// Lines are "file md5 name singer album", "info md5 title artist album" and "save accountId md5";
// a missing journal simply yields no lines.
void TServiceState::ReplayJournal() {
    std::ifstream in(FOptions.Data / "journal.tsv");
    std::string line;
    while (std::getline(in, line)) {
        auto f = Split(line, '\t');
        // File names are made from the MD5 only; a line that names something
        // else is not ours.
        const std::string& md5 = f[0] == "save" && f.size() >= 3 ? f[2] : f.size() >= 2 ? f[1] : f[0];
        if (!IsMd5Hex(md5)) continue;
        if (f[0] == "file" && f.size() >= 5) {
            RegisterUpload(f[1], f[2], f[3], f[4]);
        } else if (f[0] == "info" && f.size() >= 5) {
            auto it = FTracks.find(f[1]);
            // Like SetTrackInfo, changes apply only to uploaded tracks.
            if (it == FTracks.end() || !it->second.Uploaded) continue;
            if (!f[2].empty()) it->second.Title = f[2];
            if (!f[3].empty()) it->second.Artist = f[3];
            if (!f[4].empty()) it->second.Album = f[4];
            it->second.AlbumId = AlbumIdOf(it->second.Album);
            it->second.ArtistId = ArtistIdOf(it->second.Artist);
        } else if (f[0] == "save" && f.size() >= 3) {
            // Saves of tracks that are not registered are skipped, and a repeated save is added
            // only once.
            if (!FTracks.count(f[2])) continue;
            auto& saved = FSaved[AccountKey(f[1])];
            if (std::find(saved.begin(), saved.end(), f[2]) == saved.end()) saved.push_back(f[2]);
        }
    }
}

} // namespace tavimo::devservice
