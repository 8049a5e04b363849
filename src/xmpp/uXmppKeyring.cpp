/*
 * Wraps libsecret's synchronous password calls for one schema keyed by a jid attribute. Each call
 * is bounded by a TDeadline that cancels it through a GCancellable when it overruns. Lookup, store
 * and clear map libsecret's answers onto TKeyringResult: a GError gives NoService, while a null
 * password or nothing removed gives NotFound.
 */
#include "xmpp/uXmppKeyring.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavimo {

namespace {

// Built once on first use; store, lookup and clear must share this schema for their items to
// match.
const SecretSchema* XmppSchema() {
    static const SecretSchema schema = {
        "org.tavimo.Xmpp",
        SECRET_SCHEMA_NONE,
        {{"jid", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Cancels the call it guards once the deadline has passed.
class TDeadline {
public:
    // The watcher waits up to ms for FDone and cancels when the time runs out without it, which
    // makes the running libsecret call fail; a deadline of zero or less cancels at once.
    explicit TDeadline(int ms) : FCancel(g_cancellable_new()) {
        FWatch = std::thread([this, ms] {
            std::unique_lock<std::mutex> lock(FLock);
            if (!FWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FDone; }))
                g_cancellable_cancel(FCancel);
        });
    }
    // FDone is set under the lock before notifying, so the watcher either sees it or has already
    // cancelled. Joining before the unref keeps the watcher from touching a freed cancellable.
    ~TDeadline() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FDone = true;
        }
        FWake.notify_all();
        FWatch.join();
        g_object_unref(FCancel);
    }
    GCancellable* Cancellable() const { return FCancel; }

private:
    GCancellable* FCancel;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FDone = false;
    std::thread FWatch;
};

} // namespace

TKeyringLookup KeyringLookup(const std::string& jid, int deadlineMs) {
    TDeadline deadline(deadlineMs);
    GError* error = nullptr;
    gchar* password =
        secret_password_lookup_sync(XmppSchema(), deadline.Cancellable(), &error, "jid", jid.c_str(), nullptr);
    TKeyringLookup result;
    // A failed or cancelled call leaves the result at its default, NoService.
    if (error) {
        g_error_free(error);
        return result;
    }
    if (!password) {
        result.Result = TKeyringResult::NotFound;
        return result;
    }
    result.Result = TKeyringResult::Ok;
    // Copied into the std::string before libsecret's buffer is freed.
    result.Password = password;
    secret_password_free(password);
    return result;
}

TKeyringResult KeyringStore(const std::string& jid, const std::string& password, int deadlineMs) {
    TDeadline deadline(deadlineMs);
    GError* error = nullptr;
    const std::string label = "Tavimo XMPP " + jid;
    const gboolean ok = secret_password_store_sync(XmppSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   password.c_str(), deadline.Cancellable(), &error, "jid",
                                                   jid.c_str(), nullptr);
    if (error) g_error_free(error);
    // Any failure to store, a cancellation included, is reported as NoService.
    return ok ? TKeyringResult::Ok : TKeyringResult::NoService;
}

TKeyringResult KeyringClear(const std::string& jid, int deadlineMs) {
    TDeadline deadline(deadlineMs);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(XmppSchema(), deadline.Cancellable(), &error, "jid", jid.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return TKeyringResult::NoService;
    }
    // A call that succeeds but removes nothing means the keyring had no password for this JID.
    return removed ? TKeyringResult::Ok : TKeyringResult::NotFound;
}

// Takes effect for every later call in the process.
void KeyringDisconnect() { secret_service_disconnect(); }

} // namespace tavimo
