#pragma once
// One GET as the HTTP calls make it, and what came back. Two transports
// carry it with the same rules: plain http:// goes through Boost.Beast, so
// that a player talking to an http:// service never maps libcurl and the
// TLS, Kerberos, LDAP and SSH libraries it brings; https:// goes through
// libcurl.
#include "common/tool.h"

#include <chrono>
#include <functional>
#include <string>

namespace tavimo {

struct THttpExchange {
    std::string Url;
    bool Http10 = true;
    const char* Agent = nullptr; // no User-Agent line when null
    THttpTimeouts Timeouts;      // the connect and stall time-outs
    // The end of the whole call, redirects included.
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    std::function<bool()> Stopped; // checked several times a second
};

struct THttpAnswer {
    bool transferred = false; // the exchange completed without a transport error
    bool stopped = false;     // ended by a stop request, not by the network
    bool tooBig = false;      // an answer past MaxHttpBodyBytes
    long status = 0;
    std::string body;
    std::string location; // absolute redirect target, when the server named one
};

// No answer of the service comes near this; a bigger one is a fault, not data.
inline constexpr std::size_t MaxHttpBodyBytes = 64u << 20;

// How long a waiting transfer sleeps before it looks at the stop requests.
inline constexpr std::chrono::milliseconds HttpStopCheck{100};

// The GET over plain http://; a URL of any other scheme is not transferred.
THttpAnswer PlainHttpGet(const THttpExchange& exchange);

} // namespace tavimo
