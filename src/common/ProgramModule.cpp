#include "common/ProgramModule.h"

#include "common/LogTool.h"
#include "common/tool.h"

#include <dlfcn.h>

#include <filesystem>

namespace tavimo {

std::string ProgramModulePath(const std::string& fileName) {
    namespace fs = std::filesystem;
    const fs::path exe(ExecutableFolder());
    std::error_code ec;
    if (fs::exists(exe / fileName, ec)) return (exe / fileName).string();
    return (exe / ".." / "lib" / "tavimo" / fileName).lexically_normal().string();
}

const void* OpenModule(const std::string& path, const char* entryName) {
    // RTLD_NOW: a module that does not fit this program fails here, whole,
    // rather than at some later call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        WriteLogSafe("cannot open " + path + ": " + (why ? why : "unknown reason"));
        return nullptr;
    }
    using TEntry = const void* (*)();
    const auto entry = reinterpret_cast<TEntry>(dlsym(module, entryName));
    if (!entry) {
        WriteLogSafe(path + " has no " + entryName);
        return nullptr;
    }
    return entry();
}

const void* OpenProgramModule(const std::string& fileName, const char* entryName) {
    return OpenModule(ProgramModulePath(fileName), entryName);
}

} // namespace tavimo
