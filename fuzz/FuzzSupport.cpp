#include "FuzzInput.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace tavimo::fuzz {

namespace {

struct TScratch {
    std::string Path;
    TScratch() {
        // In memory where there is such a folder: the file readers write
        // (and sync) a file per input.
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                ? std::filesystem::path("/dev/shm")
                : std::filesystem::temp_directory_path();
        std::string pattern = (base / "tavimo-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        Path = pattern + "/";
    }
    ~TScratch() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

} // namespace

std::string ScratchFolder() {
    static TScratch scratch;
    return scratch.Path;
}

} // namespace tavimo::fuzz
