#pragma once
// The upload worker: takes the songs the scanner hands over, in order, and
// puts each into the user's online library with up to four requests
// (existence check, file upload, track information, save), keeping the
// song's SearchMP3 row and the scan counters up to date.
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
#include "platform/WindowMessages.h"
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
// The task of a song the scanner handed on: the owner's staging values.
// Texts are cut to 30 characters; duration is the owner's choice.
TSendSongTask SendSongTaskOf(const TScanSong& song, const std::string& userId, const std::string& skypeUser,
                             int duration);

// The addresses the worker uses, taken once from the settings.
struct TUploadAddresses {
    std::string MediaFileBase, GetMediaFile;    // step 0
    std::string PostHttpFile;                   // step 1 (absolute)
    std::string TrackInfoBase, uploadTrackInfo; // step 2
    std::string SaveBase, SaveTrack;            // step 3
};
// From SystemConfig.
TUploadAddresses UploadAddressesFromConfig();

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

class TSendSong {
public:
    // (worker, stage, value): ("", uploaded count) after a failed upload and
    // after a save; ("finish", file name) once the scan has ended. Runs on
    // the UI thread.
    using TProgressEvent = std::function<void(TSendSong& sender, const std::string& stage, const std::string& value)>;

    // The worker starts with the first task. mainWindow
    // receives WM_ADDSONGSTATE(0, 0) when the queue is worked off after the
    // scan; tempFolder holds the plainly named copy of a retried upload.
    TSendSong(TUploadAddresses addresses, const std::string& programFolder, HWND mainWindow);
    // Ends the running request at once and waits for the worker; the song
    // it was sending keeps its row as it was.
    ~TSendSong();
    TSendSong(const TSendSong&) = delete;
    TSendSong& operator=(const TSendSong&) = delete;

    TProgressEvent OnSendProgress; // set before the first task

    // Appends a task (its done flag cleared) and wakes the worker. Any thread.
    void AddSendSong(TSendSongTask task);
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
    std::string Upload(TSendSongTask& task, const std::string& path, bool retried); // step 1
    bool SendTrackInfo(const TSendSongTask& task);                                  // step 2
    void Save(const TSendSongTask& task);                                           // step 3
    void Progress(const std::string& stage, const std::string& value);
    void Nap(std::chrono::milliseconds time);

    TUploadAddresses FAddresses;
    std::string FTempFolder;
    HWND FMainWindow;
    std::unique_ptr<TP2PDBHelper> FDB;

    mutable std::mutex FLock; // the queue and the position
    std::condition_variable FWake;
    std::vector<TSendSongTask> FQueue;
    std::size_t FPosition = 0;
    bool FStop = false;
    bool FWaiting = false;
    TPauseGate FGate;
    TOwnerGuard FGuard;
    TOwnerGuard::TToken FToken; // taken on the owner's thread, copied by the worker
    std::thread FWorker;
};

} // namespace tavimo
