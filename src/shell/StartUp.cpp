/*
 * Start-up helpers that need no window: stripping the command prefix, the instance name and
 * hand-off record, a real write test of the program's folders, and the route by which end signals
 * reach the UI thread. TEndRequests installs one handler for the end signals, and that handler
 * writes a byte to a non-blocking pipe. A QSocketNotifier on the pipe's read end then calls Take
 * from the event loop, which drains the pipe and calls End.
 */
#include "shell/StartUp.h"

#include "common/tool.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavimo {

// Only ASCII letters are upper-cased, so positions in the copy match the argument. The prefix is
// found anywhere in the text, and only what follows it is kept; without the prefix the argument
// comes back unchanged.
std::string StripCommandPrefix(const std::string& argument) {
    std::string upper = argument;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string prefix = CommandPrefix;
    auto pos = upper.find(prefix);
    return pos == std::string::npos ? argument : argument.substr(pos + prefix.size());
}

std::string PlayerInstanceName() { return std::string("tavimo-") + InstanceName; }

std::string BuildHandOffRecord(const std::string& text) { return text + std::string(1, '\0'); }

namespace {

// Whether a new file can be made in folder, tried for real: permissions,
// read-only mounts and a file where the folder should be all show up alike.
bool CanWriteIn(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // folder ends in "/" here, so the probe is made inside it, and the pid with O_EXCL keeps it
    // from opening an existing file. An error from create_directories is ignored because the open
    // then fails instead.
    const std::string probe = folder + ".tavimo-write-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

} // namespace

std::string UnwritableProgramFolder(const std::string& programFolder) {
    std::string base = programFolder;
    if (!base.empty() && base.back() != '/') base += '/';
    // Checked in order, stopping at the first failure, so a broken base folder is reported rather
    // than its sub-folders. For example, "/opt/t" is tried as "/opt/t/" first, then as
    // "/opt/t/Log/".
    for (const std::string sub : {"", "Log/", "Data/", "Users/"})
        if (!CanWriteIn(base + sub)) return base + sub;
    return {};
}

std::string UnwritableFolderText(const std::string& folder) {
    return "无法写入文件夹 " + folder + "\n\nTavimo 需要在这里保存设置、日志和数据，请检查这个文件夹的权限后重新启动。";
}

// ---- end requests ---------------------------------------------------------------

namespace {

constexpr int EndSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> GEndPipe{-1};

// Runs in signal context, doing only an atomic load and write(2), and errno is put back so the
// interrupted code sees its own.
void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    const int fd = GEndPipe.load();
    // The pipe is non-blocking, so a full pipe drops the byte instead of blocking the handler; a
    // byte already waiting is enough to wake Take.
    if (fd >= 0) [[maybe_unused]]
        const auto written = ::write(fd, &byte, 1);
    errno = saved;
}

} // namespace

TEndRequests::TEndRequests() {
    // Without a pipe no handler is installed, and the signals keep their default action.
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    GEndPipe = FPipe[1];
    auto* notifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { Take(); });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SA_RESTART has most system calls interrupted by these signals restarted rather than failing
    // with EINTR.
    for (const int signal : EndSignals) ::sigaction(signal, &action, nullptr);
}

TEndRequests::~TEndRequests() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The handlers go back to the default before the pipe is closed, so no handler writes to a
    // closed or reused descriptor.
    for (const int signal : EndSignals) ::sigaction(signal, &action, nullptr);
    GEndPipe = -1;
    for (int& fd : FPipe)
        if (fd >= 0) ::close(fd);
}

void TEndRequests::Take() {
    char bytes[64];
    bool any = false;
    while (::read(FPipe[0], bytes, sizeof bytes) > 0) any = true;
    if (!any) return;
    ++FReceived;
    if (End) End();
}

} // namespace tavimo
