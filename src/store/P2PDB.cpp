/*
 * Opens and serves the program's two local SQLite files, the scan database and the list database.
 * Each class that owns a connection opens it in its constructor through TryOpen. TryOpen runs
 * OpenDatabase (WAL journal, synchronous NORMAL, schema migration, a probe query) and turns any
 * failure into a null connection plus a log line. Later calls either check the pointer and quietly
 * do nothing, or go through Require, which throws. TP2PDBHelper serialises its calls on one mutex,
 * TLocalPlayListQuery caches one prepared insert per track table, and the free shorthands forward
 * to the program-wide objects.
 */
#include "store/P2PDB.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

#include "common/LogTool.h"
#include "common/tool.h"
#include "store/P2PSchema.h"

namespace tavimo {

std::unique_ptr<TP2PDBHelper> P2PDBHelper;
// The shorthands near the end test this pointer, so they do nothing before CreateLocalDatabases
// and after FreeLocalDatabases.
std::unique_ptr<TLocalPlayListQuery> LocalPlayListQuery;

namespace {

// Prefix that ExecOn puts before the error text when it logs a failed list-database statement.
constexpr const char* ListUpdateFailed = "更新数据失败！错误语句：";

// OPEN_CREATE makes a missing file inside an existing folder. The busy time-out makes the
// connection wait up to DatabaseBusyTimeoutMs for another connection's lock instead of failing at
// once. Every step below throws on failure, and the unique_ptr then destroys the half-prepared
// connection.
std::unique_ptr<SQLite::Database> OpenDatabase(const std::string& path, std::span<const TSchemaStep> steps,
                                               const char* probe) {
    // The folder is not created here: without "Data" the databases are simply
    // unavailable, and nothing is written elsewhere.
    auto db =
        std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, DatabaseBusyTimeoutMs);
    // journal_mode is the first statement that reads the file, so a file that
    // is not a database fails here, before anything is written to it.
    db->exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL is still corruption-safe and avoids an fsync per commit.
    db->exec("PRAGMA synchronous=NORMAL");
    // Creates the tables of a new file and brings an older one up to date.
    MigrateSchema(*db, steps);
    // An empty result of the main table proves the connection can read it.
    SQLite::Statement(*db, probe).executeStep();
    return db;
}

// Swallows every failure: the caller's object then stays unconnected. The
// failure goes to the general log too, where a user who reports a problem
// finds it.
template <class Open>
std::unique_ptr<SQLite::Database> TryOpen(Open open, const std::string& programFolder, const std::string& path) {
    // open is OpenScanDatabase or OpenListDatabase; path serves only the message, e.g. "database
    // not available: <folder>Data/P2P.db: " followed by e.what().
    try {
        return open(programFolder);
    } catch (const std::exception& e) {
        const std::string text = "database not available: " + path + ": " + e.what();
        Trace(text);
        WriteLogSafe(text);
        return nullptr;
    }
}

// Turns an unconnected object into an exception such as "scan database is not available", so
// throwing callers never dereference null.
SQLite::Database& Require(SQLite::Database* db, const char* what) {
    if (!db) throw std::runtime_error(std::string(what) + " is not available");
    return *db;
}

void BindAll(SQLite::Statement& statement, const std::vector<std::string>& values) {
    // An unbound "?" would silently read as NULL.
    if (statement.getBindParameterCount() != static_cast<int>(values.size()))
        throw std::invalid_argument("statement takes " + std::to_string(statement.getBindParameterCount()) +
                                    " values, " + std::to_string(values.size()) + " given: " + statement.getQuery());
    int index = 1;
    for (const auto& value : values) statement.bind(index++, value);
}

int CountRows(SQLite::Database* db, const char* sql) {
    SQLite::Statement query(Require(db, "scan database"), sql);
    // COUNT(*) without GROUP BY yields exactly one row, so the step's result needs no check.
    query.executeStep();
    return query.getColumn(0).getInt();
}

// Order must match the positions 0 to 5 that ReadTrackRow reads.
const char* ReadColumns = "TrackID, TrackName, AlbumID, AlbumName, ArtistIDList, ArtistNameList";

} // namespace

std::string ScanDatabasePath(const std::string& programFolder) { return programFolder + ScanDatabaseFile; }
std::string ListDatabasePath(const std::string& programFolder) { return programFolder + ListDatabaseFile; }

std::unique_ptr<SQLite::Database> OpenScanDatabase(const std::string& programFolder) {
    return OpenDatabase(ScanDatabasePath(programFolder), ScanSchemaSteps(), P2PSql::SelectNone);
}

std::unique_ptr<SQLite::Database> OpenListDatabase(const std::string& programFolder) {
    return OpenDatabase(ListDatabasePath(programFolder), ListSchemaSteps(), P2PSql::ListSelectNone);
}

// Table names are joined into SQL text, so only these two exact names pass; case matters, and
// "myplaylist" is refused.
bool IsTrackTable(const std::string& table) { return table == TableMyPlayList || table == TableDefaultList; }

std::unique_ptr<TTrack> ReadTrackRow(SQLite::Statement& row) {
    auto track = std::make_unique<TTrack>();
    track->TrackID = row.getColumn(0).getString();
    track->TrackName = row.getColumn(1).getString();
    track->AlbumID = row.getColumn(2).getString();
    track->AlbumName = row.getColumn(3).getString();
    track->ArtistIDList = row.getColumn(4).getString();
    track->ArtistNameList = row.getColumn(5).getString();
    return track;
}

// ---- TP2PDBHelper ---------------------------------------------------------

TP2PDBHelper::TP2PDBHelper() : TP2PDBHelper(ProgramFolder) {}

// The two files open independently: an unreadable scan file leaves FScanDB null while FListDB may
// still connect.
TP2PDBHelper::TP2PDBHelper(const std::string& programFolder)
    : FScanDB(TryOpen(OpenScanDatabase, programFolder, ScanDatabasePath(programFolder))),
      FListDB(TryOpen(OpenListDatabase, programFolder, ListDatabasePath(programFolder))) {}

TP2PDBHelper::~TP2PDBHelper() = default;

bool TP2PDBHelper::ScanConnected() const { return FScanDB != nullptr; }
bool TP2PDBHelper::ListConnected() const { return FListDB != nullptr; }

int TP2PDBHelper::CountNotFailed() {
    std::lock_guard lock(FLock);
    return CountRows(FScanDB.get(), P2PSql::CountNotFailed);
}

int TP2PDBHelper::CountUploaded() {
    std::lock_guard lock(FLock);
    return CountRows(FScanDB.get(), P2PSql::CountUploaded);
}

bool TP2PDBHelper::ResetUploadStates() {
    std::lock_guard lock(FLock);
    // exec returns the number of changed rows, so an empty SearchMP3 gives false even though the
    // statement succeeded.
    return Require(FScanDB.get(), "scan database").exec(P2PSql::ResetUploadStates) > 0;
}

// Callers hold FLock. The statement is prepared anew on each call. Every failure becomes false: a
// null connection, a prepare error, a parameter count mismatch or an execution error.
bool TP2PDBHelper::ExecOn(SQLite::Database* db, const std::string& statement, const std::vector<std::string>& values,
                          bool logErrors) {
    try {
        SQLite::Statement query(Require(db, "database"), statement);
        BindAll(query, values);
        query.exec();
        return true;
    } catch (const std::exception& e) {
        // Only list-database failures reach the general log; scan-database ones pass silently.
        if (logErrors) WriteLogSafe(std::string(ListUpdateFailed) + e.what());
        return false;
    }
}

bool TP2PDBHelper::ExecScanStatement(const std::string& statement, const std::vector<std::string>& values) {
    std::lock_guard lock(FLock);
    return ExecOn(FScanDB.get(), statement, values, false);
}

bool TP2PDBHelper::ExecListStatement(const std::string& statement, const std::vector<std::string>& values) {
    std::lock_guard lock(FLock);
    return ExecOn(FListDB.get(), statement, values, true);
}

// Updates every row with that MD5. An unknown MD5 changes nothing and still returns true.
bool TP2PDBHelper::MarkUploaded(const std::string& md5) { return ExecScanStatement(P2PSql::MarkUploaded, {md5}); }
bool TP2PDBHelper::MarkFailed(const std::string& md5) { return ExecScanStatement(P2PSql::MarkFailed, {md5}); }

// Takes no lock itself, because each call below takes FLock on its own, and std::mutex is not
// recursive. The deletes still run when the reset threw, e.g. with no scan database.
bool TP2PDBHelper::ResetAfterLogin() {
    bool changed = false;
    try {
        changed = ResetUploadStates();
    } catch (const std::exception& e) {
        Trace(std::string("upload states not reset: ") + e.what());
    }
    // A new account must never see the previous account's cached tracks.
    ExecListStatement(P2PSql::DeleteMyPlayList);
    ExecListStatement(P2PSql::DeleteDefaultList);
    return changed;
}

// The deletes are independent: one failing is logged, and the next still runs.
void TP2PDBHelper::ClearListTables() {
    ExecListStatement(P2PSql::DeleteMyPlayList);
    ExecListStatement(P2PSql::DeleteDefaultList);
    ExecListStatement(P2PSql::DeleteFMDJPlayList);
}

void TP2PDBHelper::MarkTrackPlaying(const std::string& table, const std::string& trackId, const std::string& key) {
    // Both tables are cleared first, so the mark stays only where the update below sets it.
    // Example: table "FMDJPlayList" clears both tables and sets nothing.
    ExecListStatement(P2PSql::ClearPlayingMyPlayList);
    ExecListStatement(P2PSql::ClearPlayingDefaultList);
    if (table == TableDefaultList)
        ExecListStatement(P2PSql::SetPlayingDefaultList, {trackId, key});
    else if (table == TableMyPlayList)
        ExecListStatement(P2PSql::SetPlayingMyPlayList, {trackId, key});
}

// ---- TLocalPlayListQuery --------------------------------------------------

TLocalPlayListQuery::TLocalPlayListQuery() : TLocalPlayListQuery(ProgramFolder) {}

TLocalPlayListQuery::TLocalPlayListQuery(const std::string& programFolder)
    : FDB(TryOpen(OpenListDatabase, programFolder, ListDatabasePath(programFolder))) {}

TLocalPlayListQuery::~TLocalPlayListQuery() = default;

bool TLocalPlayListQuery::Connected() const { return FDB != nullptr; }

void TLocalPlayListQuery::ClearLocalTable(const std::string& table) {
    // An unconnected query or a refused name returns without touching the database.
    if (!FDB || !IsTrackTable(table)) return;
    try {
        FDB->exec("DELETE FROM " + table);
    } catch (const std::exception& e) {
        Trace(std::string("ClearLocalTable: ") + e.what());
    }
}

void TLocalPlayListQuery::StoreLocalTrack(const std::string& table, const TTrack& track, const std::string& key) {
    if (!FDB || !IsTrackTable(table)) return;
    // A reference to the member, so preparing or dropping the statement below changes the cached
    // one for that table.
    auto& insert = table == TableMyPlayList ? FStoreMyPlayList : FStoreDefaultList;
    try {
        if (!insert) {
            // Look-up and add in one statement, so no second row with the
            // same (TrackID, key) can slip in between them.
            insert = std::make_unique<SQLite::Statement>(
                *FDB, "INSERT INTO " + table +
                          " (TrackID, TrackName, AlbumID, AlbumName, ArtistIDList, ArtistNameList, PlayListTable)"
                          " SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE NOT EXISTS"
                          " (SELECT 1 FROM " +
                          table + " WHERE TrackID = ?1 AND PlayListTable = ?7)");
        }
        // Clears the previous run's state so the cached statement can run again; all seven values
        // are then bound afresh.
        insert->reset();
        insert->bind(1, track.TrackID);
        insert->bind(2, track.TrackName);
        insert->bind(3, track.AlbumID);
        insert->bind(4, track.AlbumName);
        insert->bind(5, track.ArtistIDList);
        insert->bind(6, track.ArtistNameList);
        insert->bind(7, key);
        // Example: storing track "t1" under key "k" a second time inserts zero rows and does not
        // throw.
        insert->exec();
        insert->reset(); // ends the statement so it holds no lock between calls
    } catch (const std::exception& e) {
        Trace(std::string("StoreLocalTrack: ") + e.what());
        // The next call prepares a fresh statement instead of reusing one in an unknown state.
        insert.reset(); // prepared again next time
    }
}

bool TLocalPlayListQuery::ReadLocalTracks(const std::string& table, const std::string& key, TObjList<TTrack>& list) {
    // Cleared before the checks, so an unconnected query or a refused name still leaves list
    // empty.
    list.Clear();
    if (!FDB || !IsTrackTable(table)) return false;
    bool found = false;
    try {
        SQLite::Statement query(
            *FDB, std::string("SELECT ") + ReadColumns + " FROM " + table + " WHERE PlayListTable = ? ORDER BY rowid");
        query.bind(1, key);
        while (query.executeStep()) {
            // Set on the first row, so a failure after some rows still returns true, and those
            // rows stay in list.
            found = true;
            auto track = ReadTrackRow(query);
            list.Add(std::move(track));
        }
    } catch (const std::exception& e) {
        Trace(std::string("ReadLocalTracks: ") + e.what());
    }
    return found;
}

void ClearLocalTable(const std::string& table) {
    if (LocalPlayListQuery) LocalPlayListQuery->ClearLocalTable(table);
}

void StoreLocalTrack(const std::string& table, const TTrack& track, const std::string& key) {
    if (LocalPlayListQuery) LocalPlayListQuery->StoreLocalTrack(table, track, key);
}

bool ReadLocalTracks(const std::string& table, const std::string& key, TObjList<TTrack>& list) {
    // Matches an unconnected query's result: empty list, false.
    if (LocalPlayListQuery) return LocalPlayListQuery->ReadLocalTracks(table, key, list);
    list.Clear();
    return false;
}

// ---- TScanSongTable -------------------------------------------------------

TScanSongTable::TScanSongTable() : TScanSongTable(ProgramFolder) {}

TScanSongTable::TScanSongTable(const std::string& programFolder)
    : FDB(TryOpen(OpenScanDatabase, programFolder, ScanDatabasePath(programFolder))) {}

TScanSongTable::~TScanSongTable() = default;

bool TScanSongTable::Connected() const { return FDB != nullptr; }

std::optional<int> TScanSongTable::ReadUploadState(const std::string& md5) {
    // Throws when unconnected, and query errors propagate too.
    SQLite::Statement query(Require(FDB.get(), "scan database"), P2PSql::ReadUploadState);
    query.bind(1, md5);
    // No matching row gives nullopt, while a row whose bUpload is NULL gives 0. Only nullopt means
    // the MD5 is unknown.
    if (!query.executeStep()) return std::nullopt;
    return query.getColumn(0).getInt(); // NULL reads as 0
}

void TScanSongTable::AddSong(const TSearchMP3Row& row) {
    SQLite::Statement insert(
        Require(FDB.get(), "scan database"),
        "INSERT INTO SearchMP3 (cFileName, cFTitle, cFilePath, cFileSize, cFileIndex, cFileMD5Code,"
        " cArtist, cAlbum, cMP3duration, clanaguage) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Ten values for ten placeholders. Every field binds as text, cFileSize and cFileIndex
    // included.
    BindAll(insert, {row.cFileName, row.cFTitle, row.cFilePath, row.cFileSize, row.cFileIndex, row.cFileMD5Code,
                     row.cArtist, row.cAlbum, row.cMP3duration, row.clanaguage});
    insert.exec();
}

// ---- program start and end ------------------------------------------------

void CreateLocalDatabases() {
    LocalPlayListQuery = std::make_unique<TLocalPlayListQuery>();
    P2PDBHelper = std::make_unique<TP2PDBHelper>();
}

void FreeLocalDatabases() {
    // Released in the reverse order of creation.
    P2PDBHelper.reset();
    LocalPlayListQuery.reset();
}

} // namespace tavimo
