#pragma once
// TXmppLink: one XMPP account's connection on a thread of its own, with
// libstrophe's event loop. It keeps the roster and the contacts' presence,
// shows the song being played as the presence status and as User Tune
// (XEP-0118), puts the user's own status back, sends chat messages and
// reconnects with growing waits after the server went away.
//
// Its members may be called from any thread and never wait for the server:
// they queue work for the link's thread, which answers through
// RunOnUiThread, by value.
#include "common/Common_Config.h"
#include "messenger/Messenger.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavimo {

// The account a link signs in with.
struct TXmppAccount {
    std::string Jid;      // user@domain
    std::string Password; // kept in memory only
    std::string Host;     // server to connect to; empty: found from the JID's domain
    int Port = 0;         // 0: the default port
    std::string CaFile;   // a CA trusted besides the system's (a self-hosted server)
};

// Why a connection ended or could not be made.
enum class TXmppFailure {
    None,
    WrongPassword,
    Unreachable,
    Untrusted, // the server's certificate did not verify
    CaFileUnreadable, // the extra CA file named in the settings cannot be read
    Lost,      // a working connection ended
    Other,
};
// The failure in plain words for the user.
std::string XmppFailureText(TXmppFailure failure);

struct TXmppWaits {
    int ConnectMs = 15000;    // a connection attempt gives up after this
    int FirstRetryMs = 2000;  // first wait before reconnecting; doubles each time
    int MaxRetryMs = 60000;   // longest wait before reconnecting
    int RequestMs = 10000;    // a roster read or a send's confirmation
    int EndMs = 3000;         // at the end, what is queued gets this long to go out
};

// What the link reports; each runs on the UI thread.
struct TXmppLinkReports {
    std::function<void(const std::string& jid)> Connected;
    // retrying: the link tries again by itself after a wait.
    std::function<void(TXmppFailure failure, bool retrying)> Disconnected;
};

// The presence status while a song plays: "我在听: " + artists + " - " + title.
inline constexpr const char* XmppListeningPrefix = "我在听: ";
std::string XmppListeningStatus(const TListening& song);
// The link of a share text: its last line when that is an http(s) address.
std::string ShareTextLink(const std::string& text);
// The section of the account's file with the XMPP settings, and the keys
// that keep the user's own status while the program has replaced it.
inline constexpr const char* XmppSection = "xmpp";
inline constexpr TMoodKeys XmppStatusKeys{XmppSection, "xmpp_statusFlag", "xmpp_statusText"};

// What the messenger asks of a link (see TXmppLink).
class IXmppLink {
public:
    virtual ~IXmppLink() = default;
    virtual void Start() = 0;
    virtual void Stop(int ms) = 0;
    virtual void ShowListening(TListening song) = 0;
    virtual void RestoreStatus() = 0;
    virtual void ReadContacts(std::function<void(std::optional<TContactList>)> done) = 0;
    virtual void Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) = 0;
};

class TXmppLink : public IXmppLink {
public:
    // fileAccount: the signed-in account whose file keeps the saved status.
    TXmppLink(TXmppAccount account, std::string fileAccount, TXmppWaits waits, TXmppLinkReports reports);
    // Stop(waits.EndMs).
    ~TXmppLink() override;
    TXmppLink(const TXmppLink&) = delete;
    TXmppLink& operator=(const TXmppLink&) = delete;

    void Start() override;
    // What is queued (the status put back above all) gets ms to reach the
    // server; then the link signs off and its thread ends.
    void Stop(int ms) override;

    void ShowListening(TListening song) override;
    void RestoreStatus() override;
    // The roster with each contact's state; nothing when not signed in or
    // the roster does not come within the request wait.
    void ReadContacts(std::function<void(std::optional<TContactList>)> done) override;
    // One chat message per contact, the share text's link also as
    // out-of-band data. A contact counts as reached once the server has
    // taken the message (a ping sent after it is answered).
    void Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) override;

    // Connects once and reports how that went (the options dialog's test);
    // blocks the calling thread up to the connect wait.
    static TXmppFailure Probe(const TXmppAccount& account, const TXmppWaits& waits);

    struct TState; // the link thread's own state

private:
    void Post(std::function<void(TState&)> fn);
    void Run();
    void Loop(TState& state);

    const TXmppAccount FAccount;
    const std::string FFileAccount;
    const TXmppWaits FWaits;
    const TXmppLinkReports FReports;
    std::mutex FLock;
    std::deque<std::function<void(TState&)>> FQueue;
    std::atomic<bool> FStop{false};
    std::atomic<long long> FStopDeadline{0}; // steady clock, ms
    std::thread FThread;
};

} // namespace tavimo
