// The scanner and the upload worker at scale: a tree of 2,000 MP3 files
// (about 1 GB, sparse) is scanned and rescanned, and a 15 MiB file is
// uploaded to the reference service; each figure is printed beside the
// matching system tool (md5sum, curl) on the same files.
//
// One file in four is a song of 1 MiB and more (recorded, handed on, followed
// by the 50 ms pause); the others are below the size limit (digested, then
// rejected). The pause costs no CPU time and so stays out of the CPU figure;
// the wall-clock figures include it.
//
// Last, the same tree is scanned through the add-songs strip on a Qt UI
// thread (offscreen), and the longest time that thread was held up while the
// strip was shown is printed.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "library/md5.h"
#include "library/uAddSongScan.h"
#include "library/uFindFile.h"
#include "library/uSendSong.h"
#include "library/ufrmAddSong.h"
#include "platform/QtUiDispatcher.h"
#include "platform/UiLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include "store/P2PDB.h"

using namespace tavimo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Besides the tree size, FileCount is the numerator of every files/s figure; folders are grouped
// by i / 100 per artist and i / 20 per album, so 2000 files give 20 artist and 100 album folders.
constexpr int FileCount = 2000;
const std::string User = "demo@tavimo.local";
constexpr std::uint64_t MiB = 1048576;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sums user and system time from getrusage; RUSAGE_SELF covers all threads of this process,
// RUSAGE_CHILDREN the children already waited for, such as the md5sum shells.
double CpuSeconds(int who) {
    rusage use{};
    ::getrusage(who, &use);
    return use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
}

// Gives only the calling thread's CPU time, which Scan takes off the process total.
double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// kB of a /proc/self/status field.
long StatusKb(const char* field) {
    // Finds the line starting with "field:" and lets atol skip the blanks and stop at " kB", so
    // "VmRSS:   12345 kB" gives 12345; -1 when no line matches.
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Starts a new peak-memory measurement (VmHWM := VmRSS).
void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Builds a 128-byte ID3v1 block: "TAG" at 0, the title from offset 3, artist "Bench" at 33, album
// "Album" at 63, every other byte zero.
std::string Tag(const std::string& title) {
    std::string tag(128, '\0');
    tag.replace(0, 3, "TAG");
    tag.replace(3, title.size(), title);
    tag.replace(33, 5, "Bench");
    tag.replace(63, 5, "Album");
    return tag;
}

// A distinct head of random bytes, a sparse hole, the tag.
void MakeFile(const fs::path& path, std::uint64_t size, const std::string& title, std::mt19937_64& random) {
    // 64 KiB of random bytes per file make every file's digest differ although the rest of the
    // file is a hole.
    std::string head(64 * 1024, '\0');
    for (auto& c : head) c = static_cast<char>(random());
    const std::string tag = Tag(title);
    // When the file cannot be opened it is skipped without a message.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    // ftruncate sets the full size without writing data, leaving a hole between the head and the
    // tag in the last 128 bytes. The smallest size here, 3 MiB / 10 = 314572 bytes, exceeds 65536
    // + 128, so head and tag never overlap.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        ::pwrite(fd, tag.data(), tag.size(), static_cast<off_t>(size - tag.size())) != 128)
        std::perror("write");
    ::close(fd);
}

// One scan's figures: wall and CPU seconds, resident memory before the scan and its peak during
// it, files read for digests, and songs handed on.
struct TRun {
    double Wall = 0, Cpu = 0;
    long RssBeforeKb = 0, PeakKb = 0;
    std::uint64_t Digested = 0;
    int Songs = 0; // new songs handed on
};

// Builds a fresh threaded finder for the folder, counts handed-on songs through OnFileMatch and
// pumps the bench's loop until the finder is no longer busy. The counter is atomic so it can be
// raised from any thread that reports a match.
TRun Scan(TUiLoop& loop, const std::string& folder) {
    TRun run;
    TFindFile finder(ProgramFolder);
    finder.Threaded = true;
    std::atomic<int> songs{0};
    finder.OnFileMatch = [&songs](TScanSong song) { songs += song.AddsToTotal; };
    finder.Criteria.Files.Location = folder;
    run.RssBeforeKb = StatusKb("VmRSS");
    ResetPeak();
    // The scanner's CPU is the process's minus this thread's, which only
    // pumps the bench's UI loop.
    const double cpu = CpuSeconds(RUSAGE_SELF) - ThreadCpuSeconds();
    const auto start = Clock::now();
    finder.StartSearch(User);
    // The two-hour limit bounds a stuck scan; the figures are taken either way.
    loop.RunUntil([&] { return !finder.Busy(); }, std::chrono::hours(2));
    run.Wall = Seconds(Clock::now() - start);
    run.Cpu = CpuSeconds(RUSAGE_SELF) - ThreadCpuSeconds() - cpu;
    run.PeakKb = StatusKb("VmHWM");
    // FilesDigested counts files actually read, which is what tells a rescan of unchanged files
    // apart from a first scan.
    run.Digested = finder.FilesDigested();
    run.Songs = songs.load();
    return run;
}

// md5sum over the files, in batches on one command line each.
std::pair<double, double> Md5sum(const std::vector<fs::path>& files) {
    // std::system waits for each shell, so RUSAGE_CHILDREN includes every batch by the time it is
    // read again. Batches of 200 quoted paths keep each command line bounded: 2000 files make 10
    // commands.
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < files.size(); i += 200) {
        std::string command = "md5sum";
        for (std::size_t j = i; j < std::min(files.size(), i + 200); ++j) command += " '" + files[j].string() + "'";
        command += " > /dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "md5sum failed\n");
    }
    return {Seconds(Clock::now() - start), CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

} // namespace

int main() {
    // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer of pattern; on failure
    // nothing has been created yet.
    std::string pattern = (fs::temp_directory_path() / "tavimo-bench-scan-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path home = pattern;
    fs::create_directories(home / "Data");
    // The temporary home, whose Data folder already exists, becomes the program folder that Scan
    // and the scan database paths use.
    InitProgramFolder(home.string());
    LogUnit = std::make_unique<TLogUnit>(ProgramFolder);
    LogUnit->Enable();
    auto loop = std::make_unique<TUiLoop>();

    // ---- the tree ----
    std::mt19937_64 random(1234);
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    const fs::path music = home / "music";
    for (int i = 0; i < FileCount; ++i) {
        const fs::path folder = music / ("artist" + std::to_string(i / 100)) / ("album" + std::to_string(i / 20));
        fs::create_directories(folder);
        // One file in four is 1 to 1.25 MiB, the rest 0.3 to 0.425 MiB. On average that is 500 ×
        // 1179648 + 1500 × 380108 bytes, about 1.16e9.
        const std::uint64_t size = i % 4 == 0 ? MiB + (random() % MiB) / 4 : (MiB * 3) / 10 + random() % (MiB / 8);
        const fs::path file = folder / ("track" + std::to_string(i) + ".mp3");
        MakeFile(file, size, "Track " + std::to_string(i), random);
        files.push_back(file);
        bytes += size;
    }
    // The GB is decimal and counts nominal sizes, holes included, so the per-GB figures are per
    // 10^9 bytes of file length.
    const double gb = bytes / 1e9;
    std::printf("tree: %d files, %.2f GB (sparse)\n", FileCount, gb);

    // ---- digests: the machine is shared, so the best of three rounds of
    // each counts; every scanner round starts from an empty scan database ----
    constexpr int ScanRounds = 3;
    // The minima start at 1e9, so the first round's real values replace them.
    double md5Wall = 1e9, md5Cpu = 1e9;
    TRun first;
    first.Cpu = first.Wall = 1e9;
    long growthScanKb = 0;
    int songs = 0;
    for (int round = 0; round < ScanRounds; ++round) {
        {
            // Dropping both tables and zeroing user_version gives each round an empty scan
            // database, so every round digests all files. The handle closes at the end of the
            // block, before the scanner opens the file.
            SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("DROP TABLE IF EXISTS SearchMP3");
            db.exec("DROP TABLE IF EXISTS FileDigest");
            db.exec("PRAGMA user_version = 0");
        }
        const auto [wall, cpu] = Md5sum(files);
        md5Wall = std::min(md5Wall, wall);
        md5Cpu = std::min(md5Cpu, cpu);
        const TRun run = Scan(*loop, music.string() + "/");
        first.Cpu = std::min(first.Cpu, run.Cpu);
        first.Wall = std::min(first.Wall, run.Wall);
        // Digested and songs come from the last round and the memory growth is the largest over
        // the rounds, while the times are minima.
        first.Digested = run.Digested;
        growthScanKb = std::max(growthScanKb, run.PeakKb - run.RssBeforeKb);
        songs = run.Songs;
    }
    std::printf("first scan (best of %d): %.2f s wall (%d songs x 50 ms pause included), %.1f files/s\n", ScanRounds,
                first.Wall, songs, FileCount / first.Wall);
    std::printf("  CPU per GB: scanner %.3f s, md5sum %.3f s  -> ratio %.2f (target <= 1.10)\n", first.Cpu / gb,
                md5Cpu / gb, first.Cpu / md5Cpu);
    // Takes 0.05 s per handed-on song off the wall time; the floor of 0.001 keeps the divisor
    // positive.
    std::printf("  files/s without the pauses: scanner %.1f, md5sum %.1f\n",
                FileCount / std::max(0.001, first.Wall - songs * 0.05), FileCount / md5Wall);
    std::printf("  resident memory growth during a scan: %.1f MB (target < 20 MB)\n", growthScanKb / 1024.0);
    std::printf("  files digested: %llu\n", static_cast<unsigned long long>(first.Digested));

    // ---- rescan: the songs count as uploaded, as after their upload ----
    {
        SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE);
        db.exec("UPDATE SearchMP3 SET bUpload = 1");
    }
    // The rescan uses the database left by the last round, so its files-read count shows how much
    // of the tree was read again.
    const TRun again = Scan(*loop, music.string() + "/");
    std::printf("rescan of the unchanged tree: %.3f s wall, %.3f s CPU, %llu files read (target < 2 s)\n", again.Wall,
                again.Cpu, static_cast<unsigned long long>(again.Digested));

    // ---- upload of a 15 MiB file ----
    test::TChildProcess service((test::ProgramDir() / "tavimo-devservice").string(),
                                {"--port", "0", "--data", (home / "service").string()});
    // The child prints its base address as its first line, and port 0 lets it pick a free one.
    // When nothing comes within 20 s, the bench ends with 0 and skips the upload and strip
    // sections.
    const std::string base = service.ReadLine(20000);
    if (base.empty()) {
        std::printf("upload: reference service did not start\n");
        return 0;
    }
    // The patterns hold printf-style placeholders; the base parts point at the reference service's
    // musiclib, playlist and upload paths.
    auto addresses = [&] {
        TUploadAddresses a;
        a.MediaFileBase = a.TrackInfoBase = base + "musiclib/rest/";
        a.SaveBase = base + "playlist/";
        a.GetMediaFile = "file/getMediaFile?fileCode=%s&format=xml&Random=%s";
        a.uploadTrackInfo =
            "track/uploadTrackInfo?trackId=%s&trackName=%s&genre=%s&duration=%d&releaseDate=%s&lanaguage=%s"
            "&albumName=%s&artistNameList=%s&filePath=%s&fileSize=%d&fileMD5=%s&userId=%s&userName=%s&format=xml";
        a.SaveTrack = "saveTrack?fileCode=%s&playTime=%d&imgUrl=%s&ascription=%s&format=xml";
        a.PostHttpFile = base +
                         "VorelMusicUpload/UploadServlet?trackId=%s&trackName=%s&fileMD5=%s&userId=%s&userName=%s"
                         "&singername=%s&album=%s";
        return a;
    }();
    const fs::path big = home / "upload";
    fs::create_directories(big);
    double ours = 0, theirs = 0;
    long growthKb = 0;
    int uploaded = 0, failed = 0;
    constexpr int Rounds = 3;
    for (int round = 0; round < Rounds; ++round) {
        // fresh content each time, so the service never knows it already
        const fs::path file = big / ("big" + std::to_string(round) + ".mp3");
        MakeFile(file, 15 * MiB, "Big", random);
        TFileDigest digest;
        // The content's MD5 feeds both FileMd5 and TrackIdOf, so the track id follows the file's
        // bytes.
        DigestFile(file.string(), digest);
        TSendSongTask task;
        task.FileName = file.filename().string();
        task.Folder = big.string() + "/";
        task.FileMd5 = digest.Md5;
        task.TrackId = TrackIdOf(digest.Md5, User);
        task.FileSize = static_cast<std::int64_t>(15 * MiB);
        task.UserId = User;
        task.Title = task.Artist = task.Album = "Big";
        task.Duration = 250;
        // Either report sets done, so the loop ends on success and on failure alike; a failed
        // round's time still adds to ours.
        std::atomic<bool> done{false};
        TSendSong sender(addresses, ProgramFolder);
        sender.Events.Uploaded = [&](const TSendSongTask&) {
            ++uploaded;
            done = true;
        };
        sender.Events.Failed = [&](const TSendSongTask&) {
            ++failed;
            done = true;
        };
        // Growth is the peak since ResetPeak minus the resident size just before the upload, and
        // the largest over the rounds is kept.
        const long before = StatusKb("VmRSS");
        ResetPeak();
        const auto start = Clock::now();
        sender.AddSendSong(task);
        // The worker's reports come on the UI thread: the bench's loop.
        loop->RunUntil([&] { return done.load(); }, std::chrono::minutes(2));
        ours += Seconds(Clock::now() - start);
        growthKb = std::max(growthKb, StatusKb("VmHWM") - before);

        // curl gets its own fresh file, so the service has not seen that content from the worker's
        // round.
        const fs::path other = big / ("curl" + std::to_string(round) + ".mp3");
        MakeFile(other, 15 * MiB, "Curl", random);
        DigestFile(other.string(), digest);
        const std::string url = base + "VorelMusicUpload/UploadServlet?trackId=" + TrackIdOf(digest.Md5, User) +
                                "&trackName=curl.mp3&fileMD5=" + digest.Md5 + "&userId=" + UrlEncodeUtf8(User) +
                                "&userName=&singername=Curl&album=Curl";
        // -w '%{time_total}' makes curl print its total seconds on stdout, which is read from the
        // pipe and summed; a round that prints nothing adds zero.
        const std::string command = "curl -s -o /dev/null -w '%{time_total}' -F 'UpFile=@" + other.string() +
                                    ";filename=curl.mp3;type=audio/mpeg' '" + url + "'";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char out[64] = {};
            if (std::fgets(out, sizeof out, pipe)) theirs += std::atof(out);
            ::pclose(pipe);
        }
    }
    // 15 MiB is about 15.73 decimal MB. Each rate is mb × Rounds over the summed seconds, and
    // theirs / ours is the worker's speed relative to curl.
    const double mb = 15.0 * MiB / 1e6;
    std::printf(
        "upload of 15 MiB (%d rounds, median-free mean): worker %.1f MB/s (4 requests), curl %.1f MB/s (1 POST)"
        " -> ratio %.2f (target >= 0.80)\n",
        Rounds, mb * Rounds / ours, mb * Rounds / theirs, theirs / ours);
    std::printf("  worker memory growth during an upload: %.1f MB (target < 8 MB); uploaded %d, failed %d\n",
                growthKb / 1024.0, uploaded, failed);

    // ---- the strip: the UI thread while a scan runs ----
    loop.reset();
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps a reference to argc, so argc and argv live for the whole block;
        // setenv with overwrite 0 keeps a platform that was already chosen.
        int qtArgc = 1;
        char qtName[] = "bench_scan";
        char* qtArgv[] = {qtName, nullptr};
        QApplication app(qtArgc, qtArgv);
        TQtUiDispatcher dispatcher;
        {
            // Emptying SearchMP3 and dropping FileDigest makes every file new again for the
            // strip's scan.
            SQLite::Database db(ScanDatabasePath(ProgramFolder), SQLite::OPEN_READWRITE);
            db.exec("DELETE FROM SearchMP3");
            db.exec("DROP TABLE IF EXISTS FileDigest");
        }
        fs::create_directories(home / "Users");
        // The music folder becomes the single line of the user's scan list, written after its
        // Users folder exists.
        std::ofstream(ScanListPath(User)) << music.string() << "/\n";
        TScanAccount account;
        account.UserId = [] { return User; };
        TFrmAddSong strip(account, ProgramFolder, UploadAddressesOf(DefaultSystemConfigAt(base)));
        strip.show();
        qint64 longest = 0;
        QElapsedTimer since;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        // The timer fires every 5 ms, and each timeout records how far the gap since the last one
        // ran over 5 ms, in microseconds. A gap of 62 ms gives 62000 − 5000 = 57000, printed as
        // 57.0 ms.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, since.nsecsElapsed() / 1000 - 5000);
            since.restart();
        });
        const auto start = Clock::now();
        since.start();
        tick.start(5);
        strip.Scan().ScanNow();
        // Each pass waits at most 50 ms for events; the scan gets at most 10 minutes.
        while (!strip.Scan().Run().ScanFinished() && Clock::now() - start < std::chrono::minutes(10))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        std::printf(
            "strip: scan of %d files in %.1f s, %d songs queued; longest UI thread block while shown: "
            "%.1f ms (target < 50 ms)\n",
            FileCount, Seconds(Clock::now() - start), strip.Scan().QueuedCount(), longest / 1000.0);
    }

    // The log unit is released before the service stops and the folder is removed; the error_code
    // overload of remove_all reports failure without throwing.
    LogUnit.reset();
    service.Stop();
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
