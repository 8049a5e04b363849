#pragma once
// The music file scanner: walks the scan roots on a worker thread at idle
// priority, tests each MP3 file (ID3v1 tag, title, size, then its digest), records
// every newly seen song in SearchMP3 and hands each song still to be
// uploaded to its owner through OnFileMatch, as a value.
//
// Linux forms of the file attributes: a name beginning with "." is hidden;
// system, temporary and encrypted have no meaning here and match nothing.
// Symbolic links to folders are never followed. The walk of "all drives"
// stays on each root's file system and leaves the system trees out; a folder
// the user chose is walked into the file systems mounted below it (a NAS or
// USB disk under ~/Music), never into the kernel's own ones.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/OwnerGuard.h"
#include "service/ServiceRequest.h"

namespace tavimo {

class TScanSongTable;
class TDigestCache;

// The criteria the program sets; everything else of a general file search
// (content, size, dates, other attributes) stays neutral and is left out.
struct TFileCriteria {
    std::string FileName = "*.mp3"; // masks split at ";"
    std::string Location;           // folders split at ";", "<" / ">" prefixes
    bool Subfolders = true;
    int MinLevel = 0; // 0: no limit
    int MaxLevel = 0;
};

struct TSearchCriteria {
    TFileCriteria Files;
};

// One folder of a prepared search.
struct TTargetFolder {
    std::string Folder; // full path, ends with "/"
    std::vector<std::string> Masks;
    bool Recursive = true;
    int MinLevel = 0;
    int MaxLevel = 0;
};
using TTargetFolderList = std::vector<TTargetFolder>;

// Builds the folder list from the criteria: pieces trimmed, empty ones and
// ones seen before (ignoring case) dropped, "<" non-recursive, ">" recursive,
// each made absolute with a trailing "/", a new folder put at the front.
TTargetFolderList PrepareTargetFolders(const TFileCriteria& criteria);
// True when name matches the Windows-style mask, ignoring case ("*.*" is
// every name).
bool MatchesMask(const std::string& name, const std::string& mask);
// True when the files of folder (full path, ends with "/") must not be
// handled nor its subfolders entered. Always: the Windows folders, recycle
// bins and the desktop's trash, and /proc, /sys, /dev and /run/user, whose
// files never end or belong to the session. In the walk of all drives
// (wholeDisk) also the other system trees (/usr, /var, /run, …).
bool IsSkippedFolder(const std::string& folder, bool wholeDisk = true);
// True for the kernel's own file systems (proc, sysfs, cgroup, …): never
// walked, wherever they are mounted.
bool IsKernelFileSystem(const std::string& type);
// The file system type of each mounted device, by device number (st_dev),
// from the text of a mount table in "/proc/self/mountinfo" format.
std::map<std::uint64_t, std::string> FileSystemTypesFromMountInfo(const std::string& mountInfo);
// The title as stored: "'" → "‘", "|" → " ", "<" → "《", ">" → "》", each
// followed by trimming of spaces and control characters.
std::string CleanTitle(const std::string& title);
// Trims spaces and control characters at both ends.
std::string TrimControls(const std::string& text);

// "All drives": the mount points of the file systems that hold user data
// (local disks, removable media, network shares, RAM file systems), each with
// a trailing "/", without optical discs, pseudo file systems and the system
// trees. From the text of a mount table ("/proc/self/mounts" format).
std::vector<std::string> DriveRootsFromMounts(const std::string& mounts);
// The same for the running system.
std::vector<std::string> AllDriveRoots();

// A song the scanner hands on: where it lies, its content's digest, its tag
// and the account it was found for.
struct TScanSong {
    std::string Folder; // ends with "/"
    std::string FileName;
    std::string FileMd5; // MP3MD5FileCode
    std::string TrackId; // MD5CodeTrackID, made for UserId
    std::string Title, Artist, Album, Year, Genre;
    unsigned char Track = 0;
    std::int64_t MusicSize = 0;
    std::string MP3duration; // always empty
    std::string UserId;
    // The song adds to the scan's total: it is new to the song table, or its
    // upload failed before.
    bool AddsToTotal = false;
};

// Raised on the search worker, with the component's lock held: the handler
// must not wait for the UI thread (post to it instead).
using TFileMatchEvent = std::function<void(TScanSong song)>;

class TFindFile {
public:
    // The scan database under programFolder is opened now, with the
    // component (its own connections).
    explicit TFindFile(const std::string& programFolder);
    TFindFile(); // under ProgramFolder
    // Aborts a running search and waits for its worker.
    ~TFindFile();
    TFindFile(const TFindFile&) = delete;
    TFindFile& operator=(const TFindFile&) = delete;

    TSearchCriteria Criteria;
    bool Threaded = false;
    TFileMatchEvent OnFileMatch;
    // Told on the UI thread, for a threaded search: its worker began, and the
    // search is done (Busy() is false by then). A component destroyed first
    // tells nothing more.
    std::function<void()> OnSearchStarted;
    std::function<void()> OnSearchDone;
    // The roots are the drives of "全盘搜索": the walk stays on each root's
    // file system and skips the system trees. Otherwise the roots are
    // folders the user chose and file systems mounted below them are walked.
    bool WholeDisk = false;

    // Starts a search over the criteria for the account userId (the track ids
    // are made for it, and each song names it); nothing while busy. Threaded:
    // returns at once, and the busy state ends on the UI thread.
    void StartSearch(const std::string& userId);
    bool Busy() const { return FBusy.load(); }
    // Pause switch: true holds the worker before its next file (holding no
    // lock and no statement), false lets it go on.
    void SetBSupped(bool paused);
    // True while the worker is held by the pause switch.
    bool Holding() const { return FGate.Holding(); }

    // Songs that passed the tag, size and digest steps in this component's life.
    int iSearchMP3() const { return FSearchCount.load(); }
    // Files opened and read for a digest in this component's life.
    std::uint64_t FilesDigested() const { return FFilesDigested.load(); }
    // The pause after each song handed on (50 ms).
    std::chrono::milliseconds SongPause{50};

private:
    struct TSearchJob {
        TTargetFolderList Folders;
        std::string UserId;
        TFileMatchEvent Handler;
        TOwnerGuard::TToken Token; // taken on the UI thread, where the guard lives
        bool WholeDisk = false;
        // Chosen folders: the type of every mounted file system, by device.
        std::map<std::uint64_t, std::string> FileSystems;
    };
    // A folder on the way down: device and inode.
    struct TFolderId {
        std::uint64_t Device = 0, Inode = 0;
        bool operator==(const TFolderId&) const = default;
    };

    void RunSearch(const TSearchJob& job);
    void SearchRoot(const TSearchJob& job, const TTargetFolder& target);
    void SearchFolder(const TSearchJob& job, const TTargetFolder& target, const std::string& folder, int level,
                      std::vector<TFolderId> ancestors);
    // True when the walk may go into a folder on this device.
    bool MayWalkDevice(const TSearchJob& job, std::uint64_t device, std::uint64_t rootDevice) const;
    // One file: its tag, the rules, its digest, then the song table. True
    // when the song was handed on (the pause follows).
    bool HandleCandidate(const TSearchJob& job, const std::string& folder, const std::string& name);
    struct TCandidate;
    // The file's stamp and its last 128 bytes, from the digest cache or the
    // file; false when it is no longer a readable regular file.
    bool ReadTail(TCandidate& candidate, TScanSong& song);
    // The content's digest, unless the cache had it; false when the file
    // changed while it was read or the search ended.
    bool Digest(const TCandidate& candidate, TScanSong& song);
    // The song table: a new song is stored, a known one looked up; true when
    // the song was handed on.
    bool Accept(const TSearchJob& job, TScanSong song);
    void Rest();
    void FinishSearch();

    std::string FProgramFolder;
    std::unique_ptr<TScanSongTable> FSongs;
    std::unique_ptr<TDigestCache> FDigests;
    std::atomic<bool> FBusy{false};
    std::atomic<bool> FAborted{false};
    std::atomic<int> FSearchCount{0};
    std::atomic<std::uint64_t> FFilesDigested{0};
    std::mutex FLock; // around every candidate handling
    TPauseGate FGate;
    std::mutex FRestLock;
    std::condition_variable FRestWake;
    std::thread FWorker;
    TOwnerGuard FGuard; // the UI thread's calls of a destroyed component do nothing
};

} // namespace tavimo
