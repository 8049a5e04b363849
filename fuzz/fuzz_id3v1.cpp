// The ID3v1 reader over the last 128 bytes of a file, with the text
// conversion its callers apply to the tag's texts.
#include "FuzzInput.h"

#include "common/tool.h"
#include "library/uID3v1.h"

#include <stdexcept>

using namespace tavimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string tail(reinterpret_cast<const char*>(data), size);
    TID3v1 tag;
    try {
        if (!tag.ReadFromTail(tail)) return 0;
    } catch (const std::runtime_error&) {
        return 0; // fewer than 128 bytes: a file too short for a tag
    }
    for (const std::string* text : {&tag.Title, &tag.Artist, &tag.Album, &tag.Year, &tag.Comment})
        GbkToUtf8IfNeeded(*text);
    tag.Genre();
    return 0;
}
