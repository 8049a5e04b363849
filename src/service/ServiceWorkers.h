#pragma once
// Background threads that run the service operations so the windows stay
// responsive. A worker is created, given its inputs and completion handler,
// then started; when its work ends (normally or by an escaping error) the
// handler runs on the UI thread with the worker, in the order the workers
// finish. Workers touch no widget; anything the UI must do goes through the
// UI thread.
#include "platform/OwnerGuard.h"
#include "records/uUserInfo.h"
#include "service/ServiceOperations.h"
#include "service/ServiceRequest.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavimo {

// Common thread shape. A self-freeing worker is destroyed after its
// completion handler has returned (or, when no UI dispatcher takes the
// completion, right after its work). An owned worker is destroyed by its
// owner on the UI thread; a completion still queued then is dropped, and
// destroying it while it runs waits for the work to end.
class TServiceThread {
public:
    virtual ~TServiceThread();
    TServiceThread(const TServiceThread&) = delete;
    TServiceThread& operator=(const TServiceThread&) = delete;

    // Starts the work; a second call does nothing.
    void Start();
    bool Started() const { return FStarted; }
    // The work has ended (the completion may still be queued).
    bool Finished() const { return FFinished; }
    // What the work's requests found out about the service; read it in the
    // completion handler.
    const TServiceReach& Reach() const { return FReach; }

protected:
    explicit TServiceThread(bool freeOnTerminate);
    virtual void Execute() = 0;
    // Runs on the UI thread when the work has ended.
    virtual void Completed() = 0;
    // Hands fn to the UI thread; dropped when the worker is gone by then.
    void PostToUi(std::function<void()> fn);
    // For owned workers' destructors: drops queued UI calls and waits for the
    // thread, before the derived members go away.
    void WaitForWork();
    // Passed between requests and before the completion is reported.
    TPauseGate FGate;

private:
    void Run();

    const bool FFreeOnTerminate;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    TServiceReach FReach; // written by the work, read once it has ended
    std::thread FThread;
    // Owned workers: the guard lives until the owner destroys the worker; the
    // worker thread only ever copies FToken, taken before it started.
    TOwnerGuard FGuard;
    TOwnerGuard::TToken FToken;
};

// Loads one kind for the list browser: kind 1 the user's playlists (when
// fetchPlayLists), kind 13 the FM lists of one category, other kinds nothing.
// It works on its own new collections and hands them back in OnDone; the
// handler, on the UI thread, puts them where they belong. Frees itself after
// its completion handler. It can be paused and resumed between requests; a
// paused worker does no further work.
class TShowInfoThread : public TServiceThread {
public:
    using TDoneHandler = std::function<void(TShowInfoThread&)>;

    // Created not started; the pointer stays valid until OnDone has returned.
    static TShowInfoThread* CreatePlayLists(const TListRequest& request, bool fetchPlayLists);
    static TShowInfoThread* CreateFMLists(const TSystemConfig& service, int category);

    const int Kind;
    const TListRequest Request;
    const bool FetchPlayLists;
    const int Category;
    // Set and changed on the UI thread only.
    TDoneHandler OnDone;

    // The results, for OnDone: null when nothing usable arrived (or nothing
    // was asked for), so the shown collections stay as they are.
    std::unique_ptr<TUserPlayLists> PlayLists;
    std::unique_ptr<TFMUserPlayLists> FMLists;

    void Pause() { FGate.Pause(); }
    void Resume() { FGate.Resume(); }
    bool Paused() const { return FGate.Paused(); }
    // True while the worker waits at a pause.
    bool HeldAtPause() const { return FGate.Holding(); }
    // Program end: releases a paused worker; its remaining requests get no answer.
    void Terminate() { FGate.Stop(); }

protected:
    void Execute() override;
    void Completed() override;

private:
    TShowInfoThread(int kind, TListRequest request, bool fetchPlayLists, int category);
};

// Puts a worker's playlists into the user's collection (UI thread). Fetched
// is set whether or not a new collection arrived.
void ApplyPlayLists(TUserPlayLists& into, std::unique_ptr<TUserPlayLists> loaded);
// The same for the FM lists; their category goes along.
void ApplyFMLists(TFMUserPlayLists& into, std::unique_ptr<TFMUserPlayLists> loaded);

// Loads the tracks of one list for the main window: kind 1 hides the browser
// (OnHideBrowser, on the UI thread) and then loads a playlist of the user,
// kind 12 loads a random batch, other kinds nothing. The list to fill and the
// request come in when it is made; the filled list comes back in Result.
// Owned by the main window.
class TShowDetailInfoThread : public TServiceThread {
public:
    using TDoneHandler = std::function<void(TShowDetailInfoThread&)>;

    TShowDetailInfoThread(int kind, TListRequest request, std::unique_ptr<TPlayList> target);
    ~TShowDetailInfoThread() override;

    const int Kind;
    const TListRequest Request;
    // The filled list, for OnDone.
    std::unique_ptr<TPlayList> Result;
    // Whether the local list tables are valid after the load (LocalCacheValid).
    bool CacheValidAfter;
    // The service did not deliver the list (the request failed): Result holds
    // no rows from it, and that does not mean the list is empty.
    bool Failed = false;
    TDoneHandler OnDone;
    // Runs on the UI thread before the load of kind 1.
    std::function<void()> OnHideBrowser;

protected:
    void Execute() override;
    void Completed() override;
};

// Fetches one address (the media address of a track) and keeps the whole
// answer; empty when none arrived. Starts itself and frees itself after its
// completion handler.
class TGetMp3Url : public TServiceThread {
public:
    using TDoneHandler = std::function<void(TGetMp3Url&)>;

    static void Run(const std::string& address, TDoneHandler onDone);

    const std::string Address;
    std::string Answer;

protected:
    void Execute() override;
    void Completed() override;

private:
    TGetMp3Url(const std::string& address, TDoneHandler onDone);
    TDoneHandler FOnDone;
};

} // namespace tavimo
