#pragma once
// "注销账号" of the options dialog: signing out, and in again or ending.
#include <functional>

namespace tavimo {

class TfrmLogin;
class TfrmP2PDownload;

// The account is signed out, the main window hidden and the player reset;
// the login window decides. Signed in again: the three list tables are
// emptied, the window shown and firstRunGuide offered when the account has
// no folder list. Cancelled: the application ends (its windows clean up as
// they go). The window's session holds the account. signedIn runs after a
// new sign-in, before the guide. runLogin shows the login window (modal by
// default). Returns true when an account is signed in again.
bool SignOutAndIn(TfrmP2PDownload& window, const std::function<void()>& signedIn,
                  const std::function<void()>& firstRunGuide, const std::function<int(TfrmLogin&)>& runLogin = {});

} // namespace tavimo
