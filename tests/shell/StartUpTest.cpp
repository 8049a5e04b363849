// Command-line text and the single-instance lock with its hand-off.
#include "TestSupport.h"
#include "shell/StartUp.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <signal.h>
#include <unistd.h>

using namespace tavimo;

namespace {

// The marker is matched ignoring case and may follow other text: "xxZUZUDIDOVOVUZ2U:AbC" keeps
// only "AbC", so everything up to and including the marker goes, while the rest keeps its case.
// Text without the marker comes back unchanged, and a bare marker leaves an empty string.
TEST(CommandLineTest, PrefixIsRemovedIgnoringCase) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"zuzudidovovuz2u:abc", "abc"}, {"xxZUZUDIDOVOVUZ2U:AbC", "AbC"}, {"plain text", "plain text"}, {"", ""},
        {"ZUZUDIDOVOVUZ2U:", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StripCommandPrefix(c.in), c.out) << c.in;
    // A hand-off record is the text plus a closing zero byte, so even empty text gives a one-byte
    // record and "abc" gives four bytes.
    EXPECT_EQ(BuildHandOffRecord("").size(), 1u);
    EXPECT_EQ(BuildHandOffRecord("abc"), std::string("abc\0", 4));
}

// Runs body as an ordinary user when the tests run as root, so that file
// permissions apply; folder is handed to that user meanwhile.
template <class F>
void AsOrdinaryUser(const std::filesystem::path& folder, F&& body) {
    // Not running as root: permission bits already apply, so body runs directly.
    if (geteuid() != 0) return body();
    constexpr uid_t Nobody = 65534;
    // The folder and everything under it are given to the ordinary user first, so that user may
    // create and remove entries there; lchown changes a link itself, not what it points to.
    ASSERT_EQ(chown(folder.c_str(), Nobody, Nobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(lchown(entry.path().c_str(), Nobody, Nobody), 0);
    // The group is switched before the user: once the effective user id is no longer root, setting
    // another effective group id would be refused.
    ASSERT_EQ(setegid(Nobody), 0);
    ASSERT_EQ(seteuid(Nobody), 0);
    body();
    // Restored in the reverse order, because the effective user id must be root again before the
    // group can go back.
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
}

// The folder the user is told about is the first one that cannot be written.
TEST(ProgramFolderTest, TheFirstUnwritableFolderIsNamed) {
    namespace fs = std::filesystem;
    // Each case damages a fresh program folder in one way and names the path expected back,
    // relative to that folder.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string named; // relative to the program folder; "-" for nothing
    } cases[] = {
        {"fresh folder", [](const fs::path&) {}, "-"},
        {"read-only program folder",
         [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec); }, ""},
        {"read-only Data",
         [](const fs::path& p) {
             fs::create_directories(p / "Data");
             fs::permissions(p / "Data", fs::perms::owner_read | fs::perms::owner_exec);
         },
         "Data/"},
        {"a file in place of Log", [](const fs::path& p) { test::WriteFile(p / "Log", "x"); }, "Log/"},
        {"a file in place of Users", [](const fs::path& p) { test::WriteFile(p / "Users", "x"); }, "Users/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own temporary root, so damage from one case cannot reach the next.
        test::TTempHome root(false);
        const fs::path folder = root.Path() / "home";
        fs::create_directories(folder);
        c.spoil(folder);
        std::string named;
        // The probe runs as the ordinary user, because root writes regardless of permission bits
        // and would find nothing unwritable.
        AsOrdinaryUser(root.Path(), [&] { named = UnwritableProgramFolder(folder.string() + "/"); });
        // Owner rights are added back on the folder and on Data, so the tree does not stay
        // read-only after the case.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        if (fs::is_directory(folder / "Data"))
            fs::permissions(folder / "Data", fs::perms::owner_all, fs::perm_options::add);
        // "-" means an empty result; otherwise the expected value is the folder with its slash
        // plus the relative name, e.g. "Data/" gives ".../home/Data/", and "" names the program
        // folder itself.
        EXPECT_EQ(named, c.named == "-" ? std::string() : folder.string() + "/" + c.named);
        if (!named.empty()) {
            // The text shown to the user must contain the named path.
            EXPECT_NE(UnwritableFolderText(named).find(named), std::string::npos);
        }
        // The probe leaves nothing behind.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".tavimo-write"), std::string::npos) << entry.path();
    }
    // Below a file nothing can be made at all.
    test::TTempHome root(false);
    test::WriteFile(root.Path() / "file", "x");
    // Nothing can be created below a regular file; the path comes back with a slash added even
    // though it was passed without one.
    EXPECT_EQ(UnwritableProgramFolder((root.Path() / "file/home").string()), (root.Path() / "file/home/").string());
}

// Each end signal reaches End on the event loop, once per signal, and the
// process goes on; without the object the default action is back.
TEST(EndRequestsTest, EachEndSignalCallsEndOnTheEventLoop) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ends = 0;
        {
            TEndRequests requests;
            requests.End = [&] { ++ends; };
            // The handler runs before raise returns, so End not having run yet shows that the call
            // was deferred to the event loop.
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_EQ(ends, 0) << "not inside the signal handler";
            // Up to 200 rounds of at most 10 ms each, about two seconds, for the deferred End to
            // arrive.
            for (int i = 0; i < 200 && ends == 0; ++i)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            EXPECT_EQ(ends, 1);
            EXPECT_EQ(requests.Received(), 1);
        }
        // Once the object is gone, sigaction with no new action only reads back the signal's
        // current disposition.
        struct sigaction now {};
        ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TTempHome home;
    // home is declared first, so its folder exists before XDG_RUNTIME_DIR points into it; the lock
    // is therefore made there and not in the real runtime folder.
    test::TScopedEnv FRuntimeFolder{"XDG_RUNTIME_DIR", home.Path().string()};
};

TEST_F(SingleInstanceTest, SecondInstanceHandsItsRecordToTheFirst) {
    TSingleInstance first(PlayerInstanceName());
    ASSERT_TRUE(first.Acquire());
    // rfind with position 0 is a starts-with test: the lock path lies inside the temporary runtime
    // folder.
    EXPECT_EQ(first.LockPath().rfind(home.Path().string(), 0), 0u);
    QByteArray received;
    QObject::connect(&first, &TSingleInstance::HandOffReceived, [&](const QByteArray& record) {
        received = record;
        QCoreApplication::quit();
    });

    TSingleInstance second(PlayerInstanceName());
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.HandOff(BuildHandOffRecord("abc")));
    // The fallback timer exits with 1 after 5 s, so exec returns 0 only if the record arrived and
    // the handler quit.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The record arrives whole, closing zero byte included.
    EXPECT_EQ(received, QByteArray("abc\0", 4));
}

TEST_F(SingleInstanceTest, LockIsFreeAgainWhenTheFirstEnds) {
    {
        TSingleInstance first(PlayerInstanceName());
        ASSERT_TRUE(first.Acquire());
    }
    // Destroying the first instance released the lock, so the next one takes it, and a third is
    // refused while it holds it.
    TSingleInstance next(PlayerInstanceName());
    EXPECT_TRUE(next.Acquire());
    TSingleInstance other(PlayerInstanceName());
    EXPECT_FALSE(other.Acquire());
}

TEST_F(SingleInstanceTest, HandOffWithoutRunningInstanceFails) {
    TSingleInstance lonely(PlayerInstanceName());
    // With no instance holding the lock, nobody takes the record and HandOff reports false.
    EXPECT_FALSE(lonely.HandOff(BuildHandOffRecord("x"), 200));
}

} // namespace

int main(int argc, char** argv) {
    // The application object exists before any test, because the signal and single-instance tests
    // run its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
