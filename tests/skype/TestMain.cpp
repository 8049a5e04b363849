// The Skype tests share one private session bus, started before the
// QCoreApplication so that QtDBus connects to it.
#include "SkypeFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    tavimo::test::TPrivateBus bus;
    if (!bus.Ok()) {
        std::fprintf(stderr, "cannot start a private dbus-daemon\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
