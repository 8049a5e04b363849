// Widget tests need one QApplication and the Qt dispatcher for work handed to
// the UI thread; they run on the offscreen platform.
#include "platform/QtUiDispatcher.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavimo::TQtUiDispatcher dispatcher;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
