/*
 * Defines the shared scan and upload counters at zero and both done flags as false.
 */
#include "common/ScanCounters.h"

namespace tavimo {

std::atomic<int> TotalSongCount{0};
std::atomic<int> UploadedSongCount{0};
std::atomic<int> FailedSongCount{0};
std::atomic<bool> ScanFinished{false};
std::atomic<bool> UploadFinished{false};

} // namespace tavimo
