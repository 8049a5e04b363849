// The XMPP password in a real keyring (gnome-keyring-daemon) on a private
// session bus, and the answer when no keyring is there.
#include "KeyringFixture.h"
#include "xmpp/uXmppKeyring.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace tavimo;
using namespace tavimo::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* Jid = "demo@example.org";
constexpr const char* Password = "Kx7-unguessable-pw";

// Every file under folder whose bytes hold text.
std::vector<fs::path> FilesHolding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && ReadFile(it->path()).find(text) != std::string::npos) found.push_back(it->path());
    return found;
}

class XmppKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = std::make_unique<TTempHome>();
        const fs::path home = FHome->Path() / "home";
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        FEnv.push_back(std::make_unique<TScopedEnv>("HOME", home.string()));
        FEnv.push_back(std::make_unique<TScopedEnv>("XDG_DATA_HOME", (home / ".local/share").string()));
        FEnv.push_back(std::make_unique<TScopedEnv>("XDG_RUNTIME_DIR", (home / "run").string()));
    }
    void TearDown() override {
        KeyringDisconnect();
        FEnv.clear();
        FHome.reset();
    }
    std::unique_ptr<TTempHome> FHome;
    std::vector<std::unique_ptr<TScopedEnv>> FEnv;
};

TEST_F(XmppKeyring, PasswordIsFoundAgainAfterARestartAndIsInNoFile) {
    {
        TKeyringDaemon keyring("login-pw");
        ASSERT_TRUE(keyring.Started());
        ASSERT_TRUE(WaitFor([] { return KeyringLookup(Jid, 2000).Result != TKeyringResult::NoService; }));
        EXPECT_EQ(KeyringLookup(Jid).Result, TKeyringResult::NotFound);
        ASSERT_EQ(KeyringStore(Jid, Password), TKeyringResult::Ok);
        const TKeyringLookup found = KeyringLookup(Jid);
        EXPECT_EQ(found.Result, TKeyringResult::Ok);
        EXPECT_EQ(found.Password, Password);
        EXPECT_EQ(KeyringLookup("other@example.org").Result, TKeyringResult::NotFound);
    }
    KeyringDisconnect(); // as a new start of the program would
    {
        TKeyringDaemon keyring("login-pw");
        ASSERT_TRUE(WaitFor([] { return KeyringLookup(Jid, 2000).Result != TKeyringResult::NoService; }));
        const TKeyringLookup found = KeyringLookup(Jid);
        EXPECT_EQ(found.Result, TKeyringResult::Ok);
        EXPECT_EQ(found.Password, Password);
    }
    // Neither the program folder nor $HOME, where the keyring keeps its
    // encrypted file, holds the password as text.
    EXPECT_TRUE(fs::exists(FHome->Path() / "home/.local/share/keyrings/login.keyring"));
    EXPECT_TRUE(FilesHolding(FHome->Path(), Password).empty());
}

// The bus activates nothing, and each test's keyring has ended with it.
TEST_F(XmppKeyring, WithoutAKeyringTheCallsSaySoInTime) {
    EXPECT_EQ(KeyringLookup(Jid, 5000).Result, TKeyringResult::NoService);
    EXPECT_EQ(KeyringStore(Jid, Password, 5000), TKeyringResult::NoService);
}

} // namespace

// One bus for the whole program: GIO ends a process whose session bus
// connection closes.
int main(int argc, char** argv) {
    const fs::path folder = fs::temp_directory_path() / ("tavimo-keyring-bus-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int rc = 1;
    {
        TPrivateBus bus(WriteBareBusConfig(folder));
        if (!bus.Ok()) {
            std::fprintf(stderr, "cannot start a private dbus-daemon\n");
        } else {
            ::testing::InitGoogleTest(&argc, argv);
            rc = RUN_ALL_TESTS();
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return rc;
}
