// The two local databases on real SQLite files in a temporary program folder.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "store/P2PDB.h"
#include "store/uListTrack.h"

namespace fs = std::filesystem;
using namespace tavimo;
using tavimo::test::TTempHome;

namespace {

// Builds a track whose text fields are all filled, with non-ASCII names and a single quote in
// AlbumName. The suffix changes only TrackName, so two tracks with one id can be told apart after
// a duplicate store.
TTrack MakeTrack(const std::string& id, const std::string& suffix = "") {
    TTrack t;
    t.TrackID = id;
    t.TrackName = "歌曲 " + id + suffix;
    t.AlbumID = "al" + id;
    t.AlbumName = "专辑 '" + id + "'";
    t.ArtistIDList = "a1,a2";
    t.ArtistNameList = "歌手甲,歌手乙";
    return t;
}

// Builds a scan row keyed by the given md5. Every other column is fixed, and cMP3duration is
// empty.
TSearchMP3Row MakeRow(const std::string& md5) {
    TSearchMP3Row row;
    row.cFileName = "song " + md5;
    row.cFTitle = "标题";
    row.cFilePath = "/music/";
    row.cFileSize = "2000000";
    row.cFileIndex = "1";
    row.cFileMD5Code = md5;
    row.cArtist = "歌手";
    row.cAlbum = "专辑";
    row.cMP3duration = "";
    row.clanaguage = "国语";
    return row;
}

// Collects TrackIDs in list order, so stored order and content can be checked with one equality.
std::vector<std::string> Ids(const TObjList<TTrack>& list) {
    std::vector<std::string> ids;
    for (const auto& t : list) ids.push_back(t->TrackID);
    return ids;
}

// gtest builds the fixture anew for each test, so each test gets its own TTempHome.
class StoreDB : public ::testing::Test {
protected:
    TTempHome Home;
};

// These are the two tables that every list test runs against with identical expectations.
// FMDJPlayList is left out because StoreLocalTrack and ReadLocalTracks refuse it, as
// UnknownTableNamesAreRefused shows.
const char* const TrackTables[] = {TableMyPlayList, TableDefaultList};

} // namespace

// ---- list tables ----------------------------------------------------------

TEST_F(StoreDB, StoreLocalTrackAddsOneRowPerTrackAndKey) {
    // Without a connection every later call would fail quietly and the test would prove nothing,
    // so this is asserted first.
    TLocalPlayListQuery query;
    ASSERT_TRUE(query.Connected());
    for (const char* table : TrackTables) {
        SCOPED_TRACE(table);
        query.StoreLocalTrack(table, MakeTrack("1"), "listA");
        query.StoreLocalTrack(table, MakeTrack("1", " again"), "listA"); // same pair: ignored
        // The same TrackID under another key is a different pair, so it adds a second row.
        query.StoreLocalTrack(table, MakeTrack("1"), "listB");           // other key: second row
        query.StoreLocalTrack(table, MakeTrack("2"), "listA");

        TObjList<TTrack> list;
        ASSERT_TRUE(query.ReadLocalTracks(table, "listA", list));
        // Only rows of listA come back, in the order they were stored: 1 first, then 2.
        EXPECT_EQ(Ids(list), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(list[0]->TrackName, "歌曲 1"); // the first stored row stays
        ASSERT_TRUE(query.ReadLocalTracks(table, "listB", list));
        EXPECT_EQ(Ids(list), (std::vector<std::string>{"1"}));
    }
    // The two tables are separate.
    query.ClearLocalTable(TableDefaultList);
    // After DefaultList is cleared, reading it fails while MyPlayList still has its rows, so
    // clearing touches one table only.
    TObjList<TTrack> list;
    EXPECT_FALSE(query.ReadLocalTracks(TableDefaultList, "listA", list));
    EXPECT_TRUE(query.ReadLocalTracks(TableMyPlayList, "listA", list));
}

TEST_F(StoreDB, TracksComeBackInStoredOrderWithAllFields) {
    TLocalPlayListQuery query;
    // The ids are deliberately out of order, so a read sorted by TrackID would return 1,3,5,7,9
    // and fail.
    const std::vector<std::string> order = {"9", "3", "7", "1", "5"};
    for (const auto& id : order) query.StoreLocalTrack(TableMyPlayList, MakeTrack(id), "我的歌单");

    TObjList<TTrack> list;
    ASSERT_TRUE(query.ReadLocalTracks(TableMyPlayList, "我的歌单", list));
    EXPECT_EQ(Ids(list), order);
    const TTrack expected = MakeTrack("7");
    // Index 2 in the order 9,3,7,1,5 is track "7", a row in the middle of the list.
    const TTrack* got = list[2];
    EXPECT_EQ(got->TrackName, expected.TrackName);
    EXPECT_EQ(got->AlbumID, expected.AlbumID);
    EXPECT_EQ(got->AlbumName, expected.AlbumName);
    EXPECT_EQ(got->ArtistIDList, expected.ArtistIDList);
    EXPECT_EQ(got->ArtistNameList, expected.ArtistNameList);

    // A second connection (the main window's reader) sees the same rows.
    TListTrack reader;
    // ReadPlayListTracks returns a pointer-like result that is null when nothing is found, and it
    // sets Name to the key it was given.
    auto playlist = reader.ReadPlayListTracks(TableMyPlayList, "我的歌单");
    ASSERT_TRUE(playlist);
    EXPECT_EQ(Ids(*playlist), order);
    EXPECT_EQ(playlist->Name, "我的歌单");
}

TEST_F(StoreDB, KeysWithQuotesAndSqlAreOrdinaryNames) {
    TLocalPlayListQuery query;
    TListTrack reader;
    TP2PDBHelper helper;
    // The keys hold a single quote, a complete SQL statement, double quotes, and the LIKE
    // wildcards % and _. Each must be stored and matched as plain text.
    const std::string keys[] = {"Tom's list", "a'); DELETE FROM MyPlayList; --", "\"双引号\" % _"};
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        query.StoreLocalTrack(TableMyPlayList, MakeTrack("t1"), key);
        // This repeats the store just above, so the duplicate rule is checked with an awkward key
        // too.
        query.StoreLocalTrack(TableMyPlayList, MakeTrack("t1"), key);
        query.StoreLocalTrack(TableMyPlayList, MakeTrack("t2"), key);

        TObjList<TTrack> list;
        ASSERT_TRUE(query.ReadLocalTracks(TableMyPlayList, key, list));
        EXPECT_EQ(Ids(list), (std::vector<std::string>{"t1", "t2"}));

        helper.MarkTrackPlaying(TableMyPlayList, "t2", key);
        auto playlist = reader.ReadPlayListTracks(TableMyPlayList, key);
        ASSERT_TRUE(playlist);
        // Items(0) is t1, the first row stored.
        EXPECT_FALSE(playlist->Items(0)->TrackPlaying);
        EXPECT_TRUE(playlist->Items(1)->TrackPlaying);
    }
    // "%" and "_" are not patterns: a similar key finds nothing.
    TObjList<TTrack> list;
    // No row exists under this key. A match here could come only from treating % or _ in the
    // stored key as a pattern.
    EXPECT_FALSE(query.ReadLocalTracks(TableMyPlayList, "\"双引号\" x y", list));
}

TEST_F(StoreDB, EmptyOrUnknownKeyFindsNothing) {
    TLocalPlayListQuery query;
    TListTrack reader;
    query.StoreLocalTrack(TableMyPlayList, MakeTrack("1"), "listA");
    // DefaultList gets a row only under RandomListName, so each key tried below is unknown in both
    // tables.
    query.StoreLocalTrack(TableDefaultList, MakeTrack("1"), RandomListName);
    // "LISTA" differs from "listA" only in case, so key comparison must be case-sensitive.
    for (const std::string key : {"", "nosuch", "LISTA"}) {
        for (const char* table : TrackTables) {
            SCOPED_TRACE(key + " in " + table);
            TObjList<TTrack> list;
            // A stale entry is put in first to check that a failed read still empties the output
            // list.
            list.Add(std::make_unique<TTrack>(MakeTrack("stale")));
            EXPECT_FALSE(query.ReadLocalTracks(table, key, list));
            EXPECT_TRUE(list.Empty());
            // An unknown key gives a null result from the reader, not an empty playlist.
            EXPECT_EQ(reader.ReadPlayListTracks(table, key), nullptr);
        }
    }
}

TEST_F(StoreDB, UnknownTableNamesAreRefused) {
    TLocalPlayListQuery query;
    TListTrack reader;
    query.StoreLocalTrack(TableMyPlayList, MakeTrack("1"), "k");
    // The names cover a scan-database table, a statement with an injected DROP, FMDJPlayList
    // (which does exist in the list file), and the empty string.
    for (const std::string table : {"SearchMP3", "MyPlayList; DROP TABLE DefaultList", "FMDJPlayList", ""}) {
        SCOPED_TRACE(table);
        query.StoreLocalTrack(table, MakeTrack("2"), "k");
        query.ClearLocalTable(table);
        TObjList<TTrack> list;
        EXPECT_FALSE(query.ReadLocalTracks(table, "k", list));
        EXPECT_EQ(reader.ReadPlayListTracks(table, "k"), nullptr);
    }
    TObjList<TTrack> list;
    ASSERT_TRUE(query.ReadLocalTracks(TableMyPlayList, "k", list));
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"1"}));
}

TEST_F(StoreDB, StartingATrackMovesThePlayingMarkAcrossBothTables) {
    TLocalPlayListQuery query;
    TListTrack reader;
    TP2PDBHelper helper;
    // Each id goes under two keys of MyPlayList and once into DefaultList, so the mark can be
    // checked for leaking across keys and tables.
    for (const char* id : {"1", "2", "3"}) {
        query.StoreLocalTrack(TableMyPlayList, MakeTrack(id), "mine");
        query.StoreLocalTrack(TableMyPlayList, MakeTrack(id), "other");
        query.StoreLocalTrack(TableDefaultList, MakeTrack(id), RandomListName);
    }
    // Returns one character per track in stored order, '1' for playing and '0' otherwise. It
    // returns an empty string when the reader finds nothing.
    auto playing = [&](const char* table, const std::string& key) {
        std::string marks;
        auto list = reader.ReadPlayListTracks(table, key);
        if (list)
            for (const auto& t : *list) marks += t->TrackPlaying ? '1' : '0';
        return marks;
    };
    EXPECT_EQ(playing(TableMyPlayList, "mine"), "000"); // not written when a row is added

    // Marking track 2 in DefaultList leaves MyPlayList untouched.
    helper.MarkTrackPlaying(TableDefaultList, "2", RandomListName);
    EXPECT_EQ(playing(TableDefaultList, RandomListName), "010");
    EXPECT_EQ(playing(TableMyPlayList, "mine"), "000");

    // Marking track 3 under "mine" also clears the DefaultList mark set just before, so the mark
    // moves instead of adding up. The key "other" stays unmarked.
    helper.MarkTrackPlaying(TableMyPlayList, "3", "mine");
    EXPECT_EQ(playing(TableDefaultList, RandomListName), "000");
    EXPECT_EQ(playing(TableMyPlayList, "mine"), "001");
    EXPECT_EQ(playing(TableMyPlayList, "other"), "000");

    // The loaders' read leaves the mark out.
    TObjList<TTrack> list;
    // Track 3 under "mine" is marked at this point, yet ReadLocalTracks reports false for every
    // row.
    ASSERT_TRUE(query.ReadLocalTracks(TableMyPlayList, "mine", list));
    for (const auto& t : list) EXPECT_FALSE(t->TrackPlaying);
}

// ---- scan table and the helper ---------------------------------------------

TEST_F(StoreDB, UploadStatesAndCountsThroughLoginReset) {
    // A separate connection to the scan file adds rows and reads states, while the helper marks
    // and counts on its own connection.
    TScanSongTable scan;
    TLocalPlayListQuery query;
    ASSERT_TRUE(scan.Connected());
    // Five new rows m0 to m4, all in state 0.
    for (const char* md5 : {"m0", "m1", "m2", "m3", "m4"}) scan.AddSong(MakeRow(md5));
    TP2PDBHelper helper;
    // ReadUploadState returns an optional: 0 for a fresh row, nullopt when the md5 is absent.
    EXPECT_EQ(scan.ReadUploadState("m0"), 0); // a new row
    EXPECT_EQ(scan.ReadUploadState("nosuch"), std::nullopt);

    // State 1 means uploaded and 2 means failed. With m1 and m2 uploaded and m3 failed,
    // CountUploaded is 2 and CountNotFailed is 5 - 1 = 4.
    EXPECT_TRUE(helper.MarkUploaded("m1"));
    EXPECT_TRUE(helper.MarkUploaded("m2"));
    EXPECT_TRUE(helper.MarkFailed("m3"));
    EXPECT_EQ(scan.ReadUploadState("m1"), 1);
    EXPECT_EQ(scan.ReadUploadState("m3"), 2);
    EXPECT_EQ(helper.CountUploaded(), 2);
    EXPECT_EQ(helper.CountNotFailed(), 4);

    query.StoreLocalTrack(TableMyPlayList, MakeTrack("1"), "mine");
    query.StoreLocalTrack(TableDefaultList, MakeTrack("1"), RandomListName);

    // ResetAfterLogin reports a change, and then no row counts as uploaded. m3 moves from 2 to -1,
    // which counts as not failed, so all 5 rows count. Both list tables are emptied as well.
    EXPECT_TRUE(helper.ResetAfterLogin());
    EXPECT_EQ(helper.CountUploaded(), 0);
    EXPECT_EQ(helper.CountNotFailed(), 5);
    EXPECT_EQ(scan.ReadUploadState("m3"), -1);
    TObjList<TTrack> list;
    EXPECT_FALSE(query.ReadLocalTracks(TableMyPlayList, "mine", list));
    EXPECT_FALSE(query.ReadLocalTracks(TableDefaultList, RandomListName, list));

    // The states survive a restart: they live in the file.
    TP2PDBHelper reopened;
    // A new helper opens the file afresh and sees the same counts.
    EXPECT_EQ(reopened.CountNotFailed(), 5);
}

TEST_F(StoreDB, ResetOnAnEmptyTableReportsNoChange) {
    TP2PDBHelper helper;
    // With no rows in the scan table, nothing changes, so the reset returns false.
    EXPECT_FALSE(helper.ResetUploadStates());
    EXPECT_EQ(helper.CountNotFailed(), 0);
}

TEST_F(StoreDB, ClearListTablesEmptiesAllThree) {
    TLocalPlayListQuery query;
    TP2PDBHelper helper;
    query.StoreLocalTrack(TableMyPlayList, MakeTrack("1"), "mine");
    query.StoreLocalTrack(TableDefaultList, MakeTrack("1"), RandomListName);
    {
        // StoreLocalTrack refuses FMDJPlayList, so this row is inserted directly. The block closes
        // the connection before ClearListTables runs.
        SQLite::Database db(ListDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO FMDJPlayList (TrackID) VALUES ('x')");
    }
    helper.ClearListTables();
    // A read-only connection of its own checks that all three list tables are empty.
    SQLite::Database db(ListDatabasePath(ProgramFolder), SQLite::OPEN_READONLY);
    for (const char* table : {"MyPlayList", "DefaultList", "FMDJPlayList"})
        EXPECT_EQ(db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt(), 0) << table;
}

TEST_F(StoreDB, FailingListStatementIsLoggedAndScanStatementIsNot) {
    TP2PDBHelper helper;
    // Without a log writer a failure is still just a false result.
    EXPECT_FALSE(helper.ExecListStatement("DELETE FROM NoSuchTable"));

    // The log writer is held in an optional so that Log.reset() ends it at a chosen point, after
    // the log file has been read.
    std::optional<tavimo::test::TProgramLog> Log(std::in_place);
    EXPECT_FALSE(helper.ExecListStatement("DELETE FROM NoSuchTable"));
    EXPECT_FALSE(helper.ExecScanStatement("UPDATE NoSuchScanTable SET x = 1"));
    EXPECT_TRUE(helper.ExecListStatement(P2PSql::DeleteMyPlayList));
    // MarkUploaded takes exactly one bound value, the md5.
    EXPECT_TRUE(helper.ExecScanStatement(P2PSql::MarkUploaded, {"m"}));
    // A value count that does not match the statement is an error, never a
    // silent NULL that would match no row (or every row).
    EXPECT_FALSE(helper.ExecScanStatement(P2PSql::MarkUploaded, {}));
    // SetPlayingMyPlayList needs more values than this one, so the count mismatch must fail.
    EXPECT_FALSE(helper.ExecListStatement(P2PSql::SetPlayingMyPlayList, {"only the id"}));
    const std::string log = tavimo::test::ReadFile(Log->Unit().LogPath());
    Log.reset();

    // Only the failing list statement's message and text may appear in the log.
    EXPECT_NE(log.find("更新数据失败！错误语句："), std::string::npos) << log;
    EXPECT_NE(log.find("NoSuchTable"), std::string::npos) << log;
    EXPECT_EQ(log.find("NoSuchScanTable"), std::string::npos) << log;
}

TEST_F(StoreDB, MissingTablesAreAddedToAnExistingFile) {
    {
        // The file is made by hand with MyPlayList only, no DefaultList and no indexes, and it
        // holds one row with TrackPlaying set.
        SQLite::Database db(ListDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(
            "CREATE TABLE MyPlayList (TrackID TEXT, TrackName TEXT, AlbumID TEXT, AlbumName TEXT,"
            " ArtistIDList TEXT, ArtistNameList TEXT, PlayListTable TEXT, TrackPlaying INTEGER)");
        db.exec("INSERT INTO MyPlayList VALUES ('old', 'n', 'a', 'an', 'ai', 'ar', 'mine', 1)");
    }
    TLocalPlayListQuery query;
    TObjList<TTrack> list;
    // The pre-existing row is still readable through the program's query object.
    ASSERT_TRUE(query.ReadLocalTracks(TableMyPlayList, "mine", list));
    EXPECT_EQ(Ids(list), (std::vector<std::string>{"old"}));
    // DefaultList was missing from the file, so this store and read succeed only if opening the
    // file added the table.
    query.StoreLocalTrack(TableDefaultList, MakeTrack("1"), RandomListName);
    EXPECT_TRUE(query.ReadLocalTracks(TableDefaultList, RandomListName, list));
}

TEST_F(StoreDB, ProgramWideObjectsAndShorthands) {
    TObjList<TTrack> list;
    // Before start-up the shorthands are harmless.
    StoreLocalTrack(TableMyPlayList, MakeTrack("1"), "k");
    EXPECT_FALSE(ReadLocalTracks(TableMyPlayList, "k", list));

    // This creates P2PDBHelper and LocalPlayListQuery and both files under Data in the temporary
    // home.
    CreateLocalDatabases();
    ASSERT_TRUE(P2PDBHelper && LocalPlayListQuery);
    EXPECT_TRUE(P2PDBHelper->ScanConnected());
    EXPECT_TRUE(fs::exists(Home.File("Data/P2P.db")));
    EXPECT_TRUE(fs::exists(Home.File("Data/P2PFileList.db")));
    StoreLocalTrack(TableMyPlayList, MakeTrack("1"), "k");
    EXPECT_TRUE(ReadLocalTracks(TableMyPlayList, "k", list));
    ClearLocalTable(TableMyPlayList);
    EXPECT_FALSE(ReadLocalTracks(TableMyPlayList, "k", list));
    // After FreeLocalDatabases, both program-wide pointers are null again.
    FreeLocalDatabases();
    EXPECT_FALSE(P2PDBHelper || LocalPlayListQuery);
}

// ---- concurrency ----------------------------------------------------------

// The scanner's connection and a second writer add rows while the helper
// counts and marks uploads on its own connection: nothing may be lost and no
// "database is locked" may surface.
TEST_F(StoreDB, ConcurrentWritersAndHelperLoseNothing) {
    // Each of the two writers adds 1500 rows on top of 200 preloaded rows, so 3200 rows are
    // expected at the end.
    constexpr int PerWriter = 1500;
    constexpr int Preloaded = 200;
    {
        TScanSongTable scan;
        // These rows are written and their connection is closed before the threads start, so the
        // helper always has rows p0 to p199 to mark.
        for (int i = 0; i < Preloaded; ++i) scan.AddSong(MakeRow("p" + std::to_string(i)));
    }
    TP2PDBHelper helper;
    std::atomic<int> errors{0};
    std::atomic<int> writersDone{0};
    // Each writer opens its own TScanSongTable and adds an md5 only if it is absent. writersDone
    // rises even when the connection fails, so the main loop always ends.
    auto writer = [&](char prefix) {
        TScanSongTable scan;
        if (!scan.Connected()) ++errors;
        for (int i = 0; i < PerWriter && scan.Connected(); ++i) {
            const std::string md5 = std::string(1, prefix) + std::to_string(i);
            try {
                // The prefixes 'a' and 'b' keep the two writers' md5s apart, so neither ever skips
                // the other's rows.
                if (!scan.ReadUploadState(md5)) scan.AddSong(MakeRow(md5));
            } catch (const std::exception& e) {
                ++errors;
                ADD_FAILURE() << e.what();
            }
        }
        ++writersDone;
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');

    int lastCount = 0;
    int marked = 0;
    // Until both writers finish, the helper counts and marks one preloaded row per pass. The count
    // may only grow while rows are being added.
    while (writersDone < 2) {
        try {
            const int count = helper.CountNotFailed();
            EXPECT_GE(count, lastCount);
            lastCount = count;
            if (marked < Preloaded) {
                // A false result here, for example from a locked file, counts as an error just
                // like an exception does.
                if (helper.MarkUploaded("p" + std::to_string(marked)))
                    ++marked;
                else
                    ++errors;
            }
        } catch (const std::exception& e) {
            ++errors;
            ADD_FAILURE() << e.what();
        }
    }
    a.join();
    b.join();
    EXPECT_EQ(errors, 0);
    // The loop must have run at least once, so marks really overlapped the writers.
    EXPECT_GT(marked, 0);
    // 2 * 1500 + 200 = 3200 rows, none of them failed.
    EXPECT_EQ(helper.CountNotFailed(), 2 * PerWriter + Preloaded);
    EXPECT_EQ(helper.CountUploaded(), marked);
}
