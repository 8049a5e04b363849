/*
 * Keeps, per file path, an MD5 digest and ID3v1 tail in an SQLite table, valid only for the exact
 * file stamp they were read at. The constructor opens a connection and prepares one look-up and
 * one insert statement. Find reads straight through the look-up. Store only queues entries, and
 * Flush writes the queue in one transaction.
 */
#include "library/uDigestCache.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/P2PDB.h"

namespace tavimo {

namespace {

// Enough to make the commit cost vanish, few enough to lose nothing that
// matters when the program ends without a flush.
constexpr std::size_t BatchSize = 128;

} // namespace

TDigestCache::TDigestCache(const std::string& programFolder) {
    try {
        FDB = OpenScanDatabase(programFolder);
        FFind = std::make_unique<SQLite::Statement>(*FDB,
                                                    "SELECT cMD5, bTag FROM FileDigest WHERE cPath = ? AND nSize = ? "
                                                    "AND nMTime = ? AND nInode = ? AND nCTime = ?");
        FInsert = std::make_unique<SQLite::Statement>(
            *FDB,
            "INSERT OR REPLACE INTO FileDigest (cPath, nSize, nMTime, nInode, cMD5, bTag, nCTime) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
    } catch (const std::exception&) {
        // Any throw drops all three handles together, so Connected and the null checks in Find and
        // Store agree that nothing is open.
        FFind.reset();
        FInsert.reset();
        FDB.reset();
    }
}

TDigestCache::~TDigestCache() {
    // Flushes first, because Flush needs FInsert; the statements are then released before the
    // connection they were prepared on.
    Flush();
    FFind.reset();
    FInsert.reset();
}

bool TDigestCache::Find(const std::string& path, const TFileStamp& stamp, std::string& md5, std::string& tail) {
    if (!FFind) return false;
    bool found = false;
    try {
        FFind->bind(1, path);
        FFind->bind(2, static_cast<std::int64_t>(stamp.Size));
        FFind->bind(3, stamp.MTimeNs);
        FFind->bind(4, static_cast<std::int64_t>(stamp.Inode));
        FFind->bind(5, stamp.CTimeNs);
        if (FFind->executeStep()) {
            md5 = FFind->getColumn(0).getString();
            const auto blob = FFind->getColumn(1);
            // An empty blob leaves tail empty rather than failing.
            tail.assign(static_cast<const char*>(blob.getBlob()), static_cast<std::size_t>(blob.getBytes()));
            // A stored digest of any length other than 32 characters reads as a miss, even when
            // the row matched.
            found = md5.size() == 32;
        }
    } catch (const std::exception&) {
        found = false;
    }
    // Reset at once: a statement left stepping would hold a read snapshot
    // while the scan pauses.
    try {
        // Runs after errors too, so the next call can bind again.
        FFind->reset();
        FFind->clearBindings();
    } catch (const std::exception&) {
    }
    return found;
}

void TDigestCache::Store(const std::string& path, const TFileStamp& stamp, const std::string& md5,
                         const std::string& tail) {
    if (!FInsert) return;
    FPending.push_back({path, stamp, md5, tail});
    // With BatchSize 128, the 128th queued entry triggers the write.
    if (FPending.size() >= BatchSize) Flush();
}

void TDigestCache::Flush() {
    if (!FInsert || FPending.empty()) return;
    try {
        // If an insert throws, commit is never reached and the transaction's destructor rolls back
        // the whole batch.
        SQLite::Transaction transaction(*FDB);
        for (const auto& entry : FPending) {
            FInsert->bind(1, entry.Path);
            FInsert->bind(2, static_cast<std::int64_t>(entry.Stamp.Size));
            FInsert->bind(3, entry.Stamp.MTimeNs);
            FInsert->bind(4, static_cast<std::int64_t>(entry.Stamp.Inode));
            FInsert->bind(5, entry.Md5);
            FInsert->bind(6, entry.Tail.data(), static_cast<int>(entry.Tail.size()));
            FInsert->bind(7, entry.Stamp.CTimeNs);
            FInsert->exec();
            FInsert->reset();
        }
        transaction.commit();
    } catch (const std::exception&) {
        try {
            FInsert->reset();
        } catch (const std::exception&) {
        }
    }
    // Cleared even after a failed batch, so those entries are dropped instead of retried.
    FPending.clear();
}

} // namespace tavimo
