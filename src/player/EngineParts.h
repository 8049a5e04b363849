#pragma once
// The audio engine (TMusicPlayerService, GStreamer behind it) as the rest of
// the program reaches it. GStreamer and the GLib libraries it brings are
// large, so the player opens the engine from its module "tavimo-engine.so"
// after the first window (EnginePartsOpened.cpp); tests, benchmarks and
// tools link it in directly (EnginePartsLinked.cpp).
#include "player/uFlashBridge.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavimo {

struct TEngineParts {
    // An engine with the default sink; its status callbacks go to onStatus,
    // on the UI thread.
    std::unique_ptr<IFlashControl> (*NewEngine)(std::function<void(const std::string& request)> onStatus);
    // Loads GStreamer and its plugin registry; false when it cannot start.
    bool (*LoadGStreamer)();
};

// The engine's parts; null when they cannot be had (the module is missing or
// does not fit: logged once). Safe from any thread; the first call may open
// the module.
const TEngineParts* EngineParts();

// Opens the engine's parts and loads GStreamer on a thread of its own, so
// that neither the first window nor the first play waits for all of it (an
// engine made meanwhile waits only for what is left). Join it before the end.
inline std::thread PrepareAudioEngine() {
    return std::thread([] {
        if (const TEngineParts* parts = EngineParts()) parts->LoadGStreamer();
    });
}

inline constexpr const char* EngineModuleFile = "tavimo-engine.so";
inline constexpr const char* EngineModuleEntry = "TavimoEngineParts";

} // namespace tavimo
