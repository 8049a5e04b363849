// The engine's parts of the player: from its module, opened at the first call.
#include "player/EngineParts.h"

#include "common/ProgramModule.h"

#include <mutex>

namespace tavimo {

const TEngineParts* EngineParts() {
    static std::once_flag once;
    static const TEngineParts* parts = nullptr;
    std::call_once(
        once, [] { parts = static_cast<const TEngineParts*>(OpenProgramModule(EngineModuleFile, EngineModuleEntry)); });
    return parts;
}

} // namespace tavimo
