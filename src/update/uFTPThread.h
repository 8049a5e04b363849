#pragma once
// FTP for the updater (libcurl, passive mode): fetching a small file, the
// size query and the installer download, and the download worker
// TGetFTPUpdate that keeps trying to connect once a second.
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
    // account's start folder.
    TFtpResult FileSize(const std::string& remotePath, std::int64_t& size);
    // Downloads into localPath, replacing it only when the transfer is
    // complete; a failed transfer leaves no file at localPath.
    TFtpResult Download(const std::string& remotePath, const std::string& localPath, const TFtpProgress& progress = {});
    // The last libcurl message (never holds the password).
    const std::string& Error() const { return FError; }

private:
    std::string Url(const std::string& remotePath) const;
    TFtpResult Perform();
    void Reset();

    TUpdateSettings FSettings;
    void* FCurl = nullptr;
    std::string FError;
};

// Fetches a whole small file with a fresh session.
TFtpResult FtpFetchFile(const TUpdateSettings& settings, const std::string& remotePath, const std::string& localPath,
                        std::string* error = nullptr);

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
