// Replacing files whole, on real files in a temporary folder.
#include "TestSupport.h"
#include "common/SafeFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tavimo;

namespace {

// Sorted file names of a folder. Comparing them shows that no temporary file was left behind.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class ToolSafeFile : public ::testing::Test {
protected:
    test::TTempHome Home{false};
    const fs::path Folder = Home.Path();
    // The target is always Config.ini inside a private temporary folder.
    const std::string Target = (Home.Path() / "Config.ini").string();
};

TEST_F(ToolSafeFile, ReplacesTheTargetWhole) {
    struct Case {
        const char* name;
        bool existing;
        std::string old;
        std::string data;
    } cases[] = {
        {"new file", false, "", "[DLSet]\nSongNum=5\n"},
        {"shorter than the old one", true, std::string(100000, 'x'), "short"},
        {"empty", true, "old", ""},
        {"binary", true, "old", std::string("\0\xff\x01[\n", 5) + std::string(70000, '\x80')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean state, with the target present only when the case asks for
        // it.
        fs::remove(Target);
        if (c.existing) test::WriteFile(Target, c.old);
        // Presetting error shows that a successful save leaves it untouched.
        std::string error = "unchanged";
        ASSERT_TRUE(SafeWriteFile(Target, c.data, &error));
        EXPECT_EQ(error, "unchanged");
        EXPECT_EQ(test::ReadFile(Target), c.data);
        // Only the target remains, so the temporary was renamed or removed.
        EXPECT_EQ(Names(Folder), std::vector<std::string>{"Config.ini"});
    }
}

TEST_F(ToolSafeFile, KeepsRightsAndSymbolicLinksOfTheOldFile) {
    test::WriteFile(Target, "old");
    fs::permissions(Target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path link = Folder / "link.ini";
    // A relative link beside the target. Writing through it must replace the file it points to,
    // not the link itself.
    fs::create_symlink("Config.ini", link);
    ASSERT_TRUE(SafeWriteFile(link.string(), "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadFile(Target), "new");
    // The old file's 0640 rights carry over to the new content.
    EXPECT_EQ(fs::status(Target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(Folder), (std::vector<std::string>{"Config.ini", "link.ini"}));
}

// A copy is its source again, content, rights and time, whatever the old
// target's were; a source that cannot be read leaves the target as it was.
TEST_F(ToolSafeFile, ACopyKeepsTheSourcesContentRightsAndTime) {
    const fs::path source = Folder / "shipped.png";
    test::WriteFile(source, std::string(200000, 'p'));
    // The source is read-only (0444) and dated one day back. Both must reach the target, even
    // though the old target was writable and new.
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto built = fs::last_write_time(source) - std::chrono::hours(24);
    fs::last_write_time(source, built);
    test::WriteFile(Target, "old");
    std::string error;
    ASSERT_TRUE(SafeCopyFile(source.string(), Target, &error)) << error;
    EXPECT_EQ(test::ReadFile(Target), test::ReadFile(source));
    EXPECT_EQ(fs::last_write_time(Target), built);
    EXPECT_EQ(fs::status(Target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // The copy made the target read-only, so write access is restored before it is reset to "old".
    fs::permissions(Target, fs::perms::owner_write, fs::perm_options::add);
    test::WriteFile(Target, "old");
    // A missing source fails. The error names that source and the target keeps "old".
    EXPECT_FALSE(SafeCopyFile((Folder / "missing.png").string(), Target, &error));
    EXPECT_NE(error.find("missing.png"), std::string::npos) << error;
    EXPECT_EQ(test::ReadFile(Target), "old");
    EXPECT_EQ(Names(Folder), (std::vector<std::string>{"Config.ini", "shipped.png"}));
}

// The streaming form: nothing is visible before the commit, and the complete
// temporary sits beside the target until then.
TEST_F(ToolSafeFile, NothingChangesBeforeTheCommit) {
    test::WriteFile(Target, "old");
    {
        TSafeFile file(Target);
        ASSERT_TRUE(file.IsOpen());
        // The temporary file lives in the target's own folder.
        EXPECT_EQ(fs::path(file.TempPath()).parent_path(), Folder);
        ASSERT_TRUE(file.Write("new "));
        ASSERT_TRUE(file.Write("content"));
        ASSERT_TRUE(file.Finish());
        // Finish leaves the complete data in the temporary. Only Commit replaces the target.
        EXPECT_EQ(test::ReadFile(Target), "old");
        EXPECT_EQ(test::ReadFile(file.TempPath()), "new content");
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(test::ReadFile(Target), "new content");
    }
    EXPECT_EQ(Names(Folder), std::vector<std::string>{"Config.ini"});
    {
        // Destroyed without Commit: the target stays as it was and the temporary is removed.
        TSafeFile abandoned(Target);
        ASSERT_TRUE(abandoned.Write("never seen"));
    }
    EXPECT_EQ(test::ReadFile(Target), "new content");
    EXPECT_EQ(Names(Folder), std::vector<std::string>{"Config.ini"});
}

// Every way a save can fail: the old file stays whole and nothing is left
// beside it.
TEST_F(ToolSafeFile, AFailedSaveLeavesTheOldFileAndNoTemporary) {
    // 1 MiB is well over the 4096-byte size limit used in the midway case below.
    const std::string big(1 << 20, 'n');
    struct Case {
        const char* name;
        std::string path;
        std::function<bool(TSafeFile&)> writer;
        bool needsNonRoot = false;
    } cases[] = {
        {"missing folder", (Folder / "gone/Config.ini").string(), [&](TSafeFile& f) { return f.Write(big); }},
        {"target is a folder", (Folder / "Sub").string(), [&](TSafeFile& f) { return f.Write(big); }},
        {"writer gives up", Target,
         [&](TSafeFile& f) {
             // A writer that returns false fails the save even after writing data.
             f.Write(big);
             return false;
         }},
        {"writer throws", Target,
         [&](TSafeFile& f) -> bool {
             f.Write(big);
             // The exception must not escape SafeWriteFile, which reports false instead.
             throw std::runtime_error("no data");
         }},
        // The disk fills up in the middle: the file size limit makes write() fail.
        {"write fails midway", Target,
         [&](TSafeFile& f) {
             struct rlimit old {};
             ::getrlimit(RLIMIT_FSIZE, &old);
             struct rlimit small = old;
             small.rlim_cur = 4096;
             // SIGXFSZ would end the process when the limit is passed. Ignoring it makes write()
             // return an error instead.
             auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
             ::setrlimit(RLIMIT_FSIZE, &small);
             // The limits and the handler are restored right after the write, so later saves are
             // unaffected.
             const bool ok = f.Write(big);
             ::setrlimit(RLIMIT_FSIZE, &old);
             ::signal(SIGXFSZ, oldHandler);
             return ok;
         }},
        {"read-only folder", Target, [&](TSafeFile& f) { return f.Write(big); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Root ignores the missing write right, so this case cannot fail for it.
        if (c.needsNonRoot && ::geteuid() == 0) continue; // root writes anyway
        // Sub and its file are recreated in every case, so a failure must not disturb the folder's
        // other contents either.
        fs::create_directories(Folder / "Sub");
        test::WriteFile(Target, "old");
        test::WriteFile(Folder / "Sub/kept", "kept");
        const auto before = Names(Folder);
        // Removing owner write on the folder blocks creating the temporary beside the target.
        if (c.needsNonRoot) fs::permissions(Folder, fs::perms::owner_write, fs::perm_options::remove);
        std::string error;
        EXPECT_FALSE(SafeWriteFile(c.path, c.writer, &error));
        // Write access is given back before the checks, so the next case and the cleanup can work.
        fs::permissions(Folder, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(test::ReadFile(Target), "old");
        EXPECT_EQ(test::ReadFile(Folder / "Sub/kept"), "kept");
        EXPECT_EQ(Names(Folder), before);
        EXPECT_EQ(Names(Folder / "Sub"), std::vector<std::string>{"kept"});
        EXPECT_FALSE(fs::exists(Folder / "gone"));
    }
}

// Two savers of one file at once, and a reader: every reading is one whole
// version, and no temporary survives.
TEST_F(ToolSafeFile, ConcurrentSaversNeverLeaveATornFile) {
    // The three contents all have different lengths, so any mixed or partial file matches none of
    // them.
    const std::string versions[] = {std::string(300000, 'a'), std::string(200000, 'b')};
    const std::string initial(250000, 'i');
    test::WriteFile(Target, initial);
    std::atomic<int> writersLeft{2};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (const auto& version : versions)
        writers.emplace_back([&, version] {
            for (int i = 0; i < 40; ++i)
                if (!SafeWriteFile(Target, version)) ++failures;
            --writersLeft;
        });
    int readings = 0;
    int torn = 0;
    // Reads go on until both writers finish. At least one read is always made.
    while (writersLeft > 0 || readings == 0) {
        const std::string text = test::ReadFile(Target);
        ++readings;
        if (text != initial && text != versions[0] && text != versions[1]) ++torn;
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0) << "of " << readings << " readings";
    const std::string last = test::ReadFile(Target);
    EXPECT_TRUE(last == versions[0] || last == versions[1]);
    // Competing saves leave no temporary behind.
    EXPECT_EQ(Names(Folder), std::vector<std::string>{"Config.ini"});
}

} // namespace
