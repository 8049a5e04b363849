// The single-instance lock of both programs and its hand-off socket, with
// raw Unix sockets as second instances.
#include "TestSupport.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tavimo;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // Pumps the event loop until pred() holds.
    template <class TPred>
    static bool Pump(TPred pred, int ms = 5000) {
        return test::WaitFor(
            [&] {
                QCoreApplication::processEvents();
                return pred();
            },
            ms);
    }

    // A second instance's connection, made by hand; -1 when none could be made.
    static int Connect(const std::string& path) {
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) return -1;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    test::TTempHome Runtime{false};
    test::TScopedEnv FRuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path().string()};
};

// A record that reaches the first instance in pieces is handed on whole, once
// its last byte came; a record without its end, or a flood past the limit,
// is never handed on.
TEST_F(SingleInstanceTest, ARecordInPiecesIsHandedOnWhole) {
    const struct {
        const char* name;
        char recordEnd;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
    } cases[] = {
        {"player, one piece", '\0', {std::string("abc\0", 4)}, {std::string("abc\0", 4)}},
        {"player, two pieces", '\0', {"ab", std::string("c\0", 2)}, {std::string("abc\0", 4)}},
        {"updater, three pieces", '\n', {"res", "tore", "\n"}, {"restore\n"}},
        {"no end", '\n', {"restore"}, {}},
        {"flood", '\0', {std::string(TSingleInstance::MaxRecord, 'x'), std::string("y\0", 2)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSingleInstance first("tavimo-test", c.recordEnd);
        ASSERT_TRUE(first.Acquire());
        EXPECT_EQ(first.LockPath(), Runtime.File("tavimo-test.lock"));
        std::vector<std::string> received;
        QObject::connect(&first, &TSingleInstance::HandOffReceived,
                         [&](const QByteArray& record) { received.push_back(record.toStdString()); });

        const int second = Connect(first.SocketPath());
        ASSERT_GE(second, 0);
        // Each piece is read by the first instance before the next is sent.
        std::size_t sent = 0;
        for (const std::string& piece : c.pieces) {
            ASSERT_EQ(::send(second, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
            sent += piece.size();
            ASSERT_TRUE(Pump([&] { return first.BytesRead() >= sent; }));
        }
        ::close(second);
        EXPECT_EQ(received, c.expected);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
