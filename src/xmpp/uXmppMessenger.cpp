/*
 * Lets the UI thread use one XMPP account as the messenger: it keeps the account settings and the
 * link's last reported state, and passes all server work to the link. StartLink builds the link's
 * reports around a fresh FGuard token, so answers from a link that EndLink has since dropped are
 * ignored. An ended link is destroyed on a thread kept in FEnding, which the destructor joins.
 * Calls made while no link exists answer later through RunOnUiThread, with nothing or with every
 * contact failed.
 */
#include "xmpp/uXmppMessenger.h"

#include "platform/UiThread.h"
#include "xmpp/XmppParts.h"

namespace tavimo {

TXmppMessenger::TXmppMessenger(TXmppWaits waits) : FWaits(waits) {}

TXmppMessenger::~TXmppMessenger() {
    FLife.Release();
    FGuard.Release();
    FLink.reset(); // waits for the queued status changes, up to the end wait
    // Links ended earlier finish signing off here, so destruction may block until their threads
    // end.
    for (auto& thread : FEnding)
        if (thread.joinable()) thread.join();
}

void TXmppMessenger::SetAccount(const std::string& account) {
    // Setting the same account again does nothing; a new one restarts only a link that is already
    // running.
    if (account == FFileAccount) return;
    FFileAccount = account;
    if (FLink) StartLink(); // the saved status belongs to the new account's file
}

void TXmppMessenger::SetXmppAccount(TXmppAccount account) {
    FAccount = std::move(account);
    // The old failure belonged to the previous account.
    FFailure = TXmppFailure::None;
    StartLink();
}

void TXmppMessenger::SignOut() {
    if (FLink) FLink->RestoreStatus();
    EndLink();
}

void TXmppMessenger::Connect() {
    // A link that is still retrying is not linked either, so this replaces it with a fresh
    // attempt.
    if (!FLinked && !FAccount.Jid.empty() && !FAccount.Password.empty()) StartLink();
}

bool TXmppMessenger::CanShowListening() const {
    if (!FLink) return false;
    // A wrong password, an untrusted certificate or an unreadable CA file keeps this false even
    // while the link exists.
    return FFailure == TXmppFailure::None || FFailure == TXmppFailure::Lost || FFailure == TXmppFailure::Unreachable ||
           FFailure == TXmppFailure::Other;
}

std::string TXmppMessenger::UserName() const {
    // The JID the server bound wins over the configured one.
    if (!FBoundJid.empty()) return FBoundJid;
    return FLink ? FAccount.Jid : std::string();
}

void TXmppMessenger::StartLink() {
    EndLink();
    if (FAccount.Jid.empty() || FAccount.Password.empty()) return;
    FGuard.Renew();
    TXmppLinkReports reports;
    reports.Connected = [this, token = FGuard.Token()](const std::string& jid) {
        if (!token) return;
        FLinked = true;
        FBoundJid = jid;
        FFailure = TXmppFailure::None;
        if (FLost && View.ShowNotice) View.ShowNotice(true, XmppNoticeBack, true);
        FLost = false;
    };
    reports.Disconnected = [this, token = FGuard.Token()](TXmppFailure failure, bool retrying) {
        if (!token) return;
        FLinked = false;
        FFailure = failure;
        // After a Lost, a retrying Unreachable still shows the lost notice, while a non-retrying
        // one shows its own failure text.
        const bool lost = failure == TXmppFailure::Lost || (FLost && retrying);
        FLost = FLost || lost;
        if (!View.ShowNotice) return;
        if (lost)
            View.ShowNotice(true, XmppNoticeLost, false);
        else
            View.ShowNotice(true, XmppFailureText(failure), false);
    };
    const TXmppParts* parts = XmppParts();
    if (!parts) {
        // Told as any failed sign-in; the log says why the parts are missing.
        RunOnUiThread([failed = std::move(reports.Disconnected)] { failed(TXmppFailure::Other, false); });
        return;
    }
    FLink = parts->NewLink(FAccount, FFileAccount, FWaits, std::move(reports));
    FLink->Start();
}

void TXmppMessenger::EndLink() {
    FGuard.Release(); // nothing the old link reports reaches this messenger any more
    FLinked = false;
    // A loss from the old link must not make the new link's first failure read as a loss.
    FLost = false;
    FBoundJid.clear();
    if (!FLink) return;
    // Its end sends what is queued and signs off: never on the UI thread.
    FEnding.emplace_back([link = std::shared_ptr<IXmppLink>(std::move(FLink))]() mutable { link.reset(); });
}

void TXmppMessenger::ShowListening(const TListening& song) {
    if (FLink) FLink->ShowListening(song);
}

void TXmppMessenger::RestoreStatus() {
    if (FLink) FLink->RestoreStatus();
}

void TXmppMessenger::ReadContacts(std::function<void(std::optional<TContactList>)> done) {
    if (!FLink) {
        RunOnUiThread([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    // If the link is replaced before it answers, done is never called.
    FLink->ReadContacts([token = FGuard.Token(), done = std::move(done)](std::optional<TContactList> contacts) {
        if (token) done(std::move(contacts));
    });
}

void TXmppMessenger::Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) {
    auto report = [token = FGuard.Token(), done = std::move(done)](const TSendOutcome& outcome) {
        if (token && done) done(outcome);
    };
    if (!FLink) {
        TSendOutcome outcome;
        // With no link, every contact is reported as failed, and the report still arrives later,
        // as a real send's would.
        for (const auto& contact : to) outcome.FailedTo.push_back(contact.Name);
        RunOnUiThread([report, outcome] { report(outcome); });
        return;
    }
    FLink->Send(std::move(to), std::move(text), std::move(report));
}

void TXmppMessenger::Share(const std::string& text) {
    ReadContacts([this, token = FGuard.Token(), text](std::optional<TContactList> contacts) {
        if (!token) return;
        // A missing list means no link or a roster that did not come in time.
        if (!contacts) {
            if (View.ShowNotice) View.ShowNotice(true, XmppNoticeNoContacts, false);
            return;
        }
        if (View.OpenShare) View.OpenShare(text, *contacts);
    });
}

} // namespace tavimo
