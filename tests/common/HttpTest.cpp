// HttpGet and HttpGetText against real servers on loopback.
#include "FixtureServer.h"
#include "TestSupport.h"
#include "common/tool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace tavimo;

namespace {

// Each test gets fresh routes on its own fixture server; TearDown passes {} to SetHttpTimeouts so
// the short limits set here do not carry into later tests.
class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHttpTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
        // The body holds a non-ASCII character, so the equality checks show the bytes come back
        // unchanged.
        server.OnBody("/hello", "<a>héllo</a>");
        // Base() ends with a slash, so this is an absolute address on the same server.
        server.On("/moved",
                  [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(Base() + "hello"); });
        server.On("/moved-dead", [](const httplib::Request&, httplib::Response& res) {
            // Nothing listens on port 1 of loopback, so following this redirect makes a second
            // request that cannot connect.
            res.set_redirect("http://127.0.0.1:1/nothing");
        });
        // ResultRules expects false and an empty stream here, so an error status's own body is not
        // kept.
        server.OnBody("/missing", "not here", "text/plain", 404);
        server.On("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // No Content-Length: the body arrives in chunks of unknown total.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // offset counts bytes already sent; after three parts of 1000 it reaches 3000 and
                // the stream is closed.
                if (offset >= 3000) {
                    sink.done();
                    return true;
                }
                // Offset 0 gives 'a', 1000 gives 'b', 2000 gives 'c': the first and last bytes
                // tell whether all three parts arrived in order.
                std::string part(1000, static_cast<char>('a' + offset / 1000));
                sink.write(part.data(), part.size());
                return true;
            });
        });
        server.On("/version", [](const httplib::Request& req, httplib::Response& res) {
            // Echoes the version of the request line; ResultRules expects "HTTP/1.0", so that is
            // the version HttpGet sends.
            res.set_content(req.version, "text/plain");
        });
        // Redirects as servers write them: relative, chained, looping, elsewhere.
        const auto redirect = [this](const char* path, std::string target) {
            // target is captured by value, so the handler keeps its own copy after this helper
            // returns.
            server.On(path, [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
        };
        redirect("/relative", "/hello");
        // Relative to /dir/sibling, "../hello" resolves to /hello.
        redirect("/dir/sibling", "../hello");
        redirect("/chain1", "/chain2");
        // chain1 reaches the body in three hops: chain2, then moved, then hello.
        redirect("/chain2", "/moved");
        // HttpGetText yields "" for this, so following redirects has to stop rather than go round
        // forever.
        redirect("/loop", "/loop");
        redirect("/to-file", "file:///etc/hostname");
        redirect("/to-ftp", "ftp://127.0.0.1:1/hello");
    }
    void TearDown() override { SetHttpTimeouts({}); }
    std::string Base() const { return server.Base(); }

    test::TFixtureServer server;
};

TEST_F(HttpGetTest, ResultRules) {
    struct Case {
        const char* path;
        bool result;
        const char* body;
    } cases[] = {
        {"hello", true, "<a>héllo</a>"}, {"moved", true, "<a>héllo</a>"}, // the target lands in the same stream
        {"moved-dead", true, ""},                                         // a failed second request is ignored
        {"missing", false, ""},          {"version", true, "HTTP/1.0"},
    };
    for (const auto& c : cases) {
        std::string stream;
        EXPECT_EQ(HttpGet(Base() + c.path, stream), c.result) << c.path;
        EXPECT_EQ(stream, c.body) << c.path;
    }
}

TEST_F(HttpGetTest, TextFollowsRedirectsOnlyToWebAddresses) {
    struct Case {
        const char* path;
        const char* body;
    } cases[] = {
        {"relative", "<a>héllo</a>"}, {"dir/sibling", "<a>héllo</a>"}, {"chain1", "<a>héllo</a>"},
        {"loop", ""},                 {"to-file", ""},                  {"to-ftp", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpGetText(Base() + c.path), c.body) << c.path;
}

// By name rather than by address: the name is looked up first.
TEST_F(HttpGetTest, HostNameIsLookedUp) {
    std::string stream;
    const std::string byName = "http://localhost:" + Base().substr(Base().rfind(':') + 1);
    EXPECT_TRUE(HttpGet(byName + "hello", stream));
    EXPECT_EQ(stream, "<a>héllo</a>");
    EXPECT_FALSE(HttpGet("http://no-such-host.invalid/hello", stream));
    // A failed call leaves the stream as it was, so the earlier body is still there.
    EXPECT_EQ(stream, "<a>héllo</a>");
}

TEST_F(HttpGetTest, EmptyAddressIsTrueWithoutRequest) {
    // The stream is left untouched when the address is empty.
    std::string stream = "kept";
    EXPECT_TRUE(HttpGet("", stream));
    EXPECT_EQ(stream, "kept");
}

TEST_F(HttpGetTest, RefusedConnectionIsFalse) {
    std::string stream;
    // FreePort supplies a port with no listener, so the connection is refused.
    EXPECT_FALSE(HttpGet("http://127.0.0.1:" + std::to_string(test::FreePort()) + "/x", stream));
    EXPECT_TRUE(stream.empty());
    EXPECT_TRUE(HttpGetText("http://127.0.0.1:" + std::to_string(test::FreePort()) + "/x").empty());
}

TEST_F(HttpGetTest, TextReadsWholeBodyWithoutContentLength) {
    std::string body = HttpGetText(Base() + "chunked");
    ASSERT_EQ(body.size(), 3000u);
    EXPECT_EQ(body.substr(0, 1), "a");
    EXPECT_EQ(body.substr(2999), "c");
    EXPECT_EQ(HttpGetText(Base() + "moved"), "<a>héllo</a>");
    EXPECT_EQ(HttpGetText(Base() + "missing"), "");
    EXPECT_EQ(HttpGetText(""), "");
}

// A listening socket on a free loopback port; returns the fd and sets url.
int RawListener(std::string& url) {
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
    // back.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(fd, 4);
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    return fd;
}

// Answers each of requests connections with head and then blocks of 1 MB,
// and hangs up.
std::thread ServeRaw(int fd, int requests, std::string head, int blocks) {
    // Captured by copy, so head lives in the thread; the caller must close fd only after joining.
    return std::thread([=] {
        // 1 << 20 is 1,048,576 bytes.
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < requests; ++i) {
            // Each accept serves one call; the broken-answer test asks for two, one for HttpGet
            // and one for HttpGetText.
            int client = ::accept(fd, nullptr, nullptr);
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            // Once the client hangs up, send fails and the loop stops; MSG_NOSIGNAL keeps that
            // from raising SIGPIPE.
            for (int n = 0; n < blocks; ++n)
                if (::send(client, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
            ::close(client);
        }
    });
}

// Broken answers fail and leave nothing in the stream: one cut short, one
// that is no HTTP, and answers past the size limit, whether the header
// announces them or they simply go on (refused: the server did answer).
TEST(HttpBroken, BrokenAnswersFailAndKeepNothing) {
    struct Case {
        const char* name;
        const char* head;
        // The announced length, 104857600, equals 100 blocks of 1,048,576 bytes.
        int blocks;
        THttpFailure failure;
    } cases[] = {
        {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0, THttpFailure::Unreachable},
        {"no HTTP", "hello, this is not the service\r\n\r\n", 0, THttpFailure::Unreachable},
        {"huge, announced", "HTTP/1.0 200 OK\r\nContent-Length: 104857600\r\n\r\n", 100, THttpFailure::Refused},
        {"huge, streamed", "HTTP/1.0 200 OK\r\n\r\n", 100, THttpFailure::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url;
        int fd = RawListener(url);
        std::thread serve = ServeRaw(fd, 2, c.head, c.blocks);
        std::string stream;
        // Starting at None means the check below sees only what the call itself set.
        THttpFailure failure = THttpFailure::None;
        EXPECT_FALSE(HttpGet(url, stream, failure));
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(stream.empty());
        EXPECT_TRUE(HttpGetText(url).empty());
        // join waits for both accepts, so it would hang if either call had not connected.
        serve.join();
        ::close(fd);
    }
}

// An https:// server whose certificate nobody vouches for: no request
// reaches it, directly or through a redirect, and the call fails.
TEST(HttpsGet, UntrustedServerIsNotTalkedTo) {
    test::TTempFolder folder;
    const std::string cert = folder.File("cert.pem"), key = folder.File("key.pem");
    test::TChildProcess make("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                                  "/CN=127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(make.WaitExit(30000), 0);
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    ASSERT_TRUE(tls.is_valid());
    std::atomic<int> requests{0};
    tls.Get("/hello", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("secret", "text/plain");
    });
    const int port = tls.bind_to_any_port("127.0.0.1"); // listening from here on
    // The socket is already bound and listening, so clients can connect before this thread reaches
    // listen_after_bind.
    std::thread serve([&] { tls.listen_after_bind(); });
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
    test::TFixtureServer plain;
    // A plain http server that redirects into the untrusted https one.
    plain.On("/to-tls", [url](const httplib::Request&, httplib::Response& res) { res.set_redirect(url); });

    SetHttpTimeouts({std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    std::string stream;
    THttpFailure failure = THttpFailure::None;
    EXPECT_FALSE(HttpGet(url, stream, failure));
    EXPECT_EQ(failure, THttpFailure::Unreachable);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(HttpGetText(url), "");
    EXPECT_EQ(HttpGetText(plain.Base() + "to-tls"), "");
    // The handler never ran, so no request got past the handshake on either path.
    EXPECT_EQ(requests.load(), 0);
    SetHttpTimeouts({});
    // stop makes listen_after_bind return, so the join can finish.
    tls.stop();
    serve.join();
}

// A server that accepts the connection and then never says a word.
TEST(HttpStall, SilentServerFailsAfterStallTimeout) {
    SetHttpTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
    std::string url;
    // The listen backlog lets the connection complete, but nothing ever accepts, reads or writes
    // on it.
    int fd = RawListener(url);

    std::string stream;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpGet(url, stream));
    EXPECT_TRUE(HttpGetText(url).empty());
    auto took = std::chrono::steady_clock::now() - started;
    // Both calls together must end well within this loose bound, which lies far above the short
    // limits set at the start.
    EXPECT_LT(took, std::chrono::seconds(20)) << "the stall time-out did not end the calls";
    EXPECT_TRUE(stream.empty());
    ::close(fd);
    SetHttpTimeouts({});
}

} // namespace
