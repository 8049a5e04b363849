// The updater launch on a real program folder with a stand-in updater.
#include "TestSupport.h"
#include "common/tool.h"
#include "update/uLoadTavimoUpdate.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tavimo;

namespace {

std::vector<int> StartedPids(const fs::path& folder) {
    std::vector<int> pids;
    std::stringstream in(test::ReadFile(folder / "started.txt"));
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
}

bool WaitFor(const std::function<bool()>& pred) {
    for (int i = 0; i < 250 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pred();
}

// Running and not a zombie waiting to be reaped.
bool Alive(int pid) {
    const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
}

TEST(UpdateLaunchTest, EndsTheOldUpdaterAndStartsANewOne) {
    test::TTempHome home;
    const std::string folder = home.Path().string() + "/";
    fs::copy_file(FAKE_UPDATER, home.Path() / UpdaterName);

    TLoadTavimoUpdate(folder).Wait();
    ASSERT_TRUE(WaitFor([&] { return StartedPids(home.Path()).size() == 1; }));
    const int first = StartedPids(home.Path())[0];
    EXPECT_TRUE(Alive(first));

    // The next start ends the one left over and starts a fresh one.
    TLoadTavimoUpdate(folder).Wait();
    ASSERT_TRUE(WaitFor([&] { return StartedPids(home.Path()).size() == 2; }));
    const int second = StartedPids(home.Path())[1];
    EXPECT_NE(first, second);
    EXPECT_TRUE(WaitFor([&] { return !Alive(first); }));
    EXPECT_TRUE(Alive(second));
    ::kill(second, SIGKILL);
}

// A home chosen with --home (or TAVIMO_HOME) holds no programs: the updater
// beside the programs starts, told the home in use.
TEST(UpdateLaunchTest, AChosenHomeStartsTheUpdaterBesideTheProgramsWithThatHome) {
    test::TTempHome programs(false);
    const std::string programsFolder = programs.Path().string() + "/";
    fs::copy_file(FAKE_UPDATER, programs.Path() / UpdaterName);
    test::TTempHome home; // ProgramFolder points here; no updater in it
    ASSERT_NE(ProgramFolder, programsFolder);

    TLoadTavimoUpdate(programsFolder).Wait();
    // The stand-in notes its start in its working folder: the home.
    ASSERT_TRUE(WaitFor([&] { return StartedPids(home.Path()).size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !test::ReadFile(home.Path() / "args.txt").empty(); }));
    EXPECT_EQ(test::ReadFile(home.Path() / "args.txt"), "--home\n" + ProgramFolder + "\n");
    ::kill(StartedPids(home.Path())[0], SIGKILL);
}

TEST(UpdateLaunchTest, MissingUpdaterIsSilent) {
    test::TTempHome home;
    EXPECT_NO_THROW(TLoadTavimoUpdate(home.Path().string() + "/").Wait());
    EXPECT_FALSE(fs::exists(home.Path() / "started.txt"));
}

} // namespace
