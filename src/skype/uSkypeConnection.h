#pragma once
// The main window's side of the Skype link, without widgets: it starts the
// connection workers, reacts to their progress reports, runs the watch
// timer's check, and gives the main window its mood hooks. Lives on the UI
// thread; nothing here waits for the Skype client.
#include "platform/OwnerGuard.h"
#include "skype/uSkypeInitThread.h"
#include "skype/uSkypeP2P.h"

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavimo {

struct TMainWindowHooks;

inline constexpr const char* NoticeLinked = "恭喜！关联成功";
inline constexpr const char* NoticeAlreadyLinked = "恭喜，关联成功!";
inline constexpr const char* NoticeTrying = "您正在尝试与Skype进行关联...";
inline constexpr const char* NoticeShareTimeout = "连接超时请重试。";
inline constexpr const char* NoticeShareReady = "已成功连接Skype，现在您可以与好友分享音乐了。";

// The contacts as the bridge read them.
using TContactList = std::vector<TSkypeContact>;

// What the connection shows; empty members are skipped.
struct TSkypeConnectionView {
    // The notice strip; success notices carry no warning sign.
    std::function<void(bool show, const std::string& text, bool success)> ShowNotice;
    std::function<void()> HideNoticeButton;
    std::function<void(int code, bool hide)> ShowWarning; // the warning dialog
    std::function<void()> HideWarning;
    std::function<void()> ArrowCursor; // the connect button's cursor
    // The add-songs strip, when it exists and is visible, learns whether the
    // bridge is attached.
    std::function<void(bool attached)> AddSongSkypeState;
    // The share dialog opens with its text (once the contacts are read).
    std::function<void(const std::string& text, const TContactList& contacts)> OpenShare;
    // tmrLogin switched on or off.
    std::function<void(bool enabled)> LoginTimerChanged;
};

class TSkypeConnection {
public:
    explicit TSkypeConnection(TSkypeWaits waits = {});
    // Stops the workers, then ends the program-wide bridge, which finishes
    // the mood calls still queued (the restore at exit).
    ~TSkypeConnection();
    TSkypeConnection(const TSkypeConnection&) = delete;
    TSkypeConnection& operator=(const TSkypeConnection&) = delete;

    void SetMainWindow(HWND window) { FMainWindow = window; }
    TSkypeConnectionView View;
    // The mood and connection hooks of the main window.
    void FillHooks(TMainWindowHooks& hooks);

    // Main window created: connects when the user linked Skype before.
    void MainWindowCreated();
    // A worker without share text and windows; completion SkypeConnectDone.
    void ConnectSkype();
    // The connect button and WM_CONNECTSKYPE: only without an attached bridge.
    void ConnectIfNeeded();
    // Every share: with a linked bridge the dialog opens at once, otherwise a
    // connection worker carrying the text opens it once attached.
    void Share(const std::string& text);
    // A share that needs the connection first; completion ShareAfterConnect.
    void ConnectForShare(const std::string& text);
    // Reads the contacts off the UI thread, then opens the share dialog
    // (View.OpenShare), or tells "连接超时请重试。" when none could be read.
    void OpenShare(const std::string& text);
    // The contacts of the program-wide bridge, read off the UI thread; done
    // runs on the UI thread with nothing when they could not be read.
    void ReadContacts(std::function<void(std::optional<TContactList>)> done);
    // Lets go of the program-wide bridge; it ends off the UI thread.
    void FreeBridge();
    // WM_SKYPEPROGRESS.
    void SkypeProgress(int code, const std::string& text);
    // One tick of tmrLogin (interval LoginTimerInterval): the check runs off
    // the UI thread and its outcome comes back to it.
    void LoginTimerTick();
    static constexpr int LoginTimerInterval = 2000;

    bool AttachFailed = false;
    bool LoginTimerEnabled = false;
    // No worker runs (tests).
    bool Idle() const { return FWorkers.empty(); }
    bool Checking() const { return FChecking; }

private:
    void StartWorker(const std::string& text, std::function<void(TSkypeInitThread&)> done);
    void SkypeConnectDone(TSkypeInitThread& worker);
    void ShareAfterConnect(TSkypeInitThread& worker);
    void SetLoginTimer(bool on);

    TSkypeWaits FWaits;
    HWND FMainWindow = 0;
    std::list<std::shared_ptr<TSkypeInitThread>> FWorkers;
    bool FChecking = false;
    TSerialQueue FChecks; // tmrLogin's reads of the Skype user
    TOwnerGuard FGuard;
};

} // namespace tavimo
