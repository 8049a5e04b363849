/*
 * Locates a module file for the running program and opens it through the shared-library helpers,
 * handing back the pointer its entry function returns; OpenProgramModule chains the two steps.
 */
#include "common/ProgramModule.h"

#include "common/LogTool.h"
#include "common/SharedLibrary.h"
#include "common/tool.h"

#include <filesystem>

namespace tavimo {

std::string ProgramModulePath(const std::string& fileName) {
    namespace fs = std::filesystem;
    const fs::path exe(ExecutableFolder());
    std::error_code ec;
    if (fs::exists(exe / fileName, ec)) return (exe / fileName).string();
    // Only reached when nothing lies beside the executable; lexically_normal folds the "..", so
    // bin/../lib/tavimo/f becomes lib/tavimo/f, and whether that file exists is left to the open.
    return (exe / ".." / "lib" / "tavimo" / fileName).lexically_normal().string();
}

const void* OpenModule(const std::string& path, const char* entryName) {
    void* module = OpenSharedLibrary(path);
    if (!module) return nullptr;
    const void* (*entry)() = nullptr;
    if (!ResolveFunction(module, entryName, entry)) {
        WriteLogSafe(path + " has no " + entryName);
        return nullptr;
    }
    return entry();
}

const void* OpenProgramModule(const std::string& fileName, const char* entryName) {
    return OpenModule(ProgramModulePath(fileName), entryName);
}

} // namespace tavimo
