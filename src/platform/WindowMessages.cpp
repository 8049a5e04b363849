/*
 * Keeps a registry from window handles to message handlers under one lock and delivers messages to
 * those handlers through the UI dispatcher. Handles start at 1 and only increase, so 0 is never
 * handed out. SendMessage blocks on RunOnUiThreadAndWait, while PostMessage only queues; both look
 * the handler up again at delivery, so a window unregistered in between gets nothing.
 */
#include "platform/WindowMessages.h"

#include "platform/UiThread.h"

#include <map>
#include <memory>
#include <mutex>

namespace tavimo {

namespace {

std::mutex GWindowsLock;
std::map<HWND, std::shared_ptr<TMessageHandler>> GWindows;
HWND GNextHandle = 1;

// The shared pointer is copied out under the lock, so a handler that unregisters its own window
// during the call stays alive until the call returns.
std::shared_ptr<TMessageHandler> FindHandler(HWND window) {
    std::lock_guard<std::mutex> guard(GWindowsLock);
    auto it = GWindows.find(window);
    return it == GWindows.end() ? nullptr : it->second;
}

} // namespace

HWND RegisterWindow(TMessageHandler handler) {
    std::lock_guard<std::mutex> guard(GWindowsLock);
    HWND handle = GNextHandle++;
    GWindows.emplace(handle, std::make_shared<TMessageHandler>(std::move(handler)));
    return handle;
}

void UnregisterWindow(HWND window) {
    std::lock_guard<std::mutex> guard(GWindowsLock);
    GWindows.erase(window);
}

bool IsWindow(HWND window) { return FindHandler(window) != nullptr; }

LRESULT SendMessage(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    RunOnUiThreadAndWait([&] {
        // Looked up on the UI thread: the window may have gone meanwhile.
        if (auto handler = FindHandler(window)) result = (*handler)(msg, wParam, lParam);
    });
    return result;
}

bool PostMessage(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(window) || !CurrentUiDispatcher()) return false;
    RunOnUiThread([window, msg, wParam, lParam] {
        if (auto handler = FindHandler(window)) (*handler)(msg, wParam, lParam);
    });
    return true;
}

} // namespace tavimo
