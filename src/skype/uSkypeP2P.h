#pragma once
// TSkypeP2P: the program's one link to the Skype client. It attaches and
// re-attaches, shows the song being played as the user's mood text and puts
// the user's own mood back, reads the contacts and sends chat messages.
//
// The mood operations talk to the client and may wait up to the time-out;
// the UI thread uses the Queue* forms, which run them on the bridge's own
// thread in the order they were asked for.
#include "messenger/Messenger.h"
#include "skype/uSkype.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavimo {

inline constexpr const char* ListeningMoodPrefix = "我在听: ";

// The mood text for a song: "我在听: " + artists + ` <a href="link">title</a>`.
std::string ListeningMoodText(const std::string& artists, const std::string& title, const std::string& link);

// What the Skype link keeps across the bridges it makes one after another:
// the command that starts the client, the signed-in account (whose file keeps the saved mood), the signed-in Skype
// user, whether the mood may show what is played (not after a failed update, until the user is read again), and the
// user's own mood while the program shows its listening text. The connection and each bridge share it; every access is
// locked, as the bridges' threads use it too.
class TSkypeState {
public:
    // Run when a bridge finds no client running; empty: none is started.
    std::string StartCommand() const;
    void SetStartCommand(const std::string& command);
    std::string Account() const;
    void SetAccount(const std::string& account);
    std::string CurrentUser() const;
    // The user as just read; the mood may show what is played again.
    void SetCurrentUser(const std::string& name);
    // A user is known and no mood update failed since it was read.
    bool MoodAllowed() const;
    void StopMood();
    std::string MoodFlag() const;  // "1" while the mood is replaced; empty until first looked at
    std::string SavedMood() const; // the user's own mood, saved before it was replaced

private:
    friend class TSkypeP2P;
    mutable std::mutex FLock;
    std::string FStartCommand;
    std::string FAccount;
    std::string FCurrentUser;
    bool FMoodStopped = false;
    std::string FMoodFlag;
    std::string FSavedMood;
};

// Runs calls one after another on a thread of its own.
class TSerialQueue {
public:
    TSerialQueue();
    ~TSerialQueue(); // drops what has not started; waits for the running call
    void Post(std::function<void()> fn);
    // Waits until everything posted so far has run, at most ms; true when idle.
    bool WaitIdle(int ms);
    // No more calls are taken; what is queued runs until the deadline (ms),
    // the rest is dropped.
    void Drain(int ms);
    // Drops what has not started, waits for the running call and ends the
    // thread; later calls are not taken.
    void Stop();

private:
    void Run();
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::deque<std::function<void()>> FQueue;
    bool FBusy = false;
    bool FStop = false;
    bool FClosed = false;
    std::thread FThread;
};

class TSkypeP2P {
public:
    // Creates the Skype object, starts the client (the state's command) when
    // it does not run and begins attaching without waiting. FConnected is
    // false when any of that failed; the object is usable all the same.
    // state is the link's, kept across bridges.
    explicit TSkypeP2P(std::shared_ptr<TSkypeState> state = std::make_shared<TSkypeState>());
    // Finishes the queued mood calls (at most twice the time-out), then frees
    // the Skype object.
    ~TSkypeP2P();
    TSkypeP2P(const TSkypeP2P&) = delete;
    TSkypeP2P& operator=(const TSkypeP2P&) = delete;

    void SetTimeout(int ms);
    // The signed-in Skype user, stored as the state's current user; throws
    // TSkypeError when not attached.
    std::string GetCurrentUser();
    // The current user's mood text; empty on any error.
    std::string GetCurrentMood();
    void SetListeningMood(const std::string& artists, const std::string& title, const std::string& link);
    void RestoreMood();
    // ShareInfo/ShareTrue of the account's file is "1"; read every call.
    static bool IsShareEnabled(const std::string& account);
    // The contacts in group order (a contact in two groups comes twice);
    // telephone contacts are left out. Throws TSkypeError when the client
    // cannot be asked.
    std::vector<TMessengerContact> GetContacts();
    void SendChat(const std::string& skypeName, const std::string& text);

    // The mood calls on the bridge's thread, in order.
    void QueueListeningMood(const TListening& song);
    void QueueRestoreMood();
    bool WaitQueueIdle(int ms);

    // Attached to the client now.
    bool Attached() const;
    // Begins attaching again on the same connection unless attached.
    void Attach();
    // The client runs (owns its bus name, or its process runs).
    bool ClientRunning() const;

    bool FConnected = false;

private:
    std::shared_ptr<TSkype> Skype() const;
    void AttachmentStatusChanged(TSerialQueue& queue, int status);
    void Subscribe(TSkype& skype);
    // The first mood call of a run takes over the mood a run that ended
    // without restoring it (a crash) left in the user's file.
    void TakeOverLeftMood(TSkype& skype);

    const std::shared_ptr<TSkypeState> FState;
    mutable std::mutex FSkypeLock;
    std::shared_ptr<TSkype> FSkype;
    std::mutex FMoodLock; // one mood call at a time
    // Shared with the Skype object's handler, which may outlive this bridge
    // for a moment: a closed queue takes no more calls.
    std::shared_ptr<TSerialQueue> FQueue = std::make_shared<TSerialQueue>();
};

} // namespace tavimo
