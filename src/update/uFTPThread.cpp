/*
 * Talks FTP through one libcurl easy handle per TFtpSession. Before each request, Reset restores
 * the shared options (login, time-outs, passive mode, FTP only); the request then sets its own URL
 * and callbacks and runs through Perform, which turns the CURLcode into a TFtpResult and keeps the
 * message in FError. A stack TSink carries each request's state to WriteToFile and OnProgress.
 * FtpFetch wraps a one-shot session, and TFtpFetchWorker runs it on a thread. TGetFTPUpdate
 * repeats FileSize until the server answers, then calls Download and compares the local file size
 * with the reported total.
 */
#include "update/uFTPThread.h"

#include "common/tool.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tavimo {

namespace {

// curl_global_init must run once per process before handles are used and is not thread-safe;
// call_once lets sessions built on any worker thread share a single initialisation.
std::once_flag CurlInitOnce;

// Each path segment is percent-encoded; a leading "/" becomes "%2F" so the
// server sees an absolute path and not one below the start folder.
std::string EncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    std::size_t start = 0;
    if (!path.empty() && path[0] == '/') {
        out = "%2F";
        start = 1;
    }
    // Example: "/pub/new file.exe" becomes "%2Fpub/new%20file.exe". The space is 0x20, so hex[2]
    // and hex[0] are written. An inner "/" is kept so the segments stay apart.
    for (std::size_t i = start; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Any code not listed here falls to TransferFailed, CURLE_FILESIZE_EXCEEDED included; Fetch checks
// that code itself to report TooLarge.
TFtpResult FromCurl(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return TFtpResult::Ok;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return TFtpResult::ConnectFailed;
    case CURLE_LOGIN_DENIED:
        return TFtpResult::LoginRefused;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_ACCESS_DENIED:
        return TFtpResult::FileMissing;
    case CURLE_WRITE_ERROR:
        return TFtpResult::WriteFailed;
    case CURLE_ABORTED_BY_CALLBACK:
        return TFtpResult::Cancelled;
    case CURLE_OPERATION_TIMEDOUT:
        return TFtpResult::TimedOut;
    default:
        return TFtpResult::TransferFailed;
    }
}

// One per request, on the caller's stack. Setting Data selects in-memory mode (Fetch) and setting
// File selects disk mode (Download); the SIZE request sets neither. Done counts only bytes written
// to File.
struct TSink {
    std::FILE* File = nullptr;
    std::string* Data = nullptr; // a small file kept in memory
    std::size_t Limit = 0;
    bool TooLarge = false;
    const TFtpProgress* Progress = nullptr;
    const std::function<bool()>* Cancelled = nullptr;
    std::int64_t Done = 0;
    std::int64_t Total = 0;
};

// Returning a count different from the bytes handed in makes libcurl stop with CURLE_WRITE_ERROR.
// Example: with Limit 65536 and 65000 bytes held, a 1000-byte chunk gives 66000 > 65536, so
// TooLarge is set and 0 is returned.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<TSink*>(user);
    const size_t bytes = size * count;
    if (sink->Data) {
        if (sink->Data->size() + bytes > sink->Limit) {
            sink->TooLarge = true;
            return 0;
        }
        sink->Data->append(data, bytes);
        return bytes;
    }
    if (!sink->File) return bytes; // SIZE: nothing to keep
    if (std::fwrite(data, 1, bytes, sink->File) != bytes) return 0;
    sink->Done += static_cast<std::int64_t>(bytes);
    return bytes;
}

// libcurl calls this periodically during a transfer, even when no data arrives; a nonzero return
// stops it with CURLE_ABORTED_BY_CALLBACK, which maps to Cancelled. Each std::function is checked
// for emptiness first, because calling an empty one throws.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<TSink*>(user);
    if (sink->Cancelled && *sink->Cancelled && (*sink->Cancelled)()) return 1;
    if (sink->Progress && *sink->Progress && !(*sink->Progress)(sink->Done, sink->Total)) return 1;
    return 0;
}

} // namespace

const char* FtpResultText(TFtpResult result) {
    switch (result) {
    case TFtpResult::Ok:
        return "ok";
    case TFtpResult::ConnectFailed:
        return "no connection to the update server";
    case TFtpResult::LoginRefused:
        return "the update server refused the login";
    case TFtpResult::FileMissing:
        return "the file is not on the update server";
    case TFtpResult::TransferFailed:
        return "the transfer broke off";
    case TFtpResult::WriteFailed:
        return "the local file could not be written";
    case TFtpResult::TimedOut:
        return "the update server did not answer in time";
    case TFtpResult::TooLarge:
        return "the file on the update server is too large";
    case TFtpResult::Cancelled:
        return "cancelled";
    }
    return "unknown";
}

// curl_easy_init can return null; Perform then reports ConnectFailed instead of running a request.
TFtpSession::TFtpSession(const TUpdateSettings& settings) : FSettings(settings) {
    std::call_once(CurlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    FCurl = curl_easy_init();
}

TFtpSession::~TFtpSession() {
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

std::string TFtpSession::Url(const std::string& remotePath) const {
    return "ftp://" + Trim(FSettings.Host) + ":" + std::to_string(FSettings.Port) + "/" + EncodePath(remotePath);
}

// curl_easy_reset clears every option the previous request set (URL, NOBODY, callbacks, size cap)
// but keeps live connections, so a SIZE and the following RETR share one login; every option a
// request needs must be set after this call.
void TFtpSession::Reset() {
    CURL* curl = static_cast<CURL*>(FCurl);
    curl_easy_reset(curl); // keeps the open connection
    curl_easy_setopt(curl, CURLOPT_USERNAME, FSettings.User.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, FSettings.Password.c_str());
    // Keeps libcurl from using signals for its time-outs, which a process with several threads
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FSettings.ConnectTimeoutMs));
    // Passive mode (libcurl's default: no PORT address set) and the read
    // time-out: a transfer with no byte for that long fails.
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounds up to whole seconds so a value below a second does not shrink to 0: 1500 ms gives
    // (1500 + 999) / 1000 = 2 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((FSettings.ReadTimeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((FSettings.ReadTimeoutMs + 999) / 1000));
    // Sends the whole path in one command instead of changing folder once per segment, so the
    // "%2F" prefix reaches the server as an absolute path.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
}

TFtpResult TFtpSession::Perform(int* curlCode) {
    if (!FCurl) {
        FError = "libcurl could not start";
        return TFtpResult::ConnectFailed;
    }
    // The buffer lives on this stack frame, so it is detached again after the request; otherwise a
    // later request would write into a dead buffer. FError prefers its detailed text and falls
    // back to curl_easy_strerror.
    char buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(static_cast<CURL*>(FCurl), CURLOPT_ERRORBUFFER, buffer);
    const CURLcode code = curl_easy_perform(static_cast<CURL*>(FCurl));
    if (curlCode) *curlCode = code;
    curl_easy_setopt(static_cast<CURL*>(FCurl), CURLOPT_ERRORBUFFER, nullptr);
    FError = code == CURLE_OK ? std::string() : (*buffer ? std::string(buffer) : curl_easy_strerror(code));
    return FromCurl(code);
}

// With NOBODY, libcurl asks for the file's size without retrieving it. Anything it writes goes to
// a sink with neither File nor Data and is dropped. A length of -1 means the server gave no size,
// which is reported as FileMissing.
TFtpResult TFtpSession::FileSize(const std::string& remotePath, std::int64_t& size) {
    if (Trim(FSettings.Host).empty()) {
        FError = "no update server is set";
        return TFtpResult::ConnectFailed;
    }
    Reset();
    TSink sink;
    CURL* curl = static_cast<CURL*>(FCurl);
    curl_easy_setopt(curl, CURLOPT_URL, Url(remotePath).c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(FSettings.RequestTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    TFtpResult result = Perform();
    if (result != TFtpResult::Ok) return result;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) {
        FError = "the server did not tell the size of " + remotePath;
        return TFtpResult::FileMissing;
    }
    size = static_cast<std::int64_t>(length);
    return TFtpResult::Ok;
}

// An old localPath is removed first and the bytes go to localPath + ".part", which is renamed only
// after success and removed after any failure. No TIMEOUT_MS is set here, so a long download has
// no overall deadline; only the stall rule from Reset ends it.
TFtpResult TFtpSession::Download(const std::string& remotePath, const std::string& localPath,
                                 const TFtpProgress& progress) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove(localPath, ec);
    if (Trim(FSettings.Host).empty()) {
        FError = "no update server is set";
        return TFtpResult::ConnectFailed;
    }
    const std::string partPath = localPath + ".part";
    TSink sink;
    sink.File = std::fopen(partPath.c_str(), "wb");
    if (!sink.File) {
        FError = "cannot write " + partPath;
        return TFtpResult::WriteFailed;
    }
    sink.Progress = &progress;
    Reset();
    CURL* curl = static_cast<CURL*>(FCurl);
    curl_easy_setopt(curl, CURLOPT_URL, Url(remotePath).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
    TFtpResult result = Perform();
    // Buffered write errors can first show up at fclose, so its failure turns an Ok transfer into
    // WriteFailed.
    if (std::fclose(sink.File) != 0 && result == TFtpResult::Ok) {
        result = TFtpResult::WriteFailed;
        FError = "cannot write " + partPath;
    }
    if (result == TFtpResult::Ok) {
        fs::rename(partPath, localPath, ec);
        if (ec) {
            result = TFtpResult::WriteFailed;
            FError = "cannot rename " + partPath + ": " + ec.message();
        }
    }
    if (result != TFtpResult::Ok) fs::remove(partPath, ec);
    return result;
}

// MAXFILESIZE stops early when the server announces a size above limit; sink.TooLarge catches a
// server that announces none. Either case is reported as TooLarge whatever Perform mapped it to,
// and a failure empties data and releases its memory.
TFtpResult TFtpSession::Fetch(const std::string& remotePath, std::string& data, std::size_t limit,
                              const std::function<bool()>& cancelled) {
    data.clear();
    if (Trim(FSettings.Host).empty()) {
        FError = "no update server is set";
        return TFtpResult::ConnectFailed;
    }
    Reset();
    TSink sink;
    sink.Data = &data;
    sink.Limit = limit;
    sink.Cancelled = &cancelled;
    CURL* curl = static_cast<CURL*>(FCurl);
    curl_easy_setopt(curl, CURLOPT_URL, Url(remotePath).c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(FSettings.RequestTimeoutMs));
    // A server that tells a size above the limit is not read at all.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    int code = CURLE_OK;
    TFtpResult result = Perform(&code);
    if (sink.TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result = TFtpResult::TooLarge;
        FError = remotePath + " holds more than " + std::to_string(limit) + " bytes";
    }
    if (result != TFtpResult::Ok) {
        data.clear();
        data.shrink_to_fit();
    }
    return result;
}

// The session and its connection end with this call; error is filled only when a pointer is given.
TFtpResult FtpFetch(const TUpdateSettings& settings, const std::string& remotePath, std::string& data,
                    std::size_t limit, std::string* error, const std::function<bool()>& cancelled) {
    TFtpSession session(settings);
    const TFtpResult result = session.Fetch(remotePath, data, limit, cancelled);
    if (error) *error = session.Error();
    return result;
}

// The thread reads FCancelled through this; FCancelled is declared before FThread, so it already
// exists when the thread starts, and the destructor joins before it goes away.
TFtpFetchWorker::TFtpFetchWorker(const TUpdateSettings& settings, std::string remotePath, std::size_t limit,
                                 TFinish finish) {
    // The thread gets its inputs as values.
    FThread = std::thread([this, settings, remotePath = std::move(remotePath), limit, finish = std::move(finish)] {
        std::string data, error;
        TFtpResult result = FtpFetch(settings, remotePath, data, limit, &error, [this] { return FCancelled.load(); });
        // A cancel that arrives after the transfer has ended still reports Cancelled to the finish
        // handler.
        if (FCancelled) result = TFtpResult::Cancelled;
        if (finish) finish(result, data, error);
    });
}

TFtpFetchWorker::~TFtpFetchWorker() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

// The thread reads FSettings, FRemoteFile, FLocalFile, FProgress and FFinish, so it starts in the
// body, after the member initialisers.
TGetFTPUpdate::TGetFTPUpdate(const TUpdateSettings& settings, std::string remoteFile, std::string localFile,
                             TFtpProgress progress, TFinish finish)
    : FSettings(settings),
      FRemoteFile(std::move(remoteFile)),
      FLocalFile(std::move(localFile)),
      FProgress(std::move(progress)),
      FFinish(std::move(finish)) {
    // Every field is set before the thread runs.
    FThread = std::thread([this] { Execute(); });
}

TGetFTPUpdate::~TGetFTPUpdate() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

// The flag is set under FLock, so the retry wait in Execute cannot check it and then sleep through
// the notify; notify_all ends that wait at once.
void TGetFTPUpdate::Cancel() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FCancelled = true;
    }
    FWake.notify_all();
}

// result starts as Cancelled, so a cancel before the first attempt reports Cancelled. Every result
// except Ok and FileMissing (LoginRefused and TimedOut among them) waits RetryIntervalMs and tries
// again; wait_for returns true only when woken by a cancel.
void TGetFTPUpdate::Execute() {
    TFtpSession session(FSettings);
    std::int64_t total = 0;
    TFtpResult result = TFtpResult::Cancelled;
    // Connect and ask the size; until that works, try again once every
    // interval for as long as nobody cancels. A missing file is no reason
    // to try again.
    for (;;) {
        if (FCancelled) break;
        ++FAttempts;
        result = session.FileSize(FRemoteFile, total);
        if (result == TFtpResult::Ok || result == TFtpResult::FileMissing) break;
        std::unique_lock<std::mutex> lock(FLock);
        if (FWake.wait_for(lock, std::chrono::milliseconds(FSettings.RetryIntervalMs),
                           [this] { return FCancelled.load(); }))
            break;
    }
    if (FCancelled) result = TFtpResult::Cancelled;
    if (result == TFtpResult::Ok) {
        // Reports the total from the SIZE answer instead of the value libcurl passes in. Returning
        // false after a cancel makes OnProgress stop the download.
        const TFtpProgress progress = [this, total](std::int64_t done, std::int64_t) {
            if (FCancelled) return false;
            if (FProgress) FProgress(done, total);
            return true;
        };
        result = session.Download(FRemoteFile, FLocalFile, progress);
        // A transfer that ended early without an error is still a broken one.
        std::error_code ec;
        // file_size reports failure as the largest uintmax_t, which casts to -1 and never equals a
        // size of zero or more, so an unreadable file also counts as broken.
        if (result == TFtpResult::Ok &&
            static_cast<std::int64_t>(std::filesystem::file_size(FLocalFile, ec)) != total) {
            std::filesystem::remove(FLocalFile, ec);
            result = TFtpResult::TransferFailed;
        }
    }
    if (FCancelled) result = TFtpResult::Cancelled;
    // total stays 0 when the size was never obtained; session.Error() holds the message of the
    // last request.
    if (FFinish) FFinish(result, total, session.Error());
}

} // namespace tavimo
