#pragma once
// Handing a call to another thread through Qt's event queue. Qt's libraries
// are built without ThreadSanitizer, so the order the queue gives (what the
// sender wrote before posting is seen by the call; what a blocking call wrote
// is seen by the sender afterwards) is invisible to it. In the sanitizer build
// the marks below tell it that order; in every other build they are empty.
#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace tavimo {

inline void MarkHandedOver([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(token);
#endif
}

inline void MarkTakenOver([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(token);
#endif
}

// QMetaObject::invokeMethod(context, fn, type) with the hand-over marked;
// type is Qt::QueuedConnection or Qt::BlockingQueuedConnection (a direct call
// would run fn where the sanitizer does not watch).
// Qt's call record is filled after the mark and read before the call runs;
// only Qt touches it, so the sanitizer is told not to watch it being made.
template <typename F>
bool InvokeOn(QObject* context, F fn, Qt::ConnectionType type) {
    Q_ASSERT(type == Qt::QueuedConnection || type == Qt::BlockingQueuedConnection);
    auto call = std::make_shared<F>(std::move(fn));
    MarkHandedOver(call.get());
#if defined(__SANITIZE_THREAD__)
    __tsan_ignore_thread_begin();
#endif
    const bool posted = QMetaObject::invokeMethod(
        context,
        [call] {
            MarkTakenOver(call.get());
            (*call)();
            MarkHandedOver(call.get());
        },
        type);
#if defined(__SANITIZE_THREAD__)
    __tsan_ignore_thread_end();
#endif
    MarkTakenOver(call.get());
    return posted;
}

} // namespace tavimo
