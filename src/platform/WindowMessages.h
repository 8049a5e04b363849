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

// Message numbers between the windows and threads of the program.
enum : unsigned {
    WM_COPYDATA = 0x004A,
    WM_TRACKSTARTED = 0x03F7,
    WM_SEARCHDONE = 0x0401,
    WM_TRAYNOTIFY = 0x04C8,
    WM_ADDSONGSTATE = 0x052C,
    WM_PLAYLISTSLOADED = 0x0CB2,
    WM_SHARECURRENTSONG = 0x0CB3,
    WM_OPTIONSAPPLIED = 0x0CB7,
    WM_PLAYERRESET = 0x0CB9,
    WM_SCANSTATE = 0x0CBC,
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
