#pragma once
// TXmppMessenger: an XMPP account as the program's messenger. It lives on
// the UI thread and hands everything that talks to the server to its
// link (TXmppLink, from XmppParts()), which answers on the UI thread; nothing here waits for the
// server.
#include "messenger/Messenger.h"
#include "platform/OwnerGuard.h"
#include "xmpp/uXmppLink.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavimo {

inline constexpr const char* XmppNoticeLost = "与XMPP服务器的连接断开了，正在重新连接…";
inline constexpr const char* XmppNoticeBack = "已重新连接XMPP服务器。";
inline constexpr const char* XmppNoticeNoContacts = "连接超时请重试。";
inline constexpr const char* XmppNoticeNoAccount = "请在“设置”中填写XMPP账号。";

class TXmppMessenger : public IMessenger {
public:
    explicit TXmppMessenger(TXmppWaits waits = {});
    // The link gets its end wait to send what is queued (the status put back
    // at exit) before the program goes on ending.
    ~TXmppMessenger() override;
    TXmppMessenger(const TXmppMessenger&) = delete;
    TXmppMessenger& operator=(const TXmppMessenger&) = delete;

    // What the messenger shows; empty members are skipped.
    struct TView {
        std::function<void(bool show, const std::string& text, bool success)> ShowNotice;
        std::function<void(const std::string& text, const TContactList& contacts)> OpenShare;
    };
    TView View;

    // The signed-in account, whose file keeps the saved status.
    void SetAccount(const std::string& account);
    // Signs in with this XMPP account (the password included), ending a link
    // made before; an empty JID or password only ends it.
    void SetXmppAccount(TXmppAccount account);
    const TXmppAccount& XmppAccount() const { return FAccount; }
    // The user's own status back, then the link ends (sign-out).
    void SignOut();

    // ---- the messenger
    bool Linked() const override { return FLinked; }
    void Connect() override; // signs in again after a failure that stopped the retries
    std::string UserName() const override;
    // Signed in or trying to: not after a failure that stopped the tries.
    bool CanShowListening() const override;
    void ShowListening(const TListening& song) override;
    void RestoreStatus() override;
    void ReadContacts(std::function<void(std::optional<TContactList>)> done) override;
    void Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) override;

    // Reads the contacts, then opens the share dialog (View.OpenShare), or
    // tells "连接超时请重试。" when none could be read.
    void Share(const std::string& text);
    // How the last attempt ended (None while linked or not yet tried).
    TXmppFailure LastFailure() const { return FFailure; }
    // Alive while this messenger is (for answers that come back later).
    TOwnerGuard::TToken LifeToken() const { return FLife.Token(); }

private:
    void StartLink();
    void EndLink();

    TXmppWaits FWaits;
    std::string FFileAccount;
    TXmppAccount FAccount;
    std::unique_ptr<IXmppLink> FLink;
    std::string FBoundJid;
    bool FLinked = false;
    bool FLost = false;
    TXmppFailure FFailure = TXmppFailure::None;
    std::vector<std::thread> FEnding; // links that end off the UI thread
    TOwnerGuard FGuard;
    TOwnerGuard FLife;
};

} // namespace tavimo
