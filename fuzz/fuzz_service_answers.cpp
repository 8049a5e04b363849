// The readers of the music service's answers: sign-in, playlist folders,
// genres, file list, tracks (details and random batches), FM lists, owner
// names and the media address. The first byte chooses the reader.
#include "FuzzInput.h"

#include "common/tool.h"
#include "service/ServiceOperations.h"

using namespace tavimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TInput input;
    if (!fuzz::SplitInput(data, size, 8, input)) return 0;
    const std::string& answer = input.Text;
    switch (input.Reader) {
    case 0: {
        const TLoginAnswer login = ReadLoginAnswer(answer);
        // The account id names the user's files: whatever it holds, the
        // name stays one plain file name.
        const std::string part = AccountPart(login.AccountId);
        fuzz::Require(part.find('/') == std::string::npos && part.find('\0') == std::string::npos);
        fuzz::Require(part != "." && part != "..");
        break;
    }
    case 1:
    case 2: {
        TUserPlayLists lists;
        const bool read = ReadPlayListsAnswer(answer, input.Reader, lists);
        fuzz::Require(read || lists.Count() == 0);
        break;
    }
    case 3: {
        const TFileListAnswer files = ReadFileListAnswer(answer);
        fuzz::Require(files.HasList || files.TrackIds.empty());
        break;
    }
    case 4: {
        const TTracksAnswer tracks = ReadTracksAnswer(answer);
        fuzz::Require(tracks.HasList || tracks.Tracks.empty());
        break;
    }
    case 5: {
        TFMListsAnswer fm;
        if (ReadFMListsAnswer(answer, fm)) fuzz::Require(fm.Lists.size() == fm.OwnerIds.size());
        break;
    }
    case 6:
        ReadOwnersAnswer(answer);
        break;
    case 7: {
        const std::string address = MediaAddressFromAnswer(answer);
        const std::string scheme = AsciiLower(Trim(address).substr(0, 8));
        fuzz::Require(address.empty() || scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0);
        break;
    }
    }
    return 0;
}
