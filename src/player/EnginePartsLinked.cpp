// The engine's parts where they are linked in: tests, benchmarks, tools, and
// the module itself, whose entry hands this table to the player.
#include "player/EngineParts.h"

#include "player/uMusicPlayerService.h"

namespace tavimo {

namespace {

std::unique_ptr<IFlashControl> NewEngine(std::function<void(const std::string& request)> onStatus) {
    auto engine = std::make_unique<TMusicPlayerService>();
    engine->OnFlashCall = std::move(onStatus);
    return engine;
}

const TEngineParts Parts{NewEngine, LoadGStreamer};

} // namespace

const TEngineParts* EngineParts() { return &Parts; }

} // namespace tavimo

// The module's entry. The module exports this name only, so the EngineParts()
// called here is the table above, never the player's (which opens the module).
extern "C" __attribute__((visibility("default"))) const void* TavimoEngineParts() { return tavimo::EngineParts(); }
