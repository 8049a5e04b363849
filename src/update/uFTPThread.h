#pragma once
// FTP for the updater (libcurl, passive mode): fetching a small file, the
// size query and the installer download, the worker TFtpFetchWorker that
// fetches the version file, and the download worker TGetFTPUpdate that keeps
// trying to connect once a second.
#include "update/uUpdateSettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavimo {

enum class TFtpResult {
    Ok,
    ConnectFailed,  // no connection to the server
    LoginRefused,   // the server refused the account
    FileMissing,    // no such file on the server
    TransferFailed, // the connection broke or stalled during the transfer
    WriteFailed,    // the local file could not be written
    TimedOut,       // the overall deadline passed, or the server stopped answering
    TooLarge,       // a small file that is not small
    Cancelled,
};

// A short English text for logs.
const char* FtpResultText(TFtpResult result);

// Called with (bytes so far, total); returns false to cancel the transfer.
using TFtpProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// One FTP session with one server; SIZE and RETR share its connection.
class TFtpSession {
public:
    explicit TFtpSession(const TUpdateSettings& settings);
    ~TFtpSession();
    TFtpSession(const TFtpSession&) = delete;
    TFtpSession& operator=(const TFtpSession&) = delete;

    // The size of a file; a path without a leading "/" is relative to the
    // account's start folder. Within the overall deadline.
    TFtpResult FileSize(const std::string& remotePath, std::int64_t& size);
    // A whole small file into data, within the overall deadline; more than
    // limit bytes end the transfer (TooLarge, data empty). cancelled is
    // polled during the transfer; true ends it.
    TFtpResult Fetch(const std::string& remotePath, std::string& data, std::size_t limit,
                     const std::function<bool()>& cancelled = {});
    // Downloads into localPath, replacing it only when the transfer is
    // complete; a failed transfer leaves no file at localPath.
    TFtpResult Download(const std::string& remotePath, const std::string& localPath, const TFtpProgress& progress = {});
    // The last libcurl message (never holds the password).
    const std::string& Error() const { return FError; }

private:
    std::string Url(const std::string& remotePath) const;
    TFtpResult Perform(int* curlCode = nullptr);
    void Reset();

    TUpdateSettings FSettings;
    void* FCurl = nullptr;
    std::string FError;
};

// The most the version file may hold.
inline constexpr std::size_t VersionFileLimit = 64 * 1024;

// Fetches a whole small file with a fresh session (see TFtpSession::Fetch).
TFtpResult FtpFetch(const TUpdateSettings& settings, const std::string& remotePath, std::string& data,
                    std::size_t limit, std::string* error = nullptr, const std::function<bool()>& cancelled = {});

// Fetches one small file on its own thread, so that a slow server never holds
// the UI thread. It starts running when created; the finish handler runs on
// the worker thread. The destructor cancels and waits (at most about a
// second: libcurl calls back at least once a second).
class TFtpFetchWorker {
public:
    using TFinish = std::function<void(TFtpResult result, const std::string& data, const std::string& error)>;

    TFtpFetchWorker(const TUpdateSettings& settings, std::string remotePath, std::size_t limit, TFinish finish);
    ~TFtpFetchWorker();
    TFtpFetchWorker(const TFtpFetchWorker&) = delete;
    TFtpFetchWorker& operator=(const TFtpFetchWorker&) = delete;

    void Cancel() { FCancelled = true; }

private:
    std::atomic<bool> FCancelled{false};
    std::thread FThread;
};

// The download worker. It starts running when created: it connects (again
// and again, once every RetryInterval, until it succeeds or is cancelled),
// asks the size of the remote file, downloads it and calls the finish handler
// on its own thread. Progress reports come on the worker thread too; the
// owner moves them to its UI thread. The destructor cancels and waits.
class TGetFTPUpdate {
public:
    using TFinish = std::function<void(TFtpResult result, std::int64_t remoteSize, const std::string& error)>;

    TGetFTPUpdate(const TUpdateSettings& settings, std::string remoteFile, std::string localFile, TFtpProgress progress,
                  TFinish finish);
    ~TGetFTPUpdate();
    TGetFTPUpdate(const TGetFTPUpdate&) = delete;
    TGetFTPUpdate& operator=(const TGetFTPUpdate&) = delete;

    void Cancel();
    // Connection attempts made so far.
    int Attempts() const { return FAttempts; }

private:
    void Execute();

    TUpdateSettings FSettings;
    std::string FRemoteFile;
    std::string FLocalFile;
    TFtpProgress FProgress;
    TFinish FFinish;
    std::atomic<bool> FCancelled{false};
    std::atomic<int> FAttempts{0};
    std::mutex FLock;
    std::condition_variable FWake;
    std::thread FThread;
};

} // namespace tavimo
