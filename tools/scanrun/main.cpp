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
#include "common/tool.h"
#include "library/uFindFile.h"
#include "library/uScanRun.h"
#include "library/uSendSong.h"
#include "platform/UiLoop.h"
#include "platform/UiThread.h"
#include "store/P2PDB.h"

using namespace tavimo;

namespace {

int Usage() {
    std::cerr << "usage: tavimo-scanrun [--home DIR] [--user ID] [--skype NAME] [--service URL] [--no-upload] "
                 "[--all-drives | FOLDER...]\n";
    return 2;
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
    try {
        LogUnit = std::make_unique<TLogUnit>(ProgramFolder);
        LogUnit->Enable();
    } catch (const std::exception& error) {
        std::cerr << "no logs: " << error.what() << "\n";
    }
    const TSystemConfig addresses = service.empty() ? DefaultSystemConfig() : DefaultSystemConfigAt(service);

    TUiLoop loop;
    // The counts start from the song table, as at every scan start; the
    // workers' reports reach the run on this (the UI) thread.
    TScanRun run;
    try {
        TP2PDBHelper db(ProgramFolder);
        run.Start(db.CountNotFailed(), db.CountUploaded());
    } catch (const std::exception&) {
        run.Start(0, 0);
    }

    bool uploadsDone = false;
    std::unique_ptr<TSendSong> sender;
    if (upload) {
        sender = std::make_unique<TSendSong>(UploadAddressesOf(addresses), ProgramFolder);
        sender->Events.Uploaded = [&](const TSendSongTask&) { run.SongUploaded(); };
        sender->Events.Failed = [&](const TSendSongTask&) { run.SongFailed(); };
        sender->Events.WorkedOff = [&] { uploadsDone = run.UploadsEnded(); };
    }

    TFindFile finder(ProgramFolder);
    finder.Threaded = true;
    finder.WholeDisk = allDrives;
    finder.OnFileMatch = [&](TScanSong song) {
        const std::string line = "song: " + song.Folder + song.FileName + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        RunOnUiThread([&, song = std::move(song)] {
            run.SongQueued(song);
            if (sender) sender->AddSendSong(SendSongTaskOf(song, skype, 200 + std::atoi(RandomText(90).c_str())));
        });
    };

    std::size_t root = 0;
    bool scanDone = false;
    finder.OnSearchDone = [&] {
        if (++root < folders.size()) {
            finder.Criteria.Files.Location = folders[root];
            finder.StartSearch(user);
            return;
        }
        run.SearchEnded();
        scanDone = true;
        if (sender) sender->SetScanFinished(true);
        if (run.Queued() == 0 || !sender) uploadsDone = run.UploadsEnded();
    };
    finder.Criteria.Files.Location = folders[0];
    finder.StartSearch(user);

    loop.RunUntil([&] { return scanDone && !finder.Busy(); }, std::chrono::hours(24 * 365));
    loop.RunUntil([&] { return uploadsDone; }, std::chrono::hours(24 * 365));
    sender.reset();
    loop.RunPending();

    std::printf("scanned %zu folder(s): total %d, uploaded %d, failed %d, accepted %d\n", folders.size(), run.Total(),
                run.Uploaded(), run.Failed(), finder.iSearchMP3());
    LogUnit.reset();
    return 0;
}
