/*
 * Signs the current account out and runs the login window again, restoring the main window for
 * whichever account then signs in. The leaving account's state is saved, the session is cleared
 * and the window hidden before the login window opens. A cancelled or failed login ends the event
 * loop instead.
 */
#include "shell/uSignOut.h"

#include "common/Common_Config.h"
#include "common/LogTool.h"
#include "common/tool.h"
#include "player/uPlayer.h"
#include "shell/ufrmLogin.h"
#include "shell/ufrmP2PDownload.h"
#include "store/P2PDB.h"

#include <QCoreApplication>

namespace tavimo {

bool SignOutAndIn(TfrmP2PDownload& window, const std::function<void()>& signedIn,
                  const std::function<void()>& firstRunGuide, const std::function<int(TfrmLogin&)>& runLogin) {
    TSession& session = window.Logic().Session();
    // What the account leaves is kept for its next sign-in.
    if (!session.SignedInUserId.empty()) SaveUserState(session.SignedInUserId, window.CurrentUserState());
    session.SignedInUserId.clear();
    window.hide();
    int result = QDialog::Rejected;
    {
        // Scoped so the login window is destroyed before the main window is shown again; the
        // player is reset while it exists but before it runs.
        TfrmLogin login(session, &window);
        if (TfraPlayer* player = window.Player()) player->Logic().PlayerReset();
        result = runLogin ? runLogin(login) : login.exec();
    }
    // Both are needed: an accepted dialog with no account set counts as cancelled.
    if (result == QDialog::Accepted && !session.SignedInUserId.empty()) {
        try {
            // A failure here is only logged; the sign-in still goes on.
            if (P2PDBHelper) P2PDBHelper->ClearListTables();
        } catch (const std::exception& e) {
            WriteLogSafe(std::string("清空列表失败：") + e.what());
        }
        // The strip and the place the account that signed in left.
        window.RestoreUserState(ReadUserState(session.SignedInUserId));
        window.show();
        if (signedIn) signedIn();
        if (IsScanListMissing(session.SignedInUserId) && firstRunGuide) firstRunGuide();
        return true;
    }
    // exit, not quit: the hidden main window would only hide again when asked to close.
    QCoreApplication::exit(0);
    return false;
}

} // namespace tavimo
