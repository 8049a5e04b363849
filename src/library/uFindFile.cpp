#include "library/uFindFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "common/LogTool.h"
#include "common/tool.h"
#include "library/md5.h"
#include "library/uDigestCache.h"
#include "library/uID3v1.h"
#include "platform/UiThread.h"
#include "store/P2PDB.h"

namespace tavimo {

namespace {

constexpr std::int64_t MinSongSize = 1048576;  // 1 MiB
constexpr std::int64_t MaxSongSize = 15728640; // 15 MiB

void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The log writers throw on a line they cannot write; a scan goes on.
void LogGeneral(const std::string& text) {
    if (!LogUnit) return;
    try {
        LogUnit->WriteLog(text);
    } catch (const std::exception&) {
    }
}

void LogRejected(const std::string& folder, const std::string& name) {
    if (!LogUnit) return;
    try {
        LogUnit->WriteRejected("不符合Mp3文件：" + folder + name);
    } catch (const std::exception&) {
    }
}

// Idle CPU and I/O classes for the calling thread only: a scan of whole
// disks must not slow the player or the desktop.
void LowerToIdle() {
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    constexpr int IoprioWhoProcess = 1; // with 0: the calling thread
    constexpr int IoprioClassIdle = 3;
    syscall(SYS_ioprio_set, IoprioWhoProcess, 0, IoprioClassIdle << 13);
}

struct TDirEntry {
    std::string Name;
    bool Directory = false; // a real folder, not a link to one
    bool File = false;      // a regular file, also through a link
    std::uint64_t Size = 0;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

// Every entry of the folder, by name; an unreadable folder lists nothing.
std::vector<TDirEntry> ListFolder(const std::string& folder) {
    std::vector<TDirEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    const int fd = ::dirfd(dir);
    while (dirent* ent = ::readdir(dir)) {
        TDirEntry entry;
        entry.Name = ent->d_name;
        if (entry.Name == "." || entry.Name == "..") continue;
        struct stat st {};
        if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link to a file is that file; a link to a folder is not followed.
            if (::fstatat(fd, ent->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        entry.Directory = S_ISDIR(st.st_mode);
        entry.File = S_ISREG(st.st_mode);
        entry.Size = static_cast<std::uint64_t>(st.st_size);
        entry.Device = static_cast<std::uint64_t>(st.st_dev);
        entry.Inode = static_cast<std::uint64_t>(st.st_ino);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
    return entries;
}

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string ReadWholeFile(const char* path) {
    std::string text;
    if (FILE* in = std::fopen(path, "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
        std::fclose(in);
    }
    return text;
}

} // namespace

// ---- criteria -------------------------------------------------------------

TTargetFolderList PrepareTargetFolders(const TFileCriteria& criteria) {
    std::vector<std::string> masks;
    {
        std::vector<std::string> pieces;
        SplitAt(criteria.FileName, ';', pieces);
        std::vector<std::string> seen;
        for (auto& piece : pieces) {
            const std::string mask = Trim(piece);
            if (mask.empty() || std::find(seen.begin(), seen.end(), AsciiLower(mask)) != seen.end()) continue;
            seen.push_back(AsciiLower(mask));
            masks.push_back(mask);
        }
        if (masks.empty()) masks.push_back("*.*");
    }

    TTargetFolderList folders;
    std::vector<std::string> pieces;
    SplitAt(criteria.Location, ';', pieces);
    std::vector<std::string> seen;
    for (auto& raw : pieces) {
        std::string piece = Trim(raw);
        if (piece.empty()) continue;
        bool recursive = criteria.Subfolders;
        if (piece[0] == '<' || piece[0] == '>') {
            recursive = piece[0] == '>';
            piece = Trim(piece.substr(1));
            if (piece.empty()) continue;
        }
        std::error_code error;
        std::filesystem::path full = std::filesystem::absolute(piece, error);
        if (error) continue;
        std::string folder = full.lexically_normal().string();
        if (folder.empty() || folder.back() != '/') folder += '/';
        const std::string key = AsciiLower(folder);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        TTargetFolder target;
        target.Folder = folder;
        target.Masks = masks;
        target.Recursive = recursive;
        target.MinLevel = criteria.MinLevel;
        target.MaxLevel = criteria.MaxLevel;
        folders.insert(folders.begin(), std::move(target));
    }
    return folders;
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*.*" || mask == "*") return true;
    return ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

bool IsSkippedFolder(const std::string& folder, bool wholeDisk) {
    const std::string lower = AsciiLower(folder);
    for (const char* text : {"/temporary internet files", "/windows", "/program files", "/.local/share/trash"})
        if (lower.find(text) != std::string::npos) return true;
    for (const char* text : {"/RECYCLER", "/$R"})
        if (folder.find(text) != std::string::npos) return true;
    const auto under = [&folder](const char* tree) {
        return folder.compare(0, std::char_traits<char>::length(tree), tree) == 0;
    };
    // Files that never end (/proc, /sys, /dev) and the session's own mounts.
    for (const char* tree : {"/proc/", "/sys/", "/dev/", "/run/user/"})
        if (under(tree)) return true;
    // The other system trees of Linux hold no user music; a folder the user
    // chose there (a disk under /run/media) is walked all the same.
    if (wholeDisk)
        for (const char* tree : {"/run/", "/boot/", "/usr/", "/etc/", "/var/", "/snap/"})
            if (under(tree)) return true;
    return false;
}

bool IsKernelFileSystem(const std::string& type) {
    static const char* const types[] = {
        "proc",     "sysfs",     "devtmpfs",   "devpts", "cgroup", "cgroup2",     "securityfs", "debugfs",
        "tracefs",  "configfs",  "fusectl",    "bpf",    "pstore", "mqueue",      "hugetlbfs",  "binfmt_misc",
        "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs",   "nfsd",   "fuse.portal",
    };
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

std::string TrimControls(const std::string& text) {
    std::size_t from = 0, to = text.size();
    while (from < to && static_cast<unsigned char>(text[from]) <= 0x20) ++from;
    while (to > from && static_cast<unsigned char>(text[to - 1]) <= 0x20) --to;
    return text.substr(from, to - from);
}

std::string CleanTitle(const std::string& title) {
    std::string text = title;
    Replace(text, "'", "‘");
    text = TrimControls(text);
    Replace(text, "|", " ");
    text = TrimControls(text);
    Replace(text, "<", "《");
    text = TrimControls(text);
    Replace(text, ">", "》");
    return TrimControls(text);
}

// ---- all drives -----------------------------------------------------------

namespace {

bool IsDataFileSystem(const std::string& type) {
    static const char* const types[] = {
        "ext2",     "ext3",   "ext4",    "xfs",  "btrfs", "f2fs",    "jfs",      "reiserfs",   "zfs",
        "bcachefs", "nilfs2",                                                                          // local
        "vfat",     "msdos",  "exfat",   "ntfs", "ntfs3", "fuseblk", "hfs",      "hfsplus",    "apfs", // removable
        "nfs",      "nfs4",   "cifs",    "smb3", "smbfs", "9p",      "virtiofs", "fuse.sshfs", "fuse.rclone",
        "davfs",                         // network
        "tmpfs",    "ramfs",  "overlay", // RAM, container
    };
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The mount table escapes blanks and backslashes as octal ("\040").
std::string UnescapeMountField(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::vector<std::string> DriveRootsFromMounts(const std::string& mounts) {
    std::vector<std::string> roots;
    std::vector<std::string> lines;
    SplitAt(mounts, '\n', lines);
    for (const auto& line : lines) {
        std::vector<std::string> fields;
        std::string field;
        for (char c : line) {
            if (c == ' ' || c == '\t') {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (!field.empty()) fields.push_back(field);
        if (fields.size() < 3 || !IsDataFileSystem(fields[2])) continue;
        std::string root = UnescapeMountField(fields[1]);
        if (root.empty() || root[0] != '/') continue;
        if (root.back() != '/') root += '/';
        // "/" itself is a root; its system trees are skipped by the walk.
        if (root != "/" && IsSkippedFolder(root)) continue;
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    return roots;
}

std::vector<std::string> AllDriveRoots() { return DriveRootsFromMounts(ReadWholeFile("/proc/self/mounts")); }

std::map<std::uint64_t, std::string> FileSystemTypesFromMountInfo(const std::string& mountInfo) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
    // third field is major:minor, the first field after " - " the type.
    std::map<std::uint64_t, std::string> types;
    std::vector<std::string> lines;
    SplitAt(mountInfo, '\n', lines);
    for (const auto& line : lines) {
        std::vector<std::string> fields;
        SplitAt(line, ' ', fields);
        if (fields.size() < 3) continue;
        unsigned major = 0, minor = 0;
        char rest = 0;
        if (std::sscanf(fields[2].c_str(), "%u:%u%c", &major, &minor, &rest) != 2) continue;
        const auto dash = std::find(fields.begin() + 3, fields.end(), "-");
        if (dash == fields.end() || dash + 1 == fields.end()) continue;
        // The last mount of a device names its type (they all agree).
        types[static_cast<std::uint64_t>(::makedev(major, minor))] = *(dash + 1);
    }
    return types;
}

namespace {

// Longer paths cannot be opened by name, nor stored for the upload: the
// entry is left out, with one line that says so.
bool TooLong(const std::string& path) {
    if (path.size() < PATH_MAX) return false;
    LogGeneral("路径过长，未搜索：" + path);
    return true;
}

// The tag rules: a title without "$", "#" and ";", a size within the limits,
// an artist and an album. Fills the song's tag texts and size; false when
// the file is no song (logged as rejected where the rules say so).
bool SongFromTag(const std::string& tail, std::uint64_t size, TScanSong& song) {
    TID3v1 tag;
    try {
        tag.ReadFromTail(tail);
    } catch (const std::exception&) {
        return false; // shorter than a tag: ends silently
    }
    std::string title = TrimControls(GbkToUtf8IfNeeded(tag.Title));
    if (title.empty()) {
        LogRejected(song.Folder, song.FileName);
        return false;
    }
    title = CleanTitle(title);
    if (title.find_first_of("$#;") != std::string::npos || title.empty()) {
        LogRejected(song.Folder, song.FileName);
        return false;
    }
    song.Title = title;
    song.Artist = TrimControls(GbkToUtf8IfNeeded(tag.Artist));
    song.Album = TrimControls(GbkToUtf8IfNeeded(tag.Album));
    song.Year = TrimControls(GbkToUtf8IfNeeded(tag.Year)).substr(0, 4);
    song.Track = tag.Track;
    song.Genre = TrimControls(tag.Genre());
    song.MP3duration.clear();

    LogGeneral("搜到Mp3文件：" + song.FileName + "标题: " + title);

    // The full size: a file of 4 GiB and a few MiB is not a small file.
    song.MusicSize = static_cast<std::int64_t>(size);
    if (song.MusicSize < MinSongSize || song.MusicSize > MaxSongSize || song.Artist.empty() || song.Album.empty()) {
        LogRejected(song.Folder, song.FileName);
        return false;
    }
    return true;
}

} // namespace

// ---- TFindFile --------------------------------------------------------------

TFindFile::TFindFile() : TFindFile(ProgramFolder) {}

TFindFile::TFindFile(const std::string& programFolder)
    : FProgramFolder(programFolder),
      FSongs(std::make_unique<TScanSongTable>(programFolder)),
      FDigests(std::make_unique<TDigestCache>(programFolder)) {}

TFindFile::~TFindFile() {
    FGuard.Release();
    FAborted = true;
    FGate.Stop(); // a paused worker goes on to its end
    FRestWake.notify_all();
    if (FWorker.joinable()) FWorker.join();
}

void TFindFile::SetBSupped(bool paused) {
    // Only a running search worker is paused or resumed.
    if (!FBusy || !Threaded) return;
    if (paused)
        FGate.Pause();
    else
        FGate.Resume();
}

void TFindFile::StartSearch(const std::string& userId) {
    if (FBusy.exchange(true)) return;
    FAborted = false;
    TSearchJob job;
    job.Folders = PrepareTargetFolders(Criteria.Files);
    job.UserId = userId;
    job.Handler = OnFileMatch;
    job.Token = FGuard.Token();
    job.WholeDisk = WholeDisk;
    if (!WholeDisk) job.FileSystems = FileSystemTypesFromMountInfo(ReadWholeFile("/proc/self/mountinfo"));
    if (!Threaded) {
        for (auto it = job.Folders.rbegin(); it != job.Folders.rend() && !FAborted; ++it) SearchRoot(job, *it);
        FDigests->Flush();
        FBusy = false;
        return;
    }
    if (FWorker.joinable()) FWorker.join(); // a finished worker whose done message is still queued
    FGate.Resume();                         // a new worker starts unpaused
    try {
        FWorker = std::thread([this, job = std::move(job)] { RunSearch(job); });
    } catch (...) {
        FBusy = false;
        throw;
    }
}

void TFindFile::RunSearch(const TSearchJob& job) {
    LowerToIdle();
    // The owner's handlers are read on the UI thread, where it sets them.
    RunOnUiThread([this, token = job.Token] {
        if (token && OnSearchStarted) OnSearchStarted();
    });
    try {
        for (auto it = job.Folders.rbegin(); it != job.Folders.rend() && !FAborted; ++it) SearchRoot(job, *it);
    } catch (const std::exception& error) {
        Trace(std::string("scan ended by an error: ") + error.what());
    } catch (...) {
    }
    FDigests->Flush();
    // Queued behind every song the handler posted: the owner hears of the
    // end after the last of them.
    RunOnUiThread([this, token = job.Token] {
        if (!token) return;
        FinishSearch();
        if (OnSearchDone) OnSearchDone();
    });
}

void TFindFile::FinishSearch() {
    // The worker posted this as its last act; it ends at once.
    if (FWorker.joinable()) FWorker.join();
    FBusy = false;
}

void TFindFile::SearchRoot(const TSearchJob& job, const TTargetFolder& target) {
    struct stat st {};
    if (::stat(target.Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const TFolderId root{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (!MayWalkDevice(job, root.Device, root.Device)) return;
    SearchFolder(job, target, target.Folder, 0, {root});
}

bool TFindFile::MayWalkDevice(const TSearchJob& job, std::uint64_t device, std::uint64_t rootDevice) const {
    // All drives: each mount is a root of its own, never part of the walk
    // above it.
    if (job.WholeDisk) return device == rootDevice;
    // A device the mount table does not name (a btrfs subvolume) belongs to
    // the file system it lies in.
    const auto type = job.FileSystems.find(device);
    return type == job.FileSystems.end() || !IsKernelFileSystem(type->second);
}

void TFindFile::SearchFolder(const TSearchJob& job, const TTargetFolder& target, const std::string& folder,
                             int parentLevel, std::vector<TFolderId> ancestors) {
    if (FGate.Paused()) FDigests->Flush();
    if (FAborted || !FGate.Pass()) return;
    const int level = parentLevel + 1;
    // A skipped folder has nothing to hand on and nothing to enter.
    if (IsSkippedFolder(folder, job.WholeDisk)) return;
    const std::vector<TDirEntry> entries = ListFolder(folder);

    if (level >= target.MinLevel) {
        for (auto mask = target.Masks.rbegin(); mask != target.Masks.rend(); ++mask) {
            for (const auto& entry : entries) {
                if (FAborted) return;
                try {
                    if (!entry.File || IsHiddenName(entry.Name) || !MatchesMask(entry.Name, *mask)) continue;
                    if (TooLong(folder + entry.Name)) continue;
                    if (FGate.Paused()) FDigests->Flush(); // nothing stays open while held
                    if (!FGate.Pass()) return;
                    if (HandleCandidate(job, folder, entry.Name)) Rest();
                } catch (...) {
                    // one entry's failure does not end the listing
                }
            }
        }
    }

    FDigests->Flush();

    if (target.Recursive && (target.MaxLevel == 0 || target.MaxLevel > level) && !FAborted) {
        for (const auto& entry : entries) {
            if (FAborted) return;
            if (!entry.Directory) continue;
            const TFolderId id{entry.Device, entry.Inode};
            if (id.Device != ancestors.back().Device && !MayWalkDevice(job, id.Device, ancestors.front().Device))
                continue;
            // A bind mount of a folder inside itself is the same folder: one
            // already on the way down is not entered again.
            if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
            try {
                const std::string below = folder + entry.Name + "/";
                if (TooLong(below)) continue;
                std::vector<TFolderId> path = ancestors;
                path.push_back(id);
                SearchFolder(job, target, below, level, std::move(path));
            } catch (...) {
            }
        }
    }
}

void TFindFile::Rest() {
    std::unique_lock<std::mutex> lock(FRestLock);
    FRestWake.wait_for(lock, SongPause, [this] { return FAborted.load(); });
}

struct TFindFile::TCandidate {
    std::string Path;
    TFileStamp Stamp;
    std::string Tail;    // the file's last 128 bytes
    bool Cached = false; // the digest and the tail came from the cache
};

bool TFindFile::HandleCandidate(const TSearchJob& job, const std::string& folder, const std::string& name) {
    if (FAborted || !job.Handler) return false;
    std::lock_guard<std::mutex> guard(FLock);
    if (AsciiLower(name) == "vorelp2p.mp3") return false; // the upload worker's temporary copy

    TScanSong song;
    song.Folder = folder;
    song.FileName = name;
    song.UserId = job.UserId;
    TCandidate candidate;
    candidate.Path = folder + name;
    // The tag first, from the cache or the file's last 128 bytes: a file the
    // tag, title or size rules reject is never read whole.
    if (!ReadTail(candidate, song)) return false;
    if (!SongFromTag(candidate.Tail, candidate.Stamp.Size, song)) return false;
    if (!Digest(candidate, song)) return false;
    return Accept(job, std::move(song));
}

bool TFindFile::ReadTail(TCandidate& candidate, TScanSong& song) {
    struct stat st {};
    if (::stat(candidate.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    candidate.Stamp = StampOf(st);
    candidate.Cached = FDigests->Find(candidate.Path, candidate.Stamp, song.FileMd5, candidate.Tail);
    return candidate.Cached || ReadFileTail(candidate.Path, candidate.Stamp, candidate.Tail) == TReadEnd::Done;
}

bool TFindFile::Digest(const TCandidate& candidate, TScanSong& song) {
    if (candidate.Cached) return true;
    TFileDigest digest;
    ++FFilesDigested;
    // The read ends with the search; a file that changed while it was read
    // is left for the next scan, since its size, digest and tag would
    // describe different bytes. Nothing is remembered of either.
    const auto aborted = [this] { return FAborted.load(); };
    if (DigestFile(candidate.Path, candidate.Stamp, aborted, digest) != TReadEnd::Done || digest.Tail != candidate.Tail)
        return false;
    song.FileMd5 = digest.Md5;
    FDigests->Store(candidate.Path, candidate.Stamp, digest.Md5, digest.Tail);
    return true;
}

bool TFindFile::Accept(const TSearchJob& job, TScanSong song) {
    song.TrackId = TrackIdOf(song.FileMd5, job.UserId);
    const int index = ++FSearchCount;
    std::optional<int> state;
    try {
        state = FSongs->ReadUploadState(song.FileMd5);
    } catch (const std::exception&) {
        return false;
    }
    if (state && *state == 1) return false; // uploaded before
    if (!state) {
        const std::string& name = song.FileName;
        TSearchMP3Row row;
        row.cFileName = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
        row.cFTitle = song.Title;
        row.cFilePath = song.Folder;
        row.cFileSize = std::to_string(song.MusicSize);
        row.cFileIndex = std::to_string(index);
        row.cFileMD5Code = song.FileMd5;
        row.cArtist = song.Artist;
        row.cAlbum = song.Album;
        row.cMP3duration = "";
        row.clanaguage = "国语";
        // Stored before the song is handed on, so the upload worker always
        // finds the row it updates; not counted when it could not be stored.
        try {
            FSongs->AddSong(row);
        } catch (const std::exception&) {
            return false;
        }
        LogGeneral("搜索发现：" + song.Title + ";数据库：未记录，状态：加入新上传列表");
    }
    // New, or failed before: the scan's total counts it again.
    song.AddsToTotal = !state || *state == 2;
    job.Handler(std::move(song));
    return true;
}

} // namespace tavimo
