// Window messages and UI-thread hand-over with the test loop.
#include "platform/UiLoop.h"
#include "platform/WindowMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tavimo;

namespace {

// Sample message numbers: the registry carries any number.
enum : unsigned { MsgA = 0x0401, MsgB = 0x0402, MsgC = 0x0403 };

TEST(MessagesTest, SendFromWorkerWaitsForHandlerOnUiThread) {
    TUiLoop loop;
    const auto uiThread = std::this_thread::get_id();
    std::thread::id handledOn;
    std::string received;
    TWindowHandle window([&](unsigned msg, WPARAM w, LPARAM l) -> LRESULT {
        handledOn = std::this_thread::get_id();
        if (msg == MsgA) received = reinterpret_cast<const char*>(l);
        return static_cast<LRESULT>(w) * 2;
    });
    std::atomic<bool> done{false};
    LRESULT result = 0;
    std::thread worker([&] {
        // The text lives on the sender's stack: valid because send waits.
        std::string trackId = "T-42";
        result = SendMessage(window.Handle(), MsgA, 21, reinterpret_cast<LPARAM>(trackId.c_str()));
        done = true;
    });
    ASSERT_TRUE(loop.RunUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(received, "T-42");
    EXPECT_EQ(handledOn, uiThread);
    // Sent on the UI thread itself, the handler runs at once.
    EXPECT_EQ(SendMessage(window.Handle(), MsgB, 5, 0), 10);
}

TEST(MessagesTest, PostedMessagesArriveInOrderAndNeverReachAGoneWindow) {
    TUiLoop loop;
    std::vector<unsigned> seen;
    auto window = std::make_unique<TWindowHandle>([&](unsigned msg, WPARAM, LPARAM) -> LRESULT {
        seen.push_back(msg);
        return 0;
    });
    const HWND handle = window->Handle();
    EXPECT_TRUE(PostMessage(handle, MsgA, 1, 0));
    EXPECT_TRUE(PostMessage(handle, MsgB, 0, 0));
    loop.RunPending();
    EXPECT_EQ(seen, (std::vector<unsigned>{MsgA, MsgB}));

    // Posted, then the window is destroyed before the loop runs.
    EXPECT_TRUE(PostMessage(handle, MsgC, 0, 0));
    window.reset();
    loop.RunPending();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_FALSE(PostMessage(handle, MsgC, 0, 0));
    EXPECT_EQ(SendMessage(handle, MsgB, 0, 0), 0);
    EXPECT_FALSE(PostMessage(0, MsgC, 0, 0));
}

TEST(MessagesTest, SenderIsReleasedWhenTheLoopGoesAway) {
    auto loop = std::make_unique<TUiLoop>();
    TWindowHandle window([](unsigned, WPARAM, LPARAM) -> LRESULT { return 1; });
    std::atomic<bool> done{false};
    LRESULT result = -1;
    std::thread worker([&] {
        result = SendMessage(window.Handle(), MsgC, 1, 11);
        done = true;
    });
    // The worker queues its message; the loop ends without ever running it.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         loop->Pending() == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    EXPECT_EQ(loop->Pending(), 1u);
    EXPECT_FALSE(done);
    loop.reset();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, 0);
    // Without any loop, work for the UI thread is refused, not hung.
    EXPECT_FALSE(RunOnUiThreadAndWait([] {}));
}

TEST(UiThreadTest, ExceptionsOfTheUiCallReachTheWaiter) {
    TUiLoop loop;
    std::atomic<bool> caught{false}, done{false};
    std::thread worker([&] {
        try {
            RunOnUiThreadAndWait([] { throw std::logic_error("boom"); });
        } catch (const std::logic_error&) {
            caught = true;
        }
        done = true;
    });
    ASSERT_TRUE(loop.RunUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(caught);
}

} // namespace
