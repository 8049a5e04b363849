/*
 * Uploads the songs the scanner hands on, one at a time, on a worker thread that AddSendSong
 * starts with the first song. Run takes tasks in queue order through FPosition. Process asks the
 * service whether the file is known, otherwise posts the file and its track info, then saves it to
 * the playlist, marking the song's database row uploaded or failed. Results reach Events only on
 * the UI thread, through Tell. FLock guards the queue, position and flags shared with the UI
 * thread, and FGate pauses or ends the worker.
 */
#include "library/uSendSong.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "library/uFindFile.h"
#include "platform/UiThread.h"
#include "store/P2PDB.h"

namespace tavimo {

namespace {

// Every renamed retry copies to this one name in the temp folder, replacing the copy before it.
constexpr const char* TempCopyName = "VorelP2P.mp3";
constexpr const char* ReleaseDate = "2011-06-01 12:29:29";
// The rest after a task, and the longest single wait for a song while the search still runs.
constexpr std::chrono::milliseconds TaskPause{100};

void LogGeneral(const std::string& text) {
    if (!LogUnit) return;
    try {
        LogUnit->WriteLog(text);
    } catch (const std::exception&) {
    }
}

void LogUploaded(const std::string& text) {
    if (!LogUnit) return;
    try {
        LogUnit->WriteUploadSuccess(text);
    } catch (const std::exception&) {
    }
}

// At most count characters (not bytes) of UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
    // Each step passes one lead byte and its continuation bytes (10xxxxxx). Example: "日本a" with
    // count 2 ends at byte 6 and keeps "日本".
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < count; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

} // namespace

// Title, artist and album are cut to 30 characters. Duration comes from the caller, not the song.
TSendSongTask SendSongTaskOf(const TScanSong& song, const std::string& skypeUser, int duration) {
    TSendSongTask task;
    task.FileName = song.FileName;
    task.Folder = song.Folder;
    task.TrackId = song.TrackId;
    task.FileMd5 = song.FileMd5;
    task.FileSize = song.MusicSize;
    task.SkypeUser = skypeUser;
    task.UserId = song.UserId;
    task.Title = FirstCharacters(song.Title, 30);
    task.Artist = FirstCharacters(song.Artist, 30);
    task.Album = FirstCharacters(song.Album, 30);
    task.Duration = duration;
    return task;
}

TUploadAddresses UploadAddressesOf(const TSystemConfig& service) {
    TUploadAddresses a;
    // The existence check and the track info share the SkpyUserurl base, while the save uses
    // SkpyUserurlFMDJ. The upload address is used without a base.
    a.MediaFileBase = service.SkpyUserurl;
    a.GetMediaFile = service.GetMediaFile;
    a.PostHttpFile = service.PostHttpFile;
    a.TrackInfoBase = service.SkpyUserurl;
    a.uploadTrackInfo = service.uploadTrackInfo;
    a.SaveBase = service.SkpyUserurlFMDJ;
    a.SaveTrack = service.SaveTrack;
    return a;
}

std::string MimeTypeOf(const std::string& fileName) {
    // The lowered extension after the last dot is looked up in /etc/mime.types, whose lines are a
    // type followed by its extensions, and the first match wins. Example: "Song.MP3" looks for
    // "mp3" and falls back to "audio/x-mpg".
    const auto dot = fileName.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : AsciiLower(fileName.substr(dot + 1));
    if (!ext.empty()) {
        std::ifstream types("/etc/mime.types");
        std::string line;
        while (std::getline(types, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string type, word;
            words >> type;
            while (words >> word)
                if (AsciiLower(word) == ext) return type;
        }
    }
    return ext == "mp3" ? "audio/x-mpg" : "application/octet-stream";
}

TSendSong::TSendSong(TUploadAddresses addresses, const std::string& programFolder)
    : FAddresses(std::move(addresses)),
      FTempFolder(programFolder + "temp/"),
      FDB(std::make_unique<TP2PDBHelper>(programFolder)) {
    // The token is taken here, on the owner's thread, and copied into each call Tell posts.
    FToken = FGuard.Token();
}

TSendSong::~TSendSong() {
    // Releasing the guard first makes already posted calls do nothing. FStop is set under FLock so
    // a waiting worker sees it, and stopping the gate frees a paused worker before the join.
    FGuard.Release();
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
    }
    FGate.Stop();
    FWake.notify_all();
    if (FWorker.joinable()) FWorker.join();
}

void TSendSong::AddSendSong(TSendSongTask task) {
    task.Done = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FStop) return;
        FQueue.push_back(std::move(task));
        // The worker first runs when the first song arrives.
        if (!FWorker.joinable()) FWorker = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

void TSendSong::SetScanFinished(bool finished) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FScanFinished = finished;
    }
    FWake.notify_all();
}

void TSendSong::Pause() { FGate.Pause(); }
void TSendSong::Resume() { FGate.Resume(); }

std::size_t TSendSong::QueueSize() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.size();
}

std::size_t TSendSong::Position() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FPosition;
}

TSendSongTask TSendSong::Task(std::size_t index) const {
    std::lock_guard<std::mutex> guard(FLock);
    return index < FQueue.size() ? FQueue[index] : TSendSongTask{};
}

bool TSendSong::Idle() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWaiting;
}

void TSendSong::Tell(std::function<void(const TSendSongEvents&)> call) {
    // Events is read on the UI thread only, where the owner sets it.
    RunOnUiThread([this, token = FToken, call = std::move(call)] {
        // The token is tested when the call runs on the UI thread, so a call posted before the
        // destructor released the guard does nothing.
        if (token) call(Events);
    });
}

void TSendSong::Nap(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(FLock);
    // Only FStop ends the nap early. A new song's notify finds the predicate false, and the wait
    // goes on.
    FWake.wait_for(lock, time, [this] { return FStop; });
}

void TSendSong::Run() {
    // Stopping the gate also ends the request in flight, so the owner's end
    // never waits for the service.
    TPauseGateScope stopScope(FGate);
    std::string lastTaken;
    bool taken = false;
    for (;;) {
        // Pass is asked before every task, so a pause holds the worker between files, never during
        // one.
        if (!FGate.Pass()) return; // a paused worker waits here, holding nothing
        TSendSongTask task;
        std::size_t index = 0;
        bool haveTask = false;
        {
            std::unique_lock<std::mutex> lock(FLock);
            if (FStop) return;
            // When every task is taken and the scan is over, WorkedOff is told and the worker
            // waits for a new song or a stop. Each batch added afterwards ends with WorkedOff
            // again.
            if (FScanFinished && FPosition >= FQueue.size()) {
                Tell([](const TSendSongEvents& events) {
                    if (events.WorkedOff) events.WorkedOff();
                });
                FWaiting = true;
                FWake.wait(lock, [this] { return FStop || FPosition < FQueue.size(); });
                FWaiting = false;
                if (FStop) return;
            }
            // After the scan has ended, each round first names the file taken in the round before,
            // whose steps have run.
            if (FScanFinished && taken) {
                Tell([name = lastTaken](const TSendSongEvents& events) {
                    if (events.Uploading) events.Uploading(name);
                });
            }
            if (FPosition < FQueue.size()) {
                // FPosition only grows and tasks stay in FQueue, so Task(index) still shows taken
                // tasks with their Done and ServerPath.
                index = FPosition++;
                task = FQueue[index];
                haveTask = true;
                taken = true;
                lastTaken = task.FileName;
            } else if (!FScanFinished) {
                // Nothing to do until a song arrives or the scan ends.
                FWaiting = true;
                // The continue goes back to the gate, so a pause set during this wait takes effect
                // before the next task.
                FWake.wait_for(lock, TaskPause, [this] { return FStop || FPosition < FQueue.size() || FScanFinished; });
                FWaiting = false;
                continue;
            }
        }
        bool known = false;
        if (haveTask && !task.Done) {
            try {
                known = Process(task);
            } catch (const std::exception&) {
                LogGeneral("捕捉异常");
                task.Done = false;
            }
            std::lock_guard<std::mutex> guard(FLock);
            FQueue[index].Done = task.Done;
            FQueue[index].ServerPath = task.ServerPath;
        }
        // A song the service already knew is followed at once by the next one. Every other outcome
        // rests TaskPause first.
        if (!known) Nap(TaskPause);
    }
}

bool TSendSong::Process(TSendSongTask& task) {
    if (Exists(task)) {
        LogGeneral("服务器存在：" + task.FileName + "状态：直接加入歌单");
        Save(task);
        return true;
    }
    // A song whose steps were cut off by the worker's end was neither
    // refused nor uploaded: its row stays as it is and the next scan offers
    // it again.
    if (FGate.Stopped()) return false;
    const std::optional<std::string> serverPath = Upload(task, task.Folder + task.FileName, false);
    if (!serverPath || FGate.Stopped()) return false;
    // An empty path means the file is gone, the copy failed or the service refused it, so the row
    // is marked failed. nullopt, a cut-off request, leaves the row alone.
    if (serverPath->empty()) {
        FDB->MarkFailed(task.FileMd5);
        Tell([task](const TSendSongEvents& events) {
            if (events.Failed) events.Failed(task);
        });
        return false;
    }
    task.ServerPath = *serverPath;
    // When the track info is refused, nothing is marked and Done stays false.
    if (SendTrackInfo(task)) {
        LogGeneral("调用保存歌单接口。。。。。。。。。");
        Save(task);
        task.Done = true;
    }
    return false;
}

bool ReadExistsAnswer(const std::string& answer, std::string& serverPath) {
    if (answer.empty()) return false;
    pugi::xml_document doc;
    // An answer that is not XML says nothing about the file: upload it.
    if (!LoadServiceXml(answer, doc)) return false;
    const pugi::xml_node root = doc.document_element();
    // Only code 200 with a non-empty path child counts as known. In every other case serverPath is
    // left unchanged.
    if (VariantToInt64(root.attribute("code").as_string(nullptr)) != 200) return false;
    // Without a path the save could not name the file: upload it instead.
    const std::string path = NodeText(root.child("path"));
    if (path.empty()) return false;
    serverPath = path;
    return true;
}

TUploadAnswer ReadUploadAnswer(const std::string& answer) {
    TUploadAnswer out;
    const auto mark = answer.find("filemsg:");
    // Status is the one byte right after "filemsg:". The path starts six bytes after the start of
    // "path:" and ends four bytes before the answer's end. Either stays empty when the answer is
    // too short.
    if (mark != std::string::npos && mark + 8 < answer.size()) out.Status = answer.substr(mark + 8, 1);
    const auto at = answer.find("path:");
    if (at != std::string::npos && answer.size() >= 4 && at + 6 <= answer.size() - 4)
        out.ServerPath = answer.substr(at + 6, answer.size() - 4 - (at + 6));
    return out;
}

bool ReadTrackInfoAnswer(const std::string& answer) {
    const auto at = answer.find("code=");
    // The three bytes starting one past "=" must be "200". Example: in code="200", "code=" starts
    // at 0 and bytes 6 to 8 are 200.
    return at != std::string::npos && at + 6 < answer.size() && answer.substr(at + 6, 3) == "200";
}

std::optional<std::string> ReadSaveAnswer(const std::string& answer) {
    if (answer.empty()) return std::nullopt;
    pugi::xml_document doc;
    if (!LoadServiceXml(answer, doc)) return std::nullopt;
    // Empty and non-XML answers give nullopt. An XML answer without the message code gives an
    // empty string, which Save treats as failed.
    return std::string(doc.document_element().child("message").attribute("code").as_string());
}

bool TSendSong::Exists(TSendSongTask& task) {
    const std::string url =
        ServiceUrl(FAddresses.MediaFileBase, FAddresses.GetMediaFile, {task.FileMd5, RandomText(0)});
    std::string answer;
    HttpGet(url, answer);
    return ReadExistsAnswer(answer, task.ServerPath);
}

std::optional<std::string> TSendSong::Upload(TSendSongTask& task, const std::string& path, bool retried) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::string();
    const std::string url =
        ServiceUrl("", FAddresses.PostHttpFile,
                   {UrlEncodeUtf8(task.TrackId), UrlEncodeUtf8(task.FileName), UrlEncodeUtf8(task.FileMd5),
                    UrlEncodeUtf8(task.UserId), UrlEncodeUtf8(task.SkypeUser), UrlEncodeUtf8(task.Artist),
                    UrlEncodeUtf8(task.Album)});
    LogGeneral("步骤1：正在上传文件：" + path);
    // The posted part is named after path, so a retry posts the temp copy's name while the address
    // still carries the task's own file name.
    const std::string fileName = std::filesystem::path(path).filename().string();
    std::string answer;
    // A POST that fails leaves what arrived (usually nothing), which reads
    // as a refusal; one the worker's or the program's end cut off is none.
    THttpFailure failure = THttpFailure::None;
    HttpPostFile(url, {"UpFile", path, fileName, MimeTypeOf(fileName)}, answer, failure);
    // A request cut off by a stop is not read, even if some answer arrived.
    if (failure == THttpFailure::Stopped || FGate.Stopped()) return std::nullopt;
    LogGeneral("步骤1：上传成功后返回原始路径" + answer);

    const TUploadAnswer reply = ReadUploadAnswer(answer);
    const std::string& status = reply.Status;
    // Only status "0" is success. A missing status is empty and counts as refused.
    if (status != "0") {
        LogGeneral("步骤1：上传返回路径：" + answer);
        if (status == "2" && !retried) {
            // The service refuses names that are not plain ASCII: send a
            // plainly named copy once, under the same address.
            const std::string copy = FTempFolder + TempCopyName;
            std::filesystem::create_directories(FTempFolder, error);
            std::filesystem::remove(copy, error);
            std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
            if (error) return std::string();
            return Upload(task, copy, true);
        }
        return std::string();
    }
    const std::string result = reply.ServerPath;
    LogGeneral("检查成功，服务器路径：" + result);
    return result;
}

bool TSendSong::SendTrackInfo(const TSendSongTask& task) {
    const std::string url =
        ServiceUrl(FAddresses.TrackInfoBase, FAddresses.uploadTrackInfo,
                   {task.FileMd5, UrlEncodeUtf8(task.Title), UrlEncodeUtf8(task.Genre), task.Duration,
                    UrlEncodeUtf8(ReleaseDate), UrlEncodeUtf8(task.Language), UrlEncodeUtf8(task.Album),
                    UrlEncodeUtf8(task.Artist), UrlEncodeUtf8(task.ServerPath), static_cast<long long>(task.FileSize),
                    task.FileMd5, UrlEncodeUtf8(task.UserId), UrlEncodeUtf8(task.SkypeUser)});
    const bool ok = ReadTrackInfoAnswer(HttpGetText(url));
    LogGeneral(ok ? "步骤2：上传mp3文件信息成功：。。。。。。。。。"
                  : "步骤2：上传mp3文件信息失败$$$$$$$$$$$$$$$$$$$$$$$$$：。。。。。。。。。");
    return ok;
}

void TSendSong::Save(const TSendSongTask& task) {
    const std::string url =
        ServiceUrl(FAddresses.SaveBase, FAddresses.SaveTrack,
                   {task.FileMd5, task.Duration, UrlEncodeUtf8(task.ServerPath), UrlEncodeUtf8(task.UserId)});
    std::string answer;
    HttpGet(url, answer);
    // Empty or not XML: the row keeps its state and the next scan offers the
    // song again.
    const std::optional<std::string> saved = ReadSaveAnswer(answer);
    if (!saved) return;
    const std::string& code = *saved;
    LogGeneral("步骤3：保存歌单状态:" + code);
    // Only codes S0001 and E0005 mark the row uploaded. Any other code, an empty one included,
    // marks it failed, and Events hears of the result either way.
    const bool uploaded = code == "S0001" || code == "E0005";
    if (uploaded) {
        FDB->MarkUploaded(task.FileMd5);
        LogUploaded("上传成功Mp3文件:" + task.Folder + task.FileName);
    } else {
        FDB->MarkFailed(task.FileMd5);
    }
    Tell([task, uploaded](const TSendSongEvents& events) {
        const auto& event = uploaded ? events.Uploaded : events.Failed;
        if (event) event(task);
    });
}

} // namespace tavimo
