// The scanner on real folder trees: which files become songs, what the scan
// database and the logs then hold, how a rescan reuses digests, and how the
// worker pauses, reports and ends.
#include "LibraryFixture.h"

#include "library/md5.h"
#include "library/uFindFile.h"
#include "library/uID3v1.h"

#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>

namespace tavimo::test {
namespace {

struct TMatch {
    std::string Folder, Name, Title, Artist, Album, Md5, TrackId;
    int Policy = -1;
};

class ScanTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        SetUp_Finder();
    }
    void SetUp_Finder() {
        Finder = std::make_unique<TFindFile>(ProgramFolder);
        Finder->Threaded = true;
        Finder->MainFrmHandle = States.Handle();
        Finder->OnFileMatch = [this](TFindFile& sender, const std::string& folder, const TFileInfo& info, bool isUpload,
                                     bool isFinish) {
            EXPECT_TRUE(isUpload);
            EXPECT_FALSE(isFinish);
            const TScanSong& song = sender.Current();
            std::lock_guard<std::mutex> guard(FLock);
            FMatches.push_back({folder, info.Name, song.Title, song.Artist, song.Album, song.FileMd5, song.TrackId,
                                sched_getscheduler(0)});
            if (OnMatch) OnMatch();
        };
    }
    void TearDown() override {
        Finder.reset();
        LibraryTest::TearDown();
    }

    // One whole search over location; waits for the worker's end.
    void Scan(const std::string& location) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FMatches.clear();
        }
        FStates.clear();
        Finder->Criteria.Files.Location = location;
        Finder->StartSearch();
        ASSERT_TRUE(Loop.RunUntil([&] { return !Finder->Busy() && !FStates.empty() && FStates.back() == 0; },
                                  std::chrono::seconds(60)));
    }
    // Starts a search whose worker cannot read files without read permission:
    // as root, the worker runs under another file-system user (a thread takes
    // it over from the thread that creates it), with the program folder open
    // to that user.
    void StartWithoutReadPermission(const std::string& location) {
        const bool root = ::geteuid() == 0;
        if (root) {
            for (const fs::path& p : {Home.Path(), Music}) fs::permissions(p, fs::perms::all);
            const fs::path logs = fs::path(LogUnit->LogPath()).parent_path();
            fs::permissions(logs, fs::perms::all);
            for (const auto& entry : fs::directory_iterator(logs)) fs::permissions(entry.path(), fs::perms::all);
            ::setfsuid(65534);
        }
        FStates.clear();
        Finder->Criteria.Files.Location = location;
        Finder->StartSearch();
        if (root) ::setfsuid(0);
        ASSERT_TRUE(Loop.RunUntil([&] { return !Finder->Busy() && !FStates.empty() && FStates.back() == 0; }));
    }
    std::vector<TMatch> Matches() {
        std::lock_guard<std::mutex> guard(FLock);
        return FMatches;
    }
    std::set<std::string> MatchedNames() {
        std::set<std::string> names;
        for (auto& m : Matches()) names.insert(m.Name);
        return names;
    }

    std::unique_ptr<TFindFile> Finder;
    std::vector<WPARAM> FStates;
    TWindowHandle States{[this](unsigned msg, WPARAM w, LPARAM l) {
        EXPECT_EQ(msg, static_cast<unsigned>(WM_SCANSTATE));
        EXPECT_EQ(l, 0);
        FStates.push_back(w);
        return LRESULT(0);
    }};
    std::function<void()> OnMatch;
    std::mutex FLock;
    std::vector<TMatch> FMatches;
};

// ---- pure rules ---------------------------------------------------------------

TEST(ScanRules, FolderListIsSplitTrimmedAndDeduplicatedIgnoringCase) {
    TFileCriteria c;
    c.Location = " /music/a ; ;/Music/B/;/MUSIC/A/;<  /music/flat;>/music/deep;/music/b";
    c.Subfolders = false;
    const auto folders = PrepareTargetFolders(c);
    ASSERT_EQ(folders.size(), 4u);
    // a new folder goes to the front; the worker walks from the back
    EXPECT_EQ(folders[3].Folder, "/music/a/");
    EXPECT_EQ(folders[2].Folder, "/Music/B/");
    EXPECT_EQ(folders[1].Folder, "/music/flat/");
    EXPECT_EQ(folders[0].Folder, "/music/deep/");
    EXPECT_FALSE(folders[3].Recursive);
    EXPECT_FALSE(folders[1].Recursive);
    EXPECT_TRUE(folders[0].Recursive);
    for (auto& f : folders) EXPECT_EQ(f.Masks, std::vector<std::string>{"*.mp3"});

    c.FileName = " ; ";
    EXPECT_EQ(PrepareTargetFolders(c)[0].Masks, std::vector<std::string>{"*.*"});
}

TEST(ScanRules, MaskIgnoresCase) {
    struct {
        const char* Name;
        bool Match;
    } cases[] = {{"a.mp3", true},      {"B.MP3", true}, {"c.Mp3", true},
                 {"d.mp3.txt", false}, {"emp3", false}, {".mp3", true}};
    for (auto& c : cases) EXPECT_EQ(MatchesMask(c.Name, "*.mp3"), c.Match) << c.Name;
}

TEST(ScanRules, SkipRule) {
    struct {
        const char* Folder;
        bool Skipped;
    } cases[] = {
        {"/home/u/Windows/", true},
        {"/home/u/WINDOWS/music/", true},
        {"/home/u/windowsmusic/", true}, // a plain substring test
        {"/home/u/Program Files/", true},
        {"/home/u/PROGRAM FILES (x86)/", true},
        {"/home/u/Temporary Internet Files/", true},
        {"/mnt/c/RECYCLER/", true},
        {"/mnt/c/recycler/", false},
        {"/mnt/c/$Recycle.Bin/", true},
        {"/home/u/.local/share/Trash/files/", true},
        {"/proc/", true},
        {"/usr/share/sounds/", true},
        {"/var/lib/", true},
        {"/home/u/usr/", false},
        {"/home/u/Music/", false},
        {"/srv/music/", false},
    };
    for (auto& c : cases) EXPECT_EQ(IsSkippedFolder(c.Folder), c.Skipped) << c.Folder;
}

TEST(ScanRules, TitleCleaning) {
    EXPECT_EQ(CleanTitle("  a|b<c>d'e "), "a b《c》d‘e");
    EXPECT_EQ(CleanTitle("|x|"), "x");
    EXPECT_EQ(CleanTitle("\x01\tTitle\x1f"), "Title");
}

TEST(ScanRules, Id3v1Versions) {
    TID3v1 tag;
    EXPECT_EQ(tag.VersionID, 1);
    EXPECT_EQ(tag.GenreID, 255);

    TTagFields v11{"Title", "Artist", "Album", "1999", 7, 147};
    ASSERT_TRUE(tag.ReadFromTail(TagBytes(v11)));
    EXPECT_EQ(tag.VersionID, 2);
    EXPECT_EQ(tag.Track, 7);
    EXPECT_EQ(tag.Genre(), "Synthpop");
    EXPECT_EQ(tag.Comment, "comment");
    EXPECT_EQ(tag.Year, "1999");

    std::string v1 = TagBytes({"T", "A", "B", "2000", -1, 148});
    v1.replace(97, 30, std::string(30, 'c'));
    ASSERT_TRUE(tag.ReadFromTail(v1));
    EXPECT_EQ(tag.VersionID, 1);
    EXPECT_EQ(tag.Track, 0);
    EXPECT_EQ(tag.Comment, std::string(30, 'c'));
    EXPECT_EQ(tag.Genre(), "");

    // space-padded v1.1: byte 125 a space, byte 126 not
    std::string spaced = TagBytes({"T", "A", "B"});
    spaced[125] = ' ';
    spaced[126] = 3;
    ASSERT_TRUE(tag.ReadFromTail(spaced));
    EXPECT_EQ(tag.VersionID, 2);
    EXPECT_EQ(tag.Track, 3);

    EXPECT_FALSE(tag.ReadFromTail(std::string(128, 'x')));
    EXPECT_FALSE(tag.Exists);
    EXPECT_EQ(tag.GenreID, 255);
    EXPECT_THROW(tag.ReadFromTail("TAG"), std::runtime_error);
}

TEST(ScanRules, TrackIdIsTheMiddleOfTheSaltedDigest) {
    const std::string md5 = Md5Text("content");
    EXPECT_EQ(TrackIdOf(md5, "u@x"), Md5Text(md5 + "$u@x").substr(7, 16));
    EXPECT_EQ(Md5Text(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ScanRules, AllDrivesAreTheMountsThatHoldUserData) {
    const std::string mounts =
        "sysfs /sys sysfs rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sda2 /home xfs rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "/dev/sr0 /media/u/DISC iso9660 ro 0 0\n"
        "/dev/sdb1 /media/u/USB\\040STICK vfat rw 0 0\n"
        "//nas/music /mnt/nas cifs rw 0 0\n"
        "/dev/sdc1 /var/lib/docker ext4 rw 0 0\n"
        "/dev/sda2 /home xfs rw 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "garbage\n\n";
    EXPECT_EQ(DriveRootsFromMounts(mounts),
              (std::vector<std::string>{"/", "/home/", "/tmp/", "/media/u/USB STICK/", "/mnt/nas/"}));
    EXPECT_FALSE(AllDriveRoots().empty());
}

// ---- the scan on disk -----------------------------------------------------------

TEST_F(ScanTest, SizeBoundsTitleRulesAndTheirLogLines) {
    struct {
        const char* Name;
        TTagFields Tag;
        std::uint64_t Size;
        bool Accepted;
        bool Found; // the "搜到Mp3文件：" line was written
    } cases[] = {
        {"low.mp3", {"Low"}, MiB - 1, false, true},
        {"min.mp3", {"Min"}, MiB, true, true},
        {"max.mp3", {"Max"}, 15 * MiB, true, true},
        {"high.mp3", {"High"}, 15 * MiB + 1, false, true},
        {"dollar.mp3", {"A$B"}, MiB, false, false},
        {"hash.mp3", {"A#B"}, MiB, false, false},
        {"semi.mp3", {"A;B"}, MiB, false, false},
        {"notitle.mp3", {""}, MiB, false, false},
        {"noartist.mp3", {"NoArtist", ""}, MiB, false, true},
        {"noalbum.mp3", {"NoAlbum", "Artist", ""}, MiB, false, true},
        {"clean.mp3", {"a|b<c>d'e"}, MiB, true, true},
    };
    for (auto& c : cases) MakeSong(Music / c.Name, c.Tag, c.Size);
    MakeSong(Music / "short.mp3", {"Short"}, 100);
    WriteFile(Music / "notag.mp3", std::string(MiB, 'x'));

    Scan(Folder(Music));

    const std::string general = GeneralLog(), rejected = RejectedLog();
    for (auto& c : cases) {
        const std::string path = Folder(Music) + c.Name;
        EXPECT_EQ(RowOf(std::string(c.Name).substr(0, std::strlen(c.Name) - 4)).has_value(), c.Accepted) << c.Name;
        EXPECT_EQ(rejected.find("不符合Mp3文件：" + path) != std::string::npos, !c.Accepted) << c.Name;
        EXPECT_EQ(general.find(std::string("搜到Mp3文件：") + c.Name + "标题: ") != std::string::npos, c.Found)
            << c.Name;
    }
    // too short for a tag: dropped without a line; no tag at all: rejected
    EXPECT_EQ(rejected.find("short.mp3"), std::string::npos);
    EXPECT_EQ(general.find("short.mp3"), std::string::npos);
    EXPECT_NE(rejected.find("notag.mp3"), std::string::npos);

    EXPECT_NE(general.find("搜到Mp3文件：clean.mp3标题: a b《c》d‘e"), std::string::npos);
    EXPECT_NE(general.find("搜索发现：a b《c》d‘e;数据库：未记录，状态：加入新上传列表"), std::string::npos);
    EXPECT_EQ(MatchedNames(), (std::set<std::string>{"min.mp3", "max.mp3", "clean.mp3"}));
    EXPECT_EQ(TotalSongCount.load(), 3);
    EXPECT_EQ(Finder->iSearchMP3(), 3);
    // the worker ran at idle priority
    for (auto& m : Matches()) EXPECT_EQ(m.Policy, SCHED_IDLE);
    EXPECT_EQ(FStates, (std::vector<WPARAM>{1, 0}));
}

TEST_F(ScanTest, RowsHoldTheSongAndDigestsEqualMd5sum) {
    // GBK bytes of "测试歌曲" / "歌手" / "专辑" as old taggers wrote them
    MakeSong(Music / "gbk.mp3", {"\xB2\xE2\xCA\xD4\xB8\xE8\xC7\xFA", "\xB8\xE8\xCA\xD6", "\xD7\xA8\xBC\xAD"});
    MakeSong(Music / "sub" / "Utf8.MP3", {"标题", "歌手", "专辑", "2001", 4, 13}, 2 * MiB);

    Scan(Folder(Music));

    const auto gbk = RowOf("gbk");
    ASSERT_TRUE(gbk);
    EXPECT_EQ(gbk->Title, "测试歌曲");
    EXPECT_EQ(gbk->Artist, "歌手");
    EXPECT_EQ(gbk->Album, "专辑");
    EXPECT_EQ(gbk->Path, Folder(Music));
    EXPECT_EQ(gbk->Size, std::to_string(MiB + 4096));
    EXPECT_EQ(gbk->Md5, Md5sumOf(Music / "gbk.mp3"));
    EXPECT_EQ(gbk->Duration, "");
    EXPECT_EQ(gbk->Language, "国语");
    EXPECT_EQ(gbk->Upload, 0);
    EXPECT_NE(GeneralLog().find("搜到Mp3文件：gbk.mp3标题: 测试歌曲"), std::string::npos);

    const auto utf8 = RowOf("Utf8");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->Path, Folder(Music / "sub"));
    EXPECT_EQ(utf8->Md5, Md5sumOf(Music / "sub" / "Utf8.MP3"));
    EXPECT_EQ(std::set<std::string>({gbk->Index, utf8->Index}), (std::set<std::string>{"1", "2"}));

    for (auto& m : Matches()) {
        EXPECT_EQ(m.TrackId, Md5Text(m.Md5 + "$demo@tavimo.local").substr(7, 16));
        EXPECT_EQ(m.Md5.size(), 32u);
    }
}

TEST_F(ScanTest, SkippedFoldersHiddenFilesLinksAndTheTemporaryCopy) {
    MakeSong(Music / "keep.mp3", {"Keep"});
    MakeSong(Music / ".hidden.mp3", {"Hidden"});
    MakeSong(Music / ".hiddendir" / "inhidden.mp3", {"InHidden"}); // folders are walked whatever their name
    MakeSong(Music / "Windows" / "win.mp3", {"Win"});
    MakeSong(Music / "wINDOWS" / "deep" / "win2.mp3", {"Win2"});
    MakeSong(Music / "Windows Music" / "winmusic.mp3", {"WinMusic"});
    MakeSong(Music / "Program Files" / "pf.mp3", {"Pf"});
    MakeSong(Music / "PROGRAM FILES" / "pf2.mp3", {"Pf2"});
    MakeSong(Music / "recycler" / "lower.mp3", {"Lower"});
    MakeSong(Music / "RECYCLER" / "upper.mp3", {"Upper"});
    MakeSong(Music / "$RECYCLE.BIN" / "bin.mp3", {"Bin"});
    MakeSong(Music / "VorelP2P.mp3", {"Copy"});
    MakeSong(Music / "x" / "VORELP2P.MP3", {"Copy2"});
    MakeSong(Music / "other.txt", {"Other"});
    // a link back up the tree, a link to a song elsewhere, a dangling link
    fs::create_directory_symlink(Music, Music / "loop");
    MakeSong(Home.Path() / "elsewhere" / "linked.mp3", {"Linked"});
    fs::create_symlink(Home.Path() / "elsewhere" / "linked.mp3", Music / "link.mp3");
    fs::create_symlink(Music / "gone.mp3", Music / "dangling.mp3");
    ASSERT_EQ(::mkfifo((Music / "fifo.mp3").c_str(), 0644), 0);

    Scan(Folder(Music));

    EXPECT_EQ(MatchedNames(), (std::set<std::string>{"keep.mp3", "inhidden.mp3", "lower.mp3", "link.mp3"}));
    const std::string logs = GeneralLog() + RejectedLog();
    for (const char* name : {"win.mp3", "win2.mp3", "winmusic.mp3", "pf.mp3", "pf2.mp3", "upper.mp3", "bin.mp3",
                             "VorelP2P.mp3", "VORELP2P.MP3", ".hidden.mp3", "other.txt"})
        EXPECT_EQ(logs.find(name), std::string::npos) << name;
    EXPECT_EQ(Rows().size(), 4u);
}

TEST_F(ScanTest, OddFileNamesAreHandledLikeAnyOther) {
    const std::string names[] = {"\xB2\xE2\xCA\xD4.mp3", "line\nbreak.mp3", "quote'\"semi;colon.mp3", "%s%n.mp3"};
    int i = 0;
    for (const auto& name : names) MakeSong(Music / name, {"Odd " + std::to_string(i++)});
    Scan(Folder(Music));
    std::set<std::string> expected(std::begin(names), std::end(names));
    EXPECT_EQ(MatchedNames(), expected);
    EXPECT_EQ(Rows().size(), 4u);
    for (auto& r : Rows()) EXPECT_EQ(r.Path, Folder(Music));
}

TEST_F(ScanTest, SameContentTwiceAndKnownStates) {
    MakeSong(Music / "a" / "twin.mp3", {"Twin"}, MiB, "same");
    MakeSong(Music / "b" / "twin.mp3", {"Twin"}, MiB, "same");
    Scan(Folder(Music));
    // one row; the second copy finds it and is handed on as a known song
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Matches().size(), 2u);
    EXPECT_EQ(TotalSongCount.load(), 1);
    EXPECT_EQ(Finder->iSearchMP3(), 2);
    EXPECT_EQ(CountOf(GeneralLog(), "搜索发现：Twin"), 1u);

    MakeSong(Music / "c" / "solo.mp3", {"Solo"});
    Scan(Folder(Music / "c"));
    const std::string md5 = Rows().back().Md5;

    struct {
        int State;
        std::size_t Events;
        int TotalRise;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 1, 1}, {-1, 1, 0}};
    for (auto& c : cases) {
        SetUploadState(md5, c.State);
        const int total = TotalSongCount.load();
        const auto rows = Rows().size();
        Scan(Folder(Music / "c"));
        EXPECT_EQ(Matches().size(), c.Events) << c.State;
        EXPECT_EQ(TotalSongCount.load() - total, c.TotalRise) << c.State;
        EXPECT_EQ(Rows().size(), rows) << c.State;
    }
}

TEST_F(ScanTest, RescanOfAnUnchangedTreeReadsNoFile) {
    for (int i = 0; i < 12; ++i)
        MakeSong(Music / ("d" + std::to_string(i % 3)) / ("s" + std::to_string(i) + ".mp3"),
                 {"Song " + std::to_string(i)});
    MakeSong(Music / "rejected.mp3", {"No$"});
    Scan(Folder(Music));
    EXPECT_EQ(Finder->FilesDigested(), 13u);
    const auto rows = Rows();

    // A fresh component (a new program run) finds every digest in the cache:
    // with every file unreadable the rescan hands on the same songs.
    Finder.reset();
    SetUp_Finder();
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(Music))
        if (entry.is_regular_file()) files.push_back(entry.path());
    for (const auto& file : files) fs::permissions(file, fs::perms::none);
    {
        std::lock_guard<std::mutex> guard(FLock);
        FMatches.clear();
    }
    StartWithoutReadPermission(Folder(Music));
    for (const auto& file : files) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Finder->FilesDigested(), 0u);
    EXPECT_EQ(Matches().size(), 12u);
    EXPECT_EQ(Rows().size(), rows.size());
    EXPECT_NE(RejectedLog().find("rejected.mp3"), std::string::npos);

    // A changed file, a replaced file (new inode) and a touched file are read again.
    MakeSong(Music / "d0" / "s0.mp3", {"Song 0 new"});
    const fs::path moved = Music / "d1" / "s1.mp3";
    fs::copy_file(moved, Music / "tmp.bin");
    fs::rename(Music / "tmp.bin", moved);
    fs::last_write_time(Music / "d2" / "s2.mp3", fs::file_time_type::clock::now() + std::chrono::hours(1));
    Scan(Folder(Music));
    EXPECT_EQ(Finder->FilesDigested(), 3u);
    const auto changed = RowOf("s0");
    ASSERT_TRUE(changed);
    EXPECT_EQ(Rows().size(), rows.size() + 1); // the new content is a new song
    EXPECT_EQ(Rows().back().Md5, Md5sumOf(Music / "d0" / "s0.mp3"));
}

TEST_F(ScanTest, UnreadableFileIsSkippedNotGivenTheEmptyDigest) {
    MakeSong(Music / "ok.mp3", {"Ok"});
    MakeSong(Music / "locked.mp3", {"Locked"});
    ASSERT_EQ(::chmod((Music / "locked.mp3").c_str(), 0), 0);
    StartWithoutReadPermission(Folder(Music));

    EXPECT_EQ(MatchedNames(), std::set<std::string>{"ok.mp3"});
    for (auto& r : Rows()) EXPECT_NE(r.Md5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ((GeneralLog() + RejectedLog()).find("locked.mp3"), std::string::npos);
}

TEST_F(ScanTest, PauseHoldsNoLockAndResumeFinishes) {
    for (int i = 0; i < 8; ++i) MakeSong(Music / ("p" + std::to_string(i) + ".mp3"), {"P" + std::to_string(i)});
    std::atomic<int> seen{0};
    OnMatch = [&] {
        if (++seen == 2) Finder->SetBSupped(true);
    };
    Finder->Criteria.Files.Location = Folder(Music);
    Finder->StartSearch();
    ASSERT_TRUE(Loop.RunUntil([&] { return seen.load() >= 2; }));
    // wait until the worker is held at the gate, then check it stays there
    ASSERT_TRUE(Loop.RunUntil([&] { return Finder->Holding(); }));
    const int held = seen.load();
    EXPECT_EQ(held, 2);
    {
        // a writer gets the scan database at once: no statement is open
        SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE);
        db.exec("BEGIN IMMEDIATE");
        db.exec("COMMIT");
    }
    EXPECT_TRUE(Finder->Busy());
    EXPECT_EQ(seen.load(), held);
    Finder->SetBSupped(false);
    ASSERT_TRUE(Loop.RunUntil([&] { return !Finder->Busy(); }));
    EXPECT_EQ(seen.load(), 8);
}

TEST_F(ScanTest, DestroyingABusyScannerEndsItsWorker) {
    for (int i = 0; i < 40; ++i) MakeSong(Music / ("q" + std::to_string(i) + ".mp3"), {"Q" + std::to_string(i)});
    std::atomic<int> seen{0};
    OnMatch = [&] { ++seen; };
    Finder->SongPause = std::chrono::milliseconds(500);
    Finder->Criteria.Files.Location = Folder(Music);
    Finder->StartSearch();
    ASSERT_TRUE(Loop.RunUntil([&] { return seen.load() >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    Finder.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(seen.load(), 40);
    Loop.RunPending(); // the done message of a destroyed component is dropped
}

TEST_F(ScanTest, SystemTreesAsRootsAreNotWalked) {
    MakeSong(Music / "m.mp3", {"M"});
    Finder->Criteria.Files.Subfolders = false;
    Scan("/proc;/usr/;" + Folder(Music));
    EXPECT_EQ(MatchedNames(), std::set<std::string>{"m.mp3"});
}

TEST_F(ScanTest, WalkNeverCrossesIntoAnotherMount) {
    MakeSong(Music / "top.mp3", {"Top"});
    const fs::path inner = Music / "mounted";
    fs::create_directories(inner);
    if (::mount("tavimo-test", inner.c_str(), "tmpfs", 0, "size=8m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct TUnmount {
        fs::path Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{inner};
    MakeSong(inner / "below.mp3", {"Below"});
    Scan(Folder(Music));
    // the mount is a root of its own, never part of the walk above it
    EXPECT_EQ(MatchedNames(), std::set<std::string>{"top.mp3"});
    Scan(Folder(inner));
    EXPECT_EQ(MatchedNames(), std::set<std::string>{"below.mp3"});
}

TEST_F(ScanTest, BindMountOfAFolderInsideItselfIsWalkedOnce) {
    MakeSong(Music / "top.mp3", {"Top"});
    const fs::path inner = Music / "sub" / "again";
    fs::create_directories(inner);
    if (::mount(Music.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "cannot bind-mount here";
    struct TUnmount {
        fs::path Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{inner};
    Scan(Folder(Music));
    EXPECT_EQ(Matches().size(), 1u);
}

TEST_F(ScanTest, BusyScannerIgnoresASecondStart) {
    for (int i = 0; i < 3; ++i) MakeSong(Music / ("r" + std::to_string(i) + ".mp3"), {"R" + std::to_string(i)});
    Finder->Criteria.Files.Location = Folder(Music);
    Finder->StartSearch();
    Finder->StartSearch();
    ASSERT_TRUE(Loop.RunUntil([&] { return !Finder->Busy(); }));
    Loop.RunUntil([&] { return FStates.size() >= 2; }, std::chrono::seconds(2));
    EXPECT_EQ(FStates, (std::vector<WPARAM>{1, 0}));
    EXPECT_EQ(Matches().size(), 3u);
}

} // namespace
} // namespace tavimo::test
