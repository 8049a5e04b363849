#pragma once
// The XMPP password in the desktop's keyring (the Secret Service, through
// libsecret), filed under the account's JID. Never in a settings file or a
// log. Each call talks to the keyring over D-Bus and waits up to its
// deadline: call it off the UI thread.
#include <string>

namespace tavimo {

enum class TKeyringResult {
    Ok,
    NotFound,  // the keyring has no password for this JID
    NoService, // no Secret Service answers (or it did not answer in time)
};

struct TKeyringLookup {
    TKeyringResult Result = TKeyringResult::NoService;
    std::string Password;
};

inline constexpr int KeyringDeadlineMs = 10000;

TKeyringLookup KeyringLookup(const std::string& jid, int deadlineMs = KeyringDeadlineMs);
TKeyringResult KeyringStore(const std::string& jid, const std::string& password, int deadlineMs = KeyringDeadlineMs);
TKeyringResult KeyringClear(const std::string& jid, int deadlineMs = KeyringDeadlineMs);
// Drops the connection to the keyring kept between calls; the next call
// finds the keyring anew (a keyring that was restarted).
void KeyringDisconnect();

} // namespace tavimo
