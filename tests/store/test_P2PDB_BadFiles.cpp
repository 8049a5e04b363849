// The databases when their files cannot be used: every operation fails in
// its documented way, the process goes on, and nothing is written anywhere.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>

#include "TestSupport.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "store/P2PDB.h"
#include "store/uListTrack.h"

namespace fs = std::filesystem;
using namespace tavimo;
using tavimo::test::TTempHome;

namespace {

// Maps every path under root to its bytes, or "<dir>" for a folder. A walk error simply ends the
// walk. Comparing two snapshots detects any file that was added, removed or changed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        files[it->path().string()] = it->is_regular_file() ? tavimo::test::ReadFile(it->path()) : "<dir>";
    return files;
}

// The fixed seed 42 makes the junk identical on every run.
std::string RandomBytes(std::size_t size) {
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// A minimal track: only the id and a name derived from it.
TTrack Track(const std::string& id) {
    TTrack t;
    t.TrackID = id;
    t.TrackName = "n" + id;
    return t;
}

// Runs every operation against a broken program folder and returns the
// number of operations that did not fail as they should (reported on stderr).
int ExerciseUnusableDatabases() {
    // Each unexpected success is printed and counted, so the result can also cross a process
    // boundary as an exit code.
    int faults = 0;
    auto fault = [&](const char* what) {
        std::cerr << "unexpected: " << what << "\n";
        ++faults;
    };

    // All five objects are built against the broken folder, and none may report a connection.
    TP2PDBHelper helper;
    TLocalPlayListQuery query;
    TListTrack reader;
    TScanSongTable scan;
    if (helper.ScanConnected() || helper.ListConnected() || query.Connected() || reader.Connected() || scan.Connected())
        fault("a connection opened");

    // Both counts must throw, because any number returned would be a false answer.
    for (auto count : {&TP2PDBHelper::CountNotFailed, &TP2PDBHelper::CountUploaded}) {
        try {
            (helper.*count)();
            fault("a count returned a number");
        } catch (const std::exception&) {
        }
    }
    try {
        helper.ResetUploadStates();
        fault("ResetUploadStates succeeded");
    } catch (const std::exception&) {
    }
    // ResetAfterLogin returns false rather than throwing.
    if (helper.ResetAfterLogin()) fault("ResetAfterLogin reported a change");
    if (helper.MarkUploaded("m")) fault("MarkUploaded succeeded");
    if (helper.ExecListStatement(P2PSql::DeleteMyPlayList)) fault("ExecListStatement succeeded");
    // These calls return nothing. They only have to return without throwing.
    helper.ClearListTables();
    helper.MarkTrackPlaying(TableMyPlayList, "1", "k");

    query.ClearLocalTable(TableMyPlayList);
    query.StoreLocalTrack(TableMyPlayList, Track("1"), "k");
    TObjList<TTrack> list;
    // A stale entry checks that the failed read clears the list.
    list.Add(std::make_unique<TTrack>(Track("stale")));
    if (query.ReadLocalTracks(TableMyPlayList, "k", list) || !list.Empty()) fault("ReadLocalTracks read rows");
    if (reader.ReadPlayListTracks(TableMyPlayList, "k")) fault("ReadPlayListTracks read rows");

    // The scan table's methods report failure by throwing.
    try {
        scan.ReadUploadState("m");
        fault("ReadUploadState succeeded");
    } catch (const std::exception&) {
    }
    try {
        scan.AddSong(TSearchMP3Row{});
        fault("AddSong succeeded");
    } catch (const std::exception&) {
    }
    return faults;
}

// Runs fn in a child process without root's rights (root ignores folder
// permissions); returns its exit code, or -1 when it did not exit normally.
int RunUnprivileged(const std::function<int()>& fn) {
    // In the child, fn runs and the result becomes the exit code. The parent only waits for it.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Supplementary groups are dropped first, then the group, then the user, since after
        // setuid the process may no longer change them. Any failed step exits with 100.
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        }
        // The exit codes are 1 by default, 101 when fn throws, and otherwise fn's count. cerr is
        // flushed because _exit skips normal shutdown.
        int code = 1;
        try {
            code = fn();
        } catch (...) {
            code = 101;
        }
        std::cerr.flush();
        ::_exit(code);
    }
    int status = 0;
    // Returns -1 if fork or waitpid fails, or if the child ended by a signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(StoreBadFiles, RandomBytesInsteadOfDatabases) {
    TTempHome home;
    // Both files get the same 8192 bytes of junk.
    const std::string junk = RandomBytes(8192);
    tavimo::test::WriteFile(home.File("Data/P2P.db"), junk);
    tavimo::test::WriteFile(home.File("Data/P2PFileList.db"), junk);
    const auto before = Snapshot(home.Path());

    EXPECT_EQ(ExerciseUnusableDatabases(), 0);
    // The junk files must be kept byte for byte.
    EXPECT_EQ(Snapshot(home.Path()), before); // the files are not "repaired" away
}

// A database that cannot be opened is named in the general log, once per
// opening, besides the trace.
TEST(StoreBadFiles, UnopenableDatabasesAreLogged) {
    // This home outlives the inner one, which is destroyed when the block ends, before the log is
    // read.
    TTempHome logHome(false);
    std::optional<tavimo::test::TProgramLog> Log(std::in_place);
    {
        TTempHome home;
        tavimo::test::WriteFile(home.File("Data/P2P.db"), RandomBytes(8192));
        // A folder stands where the second file should be, so the two openings fail for different
        // reasons.
        fs::create_directories(home.Path() / "Data/P2PFileList.db"); // a folder in its place
        // Creating and freeing once opens each file, and each one must then be named in the log.
        CreateLocalDatabases();
        FreeLocalDatabases();
    }
    const std::string log = tavimo::test::ReadFile(Log->Unit().LogPath());
    Log.reset();
    EXPECT_NE(log.find("P2P.db: "), std::string::npos) << log;
    EXPECT_NE(log.find("P2PFileList.db: "), std::string::npos) << log;
}

TEST(StoreBadFiles, MissingDataFolder) {
    TTempHome home(false);
    const fs::path cwd = fs::current_path();
    // Only when the working directory had no Data folder can the test prove that none was created
    // there.
    const bool cwdHadData = fs::exists(cwd / "Data");
    const auto before = Snapshot(home.Path());

    EXPECT_EQ(ExerciseUnusableDatabases(), 0);
    EXPECT_EQ(Snapshot(home.Path()), before);
    EXPECT_FALSE(fs::exists(home.Path() / "Data"));
    if (!cwdHadData) {
        EXPECT_FALSE(fs::exists(cwd / "Data"));
    }
}

TEST(StoreBadFiles, ReadOnlyDataFolderWithoutFiles) {
    TTempHome home;
    // The home stays writable by its owner, but Data gets read and search rights only, so no file
    // can be created in it.
    fs::permissions(home.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home.Path() / "Data", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto before = Snapshot(home.Path());
    // Exit code 0 means no faults. 100, 101 and -1 each mean a different failure in the child.
    EXPECT_EQ(RunUnprivileged([&] { return ExerciseUnusableDatabases(); }), 0);
    EXPECT_EQ(Snapshot(home.Path()), before);
}

// Existing databases in a folder that can no longer be written: writes fail,
// reads either work or fail cleanly, and the files keep their content.
TEST(StoreBadFiles, ReadOnlyDataFolderWithFiles) {
    TTempHome home;
    {
        // The files are filled while the folder is still writable: one scan row m1 and one track
        // under "k".
        TScanSongTable scan;
        TSearchMP3Row row;
        row.cFileMD5Code = "m1";
        scan.AddSong(row);
        TLocalPlayListQuery query;
        query.StoreLocalTrack(TableMyPlayList, Track("1"), "k");
    }
    // Leave a clean pair of files (no WAL side files) like after a normal exit.
    for (const char* name : {"Data/P2P.db", "Data/P2PFileList.db"}) {
        SQLite::Database db(home.File(name), SQLite::OPEN_READWRITE);
        // Leaving WAL mode checkpoints the log and removes the side files, so only the two
        // database files have to be made read-only.
        db.exec("PRAGMA journal_mode=DELETE");
    }
    // Every file in Data becomes read-only for all.
    for (const auto& entry : fs::directory_iterator(home.Path() / "Data"))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(home.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home.Path() / "Data", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto before = Snapshot(home.Path());
    EXPECT_EQ(RunUnprivileged([&] {
                  int faults = 0;
                  TP2PDBHelper helper;
                  // Writes must fail on read-only files.
                  if (helper.MarkUploaded("m1")) ++faults;
                  if (helper.ExecListStatement(P2PSql::DeleteMyPlayList)) ++faults;
                  try {
                      // A count may throw, but if it returns, it must see the one row m1.
                      if (helper.CountNotFailed() != 1) ++faults;
                  } catch (const std::exception&) {
                  }
                  TLocalPlayListQuery query;
                  query.StoreLocalTrack(TableMyPlayList, Track("2"), "k");
                  TObjList<TTrack> list;
                  query.ReadLocalTracks(TableMyPlayList, "k", list);
                  // The store must not have added track "2", so at most the original row can come
                  // back.
                  if (list.Count() > 1) ++faults;
                  return faults;
              }),
              0);
    // Nothing in the home may change, not even a journal file.
    EXPECT_EQ(Snapshot(home.Path()), before);
}
