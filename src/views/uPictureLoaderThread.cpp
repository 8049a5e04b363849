/*
 * Runs one detached worker thread per loader that walks a queue of picture addresses in order. For
 * each address it uses the temp-folder file when that file already holds data, and downloads it
 * otherwise; it then reports the local path on the UI thread. The loader object and its thread
 * share one TState through a shared_ptr, so the state stays alive while the thread runs on after
 * the object is gone. Queue entries are never removed: Next marks the first unworked entry, and a
 * ready entry's slot is overwritten with its local path. Set the report callback, then Start;
 * entries queued before Start wait until the thread runs.
 */
#include "views/uPictureLoaderThread.h"

#include "common/SafeFile.h"
#include "common/tool.h"
#include "platform/UiThread.h"
#include "views/TileLogic.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace tavimo {

namespace {

// Counts loader threads from Start's increment until their body ends, across every instance;
// LiveThreads reads it.
std::atomic<int> GLiveThreads{0};

// Pause after each entry, which doubles as a wait for termination; the idle wait ends early on a
// notify, so IdlePoll only bounds a wait that nobody wakes.
constexpr auto EntryGap = std::chrono::milliseconds(100);
constexpr auto IdlePoll = std::chrono::milliseconds(5000);

} // namespace

struct TPictureLoaderThread::TState {
    std::string TempFolder;
    mutable std::mutex Lock; // guards Queue, Next, Terminated and OnReady
    std::condition_variable Wake;
    std::vector<std::string> Queue;
    // Index of the next entry to work; slots before it are done and hold either their address or,
    // once ready, the local path.
    std::size_t Next = 0;
    bool Terminated = false;
    bool Started = false;
    bool Idle = false; // waiting for more work
    TPictureReady OnReady;

    bool IsTerminated() {
        std::lock_guard<std::mutex> guard(Lock);
        return Terminated;
    }

    // Sleeps for the time given or until terminated; true when terminated.
    bool WaitTerminated(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(Lock);
        // wait_for with a predicate returns the predicate's value, so this is true only when
        // Terminated was set, whether by wake-up or at timeout.
        return Wake.wait_for(lock, time, [&] { return Terminated; });
    }

    // The handler is read under the lock when the UI-thread task runs, not when it is posted, so a
    // Terminate that comes first drops the report; self keeps the state alive until then.
    void Report(const std::shared_ptr<TState>& self, const std::string& path) {
        RunOnUiThread([self, path] {
            TPictureReady handler;
            {
                std::lock_guard<std::mutex> guard(self->Lock);
                handler = self->OnReady;
            }
            if (handler) handler(path);
        });
    }

    void Ready(const std::shared_ptr<TState>& self, std::size_t index, const std::string& path) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            // The bounds check leaves the queue untouched when index is past its end.
            if (index < Queue.size()) Queue[index] = path;
        }
        Report(self, path);
    }

    // Downloads address into path; no file is left unless it holds data.
    static bool Download(const std::string& address, const std::string& path) {
        std::string body;
        bool ok = false;
        // An exception from HttpGet counts as a failed download, like a false return.
        try {
            ok = HttpGet(address, body);
        } catch (...) {
            ok = false;
        }
        std::error_code ec;
        // A failed or empty answer also removes any file already at path, so no leftover is later
        // taken for a cached picture.
        if (!ok || body.empty()) {
            fs::remove(path, ec);
            return false;
        }
        // Written under a private name and renamed, so a tile never reads a
        // half-written picture and two loaders fetching the same picture
        // never write into one file.
        if (!SafeWriteFile(path, body)) return false;
        // The written file is checked again; a file found empty is removed and the download counts
        // as failed.
        if (IsFilledFile(path)) return true;
        fs::remove(path, ec);
        return false;
    }

    // Takes the state by value so the thread owns a reference. The inner loop copies one entry
    // under the lock and works on it without the lock; the outer loop waits while nothing is
    // pending.
    static void Run(std::shared_ptr<TState> self) {
        for (;;) {
            for (;;) {
                std::string entry;
                std::size_t index = 0;
                {
                    std::lock_guard<std::mutex> guard(self->Lock);
                    if (self->Terminated) return;
                    if (self->Next >= self->Queue.size()) break;
                    index = self->Next;
                    entry = self->Queue[index];
                }
                // An empty path means the address gives no usable file name; the entry is skipped
                // with no report.
                const std::string path = PictureCachePath(self->TempFolder, entry);
                if (!path.empty()) {
                    if (IsFilledFile(path)) {
                        self->Ready(self, index, path);
                    } else if (Download(entry, path)) {
                        self->Ready(self, index, path);
                    }
                }
                // Next advances only after the gap, so until then Enqueue's duplicate check still
                // sees the entry being worked as pending.
                if (self->WaitTerminated(EntryGap)) return;
                std::lock_guard<std::mutex> guard(self->Lock);
                ++self->Next;
            }
            // Idle: poll again later, or at once when something is queued.
            std::unique_lock<std::mutex> lock(self->Lock);
            self->Idle = true;
            // The predicate returns at once if entries arrived between the inner loop's break and
            // taking this lock, so a notify sent in that gap is not lost.
            self->Wake.wait_for(lock, IdlePoll, [&] { return self->Terminated || self->Next < self->Queue.size(); });
            self->Idle = false;
            if (self->Terminated) return;
        }
    }
};

bool TPictureLoaderThread::Idle() const {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Idle;
}

// The temp folder is fixed here; a later change of it does not reach this loader.
TPictureLoaderThread::TPictureLoaderThread() : FState(std::make_shared<TState>()) { FState->TempFolder = TempFolder(); }

// Does not join: the detached thread may finish a download, but with OnReady cleared nothing more
// is reported.
TPictureLoaderThread::~TPictureLoaderThread() { Terminate(); }

void TPictureLoaderThread::SetOnPictureReady(TPictureReady handler) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->OnReady = std::move(handler);
}

void TPictureLoaderThread::Start() {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        // A second Start, or a Start after Terminate, does nothing.
        if (FState->Started || FState->Terminated) return;
        FState->Started = true;
    }
    // Counted before the thread is created and taken back if creating it throws.
    ++GLiveThreads;
    try {
        // The thread keeps the state alive and ends by itself once terminated.
        std::thread([state = FState] {
            try {
                TState::Run(state);
            } catch (...) {
            }
            --GLiveThreads;
        }).detach();
    } catch (const std::system_error&) {
        --GLiveThreads;
    }
}

void TPictureLoaderThread::Enqueue(const std::string& address) {
    if (address.empty()) return;
    const std::string path = PictureCachePath(FState->TempFolder, address);
    // An address whose file is already filled is not queued and so never reported; the caller uses
    // the file directly.
    if (path.empty() || IsFilledFile(path)) return;
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        // Duplicates are looked for only from Next on, so an address already worked (a failed
        // download, say) can be queued again.
        const auto pending =
            FState->Queue.begin() + static_cast<std::ptrdiff_t>(std::min(FState->Next, FState->Queue.size()));
        if (std::find(pending, FState->Queue.end(), address) != FState->Queue.end()) return;
        FState->Queue.push_back(address);
    }
    FState->Wake.notify_all();
}

void TPictureLoaderThread::Terminate() {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        FState->Terminated = true;
        // Clearing OnReady also stops reports already posted to the UI thread, since Report reads
        // it only when its task runs.
        FState->OnReady = nullptr;
    }
    FState->Wake.notify_all();
}

std::vector<std::string> TPictureLoaderThread::Queue() const {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Queue;
}

const std::string& TPictureLoaderThread::TempFolderPath() const { return FState->TempFolder; }

int TPictureLoaderThread::LiveThreads() { return GLiveThreads; }

} // namespace tavimo
