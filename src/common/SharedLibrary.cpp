#include "common/SharedLibrary.h"

#include "common/LogTool.h"

namespace tavimo {

void* OpenSharedLibrary(const std::string& nameOrPath) {
    // RTLD_NOW: a library that does not fit fails here, whole, rather than
    // at some later call.
    void* library = dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        WriteLogSafe("cannot open " + nameOrPath + ": " + (why ? why : "unknown reason"));
    }
    return library;
}

} // namespace tavimo
