/*
 * Wires the Skype connection and windows into the main window's hooks and layout.
 */
#include "shell/uSkypeLink.h"

#include "shell/uMainWindowLogic.h"
#include "shell/ufrmP2PDownload.h"
#include "skype/uFrmWaring.h"
#include "skype/uSkypeConnection.h"
#include "skype/uSkypeWindows.h"

#include <QPointer>

namespace tavimo {

void FillSkypeHooks(TMainWindowHooks& hooks, TSkypeConnection& skype) {
    hooks.Messenger = &skype;
    // Both hooks capture the connection by reference, so it must outlive the hooks.
    hooks.IsShareEnabled = [&skype] { return TSkypeP2P::IsShareEnabled(skype.State()->Account()); };
    hooks.ShareText = [&skype](const std::string& text) { skype.Share(text); };
}

void FollowNoticeStrip(TSkypeWindows& windows, TfrmP2PDownload& window) {
    // A notice change after the window is gone does nothing.
    windows.OnNoticeChanged = [w = QPointer<TfrmP2PDownload>(&window)](bool shown) {
        if (w) w->SetNoticeInset(shown ? TFrmWaring::StripHeight : 0);
    };
}

} // namespace tavimo
