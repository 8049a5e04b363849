#pragma once
// How the main window holds the add-songs strip and the options dialog: the
// hook that shows and hides the strip, its creation on the first activation,
// the scan's state told to the main window, BtnScanDisk's actions, and "设置"
// opening the dialog.
#include <QPointer>

#include <functional>
#include <memory>

#include "library/uSetOption.h"
#include "library/ufrmAddSong.h"
#include "shell/ufrmP2PDownload.h"

namespace tavimo {

class TAddSongLink {
public:
    // Sets ShowAddSongPanel; call before the main window is made from hooks.
    void AddHooks(TMainWindowHooks& hooks);
    // Creates the strip at the window's first activation and hooks the scan
    // button and the options dialog to it.
    void Attach(TfrmP2PDownload& window);
    // Creates the strip in the foot bar (once) and starts its first scan.
    TFrmAddSong* CreateStrip();
    TFrmAddSong* Strip() const { return FState->Strip; }

    // Whom the scans and the options dialog are for; set before Attach.
    TScanAccount Account;
    // The program's settings, which the options dialog changes and saves;
    // set before Attach (without them the dialog does not open).
    TSettings* ProgramSettings = nullptr;
    // After signing in again from the options dialog; set before Attach.
    std::function<void()> SignedIn;
    // Offered after signing in again as an account without a folder list;
    // set before Attach.
    std::function<void()> FirstRunGuide;
    // Before "注销账号" signs the account out (the messenger's status goes
    // back); set before Attach.
    std::function<void()> SigningOut;
    // The options dialog's messenger settings confirmed, and its "测试连接";
    // set before Attach.
    std::function<void(const TMessengerOptions&)> MessengerApplied;
    std::function<void(const TMessengerOptions&, std::function<void(const std::string&)>)> TestConnection;

private:
    struct TState {
        QPointer<TFrmAddSong> Strip;
        QPointer<TfrmP2PDownload> Window;
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

} // namespace tavimo
