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
#include <sys/sysmacros.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tavimo::test {
namespace {

struct TMatch {
    std::string Folder, Name, Title, Artist, Album, Md5, TrackId, UserId;
    bool AddsToTotal = false;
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
        Finder->OnSearchStarted = [this] { FStates.push_back(1); };
        Finder->OnSearchDone = [this] {
            EXPECT_FALSE(Finder->Busy());
            FStates.push_back(0);
        };
        Finder->OnFileMatch = [this](TScanSong song) {
            std::lock_guard<std::mutex> guard(FLock);
            FMatches.push_back({song.Folder, song.FileName, song.Title, song.Artist, song.Album, song.FileMd5,
                                song.TrackId, song.UserId, song.AddsToTotal, sched_getscheduler(0)});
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
        Finder->StartSearch(User);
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
            const fs::path logs = fs::path(Log->Unit().LogPath()).parent_path();
            fs::permissions(logs, fs::perms::all);
            for (const auto& entry : fs::directory_iterator(logs)) fs::permissions(entry.path(), fs::perms::all);
            ::setfsuid(65534);
        }
        FStates.clear();
        Finder->Criteria.Files.Location = location;
        Finder->StartSearch(User);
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
    // How much the songs of the last search add to a scan's total.
    int TotalRise() {
        int rise = 0;
        for (auto& m : Matches()) rise += m.AddsToTotal;
        return rise;
    }

    std::unique_ptr<TFindFile> Finder;
    std::vector<int> FStates; // 1: the worker began, 0: the search is done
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
        bool WholeDisk; // skipped in the walk of all drives
        bool Chosen;    // skipped below a folder the user chose
    } cases[] = {
        {"/home/u/Windows/", true, true},
        {"/home/u/WINDOWS/music/", true, true},
        {"/home/u/windowsmusic/", true, true}, // a plain substring test
        {"/home/u/Program Files/", true, true},
        {"/home/u/PROGRAM FILES (x86)/", true, true},
        {"/home/u/Temporary Internet Files/", true, true},
        {"/mnt/c/RECYCLER/", true, true},
        {"/mnt/c/recycler/", false, false},
        {"/mnt/c/$Recycle.Bin/", true, true},
        {"/home/u/.local/share/Trash/files/", true, true},
        {"/proc/", true, true},
        {"/sys/class/", true, true},
        {"/dev/shm/", true, true},
        {"/run/user/1000/gvfs/", true, true},
        {"/run/media/u/USB/", true, false}, // a disk the desktop mounted
        {"/usr/share/sounds/", true, false},
        {"/var/lib/", true, false},
        {"/home/u/usr/", false, false},
        {"/home/u/proc/", false, false},
        {"/home/u/Music/", false, false},
        {"/srv/music/", false, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(IsSkippedFolder(c.Folder, true), c.WholeDisk) << c.Folder;
        EXPECT_EQ(IsSkippedFolder(c.Folder, false), c.Chosen) << c.Folder;
    }
}

TEST(ScanRules, FileSystemTypesByDeviceFromTheMountTable) {
    const std::string mountInfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:1 / / rw,relatime - ext4 /dev/vda1 rw\n"
        "40 27 0:45 / /home/u/Music/nas rw,relatime shared:7 master:1 - cifs //nas/music rw\n"
        "41 27 8:17 / /home/u/Music/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
        "42 27 0:20 / /home/u/chroot/proc rw - proc proc rw\n"
        "43 27 0:33 / /home/u/chroot/sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "44 27 0:50 /sub /mnt/bind rw - tmpfs tmpfs rw\n"
        "garbage\n"
        "45 27 x:y / /bad rw - ext4 /dev/x rw\n\n";
    const auto types = FileSystemTypesFromMountInfo(mountInfo);
    const std::map<std::uint64_t, std::string> expected{
        {makedev(0, 20), "proc"}, {makedev(254, 1), "ext4"},   {makedev(0, 45), "cifs"},
        {makedev(8, 17), "vfat"}, {makedev(0, 33), "cgroup2"}, {makedev(0, 50), "tmpfs"},
    };
    EXPECT_EQ(types, expected);
    for (const char* type : {"proc", "sysfs", "devtmpfs", "devpts", "cgroup2", "debugfs", "securityfs"})
        EXPECT_TRUE(IsKernelFileSystem(type)) << type;
    for (const char* type : {"ext4", "btrfs", "vfat", "cifs", "nfs4", "fuse.sshfs", "tmpfs", "overlay", "autofs"})
        EXPECT_FALSE(IsKernelFileSystem(type)) << type;

    // The running system's own table names the file system of this folder.
    struct stat st {};
    ASSERT_EQ(::stat(".", &st), 0);
    const auto here = FileSystemTypesFromMountInfo(ReadFile("/proc/self/mountinfo"));
    ASSERT_TRUE(here.count(static_cast<std::uint64_t>(st.st_dev)));
    EXPECT_FALSE(IsKernelFileSystem(here.at(static_cast<std::uint64_t>(st.st_dev))));
    ASSERT_EQ(::stat("/proc/self", &st), 0);
    EXPECT_EQ(here.at(static_cast<std::uint64_t>(st.st_dev)), "proc");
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

// ---- reading one file ------------------------------------------------------------

class DigestTest : public ::testing::Test {
public: // the cases below change the file through the fixture
    // A stop that changes the file before the read's second block, as a
    // writer working beside the scan would.
    std::function<bool()> ChangeDuringRead(std::function<void()> change) {
        return [this, change] {
            if (++Blocks == 2) change();
            return false;
        };
    }
    TFileStamp Stamp(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return StampOf(st);
    }
    void Append(const fs::path& path, const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    TTempHome Home;
    fs::path File = Home.Path() / "song.mp3";
    int Blocks = 0;
};

TEST_F(DigestTest, TheBytesOfTheStampOrNothing) {
    const std::string tag = TagBytes({"Title"});
    struct {
        const char* Name;
        std::function<void(DigestTest&)> Change; // while the file is read
        TReadEnd End;
    } cases[] = {
        {"unchanged", nullptr, TReadEnd::Done},
        // it grows by a block ending in a tag: the tag at its end is not the
        // tag of the bytes of the stamp
        {"grows", [&](DigestTest& t) { t.Append(t.File, std::string(4096, 'g') + tag); }, TReadEnd::Changed},
        {"shrinks", [](DigestTest& t) { fs::resize_file(t.File, MiB / 2); }, TReadEnd::Changed},
        {"edited, time set back",
         [](DigestTest& t) {
             struct stat before {};
             ASSERT_EQ(::stat(t.File.c_str(), &before), 0);
             const int fd = ::open(t.File.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "edited", 6, 1000), 6);
             ::close(fd);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, t.File.c_str(), times, 0), 0);
         },
         TReadEnd::Changed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeSong(File, {"Title"}, 2 * MiB);
        const TFileStamp stamp = Stamp(File);
        Blocks = 0;
        TFileDigest digest;
        const auto stop = c.Change ? ChangeDuringRead([&] { c.Change(*this); }) : std::function<bool()>();
        EXPECT_EQ(DigestFile(File.string(), stamp, stop, digest), c.End);
        if (c.End == TReadEnd::Done) {
            EXPECT_EQ(digest.Md5, Md5sumOf(File));
            EXPECT_EQ(digest.BytesRead, 2 * MiB);
            EXPECT_EQ(digest.Tail, tag);
        }
    }

    // Changed before it was opened: replaced by a copy (a new inode), or
    // touched with its old time put back.
    MakeSong(File, {"Title"}, 2 * MiB);
    TFileStamp stamp = Stamp(File);
    fs::copy_file(File, Home.Path() / "copy");
    fs::rename(Home.Path() / "copy", File);
    TFileDigest digest;
    std::string tail;
    EXPECT_EQ(DigestFile(File.string(), stamp, {}, digest), TReadEnd::Changed);
    EXPECT_EQ(ReadFileTail(File.string(), stamp, tail), TReadEnd::Changed);
    stamp = Stamp(File);
    EXPECT_EQ(ReadFileTail(File.string(), stamp, tail), TReadEnd::Done);
    EXPECT_EQ(tail, tag);

    ASSERT_EQ(::mkfifo((Home.Path() / "fifo.mp3").c_str(), 0644), 0);
    EXPECT_EQ(DigestFile((Home.Path() / "fifo.mp3").string(), {}, {}, digest), TReadEnd::Unreadable);
    EXPECT_EQ(DigestFile((Home.Path() / "missing.mp3").string(), {}, {}, digest), TReadEnd::Unreadable);
}

// A sparse file of a terabyte would take the better part of an hour: the
// read asks for the stop before every block and ends at once.
TEST_F(DigestTest, ReadStopsAtTheNextBlock) {
    const std::uint64_t terabyte = 1ull << 40;
    MakeSong(File, {"Huge"}, terabyte);
    std::string tail;
    ASSERT_EQ(ReadFileTail(File.string(), Stamp(File), tail), TReadEnd::Done);
    EXPECT_EQ(tail, TagBytes({"Huge"})); // its tag is read without the rest

    TFileDigest digest;
    EXPECT_EQ(DigestFile(
                  File.string(), Stamp(File), [this] { return ++Blocks > 3; }, digest),
              TReadEnd::Stopped);
    EXPECT_EQ(Blocks, 4);

    // The same stop set from another thread while the read runs.
    std::atomic<bool> stop{false}, started{false};
    std::atomic<int> end{-1};
    std::thread reader([&] {
        TFileDigest d;
        end = static_cast<int>(DigestFile(
            File.string(), Stamp(File),
            [&] {
                started = true;
                return stop.load();
            },
            d));
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    stop = true;
    EXPECT_TRUE(WaitFor([&] { return end.load() >= 0; }, 5000));
    reader.join();
    EXPECT_EQ(end.load(), static_cast<int>(TReadEnd::Stopped));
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
        {"huge.mp3", {"Huge"}, 1ull << 40, false, true}, // sparse: a terabyte of nothing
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
    EXPECT_EQ(TotalRise(), 3);
    EXPECT_EQ(Finder->iSearchMP3(), 3);
    // the rules come before the content: only the accepted songs were read whole
    EXPECT_EQ(Finder->FilesDigested(), 3u);
    // the worker ran at idle priority
    for (auto& m : Matches()) EXPECT_EQ(m.Policy, SCHED_IDLE);
    EXPECT_EQ(FStates, (std::vector<int>{1, 0}));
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
        EXPECT_EQ(m.UserId, User);
        EXPECT_EQ(m.Md5.size(), 32u);
        EXPECT_EQ(m.Folder, m.Name == "gbk.mp3" ? Folder(Music) : Folder(Music / "sub"));
    }
    EXPECT_EQ(Matches().size(), 2u);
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
    EXPECT_EQ(TotalRise(), 1);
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
        const auto rows = Rows().size();
        Scan(Folder(Music / "c"));
        EXPECT_EQ(Matches().size(), c.Events) << c.State;
        EXPECT_EQ(TotalRise(), c.TotalRise) << c.State;
        EXPECT_EQ(Rows().size(), rows) << c.State;
    }
}

TEST_F(ScanTest, RescanOfAnUnchangedTreeReadsNoFile) {
    for (int i = 0; i < 12; ++i)
        MakeSong(Music / ("d" + std::to_string(i % 3)) / ("s" + std::to_string(i) + ".mp3"),
                 {"Song " + std::to_string(i)});
    MakeSong(Music / "rejected.mp3", {"No$"});
    // Readable by their owner only, from the start: a change of the rights
    // later would change the files' change time, and so their cache keys.
    for (const auto& entry : fs::recursive_directory_iterator(Music))
        if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
    Scan(Folder(Music));
    EXPECT_EQ(Finder->FilesDigested(), 12u); // the rejected file is never read whole
    const auto rows = Rows();

    // A fresh component (a new program run) finds every digest in the cache:
    // run as another user, to whom every file is unreadable, the rescan hands
    // on the same songs.
    Finder.reset();
    SetUp_Finder();
    {
        std::lock_guard<std::mutex> guard(FLock);
        FMatches.clear();
    }
    StartWithoutReadPermission(Folder(Music));
    EXPECT_EQ(Finder->FilesDigested(), 0u);
    EXPECT_EQ(Matches().size(), 12u);
    EXPECT_EQ(Rows().size(), rows.size());

    // A changed file, a replaced file (new inode), a touched file, and a file
    // edited in place whose time was put back (`touch -r`) are read again.
    MakeSong(Music / "d0" / "s0.mp3", {"Song 0 new"});
    const fs::path moved = Music / "d1" / "s1.mp3";
    fs::copy_file(moved, Music / "tmp.bin");
    fs::rename(Music / "tmp.bin", moved);
    fs::last_write_time(Music / "d2" / "s2.mp3", fs::file_time_type::clock::now() + std::chrono::hours(1));
    const fs::path edited = Music / "d0" / "s3.mp3";
    struct stat before {};
    ASSERT_EQ(::stat(edited.c_str(), &before), 0);
    const int fd = ::open(edited.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "edited", 6, 1000), 6);
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(edited.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    Scan(Folder(Music));
    EXPECT_EQ(Finder->FilesDigested(), 4u);
    EXPECT_EQ(Rows().size(), rows.size() + 2); // the new contents are new songs
    std::set<std::string> digests;
    for (auto& r : Rows()) digests.insert(r.Md5);
    EXPECT_TRUE(digests.count(Md5sumOf(Music / "d0" / "s0.mp3")));
    EXPECT_TRUE(digests.count(Md5sumOf(edited)));
}

// A song still being written (a download, a copy) while the scan reads it:
// a row's size and digest always describe the same bytes, and once the file
// stands still the next scan takes it.
TEST_F(ScanTest, FileGrowingWhileItIsReadGivesNoWrongRow) {
    const fs::path growing = Music / "growing.mp3";
    MakeSong(growing, {"Growing"}, 12 * MiB);
    const std::string tag = TagBytes({"Growing"});
    std::atomic<bool> stop{false};
    // Whole tags, each on one page: at any moment the file ends with one.
    std::thread writer([&] {
        const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND);
        while (!stop && fs::file_size(growing) < 15 * MiB - 4096) {
            (void)!::write(fd, tag.data(), tag.size());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
    });
    Scan(Folder(Music));
    stop = true;
    writer.join();
    for (const auto& row : Rows()) {
        // the digest of exactly the bytes the row's size counts
        const std::string content = ReadFile(growing);
        ASSERT_GE(content.size(), std::stoull(row.Size));
        EXPECT_EQ(row.Md5, Md5Text(content.substr(0, std::stoull(row.Size))));
    }

    Scan(Folder(Music));
    const std::string md5 = Md5sumOf(growing);
    const auto rows = Rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const TSongRow& r) { return r.Md5 == md5; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->Size, std::to_string(fs::file_size(growing)));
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
    Finder->StartSearch(User);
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
    Finder->StartSearch(User);
    ASSERT_TRUE(Loop.RunUntil([&] { return seen.load() >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    Finder.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_LT(seen.load(), 40);
    Loop.RunPending(); // what the worker posted for a destroyed component is dropped
    EXPECT_TRUE(FStates.empty() || FStates == std::vector<int>{1});
}

TEST_F(ScanTest, SystemTreesAsRootsAreNotWalked) {
    MakeSong(Music / "m.mp3", {"M"});
    Finder->Criteria.Files.Subfolders = false;
    Scan("/proc;/usr/;" + Folder(Music));
    EXPECT_EQ(MatchedNames(), std::set<std::string>{"m.mp3"});
}

// Mounts made for one test; undone (lazily, so a busy one cannot stay) at its end.
class TMounts {
public:
    bool Mount(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* options) {
        if (::mount(source, target.c_str(), type, flags, options) != 0) return false;
        FTargets.push_back(target);
        return true;
    }
    ~TMounts() {
        for (auto it = FTargets.rbegin(); it != FTargets.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }

private:
    std::vector<fs::path> FTargets;
};

// A disk mounted below a folder the user chose (a USB stick, a NAS share) is
// part of that folder; in the walk of all drives each mount is a root of its
// own, never part of the walk above it.
TEST_F(ScanTest, MountsBelowAChosenFolderAreWalked) {
    MakeSong(Music / "top.mp3", {"Top"});
    const fs::path disk = Music / "disk";
    fs::create_directories(disk);
    TMounts mounts;
    if (!mounts.Mount("tavimo-test", disk, "tmpfs", 0, "size=8m")) GTEST_SKIP() << "cannot mount a tmpfs here";
    MakeSong(disk / "deeper" / "below.mp3", {"Below"});
    struct {
        bool WholeDisk;
        std::string Root;
        std::set<std::string> Found;
    } cases[] = {
        {false, Folder(Music), {"top.mp3", "below.mp3"}},
        {true, Folder(Music), {"top.mp3"}},
        {true, Folder(disk), {"below.mp3"}},
        {false, Folder(disk), {"below.mp3"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Root + (c.WholeDisk ? " all drives" : " chosen"));
        Finder->WholeDisk = c.WholeDisk;
        Scan(c.Root);
        EXPECT_EQ(MatchedNames(), c.Found);
    }
}

// A folder mounted again inside itself, on its own file system or on another
// one below it, is walked once.
TEST_F(ScanTest, BindMountOfAFolderInsideItselfIsWalkedOnce) {
    MakeSong(Music / "top.mp3", {"Top"});
    const fs::path inner = Music / "sub" / "again";
    const fs::path disk = Music / "disk";
    fs::create_directories(inner);
    fs::create_directories(disk);
    TMounts mounts;
    if (!mounts.Mount(Music.c_str(), inner, nullptr, MS_BIND, nullptr)) GTEST_SKIP() << "cannot bind-mount here";
    ASSERT_TRUE(mounts.Mount("tavimo-test", disk, "tmpfs", 0, "size=8m"));
    fs::create_directories(disk / "loop");
    ASSERT_TRUE(mounts.Mount(Music.c_str(), disk / "loop", nullptr, MS_BIND, nullptr));
    for (const bool wholeDisk : {false, true}) {
        Finder->WholeDisk = wholeDisk;
        Scan(Folder(Music));
        EXPECT_EQ(Matches().size(), 1u) << wholeDisk;
    }
}

// Paths the system cannot open by name are left out, one log line each: a
// file, and a folder with all below it.
TEST_F(ScanTest, PathsLongerThanTheSystemAllowsAreNamedOnceAndLeftOut) {
    // Folder names of 200 bytes, one below the other, up to the limit.
    const std::string name(200, 'n');
    fs::path deep = Music;
    while (deep.string().size() + name.size() + 2 < PATH_MAX) deep /= name;
    fs::create_directories(deep);
    MakeSong(deep.parent_path() / "near.mp3", {"Near"}); // still within the limit
    // A file and a folder whose paths are too long, made relative to their
    // open folder; taken away the same way, since nothing can name them.
    const std::string longName = std::string(PATH_MAX - deep.string().size(), 'f') + ".mp3";
    struct TDeep {
        int Dir = -1;
        std::string File, Folder;
        ~TDeep() {
            ::unlinkat(Dir, (Folder + "/lost").c_str(), AT_REMOVEDIR);
            ::unlinkat(Dir, Folder.c_str(), AT_REMOVEDIR);
            ::unlinkat(Dir, File.c_str(), 0);
            ::close(Dir);
        }
    } made{::open(deep.c_str(), O_RDONLY | O_DIRECTORY), longName, name};
    ASSERT_GE(made.Dir, 0);
    const int file = ::openat(made.Dir, longName.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::mkdirat(made.Dir, name.c_str(), 0755), 0);
    ASSERT_EQ(::mkdirat(made.Dir, (name + "/lost").c_str(), 0755), 0);

    Scan(Folder(Music));
    EXPECT_EQ(MatchedNames(), std::set<std::string>{"near.mp3"});
    const std::string log = GeneralLog();
    EXPECT_EQ(CountOf(log, "路径过长，未搜索："), 2u);
    EXPECT_NE(log.find("路径过长，未搜索：" + Folder(deep) + longName + "\r\n"), std::string::npos);
    EXPECT_NE(log.find("路径过长，未搜索：" + Folder(deep / name) + "\r\n"), std::string::npos);
}

TEST_F(ScanTest, BusyScannerIgnoresASecondStart) {
    for (int i = 0; i < 3; ++i) MakeSong(Music / ("r" + std::to_string(i) + ".mp3"), {"R" + std::to_string(i)});
    Finder->Criteria.Files.Location = Folder(Music);
    Finder->StartSearch(User);
    Finder->StartSearch(User);
    ASSERT_TRUE(Loop.RunUntil([&] { return !Finder->Busy(); }));
    Loop.RunUntil([&] { return FStates.size() >= 2; }, std::chrono::seconds(2));
    EXPECT_EQ(FStates, (std::vector<int>{1, 0}));
    EXPECT_EQ(Matches().size(), 3u);
}

} // namespace
} // namespace tavimo::test
