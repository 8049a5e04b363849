#pragma once
// Counters of the disk scan and the upload worker, shared between the
// scanner, the uploader, the add-songs strip and the user log.
#include <atomic>

namespace tavimo {

extern std::atomic<int> TotalSongCount;
extern std::atomic<int> UploadedSongCount;
extern std::atomic<int> FailedSongCount;
extern std::atomic<bool> ScanFinished;
extern std::atomic<bool> UploadFinished;

} // namespace tavimo
