// The readers of the four upload answers: the existence check, the file
// upload, the track information and the save. The first byte chooses.
#include "FuzzInput.h"

#include "library/uSendSong.h"

using namespace tavimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TInput input;
    if (!fuzz::SplitInput(data, size, 4, input)) return 0;
    const std::string& answer = input.Text;
    switch (input.Reader) {
    case 0: {
        std::string path;
        if (ReadExistsAnswer(answer, path)) fuzz::Require(!path.empty());
        break;
    }
    case 1: {
        const TUploadAnswer upload = ReadUploadAnswer(answer);
        fuzz::Require(upload.Status.size() <= 1 && upload.ServerPath.size() <= answer.size());
        break;
    }
    case 2:
        ReadTrackInfoAnswer(answer);
        break;
    case 3:
        ReadSaveAnswer(answer);
        break;
    }
    return 0;
}
