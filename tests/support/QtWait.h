#pragma once
// Waiting in widget tests: QTest's QTRY_ macros report to QTest, which a
// GoogleTest program never reads, so a time-out there would pass silently.
#include <QTest>

namespace tavimo::test {

// Pumps the event loop until pred() holds or timeoutMs passed; returns pred().
template <class TPred>
bool WaitUntil(TPred pred, int timeoutMs = 5000) {
    for (int waited = 0; !pred() && waited < timeoutMs; waited += 10) QTest::qWait(10);
    return pred();
}

} // namespace tavimo::test
