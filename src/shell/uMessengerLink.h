#pragma once
// The XMPP messenger wired into the main window: its notice strip and share
// dialog, the window's messenger hooks, signing in with the password from
// the keyring (or asked for), and the options dialog's account and
// "测试连接".
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "library/uSetOption.h"
#include "xmpp/uXmppLink.h"

class QWidget;

namespace tavimo {

struct TMainWindowHooks;
class TFrmShare;
class TFrmWaring;
class TXmppMessenger;

class TXmppWindows : public QObject {
    Q_OBJECT
public:
    // messenger outlives this object.
    TXmppWindows(TXmppMessenger& messenger, QWidget* mainWindow, QWidget* centrePanel);
    ~TXmppWindows() override;

    TFrmWaring* Notice() const;
    TFrmShare* ShareDialog() const;
    // The notice strip came or went: the main window moves its list below it.
    std::function<void(bool shown)> OnNoticeChanged;

private:
    TXmppMessenger& FMessenger;
    QPointer<QWidget> FMainWindow;
    QPointer<QWidget> FCentre;
    QPointer<TFrmWaring> FNotice;
    QPointer<TFrmShare> FShare;
};

// The main window's messenger is the XMPP account; a share opens the share
// dialog with its roster. account: whose file holds ShareInfo/ShareTrue.
void FillXmppHooks(TMainWindowHooks& hooks, TXmppMessenger& messenger, std::function<std::string()> account);

// The link's account from the options (the password not included).
TXmppAccount XmppAccountOf(const TMessengerOptions& options);

// Signs the messenger in with the options' account. The password is the one
// typed (options.Password, then saved in the keyring), else the keyring's;
// without one there, askPassword asks the user (nothing: not signed in),
// kept in memory only when no keyring answers. The keyring is asked off the
// UI thread; the rest happens on it.
void SignInXmpp(TXmppMessenger& messenger, const TMessengerOptions& options,
                std::function<std::optional<std::string>(const std::string& jid)> askPassword);

// "测试连接": the account tried off the UI thread (the typed password, else
// the keyring's); done gets the outcome in plain words on the UI thread.
void TestXmppConnection(const TMessengerOptions& options, std::function<void(const std::string& text)> done,
                        TXmppWaits waits = {});

// The password dialog shown at start when the keyring has none.
std::optional<std::string> AskXmppPassword(QWidget* parent, const std::string& jid);

} // namespace tavimo
