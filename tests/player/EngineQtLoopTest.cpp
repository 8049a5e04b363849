// The engine inside the program's Qt event loop: status callbacks arrive
// through the Qt dispatcher on the thread that runs QCoreApplication.
#include "AudioFixtures.h"

#include "platform/QtUiDispatcher.h"
#include "player/uMusicPlayerService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tavimo {
namespace {

// Processes events for up to 20 ms per round and then sleeps 5 ms. The final check lets a
// condition that turns true right at the deadline still count.
bool ProcessUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return pred();
}

// A playable file must report 1, 2 and 3, and a missing one only 4. Every callback must run on the
// application's thread.
TEST(PlayerEngineQtLoopTest, StatusesArriveOnTheQtThread) {
    test::TTempFolder folder;
    test::MakeToneMp3(folder.File("tone.mp3"), 1);
    TQtUiDispatcher dispatcher;
    std::vector<int> statuses;
    TMusicPlayerService engine(test::WavSink(folder.File("out.wav")));
    engine.OnFlashCall = [&](const std::string& text) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        if (auto call = ParseFlashCallback(text)) statuses.push_back(call->Status);
    };
    engine.CallFunction(PlaySongRequest(0, folder.File("tone.mp3")));
    ASSERT_TRUE(ProcessUntil([&] { return !statuses.empty() && statuses.back() == 3; }, 20000));
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 3}));

    // Cleared so the second source's statuses are checked on their own.
    statuses.clear();
    engine.CallFunction(PlaySongRequest(0, folder.File("missing.mp3")));
    ASSERT_TRUE(ProcessUntil([&] { return !statuses.empty(); }, 20000));
    EXPECT_EQ(statuses, std::vector<int>{4});
}

} // namespace
} // namespace tavimo

// The application object must exist before the dispatcher and the engine are created inside the
// tests.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
