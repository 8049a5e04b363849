// The program's dispatcher inside a real Qt event loop.
#include "platform/QtUiDispatcher.h"
#include "platform/WindowMessages.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>

#include <thread>

using namespace tavimo;

namespace {

// Sample message numbers: the registry carries any number.
enum : unsigned { MsgA = 0x0401, MsgB = 0x0402, MsgC = 0x0403 };

// A worker thread posts 1, sends 2 and posts 3 to one window, and the handler must run on the UI
// thread in that order. The send returns only the handler's result, 7, which needs the event loop
// to have run that handler.
TEST(QtDispatcherTest, WorkersReachTheUiThreadThroughTheEventLoop) {
    TQtUiDispatcher dispatcher;
    EXPECT_TRUE(dispatcher.IsUiThread());
    std::vector<int> order;
    TWindowHandle window([&](unsigned msg, WPARAM w, LPARAM) -> LRESULT {
        EXPECT_TRUE(dispatcher.IsUiThread());
        order.push_back(static_cast<int>(w));
        // Only the last message stops the loop, so exec returns 0 once all three have arrived.
        if (msg == MsgC && w == 3) QCoreApplication::quit();
        return 7;
    });
    LRESULT sent = 0;
    std::thread worker([&] {
        PostMessage(window.Handle(), MsgA, 1, 0);
        sent = SendMessage(window.Handle(), MsgA, 2, 0);
        PostMessage(window.Handle(), MsgC, 3, 0);
    });
    // Guards against a hang: after 10 s the loop exits with 1, and the check on exec's result
    // fails instead of blocking forever.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Joined only after the loop ends, because the worker's send cannot return until the loop has
    // handled it.
    worker.join();
    EXPECT_EQ(sent, 7);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace

// The application object must exist before any test makes a dispatcher or runs exec.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
