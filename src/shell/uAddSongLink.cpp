/*
 * Wires the add-songs strip and the options dialog into the main window. The strip and the window
 * sit in a shared state of QPointers that every callback captures, so a callback that outlives
 * either one finds null instead of a freed object. Attach chains the window's activation hook to
 * create the strip once, and installs the options dialog and the scan control. Those callbacks
 * copy the public callback fields at the moment Attach runs.
 */
#include "shell/uAddSongLink.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "library/uFindFile.h"
#include "library/uSendSong.h"
#include "library/ufrmSetOption.h"
#include "shell/uSignOut.h"

#include <QVBoxLayout>

namespace tavimo {

void TAddSongLink::AddHooks(TMainWindowHooks& hooks) {
    // Until the strip exists, showing or hiding it does nothing.
    hooks.ShowAddSongPanel = [state = FState](bool visible) {
        if (state->Strip) state->Strip->setVisible(visible);
    };
}

void TAddSongLink::Attach(TfrmP2PDownload& window) {
    FState->Window = &window;
    auto before = window.OnActivated;
    // The earlier activation hook runs first, so hooks chained before this one act before the
    // strip's first scan starts.
    window.OnActivated = [this, before] {
        if (before) before();
        if (!FState->Strip) CreateStrip();
    };
    // "设置" of the tray menu and the player frame's settings button.
    window.SetOptionsDialog([state = FState, signedIn = SignedIn, guide = FirstRunGuide, account = Account.UserId,
                             signingOut = SigningOut, messengerApplied = MessengerApplied,
                             testConnection = TestConnection, settings = ProgramSettings] {
        // The window is read anew on every open; with no window or no settings, no dialog opens.
        TfrmP2PDownload* w = state->Window;
        if (!w || !settings) return;
        const std::string userId = account ? account() : std::string();
        // The scan roots before the dialog, compared with those after it to decide whether to scan
        // now.
        const auto before = ScanRootsFor(ReadScanType(userId), userId);
        TOptionsEvents events;
        events.Applied = [state] {
            if (state->Window) state->Window->Logic().OptionsApplied();
        };
        events.ShareCurrentSong = [state] {
            if (state->Window) state->Window->Logic().ShareClickedSong();
        };
        events.MessengerApplied = messengerApplied;
        events.TestConnection = testConnection;
        // The last callback is the dialog's sign-out: it calls SigningOut, then signs the window
        // out and in again.
        const bool applied = TfrmSetOption::Open(w, userId, *settings, events, [state, signedIn, guide, signingOut] {
            if (signingOut) signingOut();
            if (state->Window) SignOutAndIn(*state->Window, signedIn, guide);
        });
        // New scan folders are scanned now rather than at the next periodic
        // scan, hours later; a running scan finishes first.
        if (applied && state->Strip && !state->Strip->Scan().Finder().Busy() &&
            ScanRootsFor(ReadScanType(userId), userId) != before)
            state->Strip->Scan().ScanNow();
    });
    window.SetScanControl([state = FState](TMainWindowLogic::TScanAction action, std::function<void()> done) {
        TFrmAddSong* strip = state->Strip;
        if (!strip) {
            // Without a strip there is nothing to scan, so done is called at once and the caller's
            // button comes back.
            done();
            return;
        }
        // Every action requested through the button marks the scan as forced before it runs.
        strip->Scan().Forced = true;
        switch (action) {
        case TMainWindowLogic::ScanStart:
            strip->StartScan();
            done();
            break;
        case TMainWindowLogic::ScanPause:
            strip->SetFindThreadStop(true, done);
            break;
        case TMainWindowLogic::ScanResume:
            strip->SetFindThreadStop(false, done);
            break;
        }
    });
}

TFrmAddSong* TAddSongLink::CreateStrip() {
    // A second call returns the existing strip; without a window it returns null.
    if (FState->Strip || !FState->Window) return FState->Strip;
    TfrmP2PDownload* window = FState->Window;
    QWidget* bar = window->FootBar();
    // The strip's upload addresses come from the session's service addresses.
    auto* strip = new TFrmAddSong(Account, ProgramFolder, UploadAddressesOf(window->Logic().Session().Service), bar);
    strip->Scan().OnScanState = [state = FState](int scanState, int detail, const TScanRun& run) {
        if (state->Window) state->Window->Logic().ScanStateChanged(scanState, detail, run);
    };
    // Reuses the foot bar's layout when it has one, or else gives the bar a vertical one; zero
    // margins let the strip fill the bar.
    auto* layout = bar->layout() ? bar->layout() : new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(strip);
    strip->hide(); // shown by the main window when a search begins
    FState->Strip = strip;
    // The first scan starts as soon as the strip is made, while the strip is still hidden.
    strip->StartScan();
    return strip;
}

} // namespace tavimo
