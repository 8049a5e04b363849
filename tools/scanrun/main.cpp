// tavimo-scanrun: scans music folders and uploads the songs it finds, the way
// the add-songs strip does, without any window. For development, scripts and
// the tests.
//
//   tavimo-scanrun [--home DIR] [--user ID] [--skype NAME] [--service URL]
//                  [--no-upload] [--all-drives | FOLDER...]
//
// Prints one line per song handed on and a summary; exit code 0, or 2 on a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/ScanCounters.h"
#include "common/tool.h"
#include "library/uFindFile.h"
#include "library/uSendSong.h"
#include "platform/UiLoop.h"
#include "store/P2PDB.h"

using namespace tavimo;

namespace {

int Usage() {
    std::cerr << "usage: tavimo-scanrun [--home DIR] [--user ID] [--skype NAME] [--service URL] [--no-upload] "
                 "[--all-drives | FOLDER...]\n";
    return 2;
}

// The configured addresses with the default host replaced by base.
void PointServiceAt(const std::string& base) {
    const std::string host = DefaultServiceHost;
    for (std::string* field : {&SystemConfig.SkpyUserurl, &SystemConfig.SkpyUserurlFMDJ, &SystemConfig.PostHttpFile})
        if (field->compare(0, host.size(), host) == 0) *field = base + field->substr(host.size());
}

} // namespace

int main(int argc, char** argv) {
    std::string home, user = "demo@tavimo.local", skype, service;
    bool upload = true, allDrives = false;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) return false;
            target = argv[++i];
            return true;
        };
        if (arg == "--home") {
            if (!value(home)) return Usage();
        } else if (arg == "--user") {
            if (!value(user)) return Usage();
        } else if (arg == "--skype") {
            if (!value(skype)) return Usage();
        } else if (arg == "--service") {
            if (!value(service)) return Usage();
        } else if (arg == "--no-upload") {
            upload = false;
        } else if (arg == "--all-drives") {
            allDrives = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            folders.push_back(arg);
        }
    }
    if (allDrives) folders = AllDriveRoots();
    if (folders.empty()) return Usage();
    if (!service.empty() && service.back() != '/') service += '/';

    InitProgramFolder(home);
    // A fresh home gets its "Data" folder, where the scan database lives.
    std::error_code error;
    std::filesystem::create_directories(ProgramFolder + "Data", error);
    SignedInUserId = user;
    SkypeUserName = skype;
    try {
        LogUnit = std::make_unique<TLogUnit>(ProgramFolder);
        LogUnit->Enable();
    } catch (const std::exception& error) {
        std::cerr << "no logs: " << error.what() << "\n";
    }
    SystemConfig = DefaultSystemConfig();
    if (!service.empty()) PointServiceAt(service);

    TUiLoop loop;
    {
        // The counters start from the song table, as at every scan start.
        TP2PDBHelper db(ProgramFolder);
        try {
            TotalSongCount = db.CountNotFailed();
            UploadedSongCount = db.CountUploaded();
        } catch (const std::exception&) {
        }
        FailedSongCount = 0;
    }
    ScanFinished = false;
    UploadFinished = false;

    bool uploadsDone = false;
    TWindowHandle mainWindow([&](unsigned msg, WPARAM, LPARAM) {
        if (msg == WM_ADDSONGSTATE && UploadFinished) uploadsDone = true;
        return LRESULT(0);
    });
    std::unique_ptr<TSendSong> sender;
    if (upload) sender = std::make_unique<TSendSong>(UploadAddressesFromConfig(), ProgramFolder, mainWindow.Handle());

    TFindFile finder(ProgramFolder);
    finder.Threaded = true;
    finder.UserId = user;
    finder.WholeDisk = allDrives;
    std::atomic<int> queued{0};
    finder.OnFileMatch = [&](TFindFile& scanner, const std::string& folder, const TFileInfo& info, bool isUpload,
                             bool) {
        const std::string line = "song: " + folder + info.Name + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        if (!isUpload || !sender) return;
        sender->AddSendSong(SendSongTaskOf(scanner.Current(), user, skype, 200 + std::atoi(RandomText(90).c_str())));
        ++queued;
    };

    std::size_t root = 0;
    bool scanDone = false;
    TWindowHandle strip([&](unsigned msg, WPARAM wParam, LPARAM) {
        if (msg != WM_SCANSTATE || wParam != 0) return LRESULT(0);
        if (++root < folders.size()) {
            finder.Criteria.Files.Location = folders[root];
            finder.StartSearch();
            return LRESULT(0);
        }
        ScanFinished = true;
        scanDone = true;
        if (queued == 0) UploadFinished = true;
        return LRESULT(0);
    });
    finder.MainFrmHandle = strip.Handle();
    finder.Criteria.Files.Location = folders[0];
    finder.StartSearch();

    loop.RunUntil([&] { return scanDone && !finder.Busy(); }, std::chrono::hours(24 * 365));
    if (sender && !UploadFinished) loop.RunUntil([&] { return uploadsDone; }, std::chrono::hours(24 * 365));
    sender.reset();
    loop.RunPending();

    std::printf("scanned %zu folder(s): total %d, uploaded %d, failed %d, accepted %d\n", folders.size(),
                TotalSongCount.load(), UploadedSongCount.load(), FailedSongCount.load(), finder.iSearchMP3());
    LogUnit.reset();
    return 0;
}
