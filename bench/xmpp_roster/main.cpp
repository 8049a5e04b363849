// bench_xmpp_roster: against a Prosody on loopback (tools/xmpp),
// 1. the roster of 1,000 contacts in 10 groups: from sign-in until the
//    contacts are read (target < 0.5 s), and a reading once it is in;
// 2. the longest time the UI thread is blocked during 20 track starts while
//    every byte from the server is held back 300 ms by a relay (target
//    < 50 ms).
#include "XmppFixture.h"
#include "QtWait.h"
#include "platform/QtUiDispatcher.h"
#include "xmpp/uXmppMessenger.h"

#include <QApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

using namespace tavimo;
using namespace tavimo::test;

namespace {

// A TCP relay on 127.0.0.1 to the server: what the server sends reaches
// the client delayMs later.
class TSlowRelay {
public:
    TSlowRelay(int serverPort, int delayMs) : FServerPort(serverPort), FDelayMs(delayMs) {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(FListen, 4);
        socklen_t length = sizeof address;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TSlowRelay() {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    int Port() const { return FPort; }

private:
    void Run() {
        int client = -1, server = -1;
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> held;
        while (!FStop) {
            if (client < 0) {
                pollfd p{FListen, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                client = ::accept(FListen, nullptr, nullptr);
                server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(FServerPort));
                ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
                continue;
            }
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            ::poll(p, 2, 10);
            char buffer[65536];
            if (p[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                ::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(server, buffer, sizeof buffer);
                if (n <= 0) break;
                held.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(FDelayMs),
                                  std::string(buffer, static_cast<size_t>(n)));
            }
            while (!held.empty() && held.front().first <= std::chrono::steady_clock::now()) {
                ::send(client, held.front().second.data(), held.front().second.size(), MSG_NOSIGNAL);
                held.pop_front();
            }
        }
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
    int FServerPort;
    int FDelayMs;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

std::vector<std::string> BigRoster() {
    std::vector<std::string> contacts;
    for (int i = 0; i < 1000; ++i)
        contacts.push_back("bench:user" + std::to_string(i) + ":" + (i % 5 ? "Name " + std::to_string(i) : "") +
                           ":Group " + std::to_string(i % 10));
    return contacts;
}

// Waits for the UI loop until pred() holds.
bool Pump(const std::function<bool()>& pred, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

void RosterTimes(const TProsody& server) {
    TXmppMessenger messenger;
    messenger.SetAccount("bench");
    QElapsedTimer timer;
    timer.start();
    messenger.SetXmppAccount(server.Account("bench", "bench"));
    Pump([&] { return messenger.Linked(); });
    const double signIn = timer.nsecsElapsed() / 1e9;
    // The roster was asked for at sign-in; it is read once it is in.
    const auto read = [&] {
        std::optional<TContactList> contacts;
        bool done = false;
        timer.restart();
        messenger.ReadContacts([&](std::optional<TContactList> c) {
            contacts = std::move(c);
            done = true;
        });
        Pump([&] { return done; });
        return std::make_pair(contacts ? contacts->size() : 0, timer.nsecsElapsed() / 1e9);
    };
    const auto [count, first] = read();
    const auto [again, second] = read();
    std::printf("Sign-in (TLS and SCRAM): %.3f s\n", signIn);
    std::printf("Roster of %zu contacts in 10 groups, read as soon as signed in: %.3f s (target < 0.5 s)\n", count,
                first);
    std::printf("Roster read again once in, %zu contacts: %.3f s\n", again, second);
}

double TrackStartBlockMs(const TProsody& server) {
    TSlowRelay relay(server.Port(), 300);
    TXmppMessenger messenger;
    messenger.SetAccount("bench");
    TXmppAccount account = server.Account("bench", "bench");
    account.Port = relay.Port();
    messenger.SetXmppAccount(account);
    // Signed in through the relay first, so every change goes out over it.
    if (!Pump([&] { return messenger.Linked(); })) std::fprintf(stderr, "no sign-in through the relay\n");
    // What the main window asks of the messenger at a track start.
    return test::LongestUiBlockMs(20, [&](int started) {
        if (messenger.CanShowListening())
            messenger.ShowListening({"Artist " + std::to_string(started), "Song", "http://site/", "Album"});
    });
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TQtUiDispatcher dispatcher;
    TTempHome home;
    TProsody server({"bench:bench"}, BigRoster());
    RosterTimes(server);
    const double blocked = TrackStartBlockMs(server);
    std::printf("Longest UI block during 20 track starts, server answers held 300 ms: %.0f ms (target < 50 ms)\n",
                blocked);
    return 0;
}
