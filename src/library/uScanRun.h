#pragma once
// One scan as the add-songs strip and the main window see it: the songs
// found (the total), uploaded, failed and queued for upload, and whether the
// search and the uploads have finished. Only the UI thread reads and writes
// it: the scanner and the upload worker report through calls posted to that
// thread, and the strip passes their reports on to it.

namespace tavimo {

struct TScanSong;

class TScanRun {
public:
    // A new scan: the counts of the song table (songs not failed, songs
    // uploaded), nothing failed or queued, neither part finished.
    void Start(int total, int uploaded);

    // A song the scanner handed on, queued for upload.
    void SongQueued(const TScanSong& song);
    // The upload worker's reports.
    void SongUploaded() { ++FUploaded; }
    void SongFailed() { ++FFailed; }
    // The last root was searched.
    void SearchEnded() { FScanFinished = true; }
    // The uploads of this scan are done. A report that comes before its
    // search ended belongs to an earlier scan: false, and nothing changes.
    bool UploadsEnded();

    int Total() const { return FTotal; }
    // Never more than the total: a song found in two folders is uploaded
    // twice but counted once.
    int Uploaded() const { return FUploaded < FTotal ? FUploaded : FTotal; }
    int Failed() const { return FFailed; }
    int Queued() const { return FQueued; }
    bool ScanFinished() const { return FScanFinished; }
    bool UploadFinished() const { return FUploadFinished; }

private:
    int FTotal = 0;
    int FUploaded = 0;
    int FFailed = 0;
    int FQueued = 0;
    bool FScanFinished = false;
    bool FUploadFinished = false;
};

} // namespace tavimo
