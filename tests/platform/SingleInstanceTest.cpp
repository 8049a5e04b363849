// The single-instance lock of both programs and its hand-off socket, with
// raw local sockets as second instances.
#include "TestSupport.h"
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLocalSocket>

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

        QLocalSocket second;
        second.connectToServer(QString::fromStdString(first.SocketPath()));
        ASSERT_TRUE(second.waitForConnected(2000));
        QLocalSocket* peer = nullptr;
        ASSERT_TRUE(Pump([&] {
            const auto peers = first.findChildren<QLocalSocket*>();
            peer = peers.isEmpty() ? nullptr : peers.front();
            return peer != nullptr;
        }));
        // Each piece is read by the first instance before the next is sent.
        int reads = 0;
        QObject::connect(peer, &QLocalSocket::readyRead, [&] { ++reads; });
        for (const std::string& piece : c.pieces) {
            const int before = reads;
            second.write(piece.data(), static_cast<qint64>(piece.size()));
            ASSERT_TRUE(second.waitForBytesWritten(2000));
            Pump([&] { return reads > before || second.state() != QLocalSocket::ConnectedState; });
        }
        EXPECT_EQ(received, c.expected);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
