#pragma once
// The scanner's memory of files it has read: per path, the digest and the
// ID3v1 tail with the size, modification and change times and inode they
// were read at (table FileDigest of the scan database). An entry counts only
// while all four still match, so a changed or replaced file is read again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/md5.h"

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace tavimo {

class TDigestCache {
public:
    // Opens its own connection to the scan database under programFolder;
    // failures leave it unconnected (every look-up then misses).
    explicit TDigestCache(const std::string& programFolder);
    ~TDigestCache();
    TDigestCache(const TDigestCache&) = delete;
    TDigestCache& operator=(const TDigestCache&) = delete;

    bool Connected() const { return FDB != nullptr; }
    // True and md5/tail filled when path has an entry with this stamp.
    // Errors read as a miss.
    bool Find(const std::string& path, const TFileStamp& stamp, std::string& md5, std::string& tail);
    // Records (or replaces) the entry of path. Entries are written in
    // batches (one transaction each) by Flush, or when enough are waiting.
    // Errors are ignored: the file is simply read again next time.
    void Store(const std::string& path, const TFileStamp& stamp, const std::string& md5, const std::string& tail);
    // Writes the waiting entries. Called at the end of each folder and before
    // the scan may pause, so no transaction outlives a file.
    void Flush();

private:
    struct TEntry {
        std::string Path;
        TFileStamp Stamp;
        std::string Md5, Tail;
    };

    std::unique_ptr<SQLite::Database> FDB;
    std::unique_ptr<SQLite::Statement> FFind;
    std::unique_ptr<SQLite::Statement> FInsert;
    std::vector<TEntry> FPending;
};

} // namespace tavimo
