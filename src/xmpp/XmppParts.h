#pragma once
// The parts of the XMPP messenger that talk to the server and to the keyring.
// They bring libstrophe, libsecret, OpenSSL and GIO with them, so the player
// opens them from its module "tavimo-xmpp.so" when an account first needs
// them (XmppPartsOpened.cpp); tests and tools link them in directly
// (XmppPartsLinked.cpp).
#include "xmpp/uXmppKeyring.h"
#include "xmpp/uXmppLink.h"

#include <memory>
#include <string>

namespace tavimo {

struct TXmppParts {
    // A link as TXmppLink makes it.
    std::unique_ptr<IXmppLink> (*NewLink)(TXmppAccount account, std::string fileAccount, TXmppWaits waits,
                                          TXmppLinkReports reports);
    TXmppFailure (*Probe)(const TXmppAccount& account, const TXmppWaits& waits);
    TKeyringLookup (*KeyringLookup)(const std::string& jid, int deadlineMs);
    TKeyringResult (*KeyringStore)(const std::string& jid, const std::string& password, int deadlineMs);
};

// The parts; null when they cannot be had (the module is missing or does
// not fit: logged once). Safe from any thread; the first call may open the
// module, so make it off the UI thread where that is easy.
const TXmppParts* XmppParts();

// The module's entry: the parts it holds.
inline constexpr const char* XmppModuleFile = "tavimo-xmpp.so";
inline constexpr const char* XmppModuleEntry = "TavimoXmppParts";

} // namespace tavimo
