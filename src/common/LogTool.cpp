#include "common/LogTool.h"

#include "common/tool.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tavimo {

std::unique_ptr<TLogUnit> LogUnit;

TLogUnit::TLogUnit(const std::string& programFolder) : FFolder(programFolder + "Log/") {
    std::error_code ec;
    fs::create_directories(FFolder, ec);
    if (!fs::is_directory(FFolder, ec)) throw std::runtime_error("cannot create the log folder " + FFolder);
    FLogPath = FFolder + "Log" + NowStamp() + ".log";
    FRejectedPath = FFolder + "Mp3Log" + NowStamp() + ".log";
    FUploadSuccessPath = FFolder + "UploadMp3SucessLog" + NowStamp() + ".log";
    FUploadFailurePath = FFolder + "UploadMp3FalseLog" + NowStamp() + ".log";
    FUserLogPath = FFolder + "UserLog.log";
    fs::remove(FUserLogPath, ec);
}

void TLogUnit::Enable() {
    std::lock_guard<std::mutex> guard(FLock);
    FEnabled = true;
}

void TLogUnit::Disable() {
    std::lock_guard<std::mutex> guard(FLock);
    FEnabled = false;
}

void TLogUnit::WriteLog(const std::string& text) { WriteLine(FLogPath, text); }
void TLogUnit::WriteRejected(const std::string& text) { WriteLine(FRejectedPath, text); }
void TLogUnit::WriteUploadSuccess(const std::string& text) { WriteLine(FUploadSuccessPath, text); }

void TLogUnit::WriteLine(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> guard(FLock);
    WriteLineLocked(path, text);
}

void TLogUnit::WriteLineLocked(const std::string& path, const std::string& text) {
    if (!FEnabled) return;
    std::string line = FTimestamps ? NowText() + "  " + text : text;
    line += "\r\n";
    // One write of the whole line on a file opened for appending: a line is
    // never split, even by another process appending to the same file.
    FILE* out = std::fopen(path.c_str(), "ab");
    if (!out) throw std::runtime_error("cannot open " + path);
    bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

void TLogUnit::SummariseLocked(const std::string& source, const std::string& header, const std::string& marker,
                               const std::string& status) {
    std::ifstream in(source, std::ios::binary);
    std::string line;
    WriteLineLocked(FUserLogPath, header);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto gap = line.find("  ");
        const std::string time = gap == std::string::npos ? line : line.substr(0, gap);
        // The path follows the six characters of the marker; a line without
        // the marker gives its text from the sixth character on.
        std::string::size_type start = line.find(marker);
        start = start == std::string::npos ? 5 : start + marker.size();
        const std::string path = start < line.size() ? line.substr(start) : std::string();
        WriteLineLocked(FUserLogPath, path);
        WriteLineLocked(FUserLogPath, time + status);
        WriteLineLocked(FUserLogPath, " ");
    }
}

void TLogUnit::BuildUserLog(int uploadedCount, int failedCount) {
    std::lock_guard<std::mutex> guard(FLock);
    FTimestamps = false;
    try {
        std::error_code ec;
        if (fs::exists(FUploadSuccessPath, ec))
            SummariseLocked(FUploadSuccessPath,
                            "已上传成功MP3总数：" + std::to_string(uploadedCount) + "首------------------------------",
                            "Mp3文件:", "  状态：上传成功");
        if (fs::exists(FUploadFailurePath, ec))
            SummariseLocked(FUploadFailurePath,
                            "上传MP3失败总数：" + std::to_string(failedCount) + "首---------------------------------",
                            "Mp3文件：", "  状态：上传失败");
        if (fs::exists(FRejectedPath, ec))
            SummariseLocked(FRejectedPath, "不符合要求MP3------------------------------------------------------",
                            "Mp3文件：", "  状态：未上传。原因：属性不齐全");
        fs::remove(FUploadSuccessPath, ec);
        fs::remove(FUploadFailurePath, ec);
        fs::remove(FRejectedPath, ec);
    } catch (...) {
        FTimestamps = true;
        throw;
    }
    FTimestamps = true;
}

void WriteLogSafe(const std::string& text) {
    if (!LogUnit) return;
    try {
        LogUnit->WriteLog(text);
    } catch (...) {
        // A full disk must not stop the work that is being logged.
    }
}

std::string TraceSocketPath() {
    // The user's own runtime folder: in a shared folder such as /tmp another
    // user could listen first and read the trace. Without $XDG_RUNTIME_DIR a
    // private folder is made, as Qt does; a folder that is not ours alone is
    // not used at all.
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        folder = runtime;
    } else {
        folder = "/tmp/tavimo-runtime-" + std::to_string(::geteuid());
        ::mkdir(folder.c_str(), 0700);
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return {};
    if (folder.back() != '/') folder += '/';
    return folder + "tavimo-trace";
}

void Trace(const std::string& text) {
    const std::string path = TraceSocketPath();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Never waits: a viewer that does not take the text loses it, the UI
    // thread that traces goes on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The text and its terminating NUL, as the viewer expects.
        const char* data = text.c_str();
        std::size_t left = text.size() + 1;
        while (left > 0) {
            ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) break;
            data += sent;
            left -= static_cast<std::size_t>(sent);
        }
    }
    ::close(fd);
}

} // namespace tavimo
