#pragma once
// Replacing a file whole. The new content goes into a private temporary file
// beside the target and is renamed over it only once it is complete and on
// the disk, so a reader, a crash or a full disk never meets a half-written
// file, and two writers of the same file never share a temporary.
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace tavimo {

// One replacement of one file. The constructor creates the temporary (check
// IsOpen()); Write() fills it; Commit() puts it in place of the target. Until
// Commit() succeeds the target is untouched, and any failure, Discard() or
// the destructor removes the temporary.
class TSafeFile {
public:
    explicit TSafeFile(const std::string& path);
    ~TSafeFile();
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;

    bool IsOpen() const { return FFd >= 0; }
    // Appends all of data; false on any failure (the file is then discarded).
    bool Write(std::string_view data);
    bool Write(const void* data, std::size_t size) {
        return Write(std::string_view(static_cast<const char*>(data), size));
    }
    // Gives the replacement these rights (the low twelve mode bits) and this
    // modification time instead of the replaced file's rights and the time
    // of writing: a copy that stays like its source. After the last Write().
    bool SetModeAndTime(unsigned mode, const timespec& modified);
    // Puts the data on the disk and closes the temporary; the target is still
    // unchanged. Commit() does this itself when it was not done.
    bool Finish();
    // Renames the complete temporary over the target and syncs the folder.
    bool Commit();
    // Drops the temporary; the target stays as it was.
    void Discard();

    // The file that is replaced (a symbolic link is followed to its file).
    const std::string& TargetPath() const { return FTarget; }
    const std::string& TempPath() const { return FTemp; }
    // What went wrong, with the path; empty while nothing did.
    const std::string& Error() const { return FError; }

private:
    bool Fail(const std::string& what, int error);

    std::string FTarget;
    std::string FTemp;
    std::string FError;
    int FFd = -1;
    bool FFinished = false;
    bool FCommitted = false;
};

// Replaces path with data. False leaves the old file (or its absence) as it
// was and no temporary behind; error receives the reason.
bool SafeWriteFile(const std::string& path, std::string_view data, std::string* error = nullptr);
// The streaming form: writer fills the open temporary (returning false
// abandons the replacement), then the file is committed.
bool SafeWriteFile(const std::string& path, const std::function<bool(TSafeFile&)>& writer,
                   std::string* error = nullptr);
// Replaces to with a copy of the file from, its content, rights and
// modification time; the same guarantees as above.
bool SafeCopyFile(const std::string& from, const std::string& to, std::string* error = nullptr);

} // namespace tavimo
