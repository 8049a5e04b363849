#pragma once
// The program's log files under "Log/" of the program folder, and the trace
// channel to an outside viewer.
#include <memory>
#include <mutex>
#include <string>

namespace tavimo {

class TLogUnit {
public:
    // Creates the log folder (throws std::runtime_error when it cannot),
    // forms this run's file names and deletes an old user summary.
    explicit TLogUnit(const std::string& programFolder);

    void Enable();
    void Disable();

    // One line each; a line that cannot be written throws std::runtime_error.
    void WriteLog(const std::string& text);
    void WriteRejected(const std::string& text);
    void WriteUploadSuccess(const std::string& text);

    std::string UserLogPath() const { return FUserLogPath; }
    std::string LogPath() const { return FLogPath; }
    std::string RejectedLogPath() const { return FRejectedPath; }
    std::string UploadSuccessLogPath() const { return FUploadSuccessPath; }
    std::string UploadFailureLogPath() const { return FUploadFailurePath; }

    // Appends the summary of the three source logs to "UserLog.log" and
    // deletes them.
    void BuildUserLog(int uploadedCount, int failedCount);

private:
    void WriteLine(const std::string& path, const std::string& text);
    void WriteLineLocked(const std::string& path, const std::string& text);
    void SummariseLocked(const std::string& source, const std::string& header, const std::string& marker,
                         const std::string& status);

    std::string FFolder;
    std::string FLogPath;
    std::string FRejectedPath;
    std::string FUploadSuccessPath;
    std::string FUploadFailurePath;
    std::string FUserLogPath;
    bool FEnabled = false;
    bool FTimestamps = true;
    std::mutex FLock;
};

// Program-wide: the writer, created at start before any thread starts
// (nullptr before that); it locks its own writes.
extern std::unique_ptr<TLogUnit> LogUnit;
// Writes to the general log when LogUnit exists; never throws.
void WriteLogSafe(const std::string& text);

// Sends text to the trace viewer listening on the local socket
// "tavimo-trace"; does nothing when none listens. Never blocks: what the
// viewer does not take at once is dropped.
void Trace(const std::string& text);
// The socket path that Trace connects to: "tavimo-trace" in $XDG_RUNTIME_DIR,
// else in "/tmp/tavimo-runtime-<uid>" (made private); empty, and no trace
// sent, when that folder is not the user's alone.
std::string TraceSocketPath();

} // namespace tavimo
