#include "library/uAddSongLink.h"

#include "common/Common_Config.h"
#include "common/tool.h"
#include "library/uFindFile.h"
#include "library/ufrmAddSong.h"
#include "library/ufrmSetOption.h"
#include "shell/ufrmP2PDownload.h"

#include <QVBoxLayout>

namespace tavimo {

void TAddSongLink::AddHooks(TMainWindowHooks& hooks) {
    hooks.ShowAddSongPanel = [state = FState](bool visible) {
        if (state->Strip) state->Strip->setVisible(visible);
    };
}

void TAddSongLink::Attach(TfrmP2PDownload& window) {
    FState->Window = &window;
    auto before = window.OnActivated;
    window.OnActivated = [this, before] {
        if (before) before();
        if (!FState->Strip) CreateStrip();
    };
    // "设置" of the tray menu and the player frame's settings button.
    window.SetOptionsDialog([state = FState, guide = FirstRunGuide] {
        TfrmP2PDownload* w = state->Window;
        if (!w) return;
        const auto before = ScanRootsFor(ReadScanType(), SignedInUserId);
        const bool applied = TfrmSetOption::Open(w, w->Handle(), [state, guide] {
            if (state->Window) SignOutAndIn(*state->Window, guide);
        });
        // New scan folders are scanned now rather than at the next periodic
        // scan, hours later; a running scan finishes first.
        if (applied && state->Strip && !state->Strip->Scan().Finder().Busy() &&
            ScanRootsFor(ReadScanType(), SignedInUserId) != before)
            state->Strip->Scan().ScanNow();
    });
    window.SetScanControl([state = FState](TMainWindowLogic::TScanAction action, std::function<void()> done) {
        TFrmAddSong* strip = state->Strip;
        if (!strip) {
            done();
            return;
        }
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
    if (FState->Strip || !FState->Window) return FState->Strip;
    TfrmP2PDownload* window = FState->Window;
    QWidget* bar = window->FootBar();
    auto* strip = new TFrmAddSong(window->Handle(), bar);
    strip->Scan().SkypeDisplayName = SkypeDisplayName;
    auto* layout = bar->layout() ? bar->layout() : new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(strip);
    strip->hide(); // shown by WM_ADDSONGSTATE(1) when a search begins
    FState->Strip = strip;
    strip->StartScan();
    return strip;
}

} // namespace tavimo
