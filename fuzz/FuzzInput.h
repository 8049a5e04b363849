#pragma once
// Helpers shared by the fuzz targets: the first input byte chooses the
// reader, the rest is the text that reader gets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tavimo::fuzz {

struct TInput {
    unsigned Reader = 0;
    std::string Text;
};

// Nothing to do for an empty input; otherwise the reader (first byte modulo
// readers) and the remaining bytes.
inline bool SplitInput(const std::uint8_t* data, std::size_t size, unsigned readers, TInput& input) {
    if (size == 0) return false;
    input.Reader = data[0] % readers;
    input.Text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    return true;
}

// A broken promise of a reader is a finding like a crash.
inline void Require(bool condition) {
    if (!condition) std::abort();
}

// A private scratch folder for readers that only take files, removed at exit.
std::string ScratchFolder();

} // namespace tavimo::fuzz
