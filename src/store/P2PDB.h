#pragma once
// The two local SQLite databases under "Data/":
//   scan database "Data/P2P.db"          table SearchMP3 (found music files, upload state)
//   list database "Data/P2PFileList.db"  tables MyPlayList, DefaultList, FMDJPlayList (track cache)
// A missing file or table is created when a connection opens, and an older
// file is migrated to the current schema version (store/P2PSchema.h);
// a missing "Data" folder is not created (the databases are then unavailable).
// Every connection runs in WAL mode with a busy time-out, because the UI
// thread, the scanner and the upload worker use the scan database at once.
// Values always travel as bound parameters.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/uUserInfo.h"

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace tavimo {

// ---- names ---------------------------------------------------------------

inline constexpr const char* ScanDatabaseFile = "Data/P2P.db";
inline constexpr const char* ListDatabaseFile = "Data/P2PFileList.db";

inline constexpr const char* TableSearchMP3 = "SearchMP3";
inline constexpr const char* TableMyPlayList = "MyPlayList";
inline constexpr const char* TableDefaultList = "DefaultList";
inline constexpr const char* TableFMDJPlayList = "FMDJPlayList";

// How long a connection waits for another connection's lock before failing.
inline constexpr int DatabaseBusyTimeoutMs = 10000;

// ---- statements -----------------------------------------------------------
// The statements the program runs; "?" marks a bound value.
namespace P2PSql {
// scan database
inline constexpr const char* SelectNone = "SELECT * FROM SearchMP3 WHERE 1 = 0";
inline constexpr const char* CountNotFailed = "SELECT COUNT(*) FROM SearchMP3 WHERE bUpload <> 2 OR bUpload IS NULL";
inline constexpr const char* CountUploaded = "SELECT COUNT(*) FROM SearchMP3 WHERE bUpload = 1";
inline constexpr const char* ResetUploadStates = "UPDATE SearchMP3 SET bUpload = -1";
inline constexpr const char* MarkUploaded = "UPDATE SearchMP3 SET bUpload = 1 WHERE cFileMD5Code = ?"; // ? = MD5
inline constexpr const char* MarkFailed = "UPDATE SearchMP3 SET bUpload = 2 WHERE cFileMD5Code = ?";   // ? = MD5
inline constexpr const char* ReadUploadState = "SELECT bUpload FROM SearchMP3 WHERE cFileMD5Code = ? LIMIT 1";
// list database
inline constexpr const char* ListSelectNone = "SELECT * FROM MyPlayList WHERE 1 = 0";
inline constexpr const char* DeleteMyPlayList = "DELETE FROM MyPlayList";
inline constexpr const char* DeleteDefaultList = "DELETE FROM DefaultList";
inline constexpr const char* DeleteFMDJPlayList = "DELETE FROM FMDJPlayList";
inline constexpr const char* ClearPlayingMyPlayList = "UPDATE MyPlayList SET TrackPlaying = 0";
inline constexpr const char* ClearPlayingDefaultList = "UPDATE DefaultList SET TrackPlaying = 0";
// ? = TrackID, then ? = PlayListTable
inline constexpr const char* SetPlayingDefaultList =
    "UPDATE DefaultList SET TrackPlaying = 1 WHERE TrackID = ? AND PlayListTable = ?";
inline constexpr const char* SetPlayingMyPlayList =
    "UPDATE MyPlayList SET TrackPlaying = 1 WHERE TrackID = ? AND PlayListTable = ?";
} // namespace P2PSql

// ---- connections ----------------------------------------------------------

// Full paths of the two files under a program folder (ending with "/").
std::string ScanDatabasePath(const std::string& programFolder);
std::string ListDatabasePath(const std::string& programFolder);

// Opens a connection (creating a missing file and missing tables, WAL mode,
// busy time-out). Throws std::exception (SQLite::Exception) on failure, e.g.
// a missing folder, an unwritable folder or a file that is not a database.
std::unique_ptr<SQLite::Database> OpenScanDatabase(const std::string& programFolder);
std::unique_ptr<SQLite::Database> OpenListDatabase(const std::string& programFolder);

// True for the table names the list operations accept (MyPlayList,
// DefaultList; FMDJPlayList only where stated). Table names cannot be bound,
// so anything else is refused.
bool IsTrackTable(const std::string& table);
// A track from the first six columns of a row read with the track columns
// (TrackID, TrackName, AlbumID, AlbumName, ArtistIDList, ArtistNameList).
std::unique_ptr<TTrack> ReadTrackRow(SQLite::Statement& row);

// ---- TP2PDBHelper ---------------------------------------------------------

// Database helper: one connection to each database. Every operation takes the
// helper's lock for its whole duration, so it can be called from any thread.
// Opening failures at creation are swallowed; the helper then stays
// unconnected and its operations fail as described below.
class TP2PDBHelper {
public:
    // Connects to the databases under ProgramFolder.
    TP2PDBHelper();
    explicit TP2PDBHelper(const std::string& programFolder);
    ~TP2PDBHelper();
    TP2PDBHelper(const TP2PDBHelper&) = delete;
    TP2PDBHelper& operator=(const TP2PDBHelper&) = delete;

    bool ScanConnected() const;
    bool ListConnected() const;

    // Number of SearchMP3 rows whose bUpload is not 2. Throws std::exception
    // when the scan database is unavailable or the query fails.
    int CountNotFailed();
    // Number of SearchMP3 rows whose bUpload is 1. Throws like CountNotFailed.
    int CountUploaded();
    // Sets bUpload to -1 in every row; true when at least one row changed.
    // Throws like CountNotFailed.
    bool ResetUploadStates();

    // Runs a data-changing statement on the scan database with its values
    // bound in order. Errors are swallowed (nothing is logged); returns false
    // on an error.
    bool ExecScanStatement(const std::string& statement, const std::vector<std::string>& values = {});
    // Runs a data-changing statement on the list database with its values
    // bound in order. An error writes "更新数据失败！错误语句：" + the error
    // message to the general log and returns false.
    bool ExecListStatement(const std::string& statement, const std::vector<std::string>& values = {});

    // ---- the program's uses of the two statement runners ----
    // Upload worker: bUpload := 1 / 2 for the rows of one file.
    bool MarkUploaded(const std::string& md5);
    bool MarkFailed(const std::string& md5);
    // After every successful login: all upload states -1, then MyPlayList and
    // DefaultList emptied. Never throws; returns ResetUploadStates' result
    // (false when the scan database is unavailable).
    bool ResetAfterLogin();
    // Options reset and exit from the tray: empties MyPlayList, DefaultList
    // and FMDJPlayList, in this order.
    void ClearListTables();
    // A track started: TrackPlaying := 0 in every row of both tables, then 1
    // for the row (trackId, key) of table (MyPlayList or DefaultList; other
    // names only clear the marks).
    void MarkTrackPlaying(const std::string& table, const std::string& trackId, const std::string& key);

private:
    bool ExecOn(SQLite::Database* db, const std::string& statement, const std::vector<std::string>& values,
                bool logErrors);

    std::mutex FLock;
    std::unique_ptr<SQLite::Database> FScanDB;
    std::unique_ptr<SQLite::Database> FListDB;
};

// Program-wide: created at start (CreateLocalDatabases) before any thread
// starts, freed at the end after the workers; it locks its own statements.
extern std::unique_ptr<TP2PDBHelper> P2PDBHelper;

// ---- the track loaders' list object ---------------------------------------

// The list-database connection used by the service's track loaders only (they
// never run two loads at once), so it has no lock. Failures are swallowed.
class TLocalPlayListQuery {
public:
    TLocalPlayListQuery(); // under ProgramFolder
    explicit TLocalPlayListQuery(const std::string& programFolder);
    ~TLocalPlayListQuery();
    TLocalPlayListQuery(const TLocalPlayListQuery&) = delete;
    TLocalPlayListQuery& operator=(const TLocalPlayListQuery&) = delete;

    bool Connected() const;

    // Deletes every row of table ("MyPlayList" or "DefaultList").
    void ClearLocalTable(const std::string& table);
    // Adds the track's six text fields under key unless a row with the same
    // TrackID and key exists. Failures are swallowed.
    void StoreLocalTrack(const std::string& table, const TTrack& track, const std::string& key);
    // Clears list, then appends one new TTrack per row of table under key
    // (TrackPlaying not read), in the order the rows were added. True when at
    // least one row was found; a failure ends the reading (false when nothing
    // was read).
    bool ReadLocalTracks(const std::string& table, const std::string& key, TObjList<TTrack>& list);

private:
    std::unique_ptr<SQLite::Database> FDB;
    // Prepared once per table: a playlist is stored track by track.
    std::unique_ptr<SQLite::Statement> FStoreMyPlayList;
    std::unique_ptr<SQLite::Statement> FStoreDefaultList;
};

// Program-wide, as P2PDBHelper: created with it, before any thread starts.
extern std::unique_ptr<TLocalPlayListQuery> LocalPlayListQuery;

// Shorthands on the program-wide LocalPlayListQuery; they do nothing (and
// ReadLocalTracks clears list and returns false) when it does not exist.
void ClearLocalTable(const std::string& table);
void StoreLocalTrack(const std::string& table, const TTrack& track, const std::string& key);
bool ReadLocalTracks(const std::string& table, const std::string& key, TObjList<TTrack>& list);

// ---- the scanner's own connection -----------------------------------------

// One SearchMP3 row as the scanner writes it (bUpload takes the default 0).
struct TSearchMP3Row {
    std::string cFileName;
    std::string cFTitle;
    std::string cFilePath;
    std::string cFileSize;
    std::string cFileIndex;
    std::string cFileMD5Code;
    std::string cArtist;
    std::string cAlbum;
    std::string cMP3duration;
    std::string clanaguage;
};

// The scanner's connection to the scan database; the scanner serialises its
// use with its own lock. Opening failures are swallowed (Connected() false).
class TScanSongTable {
public:
    TScanSongTable(); // under ProgramFolder
    explicit TScanSongTable(const std::string& programFolder);
    ~TScanSongTable();
    TScanSongTable(const TScanSongTable&) = delete;
    TScanSongTable& operator=(const TScanSongTable&) = delete;

    bool Connected() const;
    // bUpload of the first row with this MD5 (a missing value reads as 0), or
    // nothing when no row has it. Throws std::exception on failure.
    std::optional<int> ReadUploadState(const std::string& md5);
    // Appends the row. Throws std::exception on failure.
    void AddSong(const TSearchMP3Row& row);

private:
    std::unique_ptr<SQLite::Database> FDB;
};

// ---- program start and end ------------------------------------------------

// Creates LocalPlayListQuery, then P2PDBHelper, under ProgramFolder.
void CreateLocalDatabases();
// Destroys both (end of program).
void FreeLocalDatabases();

} // namespace tavimo
