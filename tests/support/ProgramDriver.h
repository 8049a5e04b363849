#pragma once
// Driving the real tavimo program from a test: its trace texts (it traces to
// a socket under XDG_RUNTIME_DIR) and a user at its keyboard and mouse when it
// runs on Qt's VNC platform.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavimo::test {

// Listens where the program traces, and waits for a text that holds part.
class TTraceListener {
public:
    explicit TTraceListener(const std::string& path) {
        FFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(FFd, 8);
    }
    ~TTraceListener() { ::close(FFd); }

    bool WaitFor(const std::string& part, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
            if (Next(50).find(part) != std::string::npos) return true;
        return false;
    }

    // The next text a program traces, read up to its terminating NUL; empty
    // when none came within timeoutMs.
    std::string Next(int timeoutMs) {
        pollfd listening{FFd, POLLIN, 0};
        if (::poll(&listening, 1, timeoutMs) <= 0) return {};
        const int client = ::accept(FFd, nullptr, nullptr);
        if (client < 0) return {};
        std::string text;
        char buffer[4096];
        for (pollfd p{client, POLLIN, 0}; text.find('\0') == std::string::npos && ::poll(&p, 1, 1000) > 0;) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(client);
        return text.substr(0, text.find('\0'));
    }

private:
    int FFd = -1;
};

// A user at the keyboard and mouse of a program shown on Qt's VNC platform:
// the RFB client side, just enough to type and double-click.
class TVncUser {
public:
    bool Connect(int port) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        // Version, security "none", shared session, then the server's
        // description, which is read and dropped.
        std::string version;
        if (!Read(12, version)) return false;
        Send(version);
        std::string bytes;
        if (version == "RFB 003.003\n") {
            if (!Read(4, bytes)) return false;
        } else {
            if (!Read(1, bytes) || !Read(static_cast<unsigned char>(bytes[0]), bytes)) return false;
            Send(std::string(1, '\1'));
            if (!Read(4, bytes)) return false;
        }
        Send(std::string(1, '\1'));
        if (!Read(24, bytes)) return false;
        const auto nameLength = static_cast<std::size_t>(
            static_cast<unsigned char>(bytes[20]) << 24 | static_cast<unsigned char>(bytes[21]) << 16 |
            static_cast<unsigned char>(bytes[22]) << 8 | static_cast<unsigned char>(bytes[23]));
        return Read(nameLength, bytes);
    }
    ~TVncUser() {
        if (FFd >= 0) ::close(FFd);
    }

    // Printable ASCII as its own key symbols; "\n" is Return.
    void Type(const std::string& text) {
        for (const char c : text) Key(c == '\n' ? 0xff0d : static_cast<unsigned char>(c));
    }
    void DoubleClick(int x, int y) {
        for (int i = 0; i < 2; ++i) Click(x, y);
    }
    void Click(int x, int y) {
        Pointer(x, y, 1);
        Pointer(x, y, 0);
    }
    void RightClick(int x, int y) {
        Pointer(x, y, 4);
        Pointer(x, y, 0);
    }
    // One key by its X key symbol (0xff52 Up, 0xff54 Down, 0xff0d Return).
    void Key(unsigned symbol) {
        for (const char down : {'\1', '\0'}) {
            std::string event = {'\4', down, '\0', '\0'};
            for (int shift = 24; shift >= 0; shift -= 8) event += static_cast<char>(symbol >> shift & 0xff);
            Send(event);
        }
    }

private:
    void Pointer(int x, int y, int buttons) {
        Send({'\5', static_cast<char>(buttons), static_cast<char>(x >> 8), static_cast<char>(x & 0xff),
              static_cast<char>(y >> 8), static_cast<char>(y & 0xff)});
    }
    void Send(const std::string& bytes) { (void)!::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    bool Read(std::size_t size, std::string& bytes) {
        bytes.assign(size, '\0');
        return size == 0 || ::recv(FFd, bytes.data(), size, MSG_WAITALL) == static_cast<ssize_t>(size);
    }

    int FFd = -1;
};

// The program started on a VNC display of its own, with a user at it who
// signs in by typing into the login window.
class TProgramOnVnc {
    const int FPort = FreePort(); // first: the program starts with it

public:
    TProgramOnVnc(const std::string& program, const std::vector<std::string>& args, const std::string& traceFile)
        : Trace(traceFile), Process(Start(program, args, FPort)) {}

    // Waits for the login window, connects and types account and password.
    bool SignIn(const std::string& account, const std::string& password, int timeoutMs = 20000) {
        if (!Trace.WaitFor("Login shown", timeoutMs) || !WaitForPort(FPort) || !User.Connect(FPort)) return false;
        User.Type(account + "\n" + password + "\n");
        return true;
    }

    TTraceListener Trace;
    TChildProcess Process;
    TVncUser User;

private:
    // Qt reads the platform when the program starts; the test's own stays offscreen.
    static TChildProcess Start(const std::string& program, const std::vector<std::string>& args, int port) {
        ::setenv("QT_QPA_PLATFORM", ("vnc:size=800x600:port=" + std::to_string(port)).c_str(), 1);
        struct TOffscreenAgain {
            ~TOffscreenAgain() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
        } again;
        return TChildProcess(program, args);
    }
};

} // namespace tavimo::test
