// Updater figures, in one run against the loopback FTP server of
// tools/updateserver:
//  1. the download rate of a 50 MB installer by the updater's download
//     worker, beside the curl command line tool fetching the same file;
//  2. the time to verify the installer (size, SHA-256, Ed25519 signature).
// Targets: at least 0.9 x curl; verification under 0.3 s. Prints figures
// only; it is not a test.
#include "UpdateFixture.h"
#include "common/tool.h"
#include "update/uFTPThread.h"
#include "update/uUpdateCheck.h"
#include "update/uUpdateVerify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;
using namespace tavimo;
using namespace tavimo::test;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

TEST(UpdateBench, DownloadAndVerify) {
    constexpr std::size_t Size = 50u << 20;
    constexpr int Rounds = 3;
    TTempHome home(false);
    const fs::path served = home.Path() / "served";
    WriteRandomFile(home.Path() / "setup.bin", Size);
    const std::string publicKey = MakeKey(home.Path() / "key.pem");
    Publish(served, home.Path() / "setup.bin", "9.9.9", false, home.Path() / "key.pem");
    TUpdateServer server(served);
    ASSERT_NE(server.Port(), 0);
    const TUpdateSettings settings = server.Settings(publicKey);
    const std::string local = home.File("download.bin");

    // Best of a few rounds each, taken in turns so both meet the same load.
    double ours = 1e9, curl = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        std::promise<TFtpResult> done;
        auto start = Clock::now();
        {
            TGetFTPUpdate worker(settings, settings.RemoteFile, local, {},
                                 [&](TFtpResult r, std::int64_t, const std::string&) { done.set_value(r); });
            ASSERT_EQ(done.get_future().get(), TFtpResult::Ok);
        }
        ours = std::min(ours, Seconds(start));
        ASSERT_EQ(fs::file_size(local), Size);

        const std::string url = "ftp://" + std::string(FtpUser) + ":" + UrlEncode(FtpPassword, false) +
                                "@127.0.0.1:" + std::to_string(server.Port()) + "/%2FTavimo_1.0%20beta.exe";
        start = Clock::now();
        TChildProcess child("/usr/bin/curl", {"-s", "-o", home.File("curl.bin"), url});
        ASSERT_EQ(child.WaitExit(120000), 0);
        curl = std::min(curl, Seconds(start));
        ASSERT_EQ(fs::file_size(home.File("curl.bin")), Size);
    }

    TPublishedVersion published;
    ASSERT_TRUE(ReadPublishedVersion((served / "Lastver.ini").string(), published));
    double verify = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        const auto start = Clock::now();
        ASSERT_EQ(VerifyInstaller(local, published.Productver, published.Seal, publicKey), TVerifyResult::Ok);
        verify = std::min(verify, Seconds(start));
    }

    const double mb = Size / 1048576.0;
    std::printf("installer            %.0f MB from ftp://127.0.0.1 (best of %d)\n", mb, Rounds);
    std::printf("tavimo-update        %.3f s  %.1f MB/s\n", ours, mb / ours);
    std::printf("curl                 %.3f s  %.1f MB/s\n", curl, mb / curl);
    std::printf("rate against curl    %.2f x   (target >= 0.90)\n", curl / ours);
    std::printf("verification         %.3f s   (target < 0.300)\n", verify);
}
