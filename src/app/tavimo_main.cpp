// The player: program-wide services, single instance, login, main window,
// and the orderly end that saves the configuration.
#include "app/CommandLine.h"
#include "app/Version.h"
#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "library/uAddSongLink.h"
#include "platform/QtUiDispatcher.h"
#include "records/uUserInfo.h"
#include "shell/StartUp.h"
#include "shell/ufrmLogin.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"
#include "views/uFrmMyListView.h"

#include <QApplication>

#include <iostream>

namespace {

using namespace tavimo;

// The services every window relies on, up before any window and down in
// reverse order at the end.
class TProgramServices {
public:
    TProgramServices() {
        try {
            LoadSettings();
        } catch (const std::exception& e) {
            std::cerr << "tavimo: cannot read the configuration: " << e.what() << "\n";
        }
        CurrentUserInfo = std::make_unique<TUserInfo>();
        LogUnit = std::make_unique<TLogUnit>(ProgramFolder);  // throws when Log/ cannot be made
        LogUnit->Enable();
        CreateLocalDatabases();
    }
    ~TProgramServices() {
        FreeLocalDatabases();
        try {
            SaveSettings();  // into the signed-in account's own file
        } catch (const std::exception& e) {
            std::cerr << "tavimo: cannot save the configuration: " << e.what() << "\n";
        }
        LogUnit->Disable();
        LogUnit.reset();
        CurrentUserInfo.reset();
    }
};

int RunPlayer(int argc, char** argv, const TCommandLine& line) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the main window lives on in the tray
    TQtUiDispatcher dispatcher;
    std::unique_ptr<TProgramServices> services;
    try {
        services = std::make_unique<TProgramServices>();
    } catch (const std::exception& e) {
        std::cerr << "tavimo: " << e.what() << "\n";
        return 1;
    }

    const std::string text = StripCommandPrefix(line.rest.empty() ? std::string() : line.rest.front());
    TSingleInstance instance;
    if (!instance.Acquire()) {
        // Another instance runs: hand the command line over and end.
        instance.HandOff(BuildHandOffRecord(text));
        return 0;
    }

    TAddSongLink addSongs;  // outlives the main window that holds the strip
    std::unique_ptr<TfrmP2PDownload> mainWindow;
    {
        TfrmLogin login;
        const bool signedIn = login.exec() == QDialog::Accepted && !SignedInUserId.empty();
        if (!signedIn) return 0;
        try {
            AddFlashTrust();
            TMainWindowHooks hooks;
            addSongs.AddHooks(hooks);
            mainWindow = std::make_unique<TfrmP2PDownload>(hooks);
            addSongs.Attach(*mainWindow);
            // Others' songs: the tile browser over the centre panel.
            auto* browser = new TFrmMyListView(mainWindow->CentrePanel(), CurrentUserInfo.get());
            browser->SetMainWindow(mainWindow->Handle());
            mainWindow->SetListBrowser(browser, [browser](int category) { browser->LoadOthersLists(category); });
            QObject::connect(&instance, &TSingleInstance::HandOffReceived, mainWindow.get(),
                             [](const QByteArray&) { /* accepted without action */ });
            mainWindow->show();
        } catch (const std::exception& e) {
            WriteLogSafe(std::string("main window: ") + e.what());
        }
    }
    if (!mainWindow) return 0;
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    const tavimo::TCommandLine line = tavimo::ParseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::cerr << "tavimo: " << line.error << "\n" << tavimo::UsageText("tavimo");
        return 2;
    }
    if (line.showHelp) {
        std::cout << "Tavimo music player " << TAVIMO_VERSION << "\n" << tavimo::UsageText("tavimo");
        return 0;
    }
    if (line.showVersion) {
        std::cout << "tavimo " << TAVIMO_VERSION << "\n";
        return 0;
    }
    tavimo::InitProgramFolder(line.home);
    tavimo::ProvideShippedFiles(tavimo::ExecutableFolder());
    return RunPlayer(argc, argv, line);
}
