#include "library/uDigestCache.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "store/P2PDB.h"

namespace tavimo {

TDigestCache::TDigestCache(const std::string& programFolder) {
    try {
        FDB = OpenScanDatabase(programFolder);
    } catch (const std::exception&) {
        FDB.reset();
    }
}

TDigestCache::~TDigestCache() = default;

bool TDigestCache::Find(const std::string& path, const TFileStamp& stamp, std::string& md5, std::string& tail) {
    if (!FDB) return false;
    try {
        // A statement per call: nothing stays open between files, so a
        // paused scan holds no read transaction.
        SQLite::Statement query(*FDB, "SELECT cMD5, bTag FROM FileDigest WHERE cPath = ? AND nSize = ? AND "
                                      "nMTime = ? AND nInode = ?");
        query.bind(1, path);
        query.bind(2, static_cast<std::int64_t>(stamp.Size));
        query.bind(3, stamp.MTimeNs);
        query.bind(4, static_cast<std::int64_t>(stamp.Inode));
        if (!query.executeStep()) return false;
        md5 = query.getColumn(0).getString();
        const auto blob = query.getColumn(1);
        tail.assign(static_cast<const char*>(blob.getBlob()), static_cast<std::size_t>(blob.getBytes()));
        return md5.size() == 32;
    } catch (const std::exception&) {
        return false;
    }
}

void TDigestCache::Store(const std::string& path, const TFileStamp& stamp, const std::string& md5,
                         const std::string& tail) {
    if (!FDB) return;
    try {
        SQLite::Statement insert(*FDB, "INSERT OR REPLACE INTO FileDigest (cPath, nSize, nMTime, nInode, cMD5, bTag) "
                                       "VALUES (?, ?, ?, ?, ?, ?)");
        insert.bind(1, path);
        insert.bind(2, static_cast<std::int64_t>(stamp.Size));
        insert.bind(3, stamp.MTimeNs);
        insert.bind(4, static_cast<std::int64_t>(stamp.Inode));
        insert.bind(5, md5);
        insert.bind(6, tail.data(), static_cast<int>(tail.size()));
        insert.exec();
    } catch (const std::exception&) {
    }
}

} // namespace tavimo
