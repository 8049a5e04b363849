#pragma once
// Helpers of widget tests. Waiting: QTest's QTRY_ macros report to QTest,
// which a GoogleTest program never reads, so a time-out there would pass
// silently.
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdlib>

namespace tavimo::test {

// Pumps the event loop until pred() holds or timeoutMs passed; returns pred().
template <class TPred>
bool WaitUntil(TPred pred, int timeoutMs = 5000) {
    for (int waited = 0; !pred() && waited < timeoutMs; waited += 10) QTest::qWait(10);
    return pred();
}

// With TAVIMO_SCREENSHOT_DIR set, the window as drawn is kept there as
// NAME.png (the test command keeps them as artefacts).
inline void KeepScreenshot(QWidget& widget, const char* name) {
    if (const char* dir = std::getenv("TAVIMO_SCREENSHOT_DIR"))
        widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

} // namespace tavimo::test
