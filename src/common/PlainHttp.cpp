// A GET over plain http:// on Boost.Beast, with the time-outs and stop
// requests of every HTTP call.
#include "common/HttpExchange.h"

#include <QUrl>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavimo {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using TEndpoints = std::vector<tcp::endpoint>;

// A response header bigger than this is a fault, as a body past the limit is.
constexpr std::uint32_t MaxHeaderBytes = 64 * 1024;

Clock::time_point EarlierOf(Clock::time_point deadline, std::chrono::milliseconds fromNow) {
    return std::min(deadline, Clock::now() + fromNow);
}

// A host name lookup. getaddrinfo cannot be interrupted, so it runs on a
// thread of its own; a request that is stopped or out of time leaves it
// behind to finish alone.
struct TLookup {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    TEndpoints Endpoints;
};

// nullopt when stopped; an empty list when the name is unknown or the time ran out.
std::optional<TEndpoints> Resolve(const std::string& host, unsigned short port, Clock::time_point until,
                                  const std::function<bool()>& stopped) {
    boost::system::error_code numeric;
    const net::ip::address address = net::ip::make_address(host, numeric);
    if (!numeric) return TEndpoints{tcp::endpoint(address, port)};
    auto lookup = std::make_shared<TLookup>();
    std::thread([lookup, host, port] {
        // Every address of the name, also where the machine has no other
        // network than loopback; the connection tries them in turn.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        TEndpoints endpoints;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
            for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
                tcp::endpoint endpoint;
                if (entry->ai_addrlen > endpoint.capacity()) continue;
                std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
                endpoint.resize(entry->ai_addrlen);
                endpoints.push_back(endpoint);
            }
            ::freeaddrinfo(found);
        }
        std::lock_guard<std::mutex> guard(lookup->Lock);
        lookup->Endpoints = std::move(endpoints);
        lookup->Finished = true;
        lookup->Done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(lookup->Lock);
    while (!lookup->Finished) {
        if (stopped && stopped()) return std::nullopt;
        if (Clock::now() >= until) return TEndpoints{};
        lookup->Done.wait_until(guard, EarlierOf(until, HttpStopCheck));
    }
    return std::move(lookup->Endpoints);
}

// One exchange on its own I/O context. Each step starts one asynchronous
// operation and runs the context in short slices until it has finished, so
// that a stop request is seen within HttpStopCheck.
class TPlainGet {
public:
    explicit TPlainGet(const THttpExchange& exchange) : FExchange(exchange) {}

    THttpAnswer Run() {
        THttpAnswer answer;
        const QUrl url(QString::fromStdString(FExchange.Url));
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) return answer;
        const int port = url.port(80);
        if (port <= 0 || port > 65535) return answer;

        const auto connectBy = EarlierOf(FExchange.Deadline, FExchange.Timeouts.connectTimeout);
        // A name in other scripts is looked up in its ASCII form.
        const auto endpoints = Resolve(url.host(QUrl::FullyEncoded).toStdString(), static_cast<unsigned short>(port),
                                       connectBy, FExchange.Stopped);
        if (!endpoints) return Stopped(answer);
        if (endpoints->empty()) return answer;

        boost::system::error_code error;
        FStream.expires_at(connectBy);
        bool finished = false;
        FStream.async_connect(*endpoints, [&](boost::system::error_code ec, const tcp::endpoint&) {
            error = ec;
            finished = true;
        });
        if (!Wait(finished)) return Stopped(answer);
        if (error) return answer;

        http::request<http::empty_body> request{http::verb::get, Target(url), FExchange.Http10 ? 10 : 11};
        request.set(http::field::host, HostField(url));
        request.set(http::field::accept, "*/*");
        if (FExchange.Agent) request.set(http::field::user_agent, FExchange.Agent);
        FStream.expires_at(EarlierOf(FExchange.Deadline, FExchange.Timeouts.stallTimeout));
        finished = false;
        http::async_write(FStream, request, [&](boost::system::error_code ec, std::size_t) {
            error = ec;
            finished = true;
        });
        if (!Wait(finished)) return Stopped(answer);
        if (error) return answer;

        http::response_parser<http::string_body> parser;
        parser.body_limit(MaxHttpBodyBytes);
        parser.header_limit(MaxHeaderBytes);
        beast::flat_buffer buffer;
        while (!parser.is_done()) {
            // "No byte for the stall time": every piece that arrives sets the clock again.
            FStream.expires_at(EarlierOf(FExchange.Deadline, FExchange.Timeouts.stallTimeout));
            finished = false;
            http::async_read_some(FStream, buffer, parser, [&](boost::system::error_code ec, std::size_t) {
                error = ec;
                finished = true;
            });
            if (!Wait(finished)) return Stopped(answer);
            if (error) {
                answer.tooBig = error == http::error::body_limit;
                return answer;
            }
        }
        auto& response = parser.get();
        answer.transferred = true;
        answer.status = static_cast<long>(response.result_int());
        const auto location = response[http::field::location];
        if (!location.empty()) {
            const QUrl target = url.resolved(QUrl(QString::fromUtf8(location.data(), static_cast<int>(location.size()))));
            answer.location = target.toString(QUrl::FullyEncoded).toStdString();
        }
        answer.body = std::move(response.body());
        return answer;
    }

private:
    static std::string Target(const QUrl& url) {
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toUtf8();
        return target.toStdString();
    }

    static std::string HostField(const QUrl& url) {
        QString host = url.host(QUrl::FullyEncoded);
        if (host.contains(':')) host = "[" + host + "]"; // an IPv6 address
        if (url.port() != -1) host += ":" + QString::number(url.port());
        return host.toStdString();
    }

    // Runs the context until the operation has finished; false when a stop
    // request came first (the operation is then cancelled).
    bool Wait(const bool& finished) {
        while (!finished) {
            if (FExchange.Stopped && FExchange.Stopped()) {
                FStream.close();
                FContext.restart();
                FContext.run(); // the cancelled operation's handler
                return false;
            }
            FContext.restart();
            FContext.run_for(HttpStopCheck);
        }
        return true;
    }

    static THttpAnswer& Stopped(THttpAnswer& answer) {
        answer.stopped = true;
        return answer;
    }

    const THttpExchange& FExchange;
    net::io_context FContext;
    beast::tcp_stream FStream{FContext};
};

} // namespace

THttpAnswer PlainHttpGet(const THttpExchange& exchange) {
    try {
        return TPlainGet(exchange).Run();
    } catch (const std::exception&) {
        // No thread or descriptor to be had: a failed request, not a failed program.
        return {};
    }
}

} // namespace tavimo
