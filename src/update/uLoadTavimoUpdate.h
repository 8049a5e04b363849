#pragma once
// Starts the updater once per program start, in the background.
#include <string>
#include <thread>

namespace tavimo {

inline constexpr const char* UpdaterName = "tavimo-update";

// Ends an updater of this installation left over from an earlier start, then
// starts the updater beside the programs, detached, with "--home" naming the
// program folder in use (a home chosen with --home or TAVIMO_HOME holds no
// programs of its own). A missing updater is silent.
class TLoadTavimoUpdate {
public:
    // updaterFolder: the folder of the programs, with a trailing "/"
    // (default: the running executable's); programFolder: the folder in use
    // (default: ProgramFolder).
    explicit TLoadTavimoUpdate(std::string updaterFolder = {}, std::string programFolder = {});
    ~TLoadTavimoUpdate();
    TLoadTavimoUpdate(const TLoadTavimoUpdate&) = delete;
    TLoadTavimoUpdate& operator=(const TLoadTavimoUpdate&) = delete;

    // Waits for the launch to be done (the updater itself keeps running).
    void Wait();

private:
    std::thread FThread;
};

} // namespace tavimo
