#pragma once
// Starts the updater once per program start, in the background.
#include <string>
#include <thread>

namespace tavimo {

inline constexpr const char* UpdaterName = "tavimo-update";

// Ends an updater of this installation left over from an earlier start, then
// starts the one of the program folder, detached, with "--home" naming that
// folder. A missing updater is silent.
class TLoadTavimoUpdate {
public:
    // folder: the program folder whose updater runs, with a trailing "/"
    // (default: ProgramFolder, the folder in use).
    explicit TLoadTavimoUpdate(std::string folder = {});
    ~TLoadTavimoUpdate();
    TLoadTavimoUpdate(const TLoadTavimoUpdate&) = delete;
    TLoadTavimoUpdate& operator=(const TLoadTavimoUpdate&) = delete;

    // Waits for the launch to be done (the updater itself keeps running).
    void Wait();

private:
    std::thread FThread;
};

} // namespace tavimo
