/*
 * Implements the Skype bridge, the state it shares with later bridges, and a serial call queue.
 * TSkypeP2P reaches TSkypeState's private fields under the state's own lock whenever the mood flag
 * and the saved mood must change together. Each bridge owns a TSerialQueue whose thread, started
 * by the first Post, runs the queued mood calls and the attachment-status handling one at a time,
 * so the Skype object's event thread never waits for the client. FMoodLock further keeps direct
 * and queued mood calls from overlapping. The bridge's destructor drains the queue before stopping
 * it and only then releases the Skype object.
 */
#include "skype/uSkypeP2P.h"

#include "common/Common_Config.h"
#include "common/tool.h"

#include <chrono>

namespace tavimo {

namespace {

// Strips spaces, tabs and line breaks from both ends; an empty or all-whitespace text gives an
// empty string. Example: for "  ab \n", first is 2 and the last non-blank is 3, so substr(2, 2)
// gives "ab".
std::string TrimmedOf(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

// Built by concatenation only; artists, title and link go into the markup unchanged.
std::string ListeningMoodText(const std::string& artists, const std::string& title, const std::string& link) {
    return std::string(ListeningMoodPrefix) + artists + " <a href=\"" + link + "\">" + title + "</a>";
}

std::string TSkypeState::StartCommand() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStartCommand;
}

void TSkypeState::SetStartCommand(const std::string& command) {
    std::lock_guard<std::mutex> lock(FLock);
    FStartCommand = command;
}

std::string TSkypeState::Account() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAccount;
}

void TSkypeState::SetAccount(const std::string& account) {
    std::lock_guard<std::mutex> lock(FLock);
    FAccount = account;
}

std::string TSkypeState::CurrentUser() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCurrentUser;
}

// Setting any name, even an empty one, clears the stop; MoodAllowed stays false all the same until
// the name is non-empty.
void TSkypeState::SetCurrentUser(const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    FCurrentUser = name;
    FMoodStopped = false;
}

bool TSkypeState::MoodAllowed() const {
    std::lock_guard<std::mutex> lock(FLock);
    return !FCurrentUser.empty() && !FMoodStopped;
}

void TSkypeState::StopMood() {
    std::lock_guard<std::mutex> lock(FLock);
    FMoodStopped = true;
}

std::string TSkypeState::MoodFlag() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FMoodFlag;
}

std::string TSkypeState::SavedMood() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSavedMood;
}

// ---- TSerialQueue -------------------------------------------------------------------

TSerialQueue::TSerialQueue() = default;

TSerialQueue::~TSerialQueue() { Stop(); }

// FStop makes the worker leave its loop at its next wake without taking queued calls. FClosed
// makes every later Post do nothing, and clearing the deque drops whatever has not started. A call
// that is running finishes before join returns.
void TSerialQueue::Stop() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
        FClosed = true;
        FQueue.clear();
    }
    FWake.notify_all();
    // Never ended from one of its own calls: nothing the queue runs owns it.
    if (FThread.joinable()) FThread.join();
}

// Posts after Drain or Stop are dropped without notice. Because the check and the thread's
// creation share the lock, at most one thread is ever made, even when two callers post first at
// once.
void TSerialQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FClosed) return;
        FQueue.push_back(std::move(fn));
        // The thread comes with the first call: a player that never talks to
        // Skype keeps none.
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

// The predicate is checked at once, so a queue that never started, or has nothing left, returns
// true without waiting. It returns false when ms pass while a call is still queued or running.
bool TSerialQueue::WaitIdle(int ms) {
    std::unique_lock<std::mutex> lock(FLock);
    return FIdle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FQueue.empty() && !FBusy; });
}

// Closing first keeps new posts from stretching the wait. On time-out only the queued calls are
// dropped; the running one goes on, and Stop then waits for it.
void TSerialQueue::Drain(int ms) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FClosed = true;
    }
    if (!WaitIdle(ms)) {
        std::lock_guard<std::mutex> lock(FLock);
        FQueue.clear();
    }
}

// The lock is held except while a call runs, so Post and WaitIdle go ahead meanwhile. FBusy covers
// the gap between popping a call and finishing it, so WaitIdle does not take the empty deque as
// idle while the last call still runs. Exceptions are swallowed, so one failing call leaves the
// thread running.
void TSerialQueue::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FStop) break;
        auto fn = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        lock.unlock();
        try {
            fn();
        } catch (...) {
        }
        lock.lock();
        FBusy = false;
        if (FQueue.empty()) FIdle.notify_all();
    }
    // Leaving the loop wakes any WaitIdle caller, which then sees the deque that Stop cleared.
    FBusy = false;
    FIdle.notify_all();
}

// ---- TSkypeP2P ------------------------------------------------------------------------

TSkypeP2P::TSkypeP2P(std::shared_ptr<TSkypeState> state) : FState(std::move(state)) {
    // FConnected starts true and becomes false if making the Skype object, starting the client or
    // beginning the attach throws. The handler is subscribed and the object stored before Attach,
    // so a status raised by that Attach already goes to the bridge's queue.
    FConnected = true;
    try {
        auto skype = std::make_shared<TSkype>();
        Subscribe(*skype);
        {
            std::lock_guard<std::mutex> lock(FSkypeLock);
            FSkype = skype;
        }
        if (!skype->IsRunning()) skype->Start(FState->StartCommand());
        skype->Attach(5, false);
    } catch (...) {
        FConnected = false;
    }
}

// The drain deadline is twice the Skype object's time-out plus 500 ms, with 4000 standing in for
// the time-out when there is no object: 2 × 4000 + 500 gives 8500 ms. An event that arrives before
// the handler is cleared finds the queue closed, and its call is dropped.
TSkypeP2P::~TSkypeP2P() {
    // The mood calls asked for (the restore at exit above all) still run.
    std::shared_ptr<TSkype> skype = Skype();
    FQueue->Drain(2 * (skype ? skype->Timeout() : 4000) + 500);
    FQueue->Stop(); // no call of this bridge runs after its end
    if (skype) skype->SetOnAttachmentStatus(nullptr);
    std::lock_guard<std::mutex> lock(FSkypeLock);
    FSkype.reset();
}

// The handler holds only a weak pointer to the queue, so an event arriving once the queue is gone
// is ignored.
void TSkypeP2P::Subscribe(TSkype& skype) {
    std::weak_ptr<TSerialQueue> queue = FQueue;
    skype.SetOnAttachmentStatus([this, queue](int status) {
        if (auto alive = queue.lock()) AttachmentStatusChanged(*alive, status);
    });
}

std::shared_ptr<TSkype> TSkypeP2P::Skype() const {
    std::lock_guard<std::mutex> lock(FSkypeLock);
    return FSkype;
}

void TSkypeP2P::AttachmentStatusChanged(TSerialQueue& queue, int status) {
    // Runs on the Skype object's event thread, which must not wait for the
    // client: the work goes to the bridge's queue, in order with the moods.
    queue.Post([this, status] {
        // On SkypeAttachAvailable the bridge attaches again. Every status then runs RestoreMood,
        // which does nothing unless the mood flag is "1".
        if (status == SkypeAttachAvailable) {
            try {
                if (auto skype = Skype()) skype->Attach(5, false);
            } catch (...) {
            }
        }
        RestoreMood();
    });
}

void TSkypeP2P::SetTimeout(int ms) {
    auto skype = Skype();
    if (!skype) throw TSkypeError(0, "no Skype object");
    skype->SetTimeout(ms);
}

bool TSkypeP2P::Attached() const {
    auto skype = Skype();
    return skype && skype->AttachmentStatus() == SkypeAttachSuccess;
}

// Does nothing when already attached.
void TSkypeP2P::Attach() {
    auto skype = Skype();
    if (!skype) throw TSkypeError(0, "no Skype object");
    if (skype->AttachmentStatus() != SkypeAttachSuccess) skype->Attach(5, false);
}

bool TSkypeP2P::ClientRunning() const {
    auto skype = Skype();
    return skype && skype->IsRunning();
}

// An exception while reading the handle propagates before the state is touched, so a failed read
// leaves the stored user and the mood stop as they were.
std::string TSkypeP2P::GetCurrentUser() {
    auto skype = Skype();
    if (!skype) throw TSkypeError(0, "no Skype object");
    const std::string name = skype->CurrentUserHandle();
    FState->SetCurrentUser(name);
    return name;
}

// Gives an empty string both when there is no Skype object and when the client cannot be asked.
std::string TSkypeP2P::GetCurrentMood() {
    try {
        auto skype = Skype();
        return skype ? skype->CurrentUserMood() : std::string();
    } catch (...) {
        return {};
    }
}

// After the first complete run the flag is "0" or "1", and the early return skips the file. If the
// file's flag is "1" and the client still shows the listening text, the file's saved text becomes
// the state's, so a later restore puts it back. If the flag is "1" but the text is gone, the file
// is written as RestoreMood writes it after a restore. A throwing mood read leaves the flag empty.
void TSkypeP2P::TakeOverLeftMood(TSkype& skype) {
    {
        std::lock_guard<std::mutex> lock(FState->FLock);
        if (!FState->FMoodFlag.empty()) return;
    }
    const std::string account = FState->Account();
    const TMoodState left = ReadMoodState(account);
    if (left.Flag == "1") {
        // Only our own listening text is put back: a mood the user set since
        // stays. A mood that cannot be read is looked at again next time.
        if (skype.CurrentUserMood().find(ListeningMoodPrefix) != std::string::npos) {
            std::lock_guard<std::mutex> lock(FState->FLock);
            FState->FMoodFlag = "1";
            FState->FSavedMood = left.Text;
            return;
        }
        SaveMoodState(account, "", true);
    }
    std::lock_guard<std::mutex> lock(FState->FLock);
    // Sets "0" only if nothing set the flag meanwhile, so a "1" written since the early check is
    // kept.
    if (FState->FMoodFlag.empty()) FState->FMoodFlag = "0";
}

// The steps run in order: the user's own mood is saved to the state and the file, the flag becomes
// "1", and only then is the listening text set. When the current mood already holds the prefix,
// nothing is saved. Any failure, including a missing Skype object, stops mood updates through the
// state until a user is read again.
void TSkypeP2P::SetListeningMood(const std::string& artists, const std::string& title, const std::string& link) {
    std::lock_guard<std::mutex> moodLock(FMoodLock);
    try {
        auto skype = Skype();
        if (!skype) throw TSkypeError(0, "no Skype object");
        TakeOverLeftMood(*skype);
        // A mood that cannot be read is not saved: an empty text would
        // overwrite the user's own mood kept from before. The saved mood is
        // in the file before the mood changes, so a crash loses nothing.
        const std::string current = skype->CurrentUserMood();
        if (current.find(ListeningMoodPrefix) == std::string::npos) {
            {
                std::lock_guard<std::mutex> lock(FState->FLock);
                FState->FSavedMood = current;
            }
            SaveMoodState(FState->Account(), current, false);
        }
        {
            std::lock_guard<std::mutex> lock(FState->FLock);
            FState->FMoodFlag = "1";
        }
        skype->SetCurrentUserMood(ListeningMoodText(artists, title, link));
    } catch (...) {
        FState->StopMood();
    }
}

// Acts only while the flag is "1". A saved mood that is empty or only whitespace is restored as a
// single space, so a saved "" sets " ". The state and the file are cleared only after the client
// took the new mood, so a failed set leaves the flag "1" for the next attempt. Errors are
// swallowed.
void TSkypeP2P::RestoreMood() {
    std::lock_guard<std::mutex> moodLock(FMoodLock);
    try {
        auto skype = Skype();
        if (!skype) return;
        TakeOverLeftMood(*skype);
        std::string saved;
        {
            std::lock_guard<std::mutex> lock(FState->FLock);
            if (FState->FMoodFlag != "1") return;
            saved = FState->FSavedMood;
        }
        skype->SetCurrentUserMood(TrimmedOf(saved).empty() ? std::string(" ") : saved);
        {
            std::lock_guard<std::mutex> lock(FState->FLock);
            FState->FMoodFlag = "0";
            FState->FSavedMood.clear();
        }
        SaveMoodState(FState->Account(), "", true);
    } catch (...) {
    }
}

// Any error reading the file counts as disabled.
bool TSkypeP2P::IsShareEnabled(const std::string& account) {
    try {
        return ReadShareTrue(account) == "1";
    } catch (...) {
        return false;
    }
}

// A TSkypeError from the retry propagates to the caller. Each group's handles are filtered and
// then asked for in a single UsersInfo call. The name falls back to the handle when the full name
// is empty, and only SkypeOnline counts as online.
std::vector<TMessengerContact> TSkypeP2P::GetContacts() {
    auto skype = Skype();
    if (!skype) throw TSkypeError(0, "no Skype object");
    std::vector<std::string> groups;
    try {
        groups = skype->GroupIds();
    } catch (const TSkypeError&) {
        // Once more on the same connection: a command sent unattached
        // attaches first, so a client that came back is asked again.
        groups = skype->GroupIds();
    }
    std::vector<TMessengerContact> result;
    for (const std::string& group : groups) {
        std::vector<std::string> handles;
        for (const std::string& handle : skype->GroupUsers(group))
            if (TrimmedOf(handle).rfind('+', 0) != 0) handles.push_back(handle); // no telephone contacts
        const auto infos = skype->UsersInfo(handles);
        // infos is read at the same index as handles, so UsersInfo must give one entry per handle,
        // in order.
        for (std::size_t i = 0; i < handles.size(); ++i)
            result.push_back({handles[i], infos[i].FullName.empty() ? handles[i] : infos[i].FullName,
                              infos[i].OnlineStatus == SkypeOnline, {}});
    }
    return result;
}

void TSkypeP2P::SendChat(const std::string& skypeName, const std::string& text) {
    auto skype = Skype();
    if (!skype) throw TSkypeError(0, "no Skype object");
    skype->SendMessage(skypeName, text);
}

// The lambda captures song by value, so the caller's object may change or go before the call runs.
void TSkypeP2P::QueueListeningMood(const TListening& song) {
    FQueue->Post([this, song] { SetListeningMood(song.Artists, song.Title, song.Link); });
}

void TSkypeP2P::QueueRestoreMood() {
    FQueue->Post([this] { RestoreMood(); });
}

bool TSkypeP2P::WaitQueueIdle(int ms) { return FQueue->WaitIdle(ms); }

} // namespace tavimo
