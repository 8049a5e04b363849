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

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHttpTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
        server.OnBody("/hello", "<a>héllo</a>");
        server.On("/moved",
                  [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(Base() + "hello"); });
        server.On("/moved-dead", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:1/nothing");
        });
        server.OnBody("/missing", "not here", "text/plain", 404);
        server.On("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // No Content-Length: the body arrives in chunks of unknown total.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 3000) {
                    sink.done();
                    return true;
                }
                std::string part(1000, static_cast<char>('a' + offset / 1000));
                sink.write(part.data(), part.size());
                return true;
            });
        });
        server.On("/version", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.version, "text/plain");
        });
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

TEST_F(HttpGetTest, EmptyAddressIsTrueWithoutRequest) {
    std::string stream = "kept";
    EXPECT_TRUE(HttpGet("", stream));
    EXPECT_EQ(stream, "kept");
}

TEST_F(HttpGetTest, RefusedConnectionIsFalse) {
    std::string stream;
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

// The server promises 100 bytes, sends 3 and hangs up.
TEST(HttpBroken, TruncatedBodyIsFalse) {
    std::string url;
    int fd = RawListener(url);
    std::thread serve([fd] {
        for (int i = 0; i < 2; ++i) {
            int client = ::accept(fd, nullptr, nullptr);
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc";
            (void)::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    });
    std::string stream;
    EXPECT_FALSE(HttpGet(url, stream));
    EXPECT_TRUE(stream.empty());
    EXPECT_TRUE(HttpGetText(url).empty());
    serve.join();
    ::close(fd);
}

// A server that accepts the connection and then never says a word.
TEST(HttpStall, SilentServerFailsAfterStallTimeout) {
    SetHttpTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
    std::string url;
    int fd = RawListener(url);

    std::string stream;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpGet(url, stream));
    EXPECT_TRUE(HttpGetText(url).empty());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(20)) << "the stall time-out did not end the calls";
    EXPECT_TRUE(stream.empty());
    ::close(fd);
    SetHttpTimeouts({});
}

} // namespace
