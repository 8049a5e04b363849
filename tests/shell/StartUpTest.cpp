// Command-line text and the single-instance lock with its hand-off.
#include "shell/StartUp.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavimo;

namespace {

TEST(CommandLineTest, PrefixIsRemovedIgnoringCase) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"zuzudidovovuz2u:abc", "abc"},
        {"xxZUZUDIDOVOVUZ2U:AbC", "AbC"},
        {"plain text", "plain text"},
        {"", ""},
        {"ZUZUDIDOVOVUZ2U:", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StripCommandPrefix(c.in), c.out) << c.in;
    EXPECT_EQ(BuildHandOffRecord("").size(), 1u);
    EXPECT_EQ(BuildHandOffRecord("abc"), std::string("abc\0", 4));
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        FOld = old ? old : "";
        setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);
    }
    void TearDown() override {
        if (FOld.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", FOld.c_str(), 1);
    }
    test::TTempHome home;
    std::string FOld;
};

TEST_F(SingleInstanceTest, SecondInstanceHandsItsRecordToTheFirst) {
    TSingleInstance first;
    ASSERT_TRUE(first.Acquire());
    EXPECT_EQ(first.LockPath().rfind(home.Path().string(), 0), 0u);
    QByteArray received;
    QObject::connect(&first, &TSingleInstance::HandOffReceived, [&](const QByteArray& record) {
        received = record;
        QCoreApplication::quit();
    });

    TSingleInstance second;
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.HandOff(BuildHandOffRecord("abc")));
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(received, QByteArray("abc\0", 4));
}

TEST_F(SingleInstanceTest, LockIsFreeAgainWhenTheFirstEnds) {
    {
        TSingleInstance first;
        ASSERT_TRUE(first.Acquire());
    }
    TSingleInstance next;
    EXPECT_TRUE(next.Acquire());
    TSingleInstance other;
    EXPECT_FALSE(other.Acquire());
}

TEST_F(SingleInstanceTest, HandOffWithoutRunningInstanceFails) {
    TSingleInstance lonely;
    EXPECT_FALSE(lonely.HandOff(BuildHandOffRecord("x"), 200));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
