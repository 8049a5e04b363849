// The small shared operations: encodings, splitting, names, ids, paths and
// process helpers.
#include "TestSupport.h"
#include "common/tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using namespace tavimo;

namespace {

TEST(UrlEncodeTest, Table) {
    struct Case {
        std::string in;
        bool plus;
        std::string out;
    } cases[] = {
        {"a b", true, "a+b"},
        {"a b", false, "a%20b"},
        {"~", true, "%7E"},
        {"AZaz09-._", true, "AZaz09-._"},
        {"\xD6\xD0", true, "%D6%D0"}, // the two GBK bytes of 中, each escaped
        {"a&b=c/d?e%", false, "a%26b%3Dc%2Fd%3Fe%25"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in, c.plus), c.out) << c.in;
}

TEST(UrlEncodeTest, Utf8) {
    EXPECT_EQ(UrlEncodeUtf8("中"), "%E4%B8%AD");
    EXPECT_EQ(UrlEncodeUtf8("a b"), "a+b");
    // A GBK text from an old tag or file is converted before encoding.
    EXPECT_EQ(UrlEncodeUtf8("\xD6\xD0"), "%E4%B8%AD");
}

TEST(TextTest, GbkToUtf8IfNeeded) {
    EXPECT_EQ(GbkToUtf8IfNeeded("plain"), "plain");
    EXPECT_EQ(GbkToUtf8IfNeeded("中文"), "中文");
    EXPECT_EQ(GbkToUtf8IfNeeded("\xD6\xD0\xCE\xC4"), "中文");
    EXPECT_EQ(GbkToUtf8IfNeeded("ab\xD6"), "ab?"); // a cut character does not stop decoding
}

TEST(TextTest, SplitAt) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", {"a", "", "b"}}, {"", {""}}, {"a,", {"a", ""}}, {",", {"", ""}}, {"one", {"one"}},
    };
    std::vector<std::string> list{"stale"};
    for (const auto& c : cases) {
        SplitAt(c.text, ',', list);
        EXPECT_EQ(list, c.pieces) << c.text;
    }
}

TEST(TextTest, Names) {
    EXPECT_EQ(LastUrlSegment("x/y/z.jpg"), "z.jpg");
    EXPECT_EQ(LastUrlSegment("z.jpg"), "z.jpg");
    EXPECT_EQ(LastUrlSegment("http://h/p/"), "");
    struct Case {
        std::string path, name;
    } folders[] = {
        {"/music/pop/", "pop"},
        {"/a/b", "a"},
        {"nofolder", ""},
        {"/home/x/ 我的歌/", "我的歌"}, // the rest after a "/" is trimmed
        {"/", ""},
    };
    for (const auto& c : folders) EXPECT_EQ(LastFolderName(c.path), c.name) << c.path;
    EXPECT_EQ(AccountPart("12345@tavimo.local"), "12345");
    EXPECT_EQ(AccountPart("nohost"), "");
}

// The account part names files: whatever the service sends, it stays one
// plain name inside the folder it is put in.
TEST(TextTest, AccountPartIsAlwaysOnePlainFileName) {
    struct Case {
        std::string id, part;
    } cases[] = {
        {"12345@tavimo.local", "12345"},
        {"张三.li-x_1@q.com", "张三.li-x_1"},
        {"../../../outside/x@y", "%2E.%2F..%2F..%2Foutside%2Fx"},
        {"..@y", "%2E."},
        {".@y", "%2E"},
        {".hidden@y", "%2Ehidden"},
        {"a\\b@y", "a%5Cb"},
        {std::string("a\0b@y", 5), "a%00b"},
        {"a\nb\x7f\t@y", "a%0Ab%7F%09"},
        {"50%@y", "50%25"},
        {"a b:*?\"<>|@y", "a%20b%3A%2A%3F%22%3C%3E%7C"},
        {"\xff\xfe\xC2\x85\xE4\xB8@y", "%FF%FE%C2%85%E4%B8"}, // not UTF-8, a C1 control, cut short
        {"@y", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AccountPart(c.id), c.part) << c.id;

    // Long ids are cut below the file-name limit and stay distinct.
    const std::string longA = std::string(300, '/') + "a@y", longB = std::string(300, '/') + "b@y";
    const std::string partA = AccountPart(longA), partB = AccountPart(longB);
    EXPECT_LE(partA.size(), 200u);
    EXPECT_NE(partA, partB);
    EXPECT_EQ(partA.find('/'), std::string::npos);
    EXPECT_LE(AccountPart(std::string(100, '\xE4') + "@y").size(), 200u);
}

TEST(TextTest, VariantConversions) {
    EXPECT_EQ(VariantToText(nullptr), "");
    EXPECT_EQ(VariantToText("中"), "中");
    struct Case {
        const char* in;
        long long out;
    } cases[] = {{nullptr, 0},
                 {"", 0},
                 {"42", 42},
                 {" -7 ", -7},
                 {"12abc", 0},
                 {"9223372036854775807", 9223372036854775807LL},
                 {"99999999999999999999", 0}};
    for (const auto& c : cases) EXPECT_EQ(VariantToInt64(c.in), c.out) << (c.in ? c.in : "null");
}

TEST(TextTest, RandomTextStaysInRange) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(RandomText(2));
    EXPECT_EQ(seen, (std::set<std::string>{"0", "1"}));
    for (int i = 0; i < 50; ++i) {
        long long v = std::stoll(RandomText(0));
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 999999999);
    }
}

TEST(TextTest, NewUniqueIdIs36CharactersAndFresh) {
    std::string a = NewUniqueId(), b = NewUniqueId();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(a[8], '-');
    EXPECT_EQ(a.find_first_of("{}"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(PathTest, FoldersAndScanList) {
    test::TTempHome home;
    EXPECT_EQ(TempFolder(), home.Path().string() + "/temp/");
    EXPECT_TRUE(fs::is_directory(home.Path() / "temp"));
    EXPECT_TRUE(fs::is_directory(ImagesFolder()));
    EXPECT_TRUE(IsScanListMissing("12345@tavimo.local"));
    test::WriteFile(home.Path() / "Users/12345.txt", "/music/\n");
    EXPECT_FALSE(IsScanListMissing("12345@tavimo.local"));
    EXPECT_TRUE(IsScanListMissing("12345")); // no "@": the file ".txt"
    test::WriteFile(home.Path() / "Users/.txt", "");
    EXPECT_FALSE(IsScanListMissing("12345"));
}

TEST(PathTest, InitProgramFolderAddsSlashAndHonoursHome) {
    test::TTempHome home(false); // gives the program folder back at the end
    InitProgramFolder("/tmp/somewhere");
    EXPECT_EQ(ProgramFolder, "/tmp/somewhere/");
    setenv("TAVIMO_HOME", "/tmp/elsewhere/", 1);
    InitProgramFolder();
    EXPECT_EQ(ProgramFolder, "/tmp/elsewhere/");
    unsetenv("TAVIMO_HOME");
    InitProgramFolder();
    EXPECT_EQ(ProgramFolder, ExecutableFolder());
    EXPECT_EQ(ProgramFolder.back(), '/');
}

TEST(PathTest, ShippedFilesFillAChosenHomeWithoutOverwriting) {
    test::TTempHome shipped(false), home(false);
    test::WriteFile(shipped.Path() / "images/a.png", "png");
    test::WriteFile(shipped.Path() / "Data/Config.ini", "[BaseSet]\nAutoRun=1\n");
    test::WriteFile(home.Path() / "Data/Config.ini", "mine");
    ProvideShippedFiles(shipped.Path().string() + "/");
    EXPECT_EQ(test::ReadFile(home.Path() / "images/a.png"), "png");
    EXPECT_EQ(test::ReadFile(home.Path() / "Data/Config.ini"), "mine");
    EXPECT_FALSE(fs::exists(home.Path() / "Lib"));
}

// Where an executable finds its shipped files: beside it (portable folder)
// wins over ../share/tavimo (installed), and a folder with neither keeps
// its own folder.
TEST(PathTest, ShippedFolderOfPortableAndInstalledPrograms) {
    test::TTempHome root(false);
    const fs::path r = root.Path();
    const struct {
        const char* name;
        std::vector<const char*> folders;
        const char* exe;
        const char* shipped;
    } cases[] = {
        {"portable", {"app/Data"}, "app/", "app/"},
        {"installed", {"usr/bin", "usr/share/tavimo/Data"}, "usr/bin/", "usr/share/tavimo/"},
        {"portable inside a prefix", {"usr/bin/Data", "usr/share/tavimo/Data"}, "usr/bin/", "usr/bin/"},
        {"share without Data", {"opt/bin", "opt/share/tavimo/images"}, "opt/bin/", "opt/bin/"},
        {"nothing shipped", {"bare"}, "bare/", "bare/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : c.folders) fs::create_directories(r / folder);
        EXPECT_EQ(ShippedFolderFor((r / c.exe).string()), (r / c.shipped).string());
        // Without the trailing "/" the answer is the same.
        const std::string exe = (r / c.exe).string();
        EXPECT_EQ(ShippedFolderFor(exe.substr(0, exe.size() - 1)), (r / c.shipped).string());
    }
    // The test program itself runs from a build folder, not installed.
    EXPECT_FALSE(IsInstalledProgram());
}

TEST(PathTest, UserProgramFolderFollowsXdgDataHome) {
    const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    const char* oldDataEnv = getenv("XDG_DATA_HOME");
    const std::string oldData = oldDataEnv ? oldDataEnv : "";
    setenv("HOME", "/home/someone", 1);
    const struct {
        const char* data; // nullptr: unset
        const char* folder;
    } cases[] = {
        {"/srv/data", "/srv/data/tavimo/"},
        {"/srv/data/", "/srv/data/tavimo/"},
        {nullptr, "/home/someone/.local/share/tavimo/"},
        {"", "/home/someone/.local/share/tavimo/"},
        {"relative/data", "/home/someone/.local/share/tavimo/"}, // invalid by XDG: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data ? c.data : "(unset)");
        if (c.data)
            setenv("XDG_DATA_HOME", c.data, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(UserProgramFolder(), c.folder);
    }
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(UserProgramFolder(), "");
    setenv("HOME", oldHome.c_str(), 1);
    if (oldDataEnv) setenv("XDG_DATA_HOME", oldData.c_str(), 1);
}

// An installed program's user folder after a package upgrade: the new skin
// and version file arrive whatever the copies' times, the user's settings
// and own files stay; a --home folder keeps what it has.
TEST(PathTest, RefreshedShippedFilesFollowThePackageExceptData) {
    test::TTempHome shipped(false), home(false);
    test::WriteFile(shipped.Path() / "images/a.png", "png 1");
    test::WriteFile(shipped.Path() / "Lib/libver.ini", "[Product]\nProductver=0.9.0\n");
    test::WriteFile(shipped.Path() / "Data/Config.ini", "[BaseSet]\nAutoRun=1\n");
    ProvideShippedFiles(shipped.Path().string() + "/", true); // first start
    EXPECT_EQ(test::ReadFile(home.Path() / "images/a.png"), "png 1");
    test::WriteFile(home.Path() / "Data/Config.ini", "mine");
    test::WriteFile(home.Path() / "images/own.png", "own");

    // The upgrade's files are older than the copies made at the first start.
    const auto built = fs::file_time_type::clock::now() - std::chrono::hours(24);
    test::WriteFile(shipped.Path() / "images/a.png", "png 2");
    test::WriteFile(shipped.Path() / "images/sub/b.png", "b");
    test::WriteFile(shipped.Path() / "Lib/libver.ini", "[Product]\nProductver=1.0.0\n");
    test::WriteFile(shipped.Path() / "Data/Config.ini", "[BaseSet]\nAutoRun=0\n");
    for (const char* file : {"images/a.png", "images/sub/b.png", "Lib/libver.ini", "Data/Config.ini"})
        fs::last_write_time(shipped.Path() / file, built);

    ProvideShippedFiles(shipped.Path().string() + "/", false); // --home: kept
    EXPECT_EQ(test::ReadFile(home.Path() / "images/a.png"), "png 1");
    EXPECT_EQ(test::ReadFile(home.Path() / "images/sub/b.png"), "b");

    ProvideShippedFiles(shipped.Path().string() + "/", true);
    EXPECT_EQ(test::ReadFile(home.Path() / "images/a.png"), "png 2");
    EXPECT_EQ(fs::last_write_time(home.Path() / "images/a.png"), built);
    EXPECT_EQ(test::ReadFile(home.Path() / "Lib/libver.ini"), "[Product]\nProductver=1.0.0\n");
    EXPECT_EQ(test::ReadFile(home.Path() / "Data/Config.ini"), "mine");
    EXPECT_EQ(test::ReadFile(home.Path() / "images/own.png"), "own");
    EXPECT_FALSE(fs::exists(home.Path() / "images/a.png.part"));
}

TEST(FlashTrustTest, WritesOnlyIntoAnExistingFolderAndOnlyOnce) {
    test::TTempHome home;
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.Path().c_str(), 1);
    EXPECT_FALSE(AddFlashTrust()); // no trust folder: nothing written
    fs::path folder = home.Path() / ".macromedia/Flash_Player/#Security/FlashPlayerTrust";
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder);
    EXPECT_TRUE(AddFlashTrust());
    EXPECT_EQ(test::ReadFile(folder / "CustomerTruct.cfg"), ProgramFolder + "\n");
    test::WriteFile(folder / "CustomerTruct.cfg", "/other/\n" + ProgramFolder + "\n");
    EXPECT_TRUE(AddFlashTrust());
    EXPECT_EQ(test::ReadFile(folder / "CustomerTruct.cfg"), "/other/\n" + ProgramFolder + "\n");
    test::WriteFile(folder / "CustomerTruct.cfg", "/other/");
    EXPECT_TRUE(AddFlashTrust());
    EXPECT_EQ(test::ReadFile(folder / "CustomerTruct.cfg"), "/other/\n" + ProgramFolder + "\n");
    setenv("HOME", oldHome.c_str(), 1);
}

// Copies of sleep (and a script) in a temporary folder, so that ending
// processes touches nothing else on the machine. Every child is started in
// its own process group and ended with it.
class ToolProcess : public ::testing::Test {
protected:
    ~ToolProcess() override {
        for (pid_t pid : Children) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    fs::path Copy(const std::string& relative, const char* from = "/bin/sleep") {
        const fs::path path = Home.Path() / relative;
        fs::create_directories(path.parent_path());
        fs::copy_file(from, path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        return path;
    }

    pid_t Start(const fs::path& program) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        pid_t pid = -1;
        // posix_spawn returns once the new program runs, so /proc shows it.
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ), 0);
        posix_spawnattr_destroy(&attr);
        Children.push_back(pid);
        return pid;
    }

    static bool Alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

    test::TTempHome Home{false};
    std::vector<pid_t> Children;
};

// An unrelated program of the same name in another folder is never matched
// nor ended when a path is asked for; the exact file is, however it is
// spelled.
TEST_F(ToolProcess, APathMatchesOnlyThatExecutable) {
    const fs::path exe = Copy("run/tavimo");
    Copy("other/tavimo"); // the same name, not running
    const pid_t pids[] = {Start(exe), Start(exe)};

    const fs::path strangers[] = {
        Home.Path() / "other/tavimo", // same name, another folder
        Home.Path() / "RUN/tavimo",   // folder differs in case only
        Home.Path() / "run/TAVIMO",   // name differs in case only
        Home.Path() / "gone/tavimo",  // no such file
        Home.Path() / "run",          // the folder
    };
    for (const auto& path : strangers) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(IsProcessRunning(path.string()));
        EXPECT_FALSE(KillProcesses(path.string()));
        for (pid_t pid : pids) EXPECT_TRUE(Alive(pid));
    }

    fs::create_directory_symlink(Home.Path() / "run", Home.Path() / "linked");
    const std::string spellings[] = {
        exe.string(),
        (Home.Path() / "run/../run/./tavimo").string(),
        (Home.Path() / "linked/tavimo").string(),
    };
    for (const auto& path : spellings) EXPECT_TRUE(IsProcessRunning(path)) << path;

    EXPECT_TRUE(KillProcesses(exe.string()));
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    Children.clear();
    EXPECT_FALSE(IsProcessRunning(exe.string()));
}

// A process of another user running the same file, and a process that has
// ended but was not waited for yet, are neither found nor ended.
TEST_F(ToolProcess, OtherUsersAndZombiesAreNeverMatched) {
    const fs::path exe = Copy("run/tavimo");
    const pid_t zombie = Start(exe);
    ASSERT_EQ(::kill(zombie, SIGKILL), 0);
    const std::string stat = "/proc/" + std::to_string(zombie) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto isZombie = [&] {
        std::string line;
        std::getline(std::ifstream(stat), line);
        return line.find(") Z ") != std::string::npos;
    };
    while (!isZombie() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(isZombie());
    EXPECT_FALSE(IsProcessRunning(exe.string()));
    EXPECT_FALSE(KillProcesses(exe.string()));

    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
    // Let the other user reach the copy.
    for (fs::path folder = exe.parent_path(); folder != Home.Path().parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(exe, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::setpgid(0, 0);
        ::close(ready[0]);
        ::fcntl(ready[1], F_SETFD, FD_CLOEXEC); // closes when the copy runs
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("30"), nullptr};
        ::execv(exe.c_str(), argv);
        ::_exit(4);
    }
    Children.push_back(other);
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 0); // end of file: exec done
    ::close(ready[0]);
    std::error_code ec;
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(other) + "/exe", ec), exe) << "the other user's copy runs";
    EXPECT_FALSE(IsProcessRunning(exe.string()));
    EXPECT_FALSE(KillProcesses(exe.string()));
    EXPECT_TRUE(Alive(other));
}

// A bare name is the file name of the executable, ignoring case; the short
// name the kernel gives a script (its own file name, while the shell is
// the executable) does not count.
TEST_F(ToolProcess, ABareNameMatchesTheExecutableFileNameOnly) {
    const std::string name = "tvm-sleeper-" + std::to_string(::getpid());
    const pid_t sleeper = Start(Copy(name));
    const std::string scriptName = "tvm-script-" + std::to_string(::getpid());
    const fs::path script = Home.Path() / scriptName;
    test::WriteFile(script, "#!/bin/sh\nsleep 30\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
    const pid_t shell = Start(script);
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(shell) + "/comm"), comm);
    ASSERT_EQ(comm, scriptName.substr(0, 15));

    for (const std::string& asked : {scriptName.substr(0, 15), scriptName, script.string()}) {
        EXPECT_FALSE(IsProcessRunning(asked)) << asked;
        EXPECT_FALSE(KillProcesses(asked)) << asked;
    }
    EXPECT_TRUE(Alive(shell));

    EXPECT_FALSE(IsProcessRunning(""));
    EXPECT_TRUE(IsProcessRunning(name));
    EXPECT_TRUE(IsProcessRunning("TVM-SLEEPER-" + std::to_string(::getpid())));
    EXPECT_TRUE(KillProcesses(name));
    int status = 0;
    ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::erase(Children, sleeper);
    EXPECT_FALSE(IsProcessRunning(name));
    EXPECT_TRUE(Alive(shell));
}

} // namespace
