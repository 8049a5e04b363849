/*
 * The updater's entry point. It answers a parse error, help or version from the command line
 * before any Qt object exists. It then sets up the program folder, the Qt application and the log.
 * It stops at once when running as an installed program. A named single-instance lock per install
 * folder makes a second start send a restore record to the first one and exit. The window is built
 * from the stored update settings and the install folder, and it is started from the event loop;
 * its Ended signal quits the application.
 */
#include "app/CommandLine.h"
#include "app/Version.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "common/widgets/CommonWidgets.h"
#include "platform/SingleInstance.h"
#include "update/uTavimoUpdate.h"
#include "update/uUpdateSettings.h"
#include "update/uWdRunOnce.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv) {
    using namespace tavimo;
    const TCommandLine line = ParseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::cerr << "tavimo-update: " << line.error << "\n" << UsageText("tavimo-update");
        // Exit code 2 keeps a command-line error apart from the 0 returned for help and version.
        return 2;
    }
    if (line.showHelp) {
        std::cout << "Tavimo updater " << TAVIMO_VERSION << "\n" << UsageText("tavimo-update");
        return 0;
    }
    if (line.showVersion) {
        std::cout << "tavimo-update " << TAVIMO_VERSION << "\n";
        return 0;
    }
    InitProgramFolder(line.home);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8("Tavimo自动更新"));
    // Closing or hiding the window does not end the event loop; only the Ended connection below
    // quits.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallQtTranslations(QLocale::system());
    try {
        // A log that cannot be opened is reported on stderr and the updater runs on without it.
        LogUnit = std::make_unique<TLogUnit>(ProgramFolder);
        LogUnit->Enable();
    } catch (const std::exception& e) {
        std::cerr << "tavimo-update: no log: " << e.what() << "\n";
    }
    // The programs to update are the ones beside the updater; the program
    // folder in use (--home) only keeps temp/ and the logs.
    const std::string installFolder = ExecutableFolder();
    if (IsInstalledProgram()) {
        WriteLogSafe("tavimo-update: installed program, updates come from the package manager");
        return 0;
    }
    QApplication::setWindowIcon(UpdaterIcon());

    // A second start for the same programs brings the first one's window
    // back and ends.
    TSingleInstance runOnce(UpdaterInstanceName(installFolder), RestoreRecordEnd);
    if (!runOnce.Acquire()) {
        WriteLogSafe("tavimo-update: another updater runs; bringing it back");
        runOnce.HandOff(RestoreRecord, 3000);
        return 0;
    }

    TFrmTavimoUpdate window(LoadUpdateSettings(UpdateSettingsPath()), installFolder);
    // Queued, so the quit runs only after the window's slot that emitted Ended has returned.
    QObject::connect(&window, &TFrmTavimoUpdate::Ended, &app, &QApplication::quit, Qt::QueuedConnection);
    QObject::connect(&runOnce, &TSingleInstance::HandOffReceived, &window, [&window](const QByteArray& record) {
        if (record.startsWith(RestoreRecord)) window.Restore();
    });
    // Start runs once app.exec() has entered the event loop, after both connections above are in
    // place.
    QTimer::singleShot(0, &window, &TFrmTavimoUpdate::Start);
    return app.exec();
}
