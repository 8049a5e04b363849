/*
 * Counts one scan's songs on the UI thread. Start resets the counts, and UploadsEnded is accepted
 * only once the search has ended.
 */
#include "library/uScanRun.h"

#include "library/uFindFile.h"

namespace tavimo {

void TScanRun::Start(int total, int uploaded) {
    FTotal = total;
    FUploaded = uploaded;
    FFailed = 0;
    FQueued = 0;
    FScanFinished = false;
    FUploadFinished = false;
}

void TScanRun::SongQueued(const TScanSong& song) {
    if (song.AddsToTotal) ++FTotal;
    ++FQueued;
}

bool TScanRun::UploadsEnded() {
    if (!FScanFinished) return false;
    FUploadFinished = true;
    return true;
}

} // namespace tavimo
