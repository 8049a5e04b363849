#include "update/uLoadTavimoUpdate.h"

#include "common/LogTool.h"
#include "common/tool.h"

#include <QProcess>
#include <QString>

#include <unistd.h>

namespace tavimo {

TLoadTavimoUpdate::TLoadTavimoUpdate(std::string updaterFolder, std::string programFolder) {
    if (updaterFolder.empty()) updaterFolder = ExecutableFolder();
    // The updater keeps the folder in use: its temp/ and logs, and the player
    // the installer starts again.
    if (programFolder.empty()) programFolder = ProgramFolder.empty() ? updaterFolder : ProgramFolder;
    // An installed program is updated by the package manager, never by itself.
    if (IsInstalledProgram()) {
        WriteLogSafe("updater not started: installed program, updates come from the package manager");
        return;
    }
    FThread = std::thread([updaterFolder, programFolder] {
        const std::string updater = updaterFolder + UpdaterName;
        // Only the updater of this installation is ended, by its full path.
        KillProcesses(updater);
        if (::access(updater.c_str(), X_OK) != 0) return;
        QProcess::startDetached(QString::fromStdString(updater), {"--home", QString::fromStdString(programFolder)},
                                QString::fromStdString(programFolder));
    });
}

TLoadTavimoUpdate::~TLoadTavimoUpdate() { Wait(); }

void TLoadTavimoUpdate::Wait() {
    if (FThread.joinable()) FThread.join();
}

} // namespace tavimo
