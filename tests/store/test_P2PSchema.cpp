// Schema versions of the two local databases, on real files: new files get
// the current version, older files are migrated with their rows, files of a
// newer program are left alone, and a failing step leaves the file as it was.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "store/P2PDB.h"
#include "store/P2PSchema.h"
#include "store/uListTrack.h"

using namespace tavimo;
using tavimo::test::TTempHome;

namespace {

// The expected table and index names of each current file.
const std::set<std::string> ScanObjects = {"SearchMP3", "SearchMP3_MD5", "FileDigest"};
const std::set<std::string> ListObjects = {"MyPlayList", "MyPlayList_Key", "DefaultList", "DefaultList_Key",
                                           "FMDJPlayList"};

// The current version is the Version of the last step.
int CurrentScanVersion() { return ScanSchemaSteps().back().Version; }
int CurrentListVersion() { return ListSchemaSteps().back().Version; }

// Tables and indexes of a file, read on a connection of its own.
std::set<std::string> Objects(const std::string& path) {
    // A read-only connection of its own is used, and names starting with sqlite_ are excluded so
    // that SQLite's internal objects are ignored.
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
    std::set<std::string> names;
    while (query.executeStep()) names.insert(query.getColumn(0).getString());
    return names;
}

int FileVersion(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    return SchemaVersion(db);
}

int Rows(const std::string& path, const std::string& table) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt();
}

// A file made by hand, the way an earlier build left it: no version recorded.
void MakeFile(const std::string& path, const std::string& sql, int version = 0) {
    // The file is created if missing and the SQL runs as one script.
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
    db.exec("PRAGMA user_version = " + std::to_string(version));
}

// Every column list ends with a semicolon so that several CREATE statements can be joined into one
// script.
constexpr const char* TrackColumns =
    " (TrackID TEXT, TrackName TEXT, AlbumID TEXT, AlbumName TEXT, ArtistIDList TEXT,"
    " ArtistNameList TEXT, PlayListTable TEXT, TrackPlaying INTEGER DEFAULT 0);";

// Three rows of "mine" in MyPlayList (the second one playing), one in FMDJPlayList.
std::string OldListRows(bool withPlayingColumn) {
    // The TrackPlaying column appears only when the old table has it.
    const std::string columns =
        "(TrackID, TrackName, AlbumID, AlbumName, ArtistIDList, ArtistNameList, "
        "PlayListTable" +
        std::string(withPlayingColumn ? ", TrackPlaying" : "") + ")";
    std::string sql;
    for (int i = 1; i <= 3; ++i) {
        const std::string id = std::to_string(i);
        // Only t2 gets TrackPlaying = 1.
        sql += "INSERT INTO MyPlayList " + columns + " VALUES ('t" + id + "', '歌 " + id +
               "', 'al', '专辑', 'a', '歌手', 'mine'" + (withPlayingColumn ? (i == 2 ? ", 1" : ", 0") : "") + ");";
    }
    // The FMDJPlayList row carries only a TrackID.
    sql += "INSERT INTO FMDJPlayList (TrackID) VALUES ('fm');";
    return sql;
}

TTrack Track(const std::string& id) {
    TTrack t;
    t.TrackID = id;
    t.TrackName = "n" + id;
    return t;
}

class StoreSchema : public ::testing::Test {
protected:
    std::string ScanPath() const { return ScanDatabasePath(ProgramFolder); }
    std::string ListPath() const { return ListDatabasePath(ProgramFolder); }
    TTempHome Home;
};

} // namespace

TEST_F(StoreSchema, NewFilesGetTheCurrentVersion) {
    // At least one step must exist, or back() would be invalid.
    EXPECT_GE(CurrentScanVersion(), 1);
    EXPECT_GE(CurrentListVersion(), 1);
    // Neither file exists yet, so both are created at the current version.
    OpenScanDatabase(ProgramFolder);
    OpenListDatabase(ProgramFolder);
    EXPECT_EQ(FileVersion(ScanPath()), CurrentScanVersion());
    EXPECT_EQ(FileVersion(ListPath()), CurrentListVersion());
    EXPECT_EQ(Objects(ScanPath()), ScanObjects);
    EXPECT_EQ(Objects(ListPath()), ListObjects);
}

// List files as earlier builds left them (user_version 0): step 1 adds what
// is missing and every row stays readable through the program's own objects.
TEST_F(StoreSchema, OldListFilesAreMigratedWithTheirRows) {
    // HasPlaying records whether the old table had TrackPlaying, and so whether t2 should come
    // back playing.
    struct TCase {
        const char* Name;
        std::string Sql;
        bool HasPlaying;
    };
    // The current schema, written out as it would be created today.
    const std::string today = std::string("CREATE TABLE MyPlayList") + TrackColumns +
                              "CREATE INDEX MyPlayList_Key ON MyPlayList (PlayListTable, TrackID);"
                              "CREATE TABLE DefaultList" +
                              TrackColumns +
                              "CREATE INDEX DefaultList_Key ON DefaultList (PlayListTable, TrackID);"
                              "CREATE TABLE FMDJPlayList" +
                              TrackColumns;
    const TCase cases[] = {
        {"tables and indexes of today", today + OldListRows(true), true},
        {"no indexes, no DefaultList",
         std::string("CREATE TABLE MyPlayList") + TrackColumns + "CREATE TABLE FMDJPlayList" + TrackColumns +
             OldListRows(true),
         true},
        {"no TrackPlaying column",
         "CREATE TABLE MyPlayList (TrackID TEXT, TrackName TEXT, AlbumID TEXT, AlbumName TEXT,"
         " ArtistIDList TEXT, ArtistNameList TEXT, PlayListTable TEXT);"
         "CREATE TABLE FMDJPlayList (TrackID TEXT);" +
             OldListRows(false),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a fresh file, not from the previous case's migrated one.
        std::filesystem::remove(ListPath());
        MakeFile(ListPath(), c.Sql);
        {
            TLocalPlayListQuery query;
            ASSERT_TRUE(query.Connected());
            TObjList<TTrack> list;
            ASSERT_TRUE(query.ReadLocalTracks(TableMyPlayList, "mine", list));
            ASSERT_EQ(list.Count(), 3u);
            EXPECT_EQ(list[0]->TrackID, "t1");
            EXPECT_EQ(list[2]->TrackName, "歌 3");
            // An old row still blocks a second copy of itself; new rows go in.
            query.StoreLocalTrack(TableMyPlayList, Track("t1"), "mine");
            // DefaultList exists here only if the migration created it.
            query.StoreLocalTrack(TableDefaultList, Track("d1"), RandomListName);
            EXPECT_TRUE(query.ReadLocalTracks(TableDefaultList, RandomListName, list));

            TListTrack reader;
            auto playlist = reader.ReadPlayListTracks(TableMyPlayList, "mine");
            ASSERT_TRUE(playlist);
            // A TrackPlaying column added by the migration takes its default 0, so t2 is then not
            // playing.
            EXPECT_EQ(playlist->Items(1)->TrackPlaying, c.HasPlaying);
            EXPECT_FALSE(playlist->Items(0)->TrackPlaying);
        }
        // The checks run after the connections are closed, on fresh read-only connections.
        EXPECT_EQ(FileVersion(ListPath()), CurrentListVersion());
        EXPECT_EQ(Objects(ListPath()), ListObjects);
        // The migration kept all three MyPlayList rows and the FMDJPlayList row.
        EXPECT_EQ(Rows(ListPath(), TableMyPlayList), 3);
        EXPECT_EQ(Rows(ListPath(), TableFMDJPlayList), 1);
    }
}

TEST_F(StoreSchema, OldScanFilesAreMigratedWithTheirRows) {
    const std::string rows =
        "INSERT INTO SearchMP3 (cFileName, cFileMD5Code) VALUES ('a.mp3', 'm1');"
        "INSERT INTO SearchMP3 (cFileName, cFileMD5Code) VALUES ('b.mp3', 'm2');";
    const std::string columns =
        " (cFileName TEXT, cFTitle TEXT, cFilePath TEXT, cFileSize TEXT, cFileIndex TEXT,"
        " cFileMD5Code TEXT, cArtist TEXT, cAlbum TEXT, cMP3duration TEXT, clanaguage TEXT";
    // The second case lacks the index and the bUpload column, which the migration must add.
    const std::pair<const char*, std::string> cases[] = {
        {"table and index of today", "CREATE TABLE SearchMP3" + columns + ", bUpload INTEGER DEFAULT 0);" +
                                         "CREATE INDEX SearchMP3_MD5 ON SearchMP3 (cFileMD5Code);" + rows},
        {"no index, no bUpload column", "CREATE TABLE SearchMP3" + columns + ");" + rows},
    };
    for (const auto& [name, sql] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove(ScanPath());
        MakeFile(ScanPath(), sql);
        {
            TP2PDBHelper helper;
            ASSERT_TRUE(helper.ScanConnected());
            // Both old rows count as not failed, and after marking m2, one counts as uploaded.
            EXPECT_EQ(helper.CountNotFailed(), 2);
            EXPECT_TRUE(helper.MarkUploaded("m2"));
            EXPECT_EQ(helper.CountUploaded(), 1);
            TScanSongTable scan;
            // The row m1 from before the migration reads state 0.
            EXPECT_EQ(scan.ReadUploadState("m1"), 0);
        }
        EXPECT_EQ(FileVersion(ScanPath()), CurrentScanVersion());
        EXPECT_EQ(Objects(ScanPath()), ScanObjects);
    }
}

// A file that a newer program wrote (or one with a version that is none of
// ours) is used as it is: nothing is added, the version stays, the log says so.
TEST_F(StoreSchema, FilesOfANewerProgramAreLeftAlone) {
    std::optional<tavimo::test::TProgramLog> Log(std::in_place);
    // The versions tried are one above the current, far above, and negative. None of them is ours.
    for (int version : {CurrentListVersion() + 1, 1000, -1}) {
        SCOPED_TRACE(version);
        std::filesystem::remove(ListPath());
        MakeFile(ListPath(),
                 std::string("CREATE TABLE MyPlayList") + TrackColumns + "CREATE TABLE FMDJPlayList (TrackID TEXT);" +
                     OldListRows(true),
                 version);
        {
            TLocalPlayListQuery query;
            ASSERT_TRUE(query.Connected());
            TObjList<TTrack> list;
            EXPECT_TRUE(query.ReadLocalTracks(TableMyPlayList, "mine", list));
            EXPECT_EQ(list.Count(), 3u);
        }
        // The version is kept and nothing was added: no DefaultList and no indexes.
        EXPECT_EQ(FileVersion(ListPath()), version);
        EXPECT_EQ(Objects(ListPath()), (std::set<std::string>{"MyPlayList", "FMDJPlayList"}));
        EXPECT_EQ(Rows(ListPath(), TableMyPlayList), 3);
    }
    const std::string log = tavimo::test::ReadFile(Log->Unit().LogPath());
    Log.reset();
    // The log names the unexpected version and the file.
    EXPECT_NE(log.find("schema version " + std::to_string(CurrentListVersion() + 1)), std::string::npos) << log;
    EXPECT_NE(log.find("P2PFileList.db"), std::string::npos) << log;
}

// Step 1 succeeds, step 2 fails half-way: the file must come back exactly as
// it was, and a later open (with the real steps) still migrates it.
TEST_F(StoreSchema, AFailingStepRollsEverythingBack) {
    MakeFile(ListPath(), std::string("CREATE TABLE MyPlayList") + TrackColumns + "CREATE TABLE FMDJPlayList" +
                             TrackColumns + OldListRows(true));
    const std::string before = tavimo::test::ReadFile(ListPath());
    const std::set<std::string> objectsBefore = Objects(ListPath());

    // Step 1 is the real one. Step 2 creates a table, deletes every row and then throws.
    const TSchemaStep failing[] = {
        ListSchemaSteps()[0],
        {2,
         [](SQLite::Database& db) {
             db.exec("CREATE TABLE Added (x)");
             db.exec("DELETE FROM MyPlayList");
             throw std::runtime_error("step 2 failed");
         }},
    };
    // Step 3 follows step 1 with no step 2, and this numbering is refused with invalid_argument.
    const TSchemaStep misnumbered[] = {ListSchemaSteps()[0], {3, ListSchemaSteps()[0].Apply}};
    {
        SQLite::Database db(ListPath(), SQLite::OPEN_READWRITE);
        // The exception from the step reaches the caller unchanged.
        EXPECT_THROW(MigrateSchema(db, failing), std::runtime_error);
        EXPECT_THROW(MigrateSchema(db, misnumbered), std::invalid_argument);
        // Step 1's changes are undone together with step 2's, so the version is still 0.
        EXPECT_EQ(SchemaVersion(db), 0);
        // The connection stays usable after the rollback.
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM MyPlayList").getInt(), 3);
    }
    // The file is identical byte for byte, and Added is gone.
    EXPECT_EQ(tavimo::test::ReadFile(ListPath()), before);
    EXPECT_EQ(Objects(ListPath()), objectsBefore);

    // The real steps later migrate the same file without losing rows.
    TLocalPlayListQuery query;
    ASSERT_TRUE(query.Connected());
    EXPECT_EQ(FileVersion(ListPath()), CurrentListVersion());
    EXPECT_EQ(Rows(ListPath(), TableMyPlayList), 3);
}

// An old file that cannot be written is read as it is instead of refused.
TEST_F(StoreSchema, AnOldFileThatCannotBeWrittenIsReadAsItIs) {
    MakeFile(ListPath(), std::string("CREATE TABLE MyPlayList") + TrackColumns +
                             "INSERT INTO MyPlayList (TrackID, PlayListTable) VALUES ('t1', 'mine');");
    const std::string before = tavimo::test::ReadFile(ListPath());
    // A connection opened read-only cannot record a new version.
    SQLite::Database db(ListPath(), SQLite::OPEN_READONLY);
    EXPECT_EQ(MigrateSchema(db, ListSchemaSteps()), 0);
    EXPECT_EQ(tavimo::test::ReadFile(ListPath()), before);
}

// The program opens several connections to one file at start-up, from more
// than one thread: each must open, and the file be migrated once.
TEST_F(StoreSchema, ConnectionsOpeningAnOldFileTogetherAllSucceed) {
    // Both files are old and unversioned, so each is migrated as the first connection opens it.
    MakeFile(ListPath(), std::string("CREATE TABLE MyPlayList") + TrackColumns +
                             "CREATE TABLE FMDJPlayList (TrackID TEXT);" + OldListRows(true));
    MakeFile(ScanPath(),
             "CREATE TABLE SearchMP3 (cFileName TEXT, cFileMD5Code TEXT);"
             "INSERT INTO SearchMP3 VALUES ('a.mp3', 'm1');");
    // Four threads each open a list connection and a scan connection at about the same time.
    constexpr int Threads = 4;
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&] {
            TLocalPlayListQuery query;
            TScanSongTable scan;
            // A thread counts only if both of its connections opened.
            if (query.Connected() && scan.Connected()) ++connected;
        });
    for (auto& t : threads) t.join();
    // All threads connected, both files reached the current version, and every row survived.
    EXPECT_EQ(connected, Threads);
    EXPECT_EQ(FileVersion(ListPath()), CurrentListVersion());
    EXPECT_EQ(FileVersion(ScanPath()), CurrentScanVersion());
    EXPECT_EQ(Rows(ListPath(), TableMyPlayList), 3);
    EXPECT_EQ(Rows(ScanPath(), TableSearchMP3), 1);
}
