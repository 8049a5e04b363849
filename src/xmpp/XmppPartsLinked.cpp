// The XMPP parts where they are linked in: tests, tools, and the module itself
// (which hands this table to the player).
#include "xmpp/XmppParts.h"

namespace tavimo {

namespace {

std::unique_ptr<IXmppLink> NewLink(TXmppAccount account, std::string fileAccount, TXmppWaits waits,
                                   TXmppLinkReports reports) {
    return std::make_unique<TXmppLink>(std::move(account), std::move(fileAccount), waits, std::move(reports));
}

const TXmppParts Parts{NewLink, &TXmppLink::Probe, KeyringLookup, KeyringStore};

} // namespace

const TXmppParts* XmppParts() { return &Parts; }

} // namespace tavimo

// The module's entry. The module exports this name only, so the XmppParts()
// called here is the table above, never the player's (which opens the module).
extern "C" __attribute__((visibility("default"))) const void* TavimoXmppParts() { return tavimo::XmppParts(); }
