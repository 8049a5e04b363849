#pragma once
// Window handles and window messages between the program's windows and
// threads. A handle names a receiver registered on the UI thread; a message to
// a handle whose receiver is gone is dropped.
#include <cstdint>
#include <functional>

namespace tavimo {

using HWND = std::uintptr_t; // 0 is "no window"
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Message numbers between the windows of the program: the list browser
// tells the main window its lists are loaded.
enum : unsigned {
    WM_PLAYLISTSLOADED = 0x0CB2,
};

using TMessageHandler = std::function<LRESULT(unsigned msg, WPARAM wParam, LPARAM lParam)>;

// Registers a receiver and returns its new handle (never reused).
HWND RegisterWindow(TMessageHandler handler);
// Removes the receiver; messages still queued for it are dropped. Call it on
// the UI thread, where the handlers run.
void UnregisterWindow(HWND window);
bool IsWindow(HWND window);

// Delivers the message on the UI thread and waits for the handler's result;
// 0 when the window does not exist (or vanished before delivery).
LRESULT SendMessage(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the UI thread; false when the window does not exist
// now. A window destroyed before delivery never sees it.
bool PostMessage(HWND window, unsigned msg, WPARAM wParam, LPARAM lParam);

// RAII registration for a window object's lifetime.
class TWindowHandle {
public:
    explicit TWindowHandle(TMessageHandler handler) : FHandle(RegisterWindow(std::move(handler))) {}
    ~TWindowHandle() { UnregisterWindow(FHandle); }
    TWindowHandle(const TWindowHandle&) = delete;
    TWindowHandle& operator=(const TWindowHandle&) = delete;
    HWND Handle() const { return FHandle; }

private:
    HWND FHandle;
};

} // namespace tavimo
