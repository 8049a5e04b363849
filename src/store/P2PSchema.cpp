#include "store/P2PSchema.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <array>
#include <cctype>
#include <set>
#include <stdexcept>

#include "common/LogTool.h"

namespace tavimo {

namespace {

struct TColumn {
    const char* Name;
    const char* Type;
};

std::string Lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Creates the table when it is missing and adds the columns an older file
// lacks; rows already there stay (added columns read their default).
void EnsureTable(SQLite::Database& db, const std::string& table, std::span<const TColumn> columns) {
    std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (";
    for (std::size_t i = 0; i < columns.size(); ++i)
        create += std::string(i ? ", " : "") + columns[i].Name + " " + columns[i].Type;
    db.exec(create + ")");

    std::set<std::string> present; // SQLite column names ignore case
    SQLite::Statement info(db, "PRAGMA table_info(" + table + ")");
    while (info.executeStep()) present.insert(Lower(info.getColumn(1).getString()));
    for (const auto& column : columns)
        if (!present.count(Lower(column.Name)))
            db.exec("ALTER TABLE " + table + " ADD COLUMN " + column.Name + " " + column.Type);
}

// ---- scan database "Data/P2P.db" -----------------------------------------

// Version 1: SearchMP3 as the program wrote it before versions were kept.
// bUpload defaults to 0 so a new row reads as "not yet uploaded"; the index
// keeps the scanner's per-file look-up fast on large libraries.
constexpr TColumn SearchMP3ColumnsV1[] = {
    {"cFileName", "TEXT"},
    {"cFTitle", "TEXT"},
    {"cFilePath", "TEXT"},
    {"cFileSize", "TEXT"},
    {"cFileIndex", "TEXT"},
    {"cFileMD5Code", "TEXT"},
    {"cArtist", "TEXT"},
    {"cAlbum", "TEXT"},
    {"cMP3duration", "TEXT"},
    {"clanaguage", "TEXT"},
    {"bUpload", "INTEGER DEFAULT 0"},
};

void ScanStep1(SQLite::Database& db) {
    EnsureTable(db, "SearchMP3", SearchMP3ColumnsV1);
    db.exec("CREATE INDEX IF NOT EXISTS SearchMP3_MD5 ON SearchMP3 (cFileMD5Code)");
}

// Version 2: the scanner's digest cache. A file's digest and its ID3v1 tag
// are kept with the size, modification time and inode they were read at, so
// a rescan of an unchanged file opens nothing. Keyed by path, not by song:
// rejected files and second copies have no SearchMP3 row of their own.
void ScanStep2(SQLite::Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS FileDigest (cPath TEXT PRIMARY KEY, nSize INTEGER, nMTime INTEGER, "
        "nInode INTEGER, cMD5 TEXT, bTag BLOB)");
}

// Version 3: the digest cache also keys on the change time, which no user
// tool can set back; entries written before it have none and are read again.
constexpr TColumn FileDigestColumnsV3[] = {
    {"cPath", "TEXT PRIMARY KEY"}, {"nSize", "INTEGER"}, {"nMTime", "INTEGER"},
    {"nInode", "INTEGER"},         {"cMD5", "TEXT"},     {"bTag", "BLOB"},
    {"nCTime", "INTEGER"},
};

void ScanStep3(SQLite::Database& db) { EnsureTable(db, "FileDigest", FileDigestColumnsV3); }

constexpr std::array ScanSteps{
    TSchemaStep{1, ScanStep1},
    TSchemaStep{2, ScanStep2},
    TSchemaStep{3, ScanStep3},
};

// ---- list database "Data/P2PFileList.db" ---------------------------------

// Version 1: the three track caches. The indexes serve the loaders' look-up
// of one (list, track) pair before each insert.
constexpr TColumn TrackColumnsV1[] = {
    {"TrackID", "TEXT"},       {"TrackName", "TEXT"},
    {"AlbumID", "TEXT"},       {"AlbumName", "TEXT"},
    {"ArtistIDList", "TEXT"},  {"ArtistNameList", "TEXT"},
    {"PlayListTable", "TEXT"}, {"TrackPlaying", "INTEGER DEFAULT 0"},
};

void ListStep1(SQLite::Database& db) {
    EnsureTable(db, "MyPlayList", TrackColumnsV1);
    db.exec("CREATE INDEX IF NOT EXISTS MyPlayList_Key ON MyPlayList (PlayListTable, TrackID)");
    EnsureTable(db, "DefaultList", TrackColumnsV1);
    db.exec("CREATE INDEX IF NOT EXISTS DefaultList_Key ON DefaultList (PlayListTable, TrackID)");
    EnsureTable(db, "FMDJPlayList", TrackColumnsV1);
}

constexpr std::array ListSteps{
    TSchemaStep{1, ListStep1},
};

void LogForeignVersion(SQLite::Database& db, int version, int known) {
    const std::string text = "database " + db.getFilename() + " has schema version " + std::to_string(version) +
                             " (this program knows up to " + std::to_string(known) + "): opened as it is";
    WriteLogSafe(text);
    Trace(text);
}

} // namespace

std::span<const TSchemaStep> ScanSchemaSteps() { return ScanSteps; }
std::span<const TSchemaStep> ListSchemaSteps() { return ListSteps; }

int SchemaVersion(SQLite::Database& db) { return db.execAndGet("PRAGMA user_version").getInt(); }

int MigrateSchema(SQLite::Database& db, std::span<const TSchemaStep> steps) {
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].Version != static_cast<int>(i) + 1 || !steps[i].Apply)
            throw std::invalid_argument("schema steps must be numbered 1, 2, 3… in order");
    const int target = steps.empty() ? 0 : steps.back().Version;

    // The usual case, a file at the current version, writes nothing (the file
    // may be read-only).
    int version = SchemaVersion(db);
    if (version == target) return version;
    // A newer program wrote this file (a negative version is none of ours):
    // going back could drop what it added, so it is used as it is.
    if (version > target || version < 0) {
        LogForeignVersion(db, version, target);
        return version;
    }
    // A file the user cannot write (SQLite then opens it read-only) is read
    // as it is, as before versions were kept, rather than refused.
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1) {
        const std::string text = "database " + db.getFilename() + " is read-only: schema version " +
                                 std::to_string(version) + " not brought to " + std::to_string(target);
        WriteLogSafe(text);
        Trace(text);
        return version;
    }

    // IMMEDIATE takes the write lock before the version is read again, so of
    // two connections opening the same old file one migrates and the other
    // then finds it current; neither fails on upgrading a read lock.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    version = SchemaVersion(db);
    if (version > target || version < 0) {
        LogForeignVersion(db, version, target);
        return version; // nothing written; the transaction ends unchanged
    }
    for (const auto& step : steps)
        if (step.Version > version) step.Apply(db);
    if (version != target) db.exec("PRAGMA user_version = " + std::to_string(target));
    transaction.commit(); // a throw before this rolls every step back
    return target;
}

} // namespace tavimo
