#pragma once
// The update server of the tests: tools/updateserver publishes and serves a
// folder over FTP with pyftpdlib on a free loopback port.
#include "TestSupport.h"
#include "update/uUpdateSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavimo::test {

inline std::string UpdateServerTool() { return (SourceDir() / "tools/updateserver/updateserver.py").string(); }
inline constexpr const char* FtpUser = "upd";
inline constexpr const char* FtpPassword = "s3cret pw";

// Runs the tool to the end; its standard output.
inline std::string RunUpdateTool(const std::vector<std::string>& args) {
    std::vector<std::string> all{UpdateServerTool()};
    all.insert(all.end(), args.begin(), args.end());
    TChildProcess tool("/usr/bin/python3", all);
    std::string out;
    for (std::string line = tool.ReadLine(30000); !line.empty(); line = tool.ReadLine(30000)) out += line + "\n";
    EXPECT_EQ(tool.WaitExit(30000), 0) << out;
    return out;
}

// Makes a key file; the public key in base64.
inline std::string MakeKey(const std::filesystem::path& keyFile) {
    const std::string out = RunUpdateTool({"--make-key", "--key", keyFile.string(), "--dir",
                                           (keyFile.parent_path() / "unused").string(), "--publish-only"});
    const auto pos = out.find("PublicKey=");
    if (pos == std::string::npos) return {};
    return out.substr(pos + 10, out.find('\n', pos) - pos - 10);
}

// How a version file is sealed beyond its installer: its sequence number and
// its expiry date, each the tool's default when not given.
struct TSealTerms {
    long long Sequence = -1; // -1: the tool's (the time of publishing)
    std::string Expires;     // "YYYY-MM-DDTHH:MM:SSZ"; empty: the tool's (30 days on)
};

// Publishes installer as version into dir (key empty: no signature).
inline void Publish(const std::filesystem::path& dir, const std::filesystem::path& installer,
                    const std::string& version, bool forced, const std::filesystem::path& key,
                    const TSealTerms& terms = {}) {
    std::vector<std::string> args{"--installer", installer.string(), "--version",     version,
                                  "--dir",       dir.string(),       "--publish-only"};
    if (forced) args.push_back("--force");
    if (terms.Sequence >= 0) {
        args.push_back("--sequence");
        args.push_back(std::to_string(terms.Sequence));
    }
    if (!terms.Expires.empty()) {
        args.push_back("--expires");
        args.push_back(terms.Expires);
    }
    if (key.empty())
        args.push_back("--no-signature");
    else {
        args.push_back("--key");
        args.push_back(key.string());
    }
    RunUpdateTool(args);
}

class TUpdateServer {
public:
    // rate: bytes a second the server sends at most (0: no limit).
    explicit TUpdateServer(const std::filesystem::path& dir, int port = 0, int rate = 0) {
        FPort = port ? port : FreePort();
        FProcess = std::make_unique<TChildProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{UpdateServerTool(), "--dir", dir.string(), "--port", std::to_string(FPort),
                                     "--user", FtpUser, "--password", FtpPassword, "--rate", std::to_string(rate)});
        const std::string line = FProcess->ReadLine(20000);
        if (line.find("serving") == std::string::npos || !WaitForPort(FPort)) FPort = 0;
    }
    int Port() const { return FPort; }
    void Stop() { FProcess->Stop(); }
    // Settings that reach this server.
    TUpdateSettings Settings(const std::string& publicKey = {}) const {
        TUpdateSettings s;
        s.Host = "127.0.0.1";
        s.Port = FPort;
        s.User = FtpUser;
        s.Password = FtpPassword;
        s.PublicKey = publicKey;
        s.ReadTimeoutMs = 10000;    // pyftpdlib answers a refused login after 3 s
        s.ConnectTimeoutMs = 10000; // the login counts towards it
        s.RetryIntervalMs = 200;
        return s;
    }

private:
    int FPort = 0;
    std::unique_ptr<TChildProcess> FProcess;
};

// The settings file of an installation that reaches server with key.
inline std::string UpdateSettingsText(const TUpdateServer& server, const std::string& publicKey,
                                      const std::string& extra = {}) {
    return "[UpdateServer]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\nUser=" + FtpUser +
           "\nPassword=" + FtpPassword + "\nPublicKey=" + publicKey + "\n" + extra;
}

// A portable program folder of the built updater at folder: the program,
// the pictures it shows, an installed version and its settings.
inline void MakePortableUpdater(const std::filesystem::path& folder, const std::string& version,
                                const std::string& settings) {
    namespace fs = std::filesystem;
    fs::create_directories(folder / "images");
    fs::copy_file(ProgramDir() / "tavimo-update", folder / "tavimo-update", fs::copy_options::overwrite_existing);
    for (const char* picture : {"tavimo.png", "update_banner.png"})
        fs::copy_file(ProgramDir() / "images" / picture, folder / "images" / picture,
                      fs::copy_options::overwrite_existing);
    WriteFile(folder / "Lib/libver.ini", "[Product]\nProductver=" + version + "\n");
    WriteFile(folder / "tavimo-update.ini", settings);
}

// Every log file under folder/Log, one after the other.
inline std::string LogText(const std::filesystem::path& folder) {
    std::string all;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder / "Log", ec), end; !ec && it != end; it.increment(ec))
        all += ReadFile(it->path());
    return all;
}

// How often text occurs in all.
inline int Occurrences(const std::string& all, const std::string& text) {
    int count = 0;
    for (auto pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size())) ++count;
    return count;
}

// The private download folders under a temp/ folder.
inline std::vector<std::filesystem::path> DownloadFolders(const std::filesystem::path& temp) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("update-")) found.push_back(it->path());
    return found;
}

// Random bytes of a given size in a file.
inline void WriteRandomFile(const std::filesystem::path& path, std::size_t size, unsigned seed = 7) {
    std::string data(size, '\0');
    unsigned x = seed;
    for (auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    WriteFile(path, data);
}

} // namespace tavimo::test
