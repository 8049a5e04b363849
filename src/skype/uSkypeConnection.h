#pragma once
// TSkypeConnection: the Skype link as the program's messenger. It owns the
// bridge to the client and the state kept across bridges, starts the
// connection workers and hears them directly, reacts to their progress, runs
// the watch timer's check, reads contacts and sends messages. Lives on the UI
// thread; nothing here waits for the Skype client.
#include "messenger/Messenger.h"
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

inline constexpr const char* NoticeLinked = "恭喜！关联成功";
inline constexpr const char* NoticeAlreadyLinked = "恭喜，关联成功!";
inline constexpr const char* NoticeTrying = "您正在尝试与Skype进行关联...";
inline constexpr const char* NoticeShareTimeout = "连接超时请重试。";
inline constexpr const char* NoticeShareReady = "已成功连接Skype，现在您可以与好友分享音乐了。";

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
    // Each progress report of a worker, before the connection reacts to it.
    std::function<void(int code, bool last)> Progress;
};

// What the first-run guide hears of the link it asked for; each runs on the
// UI thread.
struct TGuideLinkReports {
    std::function<void(int step)> AttachStep; // 0 the bridge was made, 1 making it failed
    std::function<void()> UserStep;           // the Skype user was read
    std::function<void(bool linked)> Done;    // the worker ended by itself
};

class TSkypeConnection : public IMessenger {
public:
    explicit TSkypeConnection(TSkypeWaits waits = {});
    // Stops the workers, then ends the bridge, which finishes the mood calls
    // still queued (the restore at exit).
    ~TSkypeConnection() override;
    TSkypeConnection(const TSkypeConnection&) = delete;
    TSkypeConnection& operator=(const TSkypeConnection&) = delete;

    TSkypeConnectionView View;
    // The signed-in account: a worker that starts is told it, and the
    // account's file keeps the saved mood. Set at each sign-in and sign-out.
    void SetAccount(const std::string& account);

    // ---- the messenger
    bool Linked() const override;
    void Connect() override; // only without an attached bridge
    std::string UserName() const override { return FState->CurrentUser(); }
    bool CanShowListening() const override;
    void ShowListening(const TListening& song) override;
    void RestoreStatus() override;
    void ReadContacts(std::function<void(std::optional<TContactList>)> done) override;
    void Send(TContactList to, std::string text, std::function<void(const TSendOutcome&)> done) override;

    // Main window created: connects when the user linked Skype before.
    void MainWindowCreated();
    // A worker without share text and dialog; completion SkypeConnectDone.
    void ConnectSkype();
    // Every share: with a linked bridge the dialog opens at once, otherwise a
    // connection worker carrying the text opens it once attached.
    void Share(const std::string& text);
    // A share that needs the connection first; completion ShareAfterConnect.
    void ConnectForShare(const std::string& text);
    // Reads the contacts off the UI thread, then opens the share dialog
    // (View.OpenShare), or tells "连接超时请重试。" when none could be read.
    void OpenShare(const std::string& text);
    // Lets go of the bridge; it ends off the UI thread.
    void FreeBridge();
    // A worker's progress report (the connection's own).
    void SkypeProgress(int code, bool last);
    // One tick of tmrLogin (interval LoginTimerInterval): the check runs off
    // the UI thread and its outcome comes back to it.
    void LoginTimerTick();
    static constexpr int LoginTimerInterval = 2000;

    // The guide's link: a worker that holds after the attach until released,
    // reporting to the guide. The guide sets its hold, reports and limit.
    std::shared_ptr<TSkypeInitThread> StartGuideLink(TGuideLinkReports reports, TSkypeWaits waits, int attemptLimit);
    // The guide lets go of its link: the worker ends by itself, unheard.
    void StopGuideLink(const std::shared_ptr<TSkypeInitThread>& worker);

    // The warnings of the connection are shown while this is true; a worker
    // that starts sets it, closing the warning dialog clears it.
    bool WarningsEnabled = true;
    bool AttachFailed = false;
    bool LoginTimerEnabled = false;
    // No worker runs (tests).
    bool Idle() const { return FWorkers.empty(); }
    bool Checking() const { return FChecking; }
    // The bridge and the state kept across bridges (tests, the benchmark).
    const std::shared_ptr<TSkypeP2P>& Bridge() const { return FBridge; }
    void SetBridge(std::shared_ptr<TSkypeP2P> bridge);
    const std::shared_ptr<TSkypeState>& State() const { return FState; }

private:
    void StartWorker(const std::string& text, std::function<void(TSkypeInitThread&)> done);
    TSkypeWorkerReports WorkerReports();
    void SkypeConnectDone(TSkypeInitThread& worker);
    void ShareAfterConnect(TSkypeInitThread& worker);
    void SetLoginTimer(bool on);
    std::string Account() const { return FState->Account(); }

    TSkypeWaits FWaits;
    const std::shared_ptr<TSkypeState> FState = std::make_shared<TSkypeState>();
    std::shared_ptr<TSkypeP2P> FBridge;
    std::list<std::shared_ptr<TSkypeInitThread>> FWorkers;
    bool FChecking = false;
    TSerialQueue FChecks; // tmrLogin's reads of the Skype user, contact reads, bridges that end
    TSerialQueue FSends;  // messages to contacts, one share after another
    TOwnerGuard FGuard;
};

} // namespace tavimo
