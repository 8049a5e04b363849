// The updater's logic against a real FTP server: fetching the version file,
// the download worker, the seal checks and the version comparison.
#include "UpdateFixture.h"
#include "common/tool.h"
#include "update/uFTPThread.h"
#include "update/uInstallerStore.h"
#include "update/uUpdateCheck.h"
#include "update/uUpdateSequence.h"
#include "update/uUpdateVerify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;

namespace {

// Waits for the worker's finish handler.
struct TFinishWait {
    std::mutex Lock;
    std::condition_variable Done;
    std::optional<TFtpResult> Result;
    std::int64_t Size = -1;
    std::atomic<std::int64_t> Progress{0};

    TGetFTPUpdate::TFinish Handler() {
        return [this](TFtpResult result, std::int64_t size, const std::string&) {
            std::lock_guard<std::mutex> guard(Lock);
            Result = result;
            Size = size;
            Done.notify_all();
        };
    }
    TFtpProgress ProgressHandler() {
        return [this](std::int64_t done, std::int64_t) {
            Progress = done;
            return true;
        };
    }
    std::optional<TFtpResult> Wait(int ms = 30000) {
        std::unique_lock<std::mutex> lock(Lock);
        Done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Result.has_value(); });
        return Result;
    }
};

class UpdaterLogic : public ::testing::Test {
protected:
    void SetUp() override {
        FServed = FHome.Path() / "served";
        fs::create_directories(FServed);
        FKey = FHome.Path() / "key.pem";
        FPublicKey = MakeKey(FKey);
        ASSERT_EQ(FPublicKey.size(), 44u);
        WriteRandomFile(FHome.Path() / "setup.bin", 300000);
        Publish(FServed, FHome.Path() / "setup.bin", "2.0.0", false, FKey);
    }
    std::string Local(const std::string& name) const { return FHome.File(name); }
    // Replaces the served version file's line that starts with key.
    void EditVersionFile(const std::string& key, const std::string& line) {
        std::string ini = ReadFile(FServed / "Lastver.ini");
        const auto pos = ini.find("\n" + key);
        ASSERT_NE(pos, std::string::npos) << key;
        ini.replace(pos + 1, ini.find('\n', pos + 1) - pos - 1, line);
        WriteFile(FServed / "Lastver.ini", ini);
    }

    TTempHome FHome;
    fs::path FServed, FKey;
    std::string FPublicKey;
};

} // namespace

// The version file: fetched when everything is right; each reason for no
// version file is told apart, and a file above the limit is not kept.
TEST_F(UpdaterLogic, VersionFileFetchAndItsFailures) {
    // A valid version file padded far beyond the limit.
    std::string big = ReadFile(FServed / "Lastver.ini");
    while (big.size() < 3 * VersionFileLimit) big += "; padding padding padding padding padding padding\n";
    WriteFile(FServed / "Big.ini", big);
    TUpdateServer server(FServed);
    ASSERT_NE(server.Port(), 0);
    struct TCase {
        const char* name;
        std::function<void(TUpdateSettings&)> change;
        TFtpResult expected;
    };
    const int closedPort = FreePort();
    const TCase cases[] = {
        {"fetched", [](TUpdateSettings&) {}, TFtpResult::Ok},
        {"unreachable", [&](TUpdateSettings& s) { s.Port = closedPort; }, TFtpResult::ConnectFailed},
        {"no host set", [](TUpdateSettings& s) { s.Host.clear(); }, TFtpResult::ConnectFailed},
        {"login refused", [](TUpdateSettings& s) { s.Password = "wrong"; }, TFtpResult::LoginRefused},
        {"file missing", [](TUpdateSettings& s) { s.VersionFile = "Nothing.ini"; }, TFtpResult::FileMissing},
        {"above the limit", [](TUpdateSettings& s) { s.VersionFile = "Big.ini"; }, TFtpResult::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TUpdateSettings s = server.Settings();
        c.change(s);
        std::string data = "old", error;
        EXPECT_EQ(FtpFetch(s, s.VersionFile, data, VersionFileLimit, &error), c.expected) << error;
        if (c.expected == TFtpResult::Ok) {
            TPublishedVersion published;
            ASSERT_TRUE(ReadPublishedVersionText(data, published));
            EXPECT_EQ(published.Productver, "2.0.0");
            EXPECT_EQ(published.Seal.Size, 300000);
        } else {
            // A failure never leaves old or partial text to be read as the new one.
            EXPECT_TRUE(data.empty());
            EXPECT_FALSE(error.empty());
        }
    }
}

// A version file that trickles (2 bytes a second): the fetch ends at the
// overall deadline, and the worker that fetches it stops within about a
// second when it is cancelled.
TEST_F(UpdaterLogic, TricklingVersionFileEndsAtTheDeadline) {
    std::string slow = ReadFile(FServed / "Lastver.ini");
    slow += std::string(200, ';') + "\n";
    WriteFile(FServed / "Lastver.ini", slow);
    TUpdateServer server(FServed, 0, 2);
    ASSERT_NE(server.Port(), 0);
    TUpdateSettings s = server.Settings();
    s.RequestTimeoutMs = 1500;
    std::string data, error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FtpFetch(s, s.VersionFile, data, VersionFileLimit, &error), TFtpResult::TimedOut) << error;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(data.empty());

    // Cancelled while the file trickles (no deadline at all this time).
    s.RequestTimeoutMs = 600000;
    std::atomic<bool> finished{false};
    std::optional<TFtpResult> result;
    auto worker = std::make_unique<TFtpFetchWorker>(s, s.VersionFile, VersionFileLimit,
                                                    [&](TFtpResult r, const std::string&, const std::string&) {
                                                        result = r;
                                                        finished = true;
                                                    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // let the transfer start trickling
    EXPECT_FALSE(finished.load());
    const auto cancelled = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(2500));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, TFtpResult::Cancelled);
}

// The installer: downloaded, then verified; every way it can go wrong runs
// nothing and has its own line.
TEST_F(UpdaterLogic, DownloadAndSealChecks) {
    const fs::path otherKey = FHome.Path() / "other.pem";
    ASSERT_FALSE(MakeKey(otherKey).empty());
    const fs::path installer = FServed / "Tavimo_1.0 beta.exe";
    struct TCase {
        const char* name;
        std::function<void()> change; // applied to the published files
        std::string publicKey;
        TVerifyResult expected;
    };
    const std::string good = ReadFile(installer);
    const TCase cases[] = {
        {"sound", [] {}, FPublicKey, TVerifyResult::Ok},
        {"truncated", [&] { fs::resize_file(installer, 299999); }, FPublicKey, TVerifyResult::SizeMismatch},
        {"altered",
         [&] {
             std::string data = good;
             data[1000] ^= 1;
             WriteFile(installer, data);
         },
         FPublicKey, TVerifyResult::DigestMismatch},
        {"seal altered to match",
         [&] {
             std::string data = good;
             data[5] ^= 1;
             WriteFile(installer, data);
             std::string ini = ReadFile(FServed / "Lastver.ini");
             const auto pos = ini.find("SHA256=") + 7;
             ini.replace(pos, 64, Sha256File(installer.string()));
             WriteFile(FServed / "Lastver.ini", ini);
         },
         FPublicKey, TVerifyResult::BadSignature},
        {"signed with another key", [&] { Publish(FServed, FHome.Path() / "setup.bin", "2.0.0", false, otherKey); },
         FPublicKey, TVerifyResult::BadSignature},
        {"signed for another version", [&] { Publish(FServed, FHome.Path() / "setup.bin", "1.9.0", false, FKey); },
         FPublicKey, TVerifyResult::BadSignature},
        {"no signature", [&] { Publish(FServed, FHome.Path() / "setup.bin", "2.0.0", false, {}); }, FPublicKey,
         TVerifyResult::NoSignature},
        // The sequence and the expiry date are signed: neither can be moved
        // on by whoever serves the file.
        {"sequence raised afterwards", [&] { EditVersionFile("Sequence=", "Sequence=99999999999"); }, FPublicKey,
         TVerifyResult::BadSignature},
        {"expiry moved on afterwards", [&] { EditVersionFile("Expires=", "Expires=2999-01-01T00:00:00Z"); },
         FPublicKey, TVerifyResult::BadSignature},
        {"sealed before sequences and expiry dates",
         [&] {
             EditVersionFile("Sequence=", "");
             EditVersionFile("Expires=", "");
         },
         FPublicKey, TVerifyResult::NoFreshness},
        {"expiry in another form", [&] { EditVersionFile("Expires=", "Expires=2999-01-01"); }, FPublicKey,
         TVerifyResult::NoFreshness},
        {"no public key set", [] {}, "", TVerifyResult::NoPublicKey},
        {"public key garbled", [] {}, "not a key", TVerifyResult::NoPublicKey},
    };
    TUpdateServer server(FServed);
    ASSERT_NE(server.Port(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(FServed, FHome.Path() / "setup.bin", "2.0.0", false, FKey);
        c.change();
        TUpdateSettings s = server.Settings(c.publicKey);
        std::string versionText;
        ASSERT_EQ(FtpFetch(s, "Lastver.ini", versionText, VersionFileLimit), TFtpResult::Ok);
        TPublishedVersion published;
        ASSERT_TRUE(ReadPublishedVersionText(versionText, published));
        // The version the seal is checked for is the one the updater asked about.
        published.Productver = "2.0.0";

        TFinishWait wait;
        const std::string local = Local("setup-copy.exe");
        TGetFTPUpdate worker(s, s.RemoteFile, local, wait.ProgressHandler(), wait.Handler());
        ASSERT_EQ(wait.Wait(), TFtpResult::Ok);
        EXPECT_EQ(wait.Size, static_cast<std::int64_t>(fs::file_size(installer)));
        EXPECT_EQ(wait.Progress.load(), wait.Size);
        const TVerifyResult result = VerifyInstaller(local, published.Productver, published.Seal, s.PublicKey);
        EXPECT_EQ(result, c.expected);
        // The seal alone tells what it can before any download.
        const TVerifyResult sealed = VerifySeal(published.Productver, published.Seal, s.PublicKey);
        EXPECT_EQ(sealed, result == TVerifyResult::SizeMismatch || result == TVerifyResult::DigestMismatch
                              ? TVerifyResult::Ok
                              : result);
        if (result != TVerifyResult::Ok) {
            EXPECT_FALSE(VerifyResultLine(result).empty());
        }
    }
}

// A server that goes away in the middle of the transfer: the worker reports
// a failure and leaves no installer behind.
TEST_F(UpdaterLogic, InterruptedDownloadLeavesNothing) {
    WriteRandomFile(FHome.Path() / "big.bin", 4 << 20);
    Publish(FServed, FHome.Path() / "big.bin", "2.0.0", false, FKey);
    TUpdateServer server(FServed, 0, 256 * 1024);
    ASSERT_NE(server.Port(), 0);
    TFinishWait wait;
    const std::string local = Local("setup-copy.exe");
    TGetFTPUpdate worker(server.Settings(FPublicKey), "/Tavimo_1.0 beta.exe", local, wait.ProgressHandler(),
                         wait.Handler());
    ASSERT_TRUE(test::WaitFor([&] { return wait.Progress.load() > 0; }, 20000));
    server.Stop();
    const auto result = wait.Wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, TFtpResult::TransferFailed);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(local + ".part"));
}

// Nobody listens at first: the worker tries again every interval and
// downloads once the server is there.
TEST_F(UpdaterLogic, WorkerReconnectsUntilTheServerIsThere) {
    const int port = FreePort();
    TUpdateSettings s;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.User = FtpUser;
    s.Password = FtpPassword;
    s.RetryIntervalMs = 100;
    TFinishWait wait;
    const std::string local = Local("setup-copy.exe");
    TGetFTPUpdate worker(s, s.RemoteFile, local, wait.ProgressHandler(), wait.Handler());
    ASSERT_TRUE(test::WaitFor([&] { return worker.Attempts() >= 3; }, 20000));
    {
        std::lock_guard<std::mutex> guard(wait.Lock);
        EXPECT_FALSE(wait.Result.has_value());
    }
    TUpdateServer server(FServed, port);
    ASSERT_NE(server.Port(), 0);
    ASSERT_EQ(wait.Wait(), TFtpResult::Ok);
    EXPECT_EQ(ReadFile(local), ReadFile(FServed / "Tavimo_1.0 beta.exe"));
}

// Cancelling a worker that waits for its server ends it at once.
TEST_F(UpdaterLogic, CancelledWorkerEndsAtOnce) {
    TUpdateSettings s;
    s.Host = "127.0.0.1";
    s.Port = FreePort();
    s.RetryIntervalMs = 60000;
    TFinishWait wait;
    auto worker = std::make_unique<TGetFTPUpdate>(s, s.RemoteFile, Local("x"), wait.ProgressHandler(), wait.Handler());
    ASSERT_TRUE(test::WaitFor([&] { return worker->Attempts() >= 1; }, 20000));
    const auto start = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(wait.Result, TFtpResult::Cancelled);
}

TEST(UpdaterVersions, Comparison) {
    struct TCase {
        const char* installed; // nullptr: no Lib/libver.ini
        const char* lastver;
        TUpdateKind expected;
    };
    const TCase cases[] = {
        {"1.0.0", "[Product]\nProductver=1.0.0\n[ForceUpdate]\nForceVer=0\n", TUpdateKind::None},
        {"1.0.0", "[Product]\nProductver=1.0.1\n", TUpdateKind::Optional},
        {"1.0.0", "[Product]\nProductver=1.0.1\n[ForceUpdate]\nForceVer=1\n", TUpdateKind::Optional},
        {"1.0.0", "[Product]\nProductver=1.0.1\n[ForceUpdate]\nForceVer=0\n", TUpdateKind::Forced},
        {"1.0.0", "[Product]\nProductver=1.0.1\n[ForceUpdate]\nForceVer=\n", TUpdateKind::Optional},
        {"1.0.0", "[Product]\nProductver=0.9.0\n", TUpdateKind::Optional},           // lower counts too
        {"1.0.0-Beta", "[Product]\nProductver=1.0.0-beta\n", TUpdateKind::Optional}, // case counts
        {nullptr, "[Product]\nProductver=1.0.0\n", TUpdateKind::Optional},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastver);
        TTempHome home(false);
        if (c.installed)
            WriteFile(home.Path() / "Lib/libver.ini", std::string("[Product]\nProductver=") + c.installed + "\n");
        WriteFile(home.Path() / "Lastver.ini", c.lastver);
        TPublishedVersion published;
        ASSERT_TRUE(ReadPublishedVersion(home.File("Lastver.ini"), published));
        EXPECT_EQ(CompareVersions(ReadInstalledVersion(home.Path().string() + "/"), published), c.expected);
    }
    // A file that names no version is no version file at all.
    TTempHome home(false);
    TPublishedVersion published;
    WriteFile(home.Path() / "Lastver.ini", "[ForceUpdate]\nForceVer=0\n");
    EXPECT_FALSE(ReadPublishedVersion(home.File("Lastver.ini"), published));
    WriteFile(home.Path() / "Lastver.ini", std::string("\x01\xff garbage [[[", 14));
    EXPECT_FALSE(ReadPublishedVersion(home.File("Lastver.ini"), published));
    EXPECT_FALSE(ReadPublishedVersion(home.File("missing.ini"), published));
}

// Expiry dates are read in their one form only, and a seal is fresh while
// its date is ahead and its sequence is not below the one accepted.
TEST(UpdaterSequence, ExpiryAndFreshness) {
    const struct {
        const char* text;
        bool valid;
        std::int64_t seconds;
    } dates[] = {
        {"2030-01-01T00:00:00Z", true, 1893456000},
        {"2024-02-29T23:59:59Z", true, 1709251199}, // a leap day
        {"2023-02-29T00:00:00Z", false, 0},         // not one
        {"2030-13-01T00:00:00Z", false, 0},
        {"2030-01-01T24:00:00Z", false, 0},
        {"2030-01-01", false, 0},
        {"2030-01-01 00:00:00Z", false, 0},
        {"2030-01-01T00:00:00z", false, 0},
        {"2030-01-01T00:00:00+08:00", false, 0},
        {" 2030-01-01T00:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.text);
        std::int64_t seconds = -7;
        EXPECT_EQ(ParseExpiry(d.text, seconds), d.valid);
        if (d.valid) {
            EXPECT_EQ(seconds, d.seconds);
        }
    }

    const std::int64_t now = 1893456000; // 2030-01-01T00:00:00Z
    const struct {
        const char* name;
        std::int64_t sequence;
        const char* expires;
        std::int64_t accepted;
        TFreshness expected;
    } seals[] = {
        {"none accepted yet", 5, "2030-01-01T00:00:01Z", -1, TFreshness::Fresh},
        {"the same sequence again", 5, "2030-02-01T00:00:00Z", 5, TFreshness::Fresh},
        {"a higher sequence", 6, "2030-02-01T00:00:00Z", 5, TFreshness::Fresh},
        {"a lower sequence", 4, "2030-02-01T00:00:00Z", 5, TFreshness::Replayed},
        {"expires this very second", 6, "2030-01-01T00:00:00Z", 5, TFreshness::Expired},
        {"expired and lower", 4, "2029-12-31T23:59:59Z", 5, TFreshness::Expired},
    };
    for (const auto& c : seals) {
        SCOPED_TRACE(c.name);
        TInstallerSeal seal;
        seal.Sequence = c.sequence;
        seal.Expires = c.expires;
        EXPECT_EQ(CheckFreshness(seal, c.accepted, now), c.expected);
    }
}

// The highest accepted sequence in Lib/: only ever raised, and a damaged
// file is told and mended by the next one kept.
TEST(UpdaterSequence, HighestAcceptedIsKept) {
    TTempHome home(false);
    const std::string folder = home.Path().string() + "/";
    const fs::path file = home.Path() / AcceptedSequenceFile;
    EXPECT_EQ(ReadAcceptedSequence(folder), -1);
    ASSERT_TRUE(KeepAcceptedSequence(folder, 5));
    EXPECT_EQ(ReadAcceptedSequence(folder), 5);
    ASSERT_TRUE(KeepAcceptedSequence(folder, 3));
    EXPECT_EQ(ReadAcceptedSequence(folder), 5);
    ASSERT_TRUE(KeepAcceptedSequence(folder, 1765843200));
    EXPECT_EQ(ReadAcceptedSequence(folder), 1765843200);
    EXPECT_EQ(ReadFile(file), "[Installer]\nSequence=1765843200\n");

    for (const char* damaged : {"[Installer]\nSequence=12x\n", "[Installer]\n", "\x01\x02garbage"}) {
        SCOPED_TRACE(damaged);
        WriteFile(file, damaged);
        std::string problem;
        EXPECT_EQ(ReadAcceptedSequence(folder, &problem), -1);
        EXPECT_NE(problem.find(AcceptedSequenceFile), std::string::npos) << problem;
        ASSERT_TRUE(KeepAcceptedSequence(folder, 2));
        EXPECT_EQ(ReadAcceptedSequence(folder), 2);
    }
}

// The settings file: the deployment's values, and bad values fall back to
// the defaults instead of reaching the FTP client.
TEST(UpdaterSettings, ReadFromTheFileBesideTheUpdater) {
    TTempHome home(false);
    struct TCase {
        const char* text;
        std::function<void(const TUpdateSettings&)> check;
    };
    const TCase cases[] = {
        {"[UpdateServer]\nHost= 10.0.0.7 \nPort=2121\nUser=abc\nPassword= p w \nRemoteFile=/Setup 2.sh\nPublicKey=k\n",
         [](const TUpdateSettings& s) {
             EXPECT_EQ(s.Host, "10.0.0.7");
             EXPECT_EQ(s.Port, 2121);
             EXPECT_EQ(s.User, "abc");
             EXPECT_EQ(s.Password, "p w");
             EXPECT_EQ(s.RemoteFile, "/Setup 2.sh");
             EXPECT_EQ(s.LocalFileName(), "Setup 2.sh");
             EXPECT_EQ(s.PublicKey, "k");
             EXPECT_EQ(s.ReadTimeoutMs, 10000);
             EXPECT_EQ(s.RetryIntervalMs, 1000);
         }},
        {"[UpdateServer]\nPort=70000\nReadTimeout=abc\nRemoteFile=/\n",
         [](const TUpdateSettings& s) {
             EXPECT_EQ(s.Port, 21);
             EXPECT_EQ(s.ReadTimeoutMs, 10000);
             EXPECT_EQ(s.LocalFileName(), "TavimoSetup"); // never temp/ itself
         }},
        {"",
         [](const TUpdateSettings& s) {
             EXPECT_TRUE(s.Host.empty());
             EXPECT_TRUE(s.PublicKey.empty());
             EXPECT_EQ(s.VersionFile, "Lastver.ini");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(home.Path() / UpdateSettingsFileName, c.text);
        EXPECT_EQ(UpdateSettingsPath(), home.File(UpdateSettingsFileName));
        c.check(LoadUpdateSettings(UpdateSettingsPath()));
    }
    fs::remove(home.Path() / UpdateSettingsFileName);
    EXPECT_EQ(UpdateSettingsPath(), ExecutableFolder() + UpdateSettingsFileName);
    EXPECT_TRUE(LoadUpdateSettings(home.File("missing.ini")).Host.empty());
}

// Each download gets a folder of its own (0700) under temp/; the folders of
// updaters that ended are removed, a held one stays.
TEST(UpdaterStore, PrivateFoldersAndTheirLeftovers) {
    TTempHome home(false);
    const std::string temp = home.File("temp");
    auto first = std::make_unique<TPrivateFolder>();
    TPrivateFolder second;
    ASSERT_TRUE(first->Create(temp));
    ASSERT_TRUE(second.Create(temp));
    EXPECT_NE(first->Path(), second.Path());
    for (const std::string& path : {first->Path(), second.Path()}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    WriteFile(fs::path(first->Path()) / "setup.sh", "left over");
    WriteFile(fs::path(second.Path()) / "setup.sh", "in use");
    WriteFile(fs::path(temp) / "Lastver.ini", "[Product]\n");
    const std::string ended = first->Path();
    first.reset(); // its updater ended: the folder stays until the next one cleans up
    EXPECT_TRUE(fs::exists(ended));
    TPrivateFolder::RemoveLeftovers(temp);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(ReadFile(fs::path(second.Path()) / "setup.sh"), "in use");
    EXPECT_TRUE(fs::exists(fs::path(temp) / "Lastver.ini"));
    second.Remove();
    EXPECT_TRUE(second.Path().empty());
}

// A refused installer is remembered by version and published digest: the
// same pair is known again (letter case of the digest aside), another
// version or digest is not.
TEST(UpdaterStore, RefusedInstallersAreRemembered) {
    TTempHome home(false);
    const std::string temp = home.File("temp");
    const std::string digest(64, 'a');
    EXPECT_FALSE(WasRefused(temp, "2.0.0", digest));
    RememberRefused(temp, "2.0.0", digest);
    RememberRefused(temp, "2.0.0", digest);
    EXPECT_TRUE(WasRefused(temp, "2.0.0", std::string(64, 'A')));
    EXPECT_FALSE(WasRefused(temp, "2.0.1", digest));
    EXPECT_FALSE(WasRefused(temp, "2.0.0", std::string(64, 'b')));
    EXPECT_EQ(ReadFile(fs::path(temp) / RefusedInstallersFile), digest + " 2.0.0\n");
    // The list keeps the newest entries only.
    for (int i = 0; i < 100; ++i) RememberRefused(temp, "v" + std::to_string(i), digest);
    EXPECT_TRUE(WasRefused(temp, "v99", digest));
    EXPECT_FALSE(WasRefused(temp, "v0", digest));
}

TEST(UpdaterLog, ControlCharactersAreEscaped) {
    const struct {
        std::string text, logged;
    } cases[] = {
        {"2.0.0", "2.0.0"},
        {"2.0\n[12:00] forged line", "2.0\\x0A[12:00] forged line"},
        {std::string("a\x1b[2J\rb\x7f\x01", 9), "a\\x1B[2J\\x0Db\\x7F\\x01"},
        {"C:\\path", "C:\\x5Cpath"},
        {"新版本 2.0", "新版本 2.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeForLog(c.text), c.logged);
}
