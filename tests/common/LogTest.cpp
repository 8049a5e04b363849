// The log files and the user summary, on real files.
#include "TestSupport.h"
#include "common/LogTool.h"
#include "common/tool.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tavimo;

namespace {

// Reads the whole file and splits it at LF. Each line must end in CR, so the logs are expected to
// use CR LF endings. The CR is removed before the line is kept. An empty line also fails the
// check.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::stringstream in(test::ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "line without CR LF: " << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(LogTest, LinesHaveTimestampsAndFilesAppearOnFirstLine) {
    test::TTempHome home;
    // A summary left from an earlier run must be deleted by the constructor.
    test::WriteFile(home.Path() / "Log/UserLog.log", "from an earlier run\r\n");
    TLogUnit log(ProgramFolder);
    EXPECT_FALSE(fs::exists(log.UserLogPath())) << "the old summary is deleted";
    EXPECT_EQ(log.UserLogPath(), home.File("Log/UserLog.log"));
    // Before Enable, nothing is written. The Log folder must already exist after construction,
    // because fs::is_empty throws on a missing path.
    log.WriteLog("not yet enabled");
    EXPECT_TRUE(fs::is_empty(home.Path() / "Log"));

    log.Enable();
    log.WriteLog("hello 世界");
    auto lines = Lines(log.LogPath());
    ASSERT_EQ(lines.size(), 1u);
    // The layout of every log line is "YYYY-MM-DD HH:MM:SS", then two spaces, then the text
    // unchanged, including UTF-8.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  hello 世界)"))) << lines[0];
    // The log file is named after its start time: Log, eight digits, a dash, six digits.
    EXPECT_TRUE(std::regex_match(fs::path(log.LogPath()).filename().string(), std::regex(R"(Log\d{8}-\d{6}\.log)")));
    // The rejected log only comes into being on the first WriteRejected.
    EXPECT_FALSE(fs::exists(log.RejectedLogPath()));
    log.Disable();
    log.WriteLog("after disable");
    EXPECT_EQ(Lines(log.LogPath()).size(), 1u);
}

TEST(LogTest, UnwritableLogFolderStopsCreation) {
    test::TTempHome home;
    // A regular file at the Log path makes the folder impossible to create, and the constructor
    // reports this by throwing.
    test::WriteFile(home.Path() / "Log", "a file where the folder should be");
    EXPECT_THROW(TLogUnit log(ProgramFolder), std::runtime_error);
}

TEST(LogTest, ConcurrentWritersKeepEveryLineWhole) {
    test::TTempHome home;
    TLogUnit log(ProgramFolder);
    log.Enable();
    // There are 6 × 300 = 1800 lines of over 200 characters each, written at once.
    constexpr int threads = 6, perThread = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i)
                log.WriteLog("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                             std::string(200, static_cast<char>('a' + t)));
        });
    for (auto& w : writers) w.join();
    auto lines = Lines(log.LogPath());
    // An exact count of 1800 shows that no line was lost, split in two or merged with another.
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    // The group ([a-f]) followed by \2{199} demands a run of 200 identical letters. Text from a
    // second writer spliced into a line breaks the run, so the match fails.
    const std::regex whole(R"(\S+ \S+  writer (\d) line \d+ ([a-f])\2{199})");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(LogTest, UserSummaryFromAllThreeLogs) {
    test::TTempHome home;
    TLogUnit log(ProgramFolder);
    log.Enable();
    // Success lines use an ASCII colon after the marker, while the others use a full-width one.
    // Paths from both kinds must come out whole.
    log.WriteUploadSuccess("上传成功Mp3文件:/music/a.mp3");
    log.WriteUploadSuccess("上传成功Mp3文件:/music/b.mp3");
    test::WriteFile(log.UploadFailureLogPath(), "2026-12-15 08:00:00  上传失败Mp3文件：/music/c.mp3\r\n");
    log.WriteRejected("不符合要求Mp3文件：/music/d.mp3");
    log.WriteRejected("no marker here");

    // The counts passed in appear in the headers as "2首" and "1首". The entries themselves come
    // from the source logs.
    log.BuildUserLog(2, 1);
    auto lines = Lines(log.UserLogPath());
    // The 18 lines are 3 headers plus 5 entries of 3 lines: success at 0–6, failure at 7–10,
    // rejected at 11–17.
    ASSERT_EQ(lines.size(), 18u); // three headers, three lines per entry
    EXPECT_EQ(lines[0], "已上传成功MP3总数：2首------------------------------");
    EXPECT_EQ(lines[1], "/music/a.mp3");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  状态：上传成功)")))
        << lines[2];
    // The separator is a single space, not an empty line, so it still passes the CR check in
    // Lines.
    EXPECT_EQ(lines[3], " ");
    EXPECT_EQ(lines[4], "/music/b.mp3");
    EXPECT_EQ(lines[7], "上传MP3失败总数：1首---------------------------------");
    EXPECT_EQ(lines[8], "/music/c.mp3");
    // A failure entry keeps the timestamp of its source line.
    EXPECT_EQ(lines[9], "2026-12-15 08:00:00  状态：上传失败");
    EXPECT_EQ(lines[11], "不符合要求MP3------------------------------------------------------");
    EXPECT_EQ(lines[12], "/music/d.mp3");
    EXPECT_EQ(lines[13].substr(lines[13].size() - std::strlen("  状态：未上传。原因：属性不齐全")),
              "  状态：未上传。原因：属性不齐全");
    // Without the marker the path is the line from its sixth character on:
    // the timestamp's tail, two spaces and the text.
    EXPECT_EQ(lines[15], lines[13].substr(5, 14) + "  no marker here");
    // Building the summary deletes all three source logs.
    for (const auto& source : {log.UploadSuccessLogPath(), log.UploadFailureLogPath(), log.RejectedLogPath()})
        EXPECT_FALSE(fs::exists(source));

    // Timestamps are back on, and a second summary finds no source logs.
    log.WriteLog("after");
    // The first line of the main log is this one, so the upload and rejected writes did not go
    // into it.
    EXPECT_TRUE(std::regex_match(Lines(log.LogPath())[0], std::regex(R"(\S+ \S+  after)")));
    log.BuildUserLog(0, 0);
    // With no source logs, the earlier summary is left as it was.
    EXPECT_EQ(Lines(log.UserLogPath()).size(), lines.size());
}

TEST(LogTest, SummaryWithOnlyRejectedFiles) {
    test::TTempHome home;
    TLogUnit log(ProgramFolder);
    log.Enable();
    log.WriteRejected("不符合要求Mp3文件：/m/x.mp3");
    // The counts of 5 produce no headers, because only the rejected log exists. Each section
    // appears only when its log exists.
    log.BuildUserLog(5, 5);
    auto lines = Lines(log.UserLogPath());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "不符合要求MP3------------------------------------------------------");
    EXPECT_EQ(lines[1], "/m/x.mp3");
    EXPECT_FALSE(fs::exists(log.RejectedLogPath()));
}

// A listening viewer in the runtime folder; it takes connections only when
// the test accepts them.
class TViewer {
public:
    explicit TViewer(const std::string& path) {
        FFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // Bound is true only when both bind and listen (backlog 4) succeed.
        Bound = ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(FFd, 4) == 0;
    }
    ~TViewer() { ::close(FFd); }
    // Accepts one connection and reads up to bytes. MSG_WAITALL waits for all of them or for the
    // sender to close. A failed or empty read gives an empty string.
    std::string Receive(std::size_t bytes) {
        int client = ::accept(FFd, nullptr, nullptr);
        std::string buffer(bytes, '\0');
        ssize_t got = ::recv(client, buffer.data(), bytes, MSG_WAITALL);
        ::close(client);
        return buffer.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    bool Bound = false;

private:
    int FFd = -1;
};

class TraceTest : public ::testing::Test {
protected:
    test::TTempHome runtime{false}; // made private (0700) by mkdtemp
    // Trace must place its socket in this 0700 folder.
    test::TScopedEnv FRuntimeFolder{"XDG_RUNTIME_DIR", runtime.Path().string()};
};

TEST_F(TraceTest, ReachesAViewerInThePrivateRuntimeFolderOnly) {
    setenv("TMPDIR", "/tmp", 1);
    // With no socket bound at the path, Trace must return without blocking or failing.
    Trace("nobody listens"); // must simply return
    EXPECT_EQ(TraceSocketPath(), runtime.File("tavimo-trace"));
    TViewer viewer(TraceSocketPath());
    ASSERT_TRUE(viewer.Bound);
    Trace("Begin show");
    // The 11 bytes are the text plus its terminating NUL. Receive(64) ends because the sender
    // closes.
    EXPECT_EQ(viewer.Receive(64), std::string("Begin show", 11));
    unsetenv("TMPDIR");

    // A runtime folder others may enter is not used.
    fs::permissions(runtime.Path(), fs::perms::group_all | fs::perms::others_exec, fs::perm_options::add);
    EXPECT_EQ(TraceSocketPath(), "");
    // Restores 0700 so the folder is private again.
    fs::permissions(runtime.Path(), fs::perms::owner_all, fs::perm_options::replace);

    // Without $XDG_RUNTIME_DIR: a folder of this user alone, never /tmp itself.
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path fallback = fs::path(TraceSocketPath()).parent_path();
    EXPECT_EQ(fallback, fs::path("/tmp/tavimo-runtime-" + std::to_string(::geteuid())));
    // The fallback folder is created with owner rights only (0700).
    EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A viewer that never reads: the text that does not fit is dropped, and
// Trace returns at once however much is sent.
TEST_F(TraceTest, AViewerThatDoesNotReadNeverHoldsTheCaller) {
    TViewer viewer(TraceSocketPath());
    ASSERT_TRUE(viewer.Bound);
    const auto start = std::chrono::steady_clock::now();
    // Twenty messages of 1 MiB each. The viewer never accepts, so the pending connections fill the
    // backlog of 4.
    for (int i = 0; i < 20; ++i) Trace(std::string(1 << 20, 'x')); // backlog full after a few
    // Taking under one second shows that Trace never waited for the viewer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace
