#pragma once
// Helpers of widget tests. Waiting: QTest's QTRY_ macros report to QTest,
// which a GoogleTest program never reads, so a time-out there would pass
// silently.
#include "platform/UiThread.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace tavimo::test {

// Pumps the event loop until pred() holds or timeoutMs passed; returns pred().
template <class TPred>
bool WaitUntil(TPred pred, int timeoutMs = 5000) {
    for (int waited = 0; !pred() && waited < timeoutMs; waited += 10) QTest::qWait(10);
    return pred();
}

// Waits until the UI calls queued so far, and those they queue in turn, have
// run, then deletes what deleteLater() left. A TearDown calls it after its
// windows went and before it frees what their queued calls use. False when
// calls still came after timeoutMs.
inline bool DrainUiQueue(int timeoutMs = 5000) {
    TUiDispatcher* ui = CurrentUiDispatcher();
    const bool drained = WaitUntil(
        [ui] {
            QCoreApplication::sendPostedEvents();
            return !ui || ui->Pending() == 0;
        },
        timeoutMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return drained;
}

// Runs trackStart(i) for i = 0..count-1, one every 100 ms as a listener's
// track starts would come, in the application's event loop, and returns the
// longest time (ms) the UI thread did not get to a 1 ms timer meanwhile.
inline double LongestUiBlockMs(int count, const std::function<void(int)>& trackStart) {
    qint64 longest = 0;
    QElapsedTimer sinceLast;
    sinceLast.start();
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, sinceLast.restart()); });
    beat.start();
    int started = 0;
    QTimer starts;
    starts.setInterval(100);
    QObject::connect(&starts, &QTimer::timeout, [&] {
        trackStart(started);
        if (++started == count) {
            starts.stop();
            QTimer::singleShot(200, [] { QCoreApplication::quit(); });
        }
    });
    starts.start();
    QCoreApplication::exec();
    return static_cast<double>(longest);
}

// With TAVIMO_SCREENSHOT_DIR set, the window as drawn is kept there as
// NAME.png (the test command keeps them as artefacts).
inline void KeepScreenshot(QWidget& widget, const char* name) {
    if (const char* dir = std::getenv("TAVIMO_SCREENSHOT_DIR"))
        widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Double-clicks a list view's row as a user does (a click, then the double
// click), in the middle of the given column.
inline void DoubleClickRow(QAbstractItemView* list, int row, int column = 1) {
    const QPoint at = list->visualRect(list->model()->index(row, column)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace tavimo::test
