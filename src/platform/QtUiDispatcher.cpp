#include "platform/QtUiDispatcher.h"

#include "platform/HandOver.h"

#include <QCoreApplication>
#include <QThread>

namespace tavimo {

TQtUiDispatcher::TQtUiDispatcher() {
    if (QCoreApplication* app = QCoreApplication::instance()) FContext.moveToThread(app->thread());
    SetUiDispatcher(this);
}

TQtUiDispatcher::~TQtUiDispatcher() {
    if (CurrentUiDispatcher() == this) SetUiDispatcher(nullptr);
}

void TQtUiDispatcher::Post(std::function<void()> fn) {
    // Queued even from the UI thread itself, so a caller never re-enters. A
    // call still queued when the dispatcher goes is dropped with FContext.
    ++FPending;
    InvokeOn(
        &FContext,
        [this, fn = std::move(fn)] {
            --FPending;
            fn();
        },
        Qt::QueuedConnection);
}

bool TQtUiDispatcher::IsUiThread() const { return QThread::currentThread() == FContext.thread(); }

} // namespace tavimo
