#pragma once
// When the main window shows the first-run guide: at its activation while
// the signed-in user has no scan-folder list, once per sign-in, and after a
// new sign-in from the options dialog.
#include <functional>
#include <string>

namespace tavimo {

class TFrmDgnGuide;
class TfrmP2PDownload;
class TSession;
class TSkypeConnection;

class TGuideLink {
public:
    // session: whose signed-in account the guide is for; it outlives this.
    explicit TGuideLink(const TSession& session) : FSession(session) {}

    // Chains the window's activation hook; the guide links Skype through
    // link. Call before the add-songs strip hooks in, so its first scan sees
    // the folders the guide saved.
    void Attach(TfrmP2PDownload& window, TSkypeConnection& link);
    // The activation hook's work.
    void Activated();
    // A new sign-in whose user has no folder list: shows the guide now.
    void SignedIn();

    // Shows the guide and returns when it is finished (ShowGuide).
    std::function<void()> Show;
    // Sets the hooks of each guide before it shows (its XMPP step's); set
    // before Attach.
    std::function<void(TFrmDgnGuide&)> Prepare;

private:
    void ShowOnce();
    const TSession& FSession;
    bool FShowing = false;
    bool FShownThisSignIn = false;
    std::string FSignedInAs;
};

} // namespace tavimo
