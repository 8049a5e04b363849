// The texts between the player frame and the audio engine: the engine's
// reading of a request, the frame's reading of a status callback and of a
// numeric reply. The first byte chooses.
#include "FuzzInput.h"

#include "player/uFlashBridge.h"

using namespace tavimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TInput input;
    if (!fuzz::SplitInput(data, size, 3, input)) return 0;
    const std::string& text = input.Text;
    switch (input.Reader) {
    case 0:
        ParseEngineRequest(text);
        break;
    case 1:
        ParseFlashCallback(text);
        break;
    case 2:
        ParseNumberReply(text);
        break;
    }
    return 0;
}
