#include "shell/uGuideLink.h"

#include "common/tool.h"
#include "service/Session.h"
#include "shell/ufrmP2PDownload.h"
#include "skype/ufrmDgnGuide.h"

#include <QPointer>

namespace tavimo {

void TGuideLink::Attach(TfrmP2PDownload& window, TSkypeConnection& link) {
    auto before = window.OnActivated;
    window.OnActivated = [this, before] {
        if (before) before();
        Activated();
    };
    if (!Show)
        Show = [this, w = QPointer<QWidget>(&window), &link] {
            ShowGuide(FSession.SignedInUserId, link, w, Prepare);
        };
}

void TGuideLink::Activated() {
    const std::string& account = FSession.SignedInUserId;
    if (FSignedInAs != account) {
        // Another account signed in since: the guide may be due again.
        FSignedInAs = account;
        FShownThisSignIn = false;
    }
    if (FShownThisSignIn || account.empty() || !IsScanListMissing(account)) return;
    ShowOnce();
}

void TGuideLink::SignedIn() {
    FSignedInAs = FSession.SignedInUserId;
    FShownThisSignIn = false;
    ShowOnce();
}

void TGuideLink::ShowOnce() {
    // The window is activated again while the modal guide is up or as it
    // closes; that is no new sign-in.
    if (FShowing) return;
    FShowing = true;
    FShownThisSignIn = true;
    try {
        if (Show) Show();
    } catch (...) {
    }
    FShowing = false;
}

} // namespace tavimo
