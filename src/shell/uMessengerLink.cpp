/*
 * Connects the XMPP messenger to the desktop shell. TXmppWindows installs the messenger's view
 * callbacks, so notices appear in a warning strip over the centre panel and share requests open
 * the share dialog; its destructor clears those callbacks again. SignInXmpp and TestXmppConnection
 * find the password on a detached worker thread, trying the typed password first and then the
 * keyring. They pass the result back through RunOnUiThread before they set the account or call
 * back. FillXmppHooks gives the main window its share hooks, and AskXmppPassword is a fallback
 * prompt.
 */
#include "shell/uMessengerLink.h"

#include "common/Common_Config.h"
#include "platform/UiThread.h"
#include "shell/uMainWindowLogic.h"
#include "skype/uFrmWaring.h"
#include "skype/uSkypeWindows.h"
#include "skype/ufrmShare.h"
#include "xmpp/XmppParts.h"
#include "xmpp/uXmppMessenger.h"

#include <QInputDialog>
#include <QLineEdit>

#include <memory>
#include <thread>

namespace tavimo {

TXmppWindows::TXmppWindows(TXmppMessenger& messenger, QWidget* mainWindow, QWidget* centrePanel)
    : FMessenger(messenger), FMainWindow(mainWindow), FCentre(centrePanel), FNotice(new TFrmWaring(centrePanel)) {
    auto& view = FMessenger.View;
    // The strip is held in a QPointer, so once the widget is destroyed the check skips the call. A
    // true success flag picks the Success kind; anything else shows as a warning.
    view.ShowNotice = [this](bool show, const std::string& text, bool success) {
        if (FNotice)
            FNotice->ShowNotice(FCentre, show, QString::fromStdString(text),
                                success ? TNoticeKind::Success : TNoticeKind::Warning);
    };
    // Each share request passes the text and roster to OpenShareDialog, together with this
    // object's share-dialog pointer, the messenger and the three widgets.
    view.OpenShare = [this](const std::string& text, const TContactList& contacts) {
        OpenShareDialog(FShare, contacts, FMessenger, text, FMainWindow, FNotice, FCentre);
    };
    // The strip's connect action starts a messenger connection directly.
    FNotice->FOnConnect = [this] { FMessenger.Connect(); };
    // Reports whether the strip is now visible, with a destroyed strip counting as hidden. Nothing
    // is sent until the main window sets OnNoticeChanged.
    FNotice->FOnNoticeChanged = [this] {
        if (OnNoticeChanged) OnNoticeChanged(FNotice && FNotice->Shown());
    };
}

TFrmWaring* TXmppWindows::Notice() const { return FNotice.data(); }

TFrmShare* TXmppWindows::ShareDialog() const { return FShare.data(); }

TXmppWindows::~TXmppWindows() {
    // Resetting the view drops the lambdas that capture this. The messenger outlives this object,
    // so without the reset it could still call into it after destruction.
    FMessenger.View = TXmppMessenger::TView{};
    // FShare is a QPointer, so data() is null when the dialog never opened or is already gone, and
    // the delete then does nothing.
    delete FShare.data();
}

void FillXmppHooks(TMainWindowHooks& hooks, TXmppMessenger& messenger, std::function<std::string()> account) {
    hooks.Messenger = &messenger;
    // The account callback is read on each query, so the answer follows the current account. A
    // missing callback reads with an empty name, and only the exact value "1" counts as enabled.
    hooks.IsShareEnabled = [account] { return ReadShareTrue(account ? account() : std::string()) == "1"; };
    // Captures the messenger by reference, so it must outlive the hooks.
    hooks.ShareText = [&messenger](const std::string& text) { messenger.Share(text); };
}

TXmppAccount XmppAccountOf(const TMessengerOptions& options) {
    TXmppAccount account;
    account.Jid = CheckedJid(options.Jid);
    account.Host = options.Server;
    account.Port = options.Port;
    account.CaFile = options.CaFile;
    return account;
}

void SignInXmpp(TXmppMessenger& messenger, const TMessengerOptions& options,
                std::function<std::optional<std::string>(const std::string& jid)> askPassword) {
    TXmppAccount account = XmppAccountOf(options);
    // Without a JID the messenger gets an empty account and a warning notice is shown; no worker
    // thread is started.
    if (account.Jid.empty()) {
        messenger.SetXmppAccount({});
        if (messenger.View.ShowNotice) messenger.View.ShowNotice(true, XmppNoticeNoAccount, false);
        return;
    }
    const std::string typed = options.Password;
    // The worker holds the messenger by reference. It also holds the messenger's life token, which
    // the UI-thread step checks before touching the messenger.
    std::thread([account, typed, life = messenger.LifeToken(), &messenger,
                 askPassword = std::move(askPassword)]() mutable {
        const TXmppParts* parts = XmppParts();
        TKeyringLookup found;
        // A typed password wins. It is stored in the keyring and used whatever the store returns,
        // because found.Password is set regardless of the result. Without XMPP parts the result is
        // NoService.
        if (!typed.empty()) {
            found.Result =
                parts ? parts->KeyringStore(account.Jid, typed, KeyringDeadlineMs) : TKeyringResult::NoService;
            found.Password = typed;
        } else if (parts) {
            // With nothing typed, the keyring is asked within KeyringDeadlineMs. Without parts,
            // found keeps its default empty password, which leads to the prompt.
            found = parts->KeyringLookup(account.Jid, KeyringDeadlineMs);
        }
        RunOnUiThread([account, found, life, &messenger, askPassword]() mutable {
            if (!life) return; // the program ended meanwhile
            if (!found.Password.empty()) {
                account.Password = found.Password;
            } else {
                // askPassword may block, as a dialog does, so life is checked again after it
                // returns. A cancel or an empty answer leaves the account unset.
                const std::optional<std::string> asked = askPassword ? askPassword(account.Jid) : std::nullopt;
                if (!asked || asked->empty() || !life) return;
                account.Password = *asked;
                // Only a NotFound result shows that a keyring answered, so only then is the asked
                // password saved. With any other result it stays in memory for this run.
                if (found.Result == TKeyringResult::NotFound) {
                    // A keyring is there: it keeps the password for the next start.
                    std::thread([jid = account.Jid, password = *asked] {
                        if (const TXmppParts* parts = XmppParts())
                            parts->KeyringStore(jid, password, KeyringDeadlineMs);
                    }).detach();
                }
            }
            messenger.SetXmppAccount(account);
        });
    }).detach();
}

void TestXmppConnection(const TMessengerOptions& options, std::function<void(const std::string& text)> done,
                        TXmppWaits waits) {
    TXmppAccount account = XmppAccountOf(options);
    // Unlike sign-in, the typed password goes into the account up front, and the keyring is asked
    // only when it is empty.
    account.Password = options.Password;
    std::thread([account, waits, done = std::move(done)]() mutable {
        const TXmppParts* parts = XmppParts();
        if (account.Password.empty() && parts)
            account.Password = parts->KeyringLookup(account.Jid, KeyringDeadlineMs).Password;
        // This default reply is kept when neither source yields a password; a probe result
        // replaces it.
        std::string text = "请先填写密码。";
        if (!account.Password.empty())
            text = XmppFailureText(parts ? parts->Probe(account, waits) : TXmppFailure::Other);
        // done is moved into the UI-thread task and called there once.
        RunOnUiThread([done = std::move(done), text] { done(text); });
    }).detach();
}

std::optional<std::string> AskXmppPassword(QWidget* parent, const std::string& jid) {
    bool ok = false;
    const QString password = QInputDialog::getText(parent, "XMPP", QString::fromStdString("请输入 " + jid + " 的密码："),
                                                   QLineEdit::Password, QString(), &ok);
    // A cancelled dialog yields nullopt, while OK on an empty field yields an empty string, which
    // SignInXmpp also treats as no password.
    if (!ok) return std::nullopt;
    return password.toStdString();
}

} // namespace tavimo
