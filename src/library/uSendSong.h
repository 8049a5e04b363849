#pragma once
// The upload worker: takes the songs the scanner hands over, in order, and
// puts each into the user's online library with up to four requests
// (existence check, file upload, track information, save), keeping the
// song's SearchMP3 row up to date and telling its owner how each song went.
#include "common/Common_Config.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/OwnerGuard.h"
#include "service/ServiceRequest.h"

namespace tavimo {

class TP2PDBHelper;

struct TSendSongTask {
    std::string FileName; // without folder
    std::string Folder;   // ends with "/"
    std::string TrackId;
    std::string FileMd5;
    std::int64_t FileSize = 0;
    bool Done = false;
    std::string SkypeUser;
    std::string UserId;
    std::string Title, Artist, Album; // at most 30 characters each
    std::string Genre;                // always empty
    int Duration = 0;                 // seconds
    std::string Language = "国语";
    std::string ServerPath;
};

struct TScanSong;
// The task of a song the scanner handed on, for the account it was found
// for. Texts are cut to 30 characters; the Skype user and the duration are
// the owner's.
TSendSongTask SendSongTaskOf(const TScanSong& song, const std::string& skypeUser, int duration);

// The addresses the worker uses, taken once when it is made.
struct TUploadAddresses {
    std::string MediaFileBase, GetMediaFile;    // step 0
    std::string PostHttpFile;                   // step 1 (absolute)
    std::string TrackInfoBase, uploadTrackInfo; // step 2
    std::string SaveBase, SaveTrack;            // step 3
};
// The upload addresses of a service's configuration.
TUploadAddresses UploadAddressesOf(const TSystemConfig& service);

// The MIME type registered on the system for the file name's extension
// (/etc/mime.types), "audio/x-mpg" for ".mp3" when none is.
std::string MimeTypeOf(const std::string& fileName);

// The readings of the four upload answers, apart from their requests.
// Step 0: true, with the file's path on the service, when the service
// already holds the file (code 200 and a path).
bool ReadExistsAnswer(const std::string& answer, std::string& serverPath);
// Step 1: the status digit after "filemsg:" (empty when there is none; "0"
// stored, "2" a name the service refuses) and the path after "path:".
struct TUploadAnswer {
    std::string Status;
    std::string ServerPath;
};
TUploadAnswer ReadUploadAnswer(const std::string& answer);
// Step 2: true when the answer carries code 200.
bool ReadTrackInfoAnswer(const std::string& answer);
// Step 3: the code of message (S0001 saved, E0005 already there); nothing
// when the answer is not XML.
std::optional<std::string> ReadSaveAnswer(const std::string& answer);

// What the upload worker tells its owner, each on the UI thread (posted, so
// the worker never waits for it). Any of them may stay empty.
struct TSendSongEvents {
    // The song is in the user's library: saved now, or there before.
    std::function<void(const TSendSongTask& task)> Uploaded;
    // The service refused the song or it could not be sent; its row says so.
    std::function<void(const TSendSongTask& task)> Failed;
    // Once the scan ended: the song taken last, at the top of every pass.
    std::function<void(const std::string& fileName)> Uploading;
    // The queue is worked off after the scan ended; the worker waits for
    // the next song.
    std::function<void()> WorkedOff;
};

class TSendSong {
public:
    // The worker starts with the first task. programFolder holds the scan
    // database and the temp folder of the plainly named copy of a retried
    // upload.
    TSendSong(TUploadAddresses addresses, const std::string& programFolder);
    // Ends the running request at once and waits for the worker; the song
    // it was sending keeps its row as it was.
    ~TSendSong();
    TSendSong(const TSendSong&) = delete;
    TSendSong& operator=(const TSendSong&) = delete;

    // Set on the UI thread, which is where they run.
    TSendSongEvents Events;

    // Appends a task (its done flag cleared) and wakes the worker. Any thread.
    void AddSendSong(TSendSongTask task);
    // The owner's word on its scan: while the scan is finished the worker
    // reports a worked-off queue (WorkedOff) and names the song it took last
    // at every pass (Uploading). A new scan sets it back to false.
    void SetScanFinished(bool finished);
    // Pause holds the worker between tasks (no lock, no statement held);
    // resume lets it go on. Nothing once stopped.
    void Pause();
    void Resume();
    bool Holding() const { return FGate.Holding(); }

    // Tasks added and tasks taken so far.
    std::size_t QueueSize() const;
    std::size_t Position() const;
    // A copy of a task as it stands now.
    TSendSongTask Task(std::size_t index) const;
    // True while the worker waits with nothing left to take.
    bool Idle() const;

private:
    void Run();
    bool Process(TSendSongTask& task);                                              // true: the service held the file
    bool Exists(TSendSongTask& task);                                               // step 0
    // The server's path of the file, empty when refused; nothing when the
    // worker's or the program's end cut the request off (no refusal).
    std::optional<std::string> Upload(TSendSongTask& task, const std::string& path, bool retried); // step 1
    bool SendTrackInfo(const TSendSongTask& task);                                  // step 2
    void Save(const TSendSongTask& task);                                           // step 3
    // Runs the event on the UI thread, unless this worker is gone by then.
    void Tell(std::function<void(const TSendSongEvents&)> call);
    void Nap(std::chrono::milliseconds time);

    TUploadAddresses FAddresses;
    std::string FTempFolder;
    std::unique_ptr<TP2PDBHelper> FDB;

    mutable std::mutex FLock; // the queue and the position
    std::condition_variable FWake;
    std::vector<TSendSongTask> FQueue;
    std::size_t FPosition = 0;
    bool FStop = false;
    bool FScanFinished = false;
    bool FWaiting = false;
    TPauseGate FGate;
    TOwnerGuard FGuard;
    TOwnerGuard::TToken FToken; // taken on the owner's thread, copied by the worker
    std::thread FWorker;
};

} // namespace tavimo
