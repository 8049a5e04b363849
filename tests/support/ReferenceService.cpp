/*
 * Starts the tavimo-devservice program for a test with options gathered by chained setters, and
 * tears it down again. The constructor makes a private temporary folder and puts the data folder
 * and request log there unless they were set. It builds a tone library there when asked, starts
 * the program and reads its address from the first line it prints. Failures after the folder
 * exists set FError instead of throwing.
 */
#include "ReferenceService.h"

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tavimo::test {

TServiceOptions& TServiceOptions::Library(fs::path folder) {
    FLibrary = std::move(folder);
    return *this;
}

TServiceOptions& TServiceOptions::ToneLibrary(int seconds) {
    FToneSeconds = seconds;
    return *this;
}

TServiceOptions& TServiceOptions::ExtraTracks(int count) {
    // Appended to FArgs as Args does, so these follow the fixed arguments in the order the setters
    // were called.
    FArgs.insert(FArgs.end(), {"--extra-tracks", std::to_string(count)});
    return *this;
}

TServiceOptions& TServiceOptions::Data(fs::path folder) {
    FData = std::move(folder);
    return *this;
}

TServiceOptions& TServiceOptions::Log(fs::path file) {
    FLog = std::move(file);
    return *this;
}

TServiceOptions& TServiceOptions::Accounts(fs::path file) {
    FAccounts = std::move(file);
    return *this;
}

TServiceOptions& TServiceOptions::Args(std::vector<std::string> args) {
    FArgs.insert(FArgs.end(), args.begin(), args.end());
    return *this;
}

fs::path TReferenceService::Program() { return ProgramDir() / "tavimo-devservice"; }

bool TReferenceService::Built() { return fs::exists(Program()); }

TReferenceService::TReferenceService(TServiceOptions options) : FOptions(std::move(options)) {
    std::string pattern = (fs::temp_directory_path() / "tavimo-service-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    TServiceOptions& o = FOptions;
    if (o.FData.empty()) o.FData = FFolder / "data";
    if (o.FLog.empty()) o.FLog = FFolder / "requests.log";
    if (o.FToneSeconds > 0) {
        if (o.FLibrary.empty()) o.FLibrary = FFolder / "library";
        if (!MakeToneLibrary(o.FLibrary, o.FToneSeconds)) {
            FError = "no tone library (sox, lame)";
            return;
        }
    }
    std::vector<std::string> args = {"--port", "0", "--data", o.FData.string(), "--log", o.FLog.string()};
    if (!o.FLibrary.empty()) args.insert(args.end(), {"--library", o.FLibrary.string()});
    if (!o.FAccounts.empty()) args.insert(args.end(), {"--accounts", o.FAccounts.string()});
    args.insert(args.end(), o.FArgs.begin(), o.FArgs.end());
    // Port 0: the service takes a free port itself and prints its address
    // once it listens, so no other program can take the port in between.
    FChild = std::make_unique<TChildProcess>(Program().string(), args);
    const std::string base = FChild->ReadLine(20000);
    const std::string prefix = "http://127.0.0.1:";
    const int port = base.rfind(prefix, 0) == 0 ? std::atoi(base.c_str() + prefix.size()) : 0;
    if (port <= 0 || base.back() != '/' || !WaitForPort(port)) {
        FError = "tavimo-devservice did not start: \"" + base + "\"";
        Stop();
        return;
    }
    FBase = base;
    FPort = port;
}

TReferenceService::~TReferenceService() {
    Stop();
    std::error_code ec;
    fs::remove_all(FFolder, ec);
}

std::vector<std::string> TReferenceService::LogLines() const {
    std::vector<std::string> lines;
    const std::string text = ReadFile(FOptions.FLog);
    std::size_t start = 0;
    // Each line ends at a '\n'; text after the last newline is not returned.
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

void TReferenceService::Stop() {
    // FBase keeps its value; only the child and the port are cleared.
    FChild.reset();
    FPort = 0;
}

} // namespace tavimo::test
