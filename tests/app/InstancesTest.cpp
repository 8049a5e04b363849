// The real tavimo program: its options and the single running instance.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tavimo;

namespace {

class InstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A private lock folder, so that a player the developer runs is not
        // disturbed and does not disturb the test.
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::string Program() const { return (test::ProgramDir() / "tavimo").string(); }

    // Runs tavimo to its end; returns its exit code, or -1 when it had to be
    // stopped after the time-out.
    int RunToEnd(const std::vector<std::string>& args, std::string* firstLine = nullptr, int timeoutMs = 10000) {
        test::TChildProcess child(Program(), args);
        if (firstLine) *firstLine = child.ReadLine(timeoutMs);
        return child.WaitExit(timeoutMs);
    }

    test::TTempHome runtime{false};
    test::TTempHome home;
};

TEST_F(InstancesTest, Options) {
    std::string line;
    EXPECT_EQ(RunToEnd({"--version"}, &line), 0);
    EXPECT_EQ(line.rfind("tavimo ", 0), 0u) << line;
    EXPECT_EQ(RunToEnd({"--help"}, &line), 0);
    EXPECT_NE(line.find("Tavimo"), std::string::npos);
    EXPECT_EQ(RunToEnd({"--home"}), 2);
}

TEST_F(InstancesTest, SecondInstanceEndsAtOnceAndTheFirstRunsOn) {
    test::TChildProcess first(Program(), {"--home", home.Path().string()});
    // The first instance is up once it holds the lock (its socket is there)
    // and has made its log folder, which comes after the lock.
    ASSERT_TRUE(test::WaitFor(
        [&] {
            return fs::exists(runtime.Path() / "tavimo-FA86F207-7CA6-648B-7193-0F65607BDB67.sock") &&
                   fs::is_directory(home.Path() / "Log");
        },
        10000));
    ASSERT_TRUE(first.Running());

    test::TTempHome secondHome;
    EXPECT_EQ(RunToEnd({"--home", secondHome.Path().string(), "ZUZUDIDOVOVUZ2U:hello"}), 0);
    // The check comes first: the second one ended before its settings were
    // read or saved, and before it copied the skin into its folder.
    EXPECT_FALSE(fs::exists(secondHome.Path() / "Users/_config.ini"));
    EXPECT_FALSE(fs::exists(secondHome.Path() / "images"));
    EXPECT_TRUE(first.Running());
}

} // namespace
