#pragma once
// The program's dispatcher: queued calls run in the Qt event loop of the
// thread that owns QCoreApplication.
#include "platform/UiThread.h"

#include <QObject>

#include <atomic>

namespace tavimo {

class TQtUiDispatcher : public TUiDispatcher {
public:
    // Needs a QCoreApplication; installs itself, uninstalls on destruction.
    TQtUiDispatcher();
    ~TQtUiDispatcher() override;

    void Post(std::function<void()> fn) override;
    bool IsUiThread() const override;
    std::size_t Pending() override { return FPending; }

private:
    QObject FContext;
    std::atomic<std::size_t> FPending{0};
};

} // namespace tavimo
