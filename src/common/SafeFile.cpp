/*
 * Replaces a file whole. The constructor follows a symbolic link, creates a hidden temporary
 * beside the target with O_EXCL and gives it the old file's rights. Write fills it, Finish syncs
 * and closes it, and Commit renames it over the target and syncs the folder. Every failure passes
 * through Fail, which records the first error and discards the temporary. SafeWriteFile and
 * SafeCopyFile each drive one TSafeFile.
 */
#include "common/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace tavimo {

namespace {

// A temporary name may be used by nobody else; O_EXCL guarantees that, the
// random part only keeps retries rare.
std::string RandomSuffix() {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, seeded on first use from the random device, the process id and the
    // thread id.
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), static_cast<unsigned>(::getpid()),
                           static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()))};
        return std::mt19937_64(seed);
    }());
    // sizeof counts the terminating NUL, so the last index is sizeof - 2: the 62 characters give
    // indices 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(Letters) - 2);
    std::string text(8, ' ');
    for (char& c : text) c = Letters[pick(generator)];
    return text;
}

// The file a path stands for: a symbolic link (say, a configuration kept
// elsewhere) is replaced at its target, not turned into a plain file.
std::string ResolveTarget(const std::string& path) {
    std::error_code ec;
    // A path that is not a link, or cannot be checked, is used as given.
    if (!fs::is_symlink(path, ec)) return path;
    fs::path resolved = fs::weakly_canonical(path, ec);
    // weakly_canonical follows the links even when the final file does not exist yet; on failure
    // the link path itself is kept.
    return ec || resolved.empty() ? path : resolved.string();
}

void SyncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd); // some file systems refuse; the rename itself is done
    ::close(fd);
}

} // namespace

TSafeFile::TSafeFile(const std::string& path) : FTarget(ResolveTarget(path)) {
    const fs::path target(FTarget);
    std::string name = target.filename().string();
    if (name.empty()) {
        Fail("no file name in", EINVAL);
        return;
    }
    // Room for the dot and the suffix within the longest file name.
    if (name.size() > 200) name.resize(200);
    const fs::path folder = target.parent_path();

    // The replacement keeps the rights of the file it replaces.
    struct stat old {};
    // Only a regular file lends its rights; without one the temporary keeps 0666 less the umask.
    const bool hasOld = ::stat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // Retried only while the name is taken; any other error ends the loop at once, and after 100
    // collisions FFd stays negative.
    for (int attempt = 0; attempt < 100; ++attempt) {
        FTemp = (folder / ("." + name + "." + RandomSuffix())).string();
        FFd = ::open(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FFd >= 0 || errno != EEXIST) break;
    }
    if (FFd < 0) {
        const int error = errno;
        FTemp.clear(); // not ours: never removed
        Fail("cannot create a temporary file beside", error);
        return;
    }
    // fchmod sets the rights exactly, where the mode given to open would be narrowed by the umask.
    if (hasOld) ::fchmod(FFd, old.st_mode & 07777);
}

TSafeFile::~TSafeFile() {
    if (!FCommitted) Discard();
}

bool TSafeFile::Fail(const std::string& what, int error) {
    // Only the first error is kept, so the cleanup that follows cannot hide its cause.
    if (FError.empty()) FError = what + " " + FTarget + ": " + std::strerror(error);
    Discard();
    return false;
}

bool TSafeFile::Write(std::string_view data) {
    if (FFd < 0 || FFinished) return Fail("not open for writing:", EBADF);
    while (!data.empty()) {
        const ssize_t n = ::write(FFd, data.data(), data.size());
        if (n < 0) {
            // A signal-interrupted write is retried; a partial write only advances the view.
            if (errno == EINTR) continue;
            return Fail("cannot write", errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TSafeFile::SetModeAndTime(unsigned mode, const timespec& modified) {
    if (FFd < 0 || FFinished) return Fail("not open for writing:", EBADF);
    if (::fchmod(FFd, static_cast<mode_t>(mode & 07777)) != 0) return Fail("cannot set the rights of", errno);
    // The access time is left as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::futimens(FFd, times) != 0) return Fail("cannot set the time of", errno);
    return true;
}

bool TSafeFile::Finish() {
    // A repeated call reports the earlier outcome without syncing again; after a failure or
    // Discard the error text makes it false.
    if (FFinished) return FError.empty();
    if (FFd < 0) return Fail("not open for writing:", EBADF);
    if (::fsync(FFd) != 0) return Fail("cannot flush", errno);
    const int fd = FFd;
    // FFd is cleared before close, so a failing close is not followed by a second close in
    // Discard.
    FFd = -1;
    // close() may report a delayed write error (NFS, a full quota).
    if (::close(fd) != 0) return Fail("cannot close the temporary of", errno);
    FFinished = true;
    return true;
}

bool TSafeFile::Commit() {
    if (FCommitted) return true;
    if (!Finish()) return false;
    if (FTemp.empty()) return Fail("nothing to commit for", EBADF);
    // rename replaces the target in one step only within one file system, which is why the
    // temporary lies in the target's folder.
    if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) return Fail("cannot replace", errno);
    FCommitted = true;
    // The folder sync makes the new entry lasting; its failure is not reported, since the rename
    // has already happened.
    SyncFolder(fs::path(FTarget).parent_path());
    return true;
}

void TSafeFile::Discard() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    // After Commit the temporary's name belongs to the target, so it must not be unlinked.
    if (!FTemp.empty() && !FCommitted) ::unlink(FTemp.c_str());
    FTemp.clear();
    FFinished = true; // a discarded file cannot be committed any more
    // Even a discard without a failure leaves an error, so Finish and Error treat the file as
    // failed.
    if (FError.empty()) FError = "discarded: " + FTarget;
}

bool SafeWriteFile(const std::string& path, std::string_view data, std::string* error) {
    return SafeWriteFile(
        path, [data](TSafeFile& file) { return file.Write(data); }, error);
}

bool SafeWriteFile(const std::string& path, const std::function<bool(TSafeFile&)>& writer, std::string* error) {
    TSafeFile file(path);
    bool ok = file.IsOpen();
    if (ok) {
        try {
            ok = writer(file);
        } catch (...) {
            ok = false; // the writer's own failure: the old file stays
        }
    }
    // Commit runs only when the temporary was created and the writer succeeded.
    ok = ok && file.Commit();
    if (!ok) {
        // Removes the temporary now rather than in the destructor and makes sure the caller gets
        // an error text.
        file.Discard();
        if (error) *error = file.Error();
    }
    return ok;
}

bool SafeCopyFile(const std::string& from, const std::string& to, std::string* error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat source {};
    // The source is opened before the temporary exists, so an unreadable source never creates one.
    if (in < 0 || ::fstat(in, &source) != 0) {
        if (error) *error = "cannot read " + from + ": " + std::strerror(errno);
        if (in >= 0) ::close(in);
        return false;
    }
    std::string readError;
    const bool ok = SafeWriteFile(
        to,
        [&](TSafeFile& file) {
            // The source is read in 64 KiB pieces; a read of 0 marks its end.
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    readError = "cannot read " + from + ": " + std::strerror(errno);
                    return false;
                }
                if (n == 0) break;
                if (!file.Write(buffer, static_cast<std::size_t>(n))) return false;
            }
            // Set after the last Write so that the writes cannot move the modification time.
            return file.SetModeAndTime(source.st_mode, source.st_mtim);
        },
        error);
    ::close(in);
    // A read failure replaces the less precise text SafeWriteFile stored from the discard.
    if (!ok && error && !readError.empty()) *error = readError;
    return ok;
}

} // namespace tavimo
