#pragma once
// The reference music service (tavimo-devservice) for one test: started on a
// free 127.0.0.1 port with its own folder (uploads, request log, a library
// made for it), ready once its port answers, stopped and cleaned away on
// destruction.
#include "TestSupport.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavimo::test {

// What the service serves and where it keeps things; the setters chain:
// TServiceOptions().ToneLibrary(2).ExtraTracks(30). Whatever is not set
// goes into the service's own folder.
class TServiceOptions {
public:
    // A folder of MP3 files to serve.
    TServiceOptions& Library(std::filesystem::path folder);
    // A one-tone library of that many seconds, made for the service.
    TServiceOptions& ToneLibrary(int seconds);
    // Generated tracks in the playlist "大歌单".
    TServiceOptions& ExtraTracks(int count);
    // Where uploads are kept; the request log; the accounts file (else the
    // service's own demo account).
    TServiceOptions& Data(std::filesystem::path folder);
    TServiceOptions& Log(std::filesystem::path file);
    TServiceOptions& Accounts(std::filesystem::path file);
    // Any further options, as the service takes them.
    TServiceOptions& Args(std::vector<std::string> args);

private:
    friend class TReferenceService;
    std::filesystem::path FLibrary, FData, FLog, FAccounts;
    int FToneSeconds = 0;
    std::vector<std::string> FArgs;
};

class TReferenceService {
public:
    // The program; tests skip when it was not built.
    static std::filesystem::path Program();
    static bool Built();

    explicit TReferenceService(TServiceOptions options = TServiceOptions());
    ~TReferenceService();
    TReferenceService(const TReferenceService&) = delete;
    TReferenceService& operator=(const TReferenceService&) = delete;

    // Up and answering on its port; Error() says why not.
    bool Running() const { return FPort > 0; }
    const std::string& Error() const { return FError; }
    int Port() const { return FPort; }
    // "http://127.0.0.1:PORT/"
    const std::string& Base() const { return FBase; }
    // The default configuration with every service address moved to it.
    TSystemConfig Config() const { return DefaultSystemConfigAt(FBase); }
    const std::filesystem::path& Folder() const { return FFolder; }
    const std::filesystem::path& Library() const { return FOptions.FLibrary; }
    const std::filesystem::path& LogPath() const { return FOptions.FLog; }
    // The request log so far, a line a request.
    std::vector<std::string> LogLines() const;
    // Ends the service now (SIGTERM, then SIGKILL); its folder stays until
    // the object goes.
    void Stop();

private:
    TServiceOptions FOptions;
    std::filesystem::path FFolder;
    std::unique_ptr<TChildProcess> FChild;
    std::string FBase, FError;
    int FPort = 0;
};

} // namespace tavimo::test
