/*
 * Starts an XMPP server and peer clients as child processes for the tests. TProsody runs a Python
 * setup script into a fresh temporary folder, then starts prosody on a free port and waits until
 * that port answers. Stop and Start can be called again to take the server down and bring it back
 * with the same folder, port and accounts. TFriend runs a Python client against such a server. A
 * reader thread turns each JSON line the client prints into a map of text fields, kept in arrival
 * order under a mutex; Seen, Ready and Statuses filter copies of that list.
 */
#pragma once
// A real Prosody on 127.0.0.1 with its own folder, port, certificate,
// accounts and rosters (tools/xmpp/prosody_setup.py), and friends written
// with slixmpp (tools/xmpp/xmpp_friend.py) that report what they see.
#include "TestSupport.h"
#include "xmpp/uXmppLink.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace tavimo::test {

// Every account JID, the certificate name and the sender prefixes that the tests match on are
// built from this domain.
inline constexpr const char* XmppDomain = "localhost";

class TProsody {
public:
    // users: "name:password"; contacts: "owner:contact:shown name:group,group".
    TProsody(const std::vector<std::string>& users, const std::vector<std::string>& contacts) : FPort(FreePort()) {
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable std::string
        // and FDir is taken from it only afterwards. A failure throws before any child process
        // starts.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavimo-prosody-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FDir = pattern;
        std::vector<std::string> args = {(SourceDir() / "tools/xmpp/prosody_setup.py").string(), FDir.string(),
                                         std::to_string(FPort)};
        // Each user and contact becomes its own flag pair. For example, users {"demo:secret"} add
        // "--user", "demo:secret" after the script, folder and port.
        for (const auto& user : users) args.insert(args.end(), {"--user", user});
        for (const auto& contact : contacts) args.insert(args.end(), {"--contact", contact});
        TChildProcess setup("/usr/bin/python3", args);
        // The constructor throws unless setup exits with 0 within 60 s, so a test never runs
        // against a half-made folder.
        if (setup.WaitExit(60000) != 0) throw std::runtime_error("prosody_setup.py failed");
        Start();
    }
    // The server process is ended before its folder is removed; errors from the removal are
    // ignored.
    ~TProsody() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

    void Start() {
        FProcess = std::make_unique<TChildProcess>(
            "/usr/bin/prosody", std::vector<std::string>{"-F", "--config", (FDir / "prosody.cfg.lua").string()});
        // Start counts as done once something accepts on FPort within 20 s. Otherwise the
        // exception carries the server's log text.
        if (!WaitForPort(FPort, 20000)) throw std::runtime_error("prosody did not start: " + Log());
    }
    void Stop() { FProcess.reset(); }

    int Port() const { return FPort; }
    // A file inside FDir named after the domain, for example localhost.crt.
    std::string CaFile() const { return (FDir / (std::string(XmppDomain) + ".crt")).string(); }
    std::string Log() const { return ReadFile(FDir / "prosody.log"); }

    // An account of this server as the program signs in with it.
    TXmppAccount Account(const std::string& user, const std::string& password) const {
        TXmppAccount account;
        account.Jid = user + "@" + XmppDomain;
        account.Password = password;
        account.Host = "127.0.0.1";
        account.Port = FPort;
        account.CaFile = CaFile();
        return account;
    }

private:
    int FPort;
    std::filesystem::path FDir;
    std::unique_ptr<TChildProcess> FProcess;
};

// One thing a friend saw: its fields as text ("event", "sender", "status"…).
using TFriendEvent = std::map<std::string, std::string>;

class TFriend {
public:
    // show and status go to the script unchanged, including an empty status.
    TFriend(const TProsody& server, const std::string& user, const std::string& password,
            const std::string& show = "available", const std::string& status = "")
        : FProcess("/usr/bin/python3",
                   {(SourceDir() / "tools/xmpp/xmpp_friend.py").string(), "--jid", user + "@" + XmppDomain,
                    "--password", password, "--port", std::to_string(server.Port()), "--cafile", server.CaFile(),
                    "--show", show, "--status", status}) {
        FReader = std::thread([this] {
            while (!FStop) {
                // ReadLine waits at most 100 ms, so FStop is seen soon after it is set and the
                // destructor's join does not hang.
                const std::string line = FProcess.ReadLine(100);
                if (line.empty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the friend may have ended
                    continue;
                }
                // Every value is read as a string, so a number or boolean field becomes empty
                // text. A line that is not a JSON object gives an event with no fields.
                const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
                TFriendEvent event;
                for (auto it = object.begin(); it != object.end(); ++it)
                    event[it.key().toStdString()] = it.value().toString().toStdString();
                std::lock_guard<std::mutex> lock(FLock);
                FEvents.push_back(std::move(event));
            }
        });
    }
    ~TFriend() {
        FStop = true;
        // The thread is joined in the destructor body, so it has ended before FProcess and FEvents
        // are destroyed.
        FReader.join();
    }

    std::vector<TFriendEvent> Events() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FEvents;
    }
    // The events of one kind from a sender whose JID starts with from.
    std::vector<TFriendEvent> Seen(const std::string& kind, const std::string& from = "") const {
        std::vector<TFriendEvent> found;
        // The sender test is a prefix match. "demo@localhost/" picks every resource of that
        // account, "demo@localhost" also matches the bare JID, and the default empty from matches
        // all senders. Missing fields read as empty through operator[] on the copied event.
        for (auto& event : Events())
            if (event["event"] == kind && event["sender"].rfind(from, 0) == 0) found.push_back(event);
        return found;
    }
    bool Ready() const { return !Seen("ready").empty(); }
    // Statuses of the available presences from a sender, in order.
    std::vector<std::string> Statuses(const std::string& from) const {
        std::vector<std::string> statuses;
        // Presences of any other type, such as unavailable, are skipped, so the last entry stays
        // the status shown before the sender went offline.
        for (auto& event : Seen("presence", from))
            if (event["type"] == "available") statuses.push_back(event["status"]);
        return statuses;
    }
    // Only the client process ends; the reader thread keeps polling until the destructor sets
    // FStop.
    void Stop() { FProcess.Stop(); }

private:
    TChildProcess FProcess;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<TFriendEvent> FEvents;
    std::thread FReader;
};

} // namespace tavimo::test
