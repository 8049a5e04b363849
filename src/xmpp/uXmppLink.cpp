/*
 * Runs one XMPP connection on its own thread with libstrophe. TXmppLink's public calls only post
 * closures to a locked queue; Loop drains that queue, drives the library in short steps, connects
 * and reconnects with doubling back-off, and releases each connection outside the library's
 * callbacks. TState holds everything that thread owns: connection flags, roster and presence maps,
 * the user's status and the song shown while listening, and pending reads and sends with their
 * deadlines. On each connection it asks for the roster, sends presence and pings the server, and
 * contact reads wait for both answers. Results go back through RunOnUiThread, and Probe runs the
 * same loop once on the caller's thread.
 */
#include "xmpp/uXmppLink.h"

#include "common/Common_Config.h"
#include "platform/UiThread.h"

#include <strophe.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace tavimo {

namespace {

constexpr const char* NsRoster = "jabber:iq:roster";
constexpr const char* NsPubsub = "http://jabber.org/protocol/pubsub";
constexpr const char* NsTune = "http://jabber.org/protocol/tune";
constexpr const char* NsOob = "jabber:x:oob";
constexpr const char* NsPing = "urn:xmpp:ping";
// Longest time one library step or idle sleep blocks; it bounds how late queued commands,
// deadlines and a stop are noticed.
constexpr int LoopStepMs = 20;

// Steady clock, so deadlines do not move with changes of the wall clock.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Cuts at the first '/', so "name@domain/resource" gives "name@domain"; a JID with no resource
// comes back whole.
std::string BareOf(const std::string& jid) { return jid.substr(0, jid.find('/')); }

// "name@domain/resource" gives "domain"; a JID with no '@' is its own domain.
std::string DomainOf(const std::string& jid) {
    const std::string bare = BareOf(jid);
    const auto at = bare.find('@');
    return at == std::string::npos ? bare : bare.substr(at + 1);
}

// A missing stanza and a missing attribute both give an empty string, so callers test only for
// emptiness.
std::string Attr(xmpp_stanza_t* stanza, const char* name) {
    const char* value = stanza ? xmpp_stanza_get_attribute(stanza, name) : nullptr;
    return value ? value : "";
}

std::string TextOf(xmpp_stanza_t* stanza) {
    if (!stanza) return {};
    char* text = xmpp_stanza_get_text(stanza);
    if (!text) return {};
    std::string result = text;
    // The library's buffer is freed with the stanza's own context once copied.
    xmpp_free(xmpp_stanza_get_context(stanza), text);
    return result;
}

struct TStanzaRelease {
    void operator()(xmpp_stanza_t* stanza) const {
        if (stanza) xmpp_stanza_release(stanza);
    }
};
using TStanza = std::unique_ptr<xmpp_stanza_t, TStanzaRelease>;

// Each TStanza holds one reference; xmpp_stanza_add_child takes its own on the child, so releasing
// a builder after adding leaves the child owned by its parent.
TStanza Element(xmpp_ctx_t* ctx, const char* name, const char* ns = nullptr) {
    TStanza element(xmpp_stanza_new(ctx));
    xmpp_stanza_set_name(element.get(), name);
    if (ns) xmpp_stanza_set_ns(element.get(), ns);
    return element;
}

// <name>text</name> under parent; the library escapes the text.
void AddTextChild(xmpp_ctx_t* ctx, xmpp_stanza_t* parent, const char* name, const std::string& text) {
    TStanza element = Element(ctx, name);
    TStanza body(xmpp_stanza_new(ctx));
    xmpp_stanza_set_text(body.get(), text.c_str());
    xmpp_stanza_add_child(element.get(), body.get());
    xmpp_stanza_add_child(parent, element.get());
}

// Guards xmpp_initialize so the library is set up once for every link and probe in the process.
std::once_flag GLibraryOnce;

// A write to a connection the server has just dropped raises SIGPIPE, which
// would end the program: while a link runs, its thread holds the signal
// back, so the write fails with EPIPE instead and the link reconnects. One
// that came meanwhile is taken before the thread's mask is put back.
class TSigPipeHeld {
public:
    TSigPipeHeld() {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
    }
    ~TSigPipeHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            // A zero timeout makes sigtimedwait take the pending SIGPIPE without blocking.
            const timespec now{};
            sigtimedwait(&FPipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }

private:
    sigset_t FPipe;
    sigset_t FOld;
};

struct TRosterItem {
    std::string Name;
    std::vector<std::string> Groups;
};

} // namespace

// ---- the link thread's state -----------------------------------------------------------

struct TXmppLink::TState {
    TXmppLink& Link;
    bool Once = false; // a probe: ends after the first outcome
    xmpp_ctx_t* Ctx = nullptr;
    xmpp_conn_t* Conn = nullptr;
    // Set when a connection has ended; Loop releases Conn after the current step rather than
    // inside the library's callback.
    bool ReleaseConn = false;
    bool Connecting = false;
    bool Connected = false;
    bool SigningOff = false;
    bool GaveUp = false; // no more attempts: a failure trying again cannot mend
    // Ends Loop: set only for a probe, at its first outcome.
    bool Finished = false;
    TXmppFailure Outcome = TXmppFailure::None;
    // What the library told of the current attempt.
    bool CertFailed = false;
    bool AuthFailed = false;
    // The start of an attempt plus ConnectMs; Loop disconnects an attempt still connecting past
    // it.
    long long AttemptDeadline = 0;
    // When Loop may try again. RetryMs doubles after each retried failure up to MaxRetryMs and
    // resets on connect: with 1000 and 8000 the waits go 1000, 2000, 4000, 8000, 8000.
    long long NextAttempt = 0;
    int RetryMs = 0;

    // The full JID as the server bound it; OwnJid is its bare form, used to leave the user out of
    // the contacts and to spot the user's other clients.
    std::string BoundJid;
    std::string OwnJid;
    std::string RosterId;
    bool RosterLoaded = false;
    // The server has answered a ping sent after the first presence, so the
    // contacts' presence it sends in reply has arrived.
    std::string SettleId;
    bool Settled = false;
    std::map<std::string, TRosterItem> Roster;
    std::map<std::string, std::map<std::string, std::string>> Presence; // bare JID → resource → show

    // The user's own status, and the song shown instead while Listening.
    std::string OwnStatus;
    bool Listening = false;
    TListening Song;
    // A tune may be published that nobody retracted: an earlier run may have
    // ended (or put the status back) while the server was out of reach.
    bool TuneOut = true;

    // A contact-list read waiting for the roster and settle answers; it gets nullopt once its
    // deadline passes.
    struct TRead {
        long long Deadline;
        std::function<void(std::optional<TContactList>)> Done;
    };
    std::vector<TRead> Reads;
    // A share waiting for the answer to the ping sent after its messages, matched by PingId.
    struct TSend {
        std::string PingId;
        long long Deadline;
        TContactList To;
        std::function<void(const TSendOutcome&)> Done;
    };
    std::vector<TSend> Sends;
    int NextId = 0;

    explicit TState(TXmppLink& link) : Link(link) {}

    // Kind plus a per-run counter, so the first call NewId("roster") gives "roster-1"; ids never
    // repeat within one run.
    std::string NewId(const char* kind) { return std::string(kind) + "-" + std::to_string(++NextId); }

    // ---- outgoing

    void SendPresence(const std::string& status) {
        TStanza presence(xmpp_presence_new(Ctx));
        // An empty status sends plain presence with no status child.
        if (!status.empty()) AddTextChild(Ctx, presence.get(), "status", status);
        xmpp_send(Conn, presence.get());
    }

    void SendPing(const std::string& id) {
        TStanza iq(xmpp_iq_new(Ctx, "get", id.c_str()));
        // Addressed to the server's domain, not to a contact.
        xmpp_stanza_set_to(iq.get(), DomainOf(OwnJid).c_str());
        TStanza ping = Element(Ctx, "ping", NsPing);
        xmpp_stanza_add_child(iq.get(), ping.get());
        xmpp_send(Conn, iq.get());
    }

    void SendCurrentPresence() { SendPresence(Listening ? XmppListeningStatus(Song) : OwnStatus); }

    // User Tune over PEP; nothing publishes an empty <tune/>, which retracts it.
    void PublishTune(const TListening* song) {
        TStanza iq(xmpp_iq_new(Ctx, "set", NewId("tune").c_str()));
        TStanza pubsub = Element(Ctx, "pubsub", NsPubsub);
        TStanza publish = Element(Ctx, "publish");
        xmpp_stanza_set_attribute(publish.get(), "node", NsTune);
        TStanza item = Element(Ctx, "item");
        xmpp_stanza_set_attribute(item.get(), "id", "current");
        TStanza tune = Element(Ctx, "tune", NsTune);
        if (song) {
            if (!song->Artists.empty()) AddTextChild(Ctx, tune.get(), "artist", song->Artists);
            if (!song->Title.empty()) AddTextChild(Ctx, tune.get(), "title", song->Title);
            if (!song->Source.empty()) AddTextChild(Ctx, tune.get(), "source", song->Source);
            if (!song->Link.empty()) AddTextChild(Ctx, tune.get(), "uri", song->Link);
        }
        xmpp_stanza_add_child(item.get(), tune.get());
        xmpp_stanza_add_child(publish.get(), item.get());
        xmpp_stanza_add_child(pubsub.get(), publish.get());
        xmpp_stanza_add_child(iq.get(), pubsub.get());
        xmpp_send(Conn, iq.get());
        // Remembers whether a tune is out, so a later connect knows to retract it.
        TuneOut = song != nullptr;
    }

    void SaveStatus(const std::string& text, bool restored) {
        try {
            // The saved flag tells a later run, which reads it in Loop, whether the saved text
            // still has to be taken back as the user's status.
            SaveMoodState(Link.FFileAccount, XmppStatusKeys, text, restored);
        } catch (...) {
            // The status itself still changes; only a crash could lose the saved text.
        }
    }

    // ---- commands

    void ShowListening(const TListening& song) {
        if (!Listening) {
            // Saved before the status changes, so a crash loses nothing.
            SaveStatus(OwnStatus, false);
            Listening = true;
        }
        Song = song;
        if (!Connected) return; // shown once the link is back
        SendCurrentPresence();
        PublishTune(&Song);
    }

    void RestoreStatus() {
        // Does nothing unless a song is shown, so a second call sends nothing.
        if (!Listening) return;
        Listening = false;
        if (Connected) {
            SendPresence(OwnStatus);
            PublishTune(nullptr);
        }
        // Runs offline too; the next connect then sends OwnStatus, since Listening is false.
        SaveStatus("", true);
    }

    // Built fresh for each answer from Roster and Presence; the user is left out and a nameless
    // item shows its JID.
    TContactList Contacts() const {
        TContactList contacts;
        for (const auto& [jid, item] : Roster) {
            if (jid == OwnJid) continue;
            TMessengerContact contact;
            contact.Id = jid;
            contact.Name = item.Name.empty() ? jid : item.Name;
            contact.Groups = item.Groups;
            // Only "available" counts as online, as for Skype.
            if (auto found = Presence.find(jid); found != Presence.end())
                for (const auto& [resource, show] : found->second)
                    if (show.empty() || show == "chat") contact.Online = true;
            contacts.push_back(std::move(contact));
        }
        return contacts;
    }

    void ReadContacts(std::function<void(std::optional<TContactList>)> done) {
        // Answers now from the current roster, answers nullopt when no connection will come, or
        // waits up to RequestMs.
        if (Connected && RosterLoaded && Settled) {
            Answer(std::move(done), Contacts());
        } else if (GaveUp || Link.FStop) {
            Answer(std::move(done), std::nullopt);
        } else {
            Reads.push_back({NowMs() + Link.FWaits.RequestMs, std::move(done)});
        }
    }

    void Send(TContactList to, const std::string& text, std::function<void(const TSendOutcome&)> done) {
        if (!Connected) {
            // Offline, every contact is reported failed at once.
            Settle(TSend{"", 0, std::move(to), std::move(done)}, false);
            return;
        }
        // When the text yields a link it also goes as an out-of-band url child of each message.
        const std::string link = ShareTextLink(text);
        for (const TMessengerContact& contact : to) {
            TStanza message(xmpp_message_new(Ctx, "chat", contact.Id.c_str(), NewId("share").c_str()));
            xmpp_message_set_body(message.get(), text.c_str());
            if (!link.empty()) {
                TStanza oob = Element(Ctx, "x", NsOob);
                AddTextChild(Ctx, oob.get(), "url", link);
                xmpp_stanza_add_child(message.get(), oob.get());
            }
            xmpp_send(Conn, message.get());
        }
        // The server answers in order: once the ping is answered it has
        // taken every message before it.
        const std::string pingId = NewId("sent");
        SendPing(pingId);
        Sends.push_back({pingId, NowMs() + Link.FWaits.RequestMs, std::move(to), std::move(done)});
    }

    // ---- answers to the UI thread

    void Answer(std::function<void(std::optional<TContactList>)> done, std::optional<TContactList> contacts) {
        // A probe has no UI to answer, and an empty callback is dropped.
        if (Once || !done) return;
        RunOnUiThread([done = std::move(done), contacts = std::move(contacts)] { done(contacts); });
    }

    void AnswerReads() {
        if (!RosterLoaded || !Settled) return;
        // Moved out first so Reads is empty before any answer is posted.
        auto reads = std::move(Reads);
        Reads.clear();
        for (auto& read : reads) Answer(std::move(read.Done), Contacts());
    }

    void Settle(TSend send, bool sent) {
        if (Once || !send.Done) return;
        TSendOutcome outcome;
        for (const TMessengerContact& contact : send.To)
            (sent ? outcome.SentTo : outcome.FailedTo).push_back(sent ? contact.Id : contact.Name);
        RunOnUiThread([done = std::move(send.Done), outcome = std::move(outcome)] { done(outcome); });
    }

    // With all every pending request fails, as on disconnect and shutdown; otherwise only the
    // overdue ones.
    void ExpireRequests(bool all) {
        const long long now = NowMs();
        for (auto it = Reads.begin(); it != Reads.end();) {
            if (all || now >= it->Deadline) {
                Answer(std::move(it->Done), std::nullopt);
                it = Reads.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = Sends.begin(); it != Sends.end();) {
            if (all || now >= it->Deadline) {
                Settle(std::move(*it), false);
                it = Sends.erase(it);
            } else {
                ++it;
            }
        }
    }

    // ---- connecting

    void Connect() {
        CertFailed = AuthFailed = false;
        // An unreadable CA file fails at once with CaFileUnreadable, which Ended does not retry.
        if (!Link.FAccount.CaFile.empty() && ::access(Link.FAccount.CaFile.c_str(), R_OK) != 0) {
            Ended(TXmppFailure::CaFileUnreadable);
            return;
        }
        Conn = xmpp_conn_new(Ctx);
        // Stream management is left out: a resumed stream would skip the
        // roster and presence this link sets up on each connection.
        xmpp_conn_set_flags(Conn, XMPP_CONN_FLAG_MANDATORY_TLS | XMPP_CONN_FLAG_DISABLE_SM);
        xmpp_conn_set_jid(Conn, Link.FAccount.Jid.c_str());
        xmpp_conn_set_pass(Conn, Link.FAccount.Password.c_str());
        if (!Link.FAccount.CaFile.empty()) xmpp_conn_set_cafile(Conn, Link.FAccount.CaFile.c_str());
        xmpp_conn_set_certfail_handler(Conn, &TState::CertFail);
        // TCP keepalive on the socket, so a silently dropped connection is noticed.
        xmpp_conn_set_sockopt_callback(Conn, xmpp_sockopt_cb_keepalive);
        Connecting = true;
        AttemptDeadline = NowMs() + Link.FWaits.ConnectMs;
        // An empty host leaves the library to find the server from the JID's domain.
        const char* host = Link.FAccount.Host.empty() ? nullptr : Link.FAccount.Host.c_str();
        // The port is clamped into 0..65535; 0 lets the library choose.
        const auto port = static_cast<unsigned short>(std::clamp(Link.FAccount.Port, 0, 65535));
        // A failure to even start an attempt counts as unreachable and goes down the retry path.
        if (xmpp_connect_client(Conn, host, port, &TState::ConnEvent, this) != XMPP_EOK) {
            Connecting = false;
            Ended(TXmppFailure::Unreachable);
        }
    }

    void Connected_() {
        Connecting = false;
        Connected = true;
        // A good connection resets the back-off.
        RetryMs = Link.FWaits.FirstRetryMs;
        const char* bound = xmpp_conn_get_bound_jid(Conn);
        // Falls back to the configured JID when the server reports no bound one.
        BoundJid = bound ? bound : Link.FAccount.Jid;
        OwnJid = BareOf(BoundJid);
        Outcome = TXmppFailure::None;
        // A probe only needs to know that sign-in worked.
        if (Once) {
            Finished = true;
            return;
        }
        // Added for each connection, since every attempt makes a new Conn.
        xmpp_handler_add(Conn, &TState::PresenceIn, nullptr, "presence", nullptr, this);
        xmpp_handler_add(Conn, &TState::IqIn, nullptr, "iq", nullptr, this);
        RosterId = NewId("roster");
        TStanza iq(xmpp_iq_new(Ctx, "get", RosterId.c_str()));
        TStanza query = Element(Ctx, "query", NsRoster);
        xmpp_stanza_add_child(iq.get(), query.get());
        xmpp_send(Conn, iq.get());
        SendCurrentPresence();
        SettleId = NewId("settle");
        SendPing(SettleId);
        if (Listening)
            PublishTune(&Song);
        else if (TuneOut)
            PublishTune(nullptr); // left by a run that could not retract it
        // The report is copied out before posting, so an unset one is skipped.
        if (auto report = Link.FReports.Connected)
            RunOnUiThread([report, jid = OwnJid] { report(jid); });
    }

    // The common end of every attempt: clears connection state, fails pending requests, then
    // retries or gives up.
    void Ended(TXmppFailure failure) {
        const bool signingOff = SigningOff;
        if (signingOff) failure = Outcome; // our own sign-off is no failure
        Connecting = false;
        Connected = false;
        RosterLoaded = false;
        Settled = false;
        Presence.clear();
        // Only marked here, since this can run inside the library's connection callback; Loop
        // releases it.
        ReleaseConn = Conn != nullptr;
        ExpireRequests(true);
        Outcome = failure;
        if (Once) {
            Finished = true;
            return;
        }
        if (signingOff) return;
        // A wrong password or an untrusted certificate stays so: no retry.
        const bool retrying = failure == TXmppFailure::Lost || failure == TXmppFailure::Unreachable ||
                              failure == TXmppFailure::Other;
        // So Untrusted, WrongPassword and CaFileUnreadable set GaveUp, and Loop makes no further
        // attempt.
        if (retrying) {
            NextAttempt = NowMs() + RetryMs;
            RetryMs = std::min(RetryMs * 2, Link.FWaits.MaxRetryMs);
        } else {
            GaveUp = true;
        }
        if (auto report = Link.FReports.Disconnected)
            RunOnUiThread([report, failure, retrying] { report(failure, retrying); });
    }

    // ---- library callbacks

    static thread_local TState* Current; // the certificate callback carries no user data

    // Returning 0 makes the library reject the certificate; the flag lets ConnEvent report
    // Untrusted.
    static int CertFail(const xmpp_tlscert_t*, const char* const) {
        if (Current) Current->CertFailed = true;
        return 0;
    }

    static void Log(void* userdata, xmpp_log_level_t, const char*, const char* msg) {
        // Only the outcome of an attempt is looked for; the traffic itself
        // (which holds the password exchange) is neither kept nor written.
        auto* state = static_cast<TState*>(userdata);
        if (!msg || std::strncmp(msg, "SENT:", 5) == 0 || std::strncmp(msg, "RECV:", 5) == 0) return;
        // Once connected, later messages no longer decide the outcome of the attempt.
        if (state->Connected) return;
        if (std::strstr(msg, "auth failed") || std::strstr(msg, "Cannot authenticate") ||
            std::strstr(msg, "authentication failed"))
            state->AuthFailed = true;
        if (std::strstr(msg, "Certificate verification FAILED")) state->CertFailed = true;
    }

    static void ConnEvent(xmpp_conn_t*, xmpp_conn_event_t event, int, xmpp_stream_error_t* streamError,
                          void* userdata) {
        auto* state = static_cast<TState*>(userdata);
        if (event == XMPP_CONN_CONNECT) {
            state->Connected_();
            return;
        }
        // A raw connect is not yet a signed-in session and is ignored.
        if (event == XMPP_CONN_RAW_CONNECT) return;
        const bool wasConnected = state->Connected;
        // A certificate failure outranks the others, then authentication; a drop after connecting
        // is Lost, and anything else Unreachable.
        TXmppFailure failure = TXmppFailure::Unreachable;
        if (state->CertFailed)
            failure = TXmppFailure::Untrusted;
        else if (state->AuthFailed || (streamError && streamError->type == XMPP_SE_NOT_AUTHORIZED))
            failure = TXmppFailure::WrongPassword;
        else if (wasConnected)
            failure = TXmppFailure::Lost;
        state->Ended(failure);
    }

    // Every path returns 1, which keeps the handler registered.
    static int PresenceIn(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
        auto* state = static_cast<TState*>(userdata);
        const std::string from = Attr(stanza, "from");
        const std::string type = Attr(stanza, "type");
        if (from.empty()) return 1;
        const std::string bare = BareOf(from);
        // The resource follows the bare JID and its '/'; it is empty when there is none.
        const std::string resource = from.size() > bare.size() ? from.substr(bare.size() + 1) : std::string();
        if (!type.empty() && type != "unavailable") return 1; // errors; subscriptions are the user's other client's
        // The user's own other clients are no contacts: a plain presence from another resource
        // carries the user's status.
        if (bare == state->OwnJid) {
            if (from != state->BoundJid && type.empty())
                state->OwnResourceStatus(TextOf(xmpp_stanza_get_child_by_name(stanza, "status")));
            return 1;
        }
        // A contact goes offline when its last resource leaves, and its entry is dropped then.
        if (type == "unavailable") {
            auto found = state->Presence.find(bare);
            if (found != state->Presence.end()) {
                found->second.erase(resource);
                if (found->second.empty()) state->Presence.erase(found);
            }
        } else {
            // Each resource keeps its show text; empty means plain available.
            state->Presence[bare][resource] = TextOf(xmpp_stanza_get_child_by_name(stanza, "show"));
        }
        return 1;
    }

    // The user's status as another of the user's clients shows it: that is
    // the user's own status, shown here too unless a song is.
    void OwnResourceStatus(const std::string& status) {
        // Ignores an empty status, a listening text starting with XmppListeningPrefix and the
        // status already held, so another client's song never becomes the user's own status.
        if (status.empty() || status.rfind(XmppListeningPrefix, 0) == 0 || status == OwnStatus) return;
        OwnStatus = status;
        // While a song is shown the new status is only saved; RestoreStatus sends it later.
        if (Listening)
            SaveStatus(OwnStatus, false);
        else
            SendPresence(OwnStatus);
    }

    // Serves both the full roster answer, after Roster.clear(), and pushes, which carry changed
    // items only.
    void ReadRoster(xmpp_stanza_t* query) {
        for (xmpp_stanza_t* item = xmpp_stanza_get_children(query); item; item = xmpp_stanza_get_next(item)) {
            const char* name = xmpp_stanza_get_name(item);
            if (!name || std::strcmp(name, "item") != 0) continue;
            const std::string jid = BareOf(Attr(item, "jid"));
            if (jid.empty()) continue;
            if (Attr(item, "subscription") == "remove") {
                Roster.erase(jid);
                continue;
            }
            TRosterItem entry;
            entry.Name = Attr(item, "name");
            for (xmpp_stanza_t* group = xmpp_stanza_get_children(item); group; group = xmpp_stanza_get_next(group)) {
                const char* groupName = xmpp_stanza_get_name(group);
                if (!groupName || std::strcmp(groupName, "group") != 0) continue;
                const std::string text = TextOf(group);
                if (!text.empty() && std::find(entry.Groups.begin(), entry.Groups.end(), text) == entry.Groups.end())
                    entry.Groups.push_back(text);
            }
            // The server keeps no order of a contact's groups: shown sorted.
            std::sort(entry.Groups.begin(), entry.Groups.end());
            Roster[jid] = std::move(entry);
        }
    }

    // A positive answer is an empty result sent back to the sender; a refusal is a
    // service-unavailable error.
    void Reply(xmpp_stanza_t* stanza, bool ok) {
        TStanza reply;
        if (ok) {
            // An empty result: the request's payload is not echoed back.
            reply.reset(xmpp_iq_new(Ctx, "result", Attr(stanza, "id").c_str()));
            const std::string from = Attr(stanza, "from");
            if (reply && !from.empty()) xmpp_stanza_set_to(reply.get(), from.c_str());
        } else {
            reply.reset(xmpp_stanza_reply_error(stanza, "cancel", "service-unavailable", nullptr));
        }
        if (reply) xmpp_send(Conn, reply.get());
    }

    static int IqIn(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
        auto* state = static_cast<TState*>(userdata);
        const std::string type = Attr(stanza, "type");
        const std::string id = Attr(stanza, "id");
        const std::string from = Attr(stanza, "from");
        if (type == "result" || type == "error") {
            // An error answer also marks the roster loaded, as empty; an answer without an id
            // never matches.
            if (id == state->RosterId && !id.empty()) {
                state->Roster.clear();
                if (xmpp_stanza_t* query = xmpp_stanza_get_child_by_name_and_ns(stanza, "query", NsRoster))
                    state->ReadRoster(query);
                state->RosterLoaded = true;
                state->AnswerReads();
                return 1;
            }
            if (id == state->SettleId && !id.empty()) {
                state->Settled = true;
                state->AnswerReads();
                return 1;
            }
            auto send = std::find_if(state->Sends.begin(), state->Sends.end(),
                                     [&id](const TSend& s) { return s.PingId == id; });
            if (send != state->Sends.end()) {
                // An error answer too means the server has read what came before.
                TSend done = std::move(*send);
                state->Sends.erase(send);
                state->Settle(std::move(done), true);
            }
            return 1;
        }
        // Other types, such as a stray result, get no reply.
        if (type != "get" && type != "set") return 1;
        if (xmpp_stanza_t* query = xmpp_stanza_get_child_by_name_and_ns(stanza, "query", NsRoster)) {
            // Roster pushes come from the user's own server only.
            const bool trusted = from.empty() || BareOf(from) == state->OwnJid;
            if (type == "set" && trusted) state->ReadRoster(query);
            state->Reply(stanza, type == "set" && trusted);
            return 1;
        }
        // Pings get a result; every other get or set is refused.
        state->Reply(stanza, xmpp_stanza_get_child_by_name_and_ns(stanza, "ping", NsPing) != nullptr);
        return 1;
    }
};

// One per thread: each link, and each probe, runs Loop on its own thread.
thread_local TXmppLink::TState* TXmppLink::TState::Current = nullptr;

// ---- TXmppLink --------------------------------------------------------------------

TXmppLink::TXmppLink(TXmppAccount account, std::string fileAccount, TXmppWaits waits, TXmppLinkReports reports)
    : FAccount(std::move(account)),
      FFileAccount(std::move(fileAccount)),
      FWaits(waits),
      FReports(std::move(reports)) {}

// Gives the thread EndMs to flush what is queued before it is joined.
TXmppLink::~TXmppLink() { Stop(FWaits.EndMs); }

void TXmppLink::Start() {
    // A second Start while the thread is joinable does nothing.
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
}

void TXmppLink::Stop(int ms) {
    // Only the first Stop sets the deadline, with a negative ms taken as 0; later calls only join.
    if (!FStop.exchange(true)) FStopDeadline = NowMs() + std::max(0, ms);
    if (FThread.joinable()) FThread.join();
}

// The only way into the link thread: commands run in order at the start of the next loop step.
void TXmppLink::Post(std::function<void(TState&)> fn) {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(std::move(fn));
}

void TXmppLink::ShowListening(TListening song) {
    Post([song = std::move(song)](TState& s) { s.ShowListening(song); });
}

void TXmppLink::RestoreStatus() {
    Post([](TState& s) { s.RestoreStatus(); });
}

void TXmppLink::ReadContacts(std::function<void(std::optional<TContactList>)> done) {
    Post([done = std::move(done)](TState& s) mutable { s.ReadContacts(std::move(done)); });
}

void TXmppLink::Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) {
    Post([to = std::move(to), text = std::move(text), done = std::move(done)](TState& s) mutable {
        s.Send(std::move(to), text, std::move(done));
    });
}

// The state lives on the link thread's stack for the whole run.
void TXmppLink::Run() {
    TState state(*this);
    Loop(state);
}

// A link with no file account and no reports; Once silences Answer and Settle and ends Loop at the
// first outcome.
TXmppFailure TXmppLink::Probe(const TXmppAccount& account, const TXmppWaits& waits) {
    TXmppLink link(account, "", waits, {});
    TState state(link);
    state.Once = true;
    link.Loop(state);
    return state.Outcome;
}

void TXmppLink::Loop(TState& s) {
    // Held for the whole loop, sign-off included.
    const TSigPipeHeld sigPipeHeld;
    std::call_once(GLibraryOnce, [] { xmpp_initialize(); });
    xmpp_log_t log{&TState::Log, &s};
    s.Ctx = xmpp_ctx_new(nullptr, &log);
    TState::Current = &s;
    s.RetryMs = FWaits.FirstRetryMs;
    // The first attempt is made at once.
    s.NextAttempt = NowMs();
    if (!s.Once) {
        // A run that ended without putting the status back (a crash) left
        // the user's own status in the file.
        const TMoodState left = ReadMoodState(FFileAccount, XmppStatusKeys);
        // Only a flag that reads "1" brings the saved text back as the user's status.
        if (left.Flag == "1") s.OwnStatus = left.Text;
    }
    for (;;) {
        // Swapped out under the lock, so commands run without it and Post never waits on the
        // library.
        std::deque<std::function<void(TState&)>> work;
        {
            std::lock_guard<std::mutex> lock(FLock);
            work.swap(FQueue);
        }
        for (auto& fn : work) fn(s);
        if (s.Finished) break;
        const long long now = NowMs();
        if (FStop) {
            // What was asked for last (the status put back) goes out first.
            const bool flushed = !s.Connected || xmpp_conn_send_queue_len(s.Conn) == 0;
            // While stopping, no new attempt is made; stepping goes on until the send queue is
            // empty or the stop deadline passes.
            if (flushed || now >= FStopDeadline) break;
        } else if (!s.Conn && !s.GaveUp && now >= s.NextAttempt) {
            s.Connect();
        }
        if (s.Conn && s.Connecting && now >= s.AttemptDeadline) xmpp_disconnect(s.Conn); // counts as unreachable
        s.ExpireRequests(false);
        // A connection marked for release is not run again; without one the thread sleeps a step
        // instead of spinning.
        if (s.Conn && !s.ReleaseConn) xmpp_run_once(s.Ctx, LoopStepMs);
        else if (!s.Finished) std::this_thread::sleep_for(std::chrono::milliseconds(LoopStepMs));
        // Released after the step, outside the library's callbacks.
        if (s.ReleaseConn) {
            xmpp_conn_release(s.Conn);
            s.Conn = nullptr;
            s.ReleaseConn = false;
        }
    }
    // Signing off: the server's reply to the stream's end is awaited briefly.
    s.SigningOff = true;
    if (s.Conn && (s.Connected || s.Connecting)) {
        xmpp_disconnect(s.Conn);
        // Waits until a second past now or the stop deadline, whichever is later, for the
        // disconnect event that sets ReleaseConn.
        const long long until = std::max(NowMs(), FStopDeadline.load()) + 1000;
        while (!s.ReleaseConn && NowMs() < until) xmpp_run_once(s.Ctx, LoopStepMs);
    }
    // Any request still pending is answered as failed.
    s.ExpireRequests(true);
    if (s.Conn) xmpp_conn_release(s.Conn);
    s.Conn = nullptr;
    // Cleared before the context is freed, so the certificate callback never sees a dead state.
    TState::Current = nullptr;
    xmpp_ctx_free(s.Ctx);
    s.Ctx = nullptr;
}

} // namespace tavimo
