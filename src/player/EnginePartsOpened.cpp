// The engine's parts of the player: from its module, opened at the first call.
#include "player/EngineParts.h"

#include "common/ProgramModule.h"

namespace tavimo {

const TEngineParts* EngineParts() {
    // Opened once; a caller while another opens it waits for the same answer.
    static const auto* const parts =
        static_cast<const TEngineParts*>(OpenProgramModule(EngineModuleFile, EngineModuleEntry));
    return parts;
}

} // namespace tavimo
