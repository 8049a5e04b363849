#pragma once
// TPictureLoaderThread: downloads tile pictures into the temp folder, one at a
// time, and reports every finished file on the UI thread. A picture already in
// the temp folder is never fetched again; a failed or empty download leaves no
// file behind and is not retried.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimo {

class TPictureLoaderThread {
public:
    using TPictureReady = std::function<void(const std::string& path)>;

    // Created suspended, keeping the temp folder of the moment: the owner sets
    // the report callback, then starts it.
    TPictureLoaderThread();
    // Terminates; the thread ends by itself after at most the download under
    // way, and no report reaches the owner any more.
    ~TPictureLoaderThread();
    TPictureLoaderThread(const TPictureLoaderThread&) = delete;
    TPictureLoaderThread& operator=(const TPictureLoaderThread&) = delete;

    // Set and cleared on the UI thread, where reports are delivered.
    void SetOnPictureReady(TPictureReady handler);
    void Start();
    // Queues a picture address unless it is empty, its file is in the temp
    // folder already, its last segment is unusable as a file name, or the
    // same address is still waiting in the queue.
    void Enqueue(const std::string& address);
    // Asks the thread to stop and drops the report callback.
    void Terminate();

    // The queue as it stands: addresses, and local paths for entries whose
    // file is ready.
    std::vector<std::string> Queue() const;
    const std::string& TempFolderPath() const;
    // The thread has worked off its queue and waits for more.
    bool Idle() const;
    // Loader threads that have not left their loop yet (all instances).
    static int LiveThreads();

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

} // namespace tavimo
