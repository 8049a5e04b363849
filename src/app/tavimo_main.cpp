// The player: program-wide services, single instance, login, main window,
// and the orderly end that saves the configuration.
#include "app/CommandLine.h"
#include "app/Version.h"
#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "common/widgets/CommonWidgets.h"
#include "platform/QtUiDispatcher.h"
#include "player/EngineParts.h"
#include "player/uPlayer.h"
#include "records/uUserInfo.h"
#include "service/Session.h"
#include "shell/StartUp.h"
#include "shell/uAddSongLink.h"
#include "shell/uGuideLink.h"
#include "shell/uMessengerLink.h"
#include "shell/uMprisService.h"
#include "shell/uSkypeLink.h"
#include "shell/uTrackNotifier.h"
#include "shell/ufrmLogin.h"
#include "shell/ufrmP2PDownload.h"
#include "skype/uFrmWaring.h"
#include "skype/uSkypeConnection.h"
#include "skype/uSkypeWindows.h"
#include "skype/ufrmDgnGuide.h"
#include "store/P2PDB.h"
#include "views/uFrmMyListView.h"
#include "xmpp/uXmppMessenger.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QSessionManager>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

namespace {

using namespace tavimo;

// The services every window relies on, down in reverse order at the end; the
// settings are saved into the file of the account signed in then. The
// settings and the log are up before any window; the databases and the audio
// engine's start once the login window is on screen.
class TProgramServices {
public:
    explicit TProgramServices(const TSession& session) : FSession(session) {
        try {
            LoadSettings();
        } catch (const std::exception& e) {
            std::cerr << "tavimo: cannot read the configuration: " << e.what() << "\n";
        }
        THttpTimeouts timeouts = HttpTimeouts();
        timeouts.deadline = std::chrono::seconds(std::max(0, Settings.RequestTimeout));
        SetHttpTimeouts(timeouts);
        LogUnit = std::make_unique<TLogUnit>(ProgramFolder); // throws when Log/ cannot be made
        LogUnit->Enable();
    }
    void AfterFirstWindow() {
        CreateLocalDatabases();
        FEngine = PrepareAudioEngine();
    }
    ~TProgramServices() {
        if (FEngine.joinable()) FEngine.join();
        FreeLocalDatabases();
        try {
            SaveSettings(FSession.SignedInUserId);
        } catch (const std::exception& e) {
            std::cerr << "tavimo: cannot save the configuration: " << e.what() << "\n";
        }
        LogUnit->Disable();
        LogUnit.reset();
    }

private:
    const TSession& FSession;
    std::thread FEngine;
};

int RunPlayer(int argc, char** argv, const TCommandLine& line) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the main window lives on in the tray
    InstallQtTranslations(QLocale::system());
    // The desktop shell matches the windows to tavimo.desktop by this name.
    QGuiApplication::setDesktopFileName("tavimo");
    // Workers still waiting for the service must not hold up the end.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { EndHttpRequests(); });
    TQtUiDispatcher dispatcher;
    // First of all: a second start hands its command line over and ends.
    const std::string text = StripCommandPrefix(line.rest.empty() ? std::string() : line.rest.front());
    TSingleInstance instance(PlayerInstanceName());
    if (!instance.Acquire()) {
        instance.HandOff(BuildHandOffRecord(text));
        return 0;
    }
    // Only the running player copies the shipped files (skin, Data, Lib) it
    // lacks into its folder; a second start never touches them.
    ProvideShippedFiles(ShippedFolder(), IsInstalledProgram());
    // Settings, logs and databases all live in the program folder: without
    // it the user is told which folder, rather than seeing nothing at all.
    const std::string unwritable = UnwritableProgramFolder(ProgramFolder);
    if (!unwritable.empty()) {
        const std::string text = UnwritableFolderText(unwritable);
        std::cerr << "tavimo: cannot write the folder " << unwritable << "\n";
        Trace(text);
        QMessageBox::critical(nullptr, "Tavimo", QString::fromStdString(text));
        return 1;
    }
    // What belongs to the signed-in user; it outlives every window and
    // worker that is handed it.
    TSession session;
    std::unique_ptr<TProgramServices> services;
    try {
        services = std::make_unique<TProgramServices>(session);
    } catch (const std::exception& e) {
        std::cerr << "tavimo: " << e.what() << "\n";
        QMessageBox::critical(nullptr, "Tavimo", QString::fromStdString(e.what()));
        return 1;
    }
    session.Service = SystemConfig; // as loaded with the settings

    // Signals and the session manager's quit request take the normal end,
    // whichever window is up: mood restored, list tables emptied, settings
    // saved when the services go.
    TEndRequests endRequests;
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &endRequests, [&endRequests](QSessionManager&) {
        if (endRequests.End) endRequests.End();
    });
    // The Skype link outlives the main window: its end finishes the mood
    // restore asked for at exit.
    TSkypeConnection skype;
    skype.State()->SetStartCommand(Settings.SkypeCommand);
    // The XMPP messenger, for an account that chose it; outlives the main
    // window too, its end sends the status put back at exit.
    TXmppMessenger xmpp;
    IMessenger* messenger = &skype; // the one the account chose, once signed in
    TAddSongLink addSongs;  // outlives the main window that holds the strip
    addSongs.ProgramSettings = &Settings;
    TGuideLink guide(session); // the first-run guide, shown over the main window
    addSongs.SignedIn = [&skype, &xmpp, &session, &messenger] {
        skype.SetAccount(session.SignedInUserId);
        xmpp.SetAccount(session.SignedInUserId);
        if (messenger == &xmpp) {
            const TMessengerOptions options = LoadMessengerOptions(session.SignedInUserId);
            SignInXmpp(xmpp, options, [](const std::string& jid) { return AskXmppPassword(nullptr, jid); });
        }
    };
    addSongs.SigningOut = [&xmpp, &messenger] {
        if (messenger == &xmpp)
            xmpp.SignOut();
        else
            messenger->RestoreStatus();
    };
    addSongs.MessengerApplied = [&xmpp, &messenger](const TMessengerOptions& options) {
        // Another messenger takes over at the next start; a changed XMPP
        // account (or a password typed) signs in again now.
        if (messenger != &xmpp || !options.Xmpp()) return;
        const TXmppAccount now = xmpp.XmppAccount();
        const TXmppAccount wanted = XmppAccountOf(options);
        if (!options.Password.empty() || now.Jid != wanted.Jid || now.Host != wanted.Host ||
            now.Port != wanted.Port || now.CaFile != wanted.CaFile || !xmpp.Linked())
            SignInXmpp(xmpp, options, [](const std::string& jid) { return AskXmppPassword(nullptr, jid); });
    };
    addSongs.TestConnection = [](const TMessengerOptions& options, std::function<void(const std::string&)> done) {
        TestXmppConnection(options, std::move(done));
    };
    addSongs.FirstRunGuide = [&guide] { guide.SignedIn(); };
    // The guide's XMPP step: the account given signs in now (an account that
    // chose XMPP runs with the XMPP messenger).
    guide.Prepare = [&xmpp, &messenger](TFrmDgnGuide& g) {
        g.TestConnection = [](const TMessengerOptions& options, std::function<void(const std::string&)> done) {
            TestXmppConnection(options, std::move(done));
        };
        g.XmppAccountGiven = [&xmpp, &messenger](const TMessengerOptions& options) {
            if (messenger == &xmpp)
                SignInXmpp(xmpp, options, [](const std::string& jid) { return AskXmppPassword(nullptr, jid); });
        };
    };
    addSongs.Account.UserId = [&session] { return session.SignedInUserId; };
    addSongs.Account.SkypeUser = [&messenger] { return messenger->UserName(); };
    addSongs.Account.SkypeDisplayName = [&messenger] { return messenger->UserName(); };
    // The desktop's media controls see a stopped player from the login
    // window's first paint until sign-in; D-Bus is left alone before it.
    std::unique_ptr<TMprisService> mpris;
    const auto startMpris = [&mpris] {
        if (mpris) return;
        mpris = std::make_unique<TMprisService>();
        mpris->Register();
    };
    TTrackNotifier notifier;
    notifier.SetEnabled(Settings.TrackNotices);
    std::unique_ptr<TfrmP2PDownload> mainWindow;
    std::unique_ptr<TSkypeWindows> skypeWindows;
    std::unique_ptr<TXmppWindows> xmppWindows;
    {
        TfrmLogin login(session);
        login.AfterFirstPaint = [&services, &startMpris] {
            services->AfterFirstWindow();
            startMpris();
        };
        endRequests.End = [&login] { login.reject(); };
        const bool signedIn = login.exec() == QDialog::Accepted && !session.SignedInUserId.empty();
        endRequests.End = [] { QCoreApplication::quit(); };
        if (!signedIn) {
            EndHttpRequests();
            return 0;
        }
        try {
            AddFlashTrust();
            skype.SetAccount(session.SignedInUserId);
            xmpp.SetAccount(session.SignedInUserId);
            const TMessengerOptions messengerOptions = LoadMessengerOptions(session.SignedInUserId);
            TMainWindowHooks hooks;
            hooks.MusicSiteUrl = Settings.MusicSiteUrl;
            if (messengerOptions.Xmpp()) {
                messenger = &xmpp;
                FillXmppHooks(hooks, xmpp, [&session] { return session.SignedInUserId; });
            } else {
                FillSkypeHooks(hooks, skype);
            }
            addSongs.AddHooks(hooks);
            mainWindow = std::make_unique<TfrmP2PDownload>(session, std::move(hooks));
            mainWindow->RestoreUserState(ReadUserState(session.SignedInUserId));
            guide.Attach(*mainWindow, skype); // before the strip: its first scan needs the guide's folders
            addSongs.Attach(*mainWindow);
            // Others' songs: the tile browser over the centre panel.
            auto* browser = new TFrmMyListView(session, mainWindow->CentrePanel());
            browser->SetMainWindow(mainWindow->Handle());
            mainWindow->SetListBrowser(browser, [browser](int category) { browser->LoadOthersLists(category); });
            browser->FOnOpenList = [window = mainWindow.get()](TAlbumPanel& tile) {
                if (const auto* list = tile.DataAs<TFMPlayList>()) window->Logic().OpenListPage(list->FMID);
            };
            browser->FOnShareText = [window = mainWindow.get()](const std::string& text) {
                window->Logic().ShareWithFriends("", "", text, "");
            };
            QObject::connect(&instance, &TSingleInstance::HandOffReceived, mainWindow.get(),
                             [](const QByteArray&) { /* accepted without action */ });
            if (messenger == &xmpp) {
                xmppWindows = std::make_unique<TXmppWindows>(xmpp, mainWindow.get(), mainWindow->CentrePanel());
                xmppWindows->OnNoticeChanged = [w = mainWindow.get()](bool shown) {
                    w->SetNoticeInset(shown ? TFrmWaring::StripHeight : 0);
                };
                SignInXmpp(xmpp, messengerOptions, [w = mainWindow.get()](const std::string& jid) {
                    return AskXmppPassword(w, jid);
                });
            } else {
                skypeWindows = std::make_unique<TSkypeWindows>(skype, mainWindow.get(), mainWindow->CentrePanel());
                FollowNoticeStrip(*skypeWindows, *mainWindow);
                skype.MainWindowCreated();
            }
            mainWindow->show();
            endRequests.End = [window = mainWindow.get()] { window->Logic().ExitProgram(); };
            startMpris();
            mpris->SetPlayer(&mainWindow->Player()->Logic());
            mpris->OnRaise = [window = mainWindow.get()] {
                window->showNormal();
                window->raise();
                window->activateWindow();
            };
            mpris->OnQuit = [window = mainWindow.get()] { window->Logic().ExitProgram(); };
            notifier.SetWindow(mainWindow.get());
            notifier.SetPlayer(&mainWindow->Player()->Logic());
        } catch (const std::exception& e) {
            WriteLogSafe(std::string("main window: ") + e.what());
        }
    }
    if (!mainWindow) return 0;
    const int rc = app.exec();
    // However the program ends ("退出", a signal, the session's end), the
    // signed-in user finds the strip, the lists and the window again.
    if (!session.SignedInUserId.empty() &&
        !SaveUserState(session.SignedInUserId, mainWindow->CurrentUserState()))
        WriteLogSafe("The player's and the window's state could not be saved for the next start");
    if (mpris) {
        mpris->SetPlayer(nullptr);
        mpris->OnRaise = nullptr;
        mpris->OnQuit = nullptr;
    }
    notifier.SetPlayer(nullptr);
    skypeWindows.reset();
    xmppWindows.reset();
    mainWindow.reset();
    return rc;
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
    return RunPlayer(argc, argv, line);
}
