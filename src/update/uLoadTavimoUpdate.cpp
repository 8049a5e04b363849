#include "update/uLoadTavimoUpdate.h"

#include "common/LogTool.h"
#include "common/tool.h"

#include <QProcess>
#include <QString>

#include <unistd.h>

namespace tavimo {

TLoadTavimoUpdate::TLoadTavimoUpdate(std::string folder) {
    // The program folder in use, not the executable's: a home chosen with
    // --home holds its own updater and is the one to update.
    if (folder.empty()) folder = ProgramFolder.empty() ? ExecutableFolder() : ProgramFolder;
    // An installed program is updated by the package manager, never by itself.
    if (IsInstalledProgram()) {
        WriteLogSafe("updater not started: installed program, updates come from the package manager");
        return;
    }
    FThread = std::thread([folder] {
        const std::string updater = folder + UpdaterName;
        // Only the updater of this installation is ended, by its full path.
        KillProcesses(updater);
        if (::access(updater.c_str(), X_OK) != 0) return;
        QProcess::startDetached(QString::fromStdString(updater), {"--home", QString::fromStdString(folder)},
                                QString::fromStdString(folder));
    });
}

TLoadTavimoUpdate::~TLoadTavimoUpdate() { Wait(); }

void TLoadTavimoUpdate::Wait() {
    if (FThread.joinable()) FThread.join();
}

} // namespace tavimo
