#include "common/CurlLibrary.h"

#include "common/LogTool.h"

#include <dlfcn.h>

#include <mutex>

namespace tavimo {

namespace {

// libcurl4's name for its ABI since 2006; the package depends on libcurl4.
constexpr const char* CurlSoName = "libcurl.so.4";

template <typename F>
bool Resolve(void* library, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

const TCurlApi* Open() {
    void* library = dlopen(CurlSoName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        WriteLogSafe(std::string("libcurl not available: ") + (why ? why : CurlSoName));
        return nullptr;
    }
    // Kept open for the program's life: handles and callbacks point into it.
    static TCurlApi api;
    const bool all = Resolve(library, "curl_easy_init", api.easy_init) &&
                     Resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                     Resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                     Resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                     Resolve(library, "curl_multi_init", api.multi_init) &&
                     Resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                     Resolve(library, "curl_multi_perform", api.multi_perform) &&
                     Resolve(library, "curl_multi_poll", api.multi_poll) &&
                     Resolve(library, "curl_multi_info_read", api.multi_info_read) &&
                     Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                     Resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
                     Resolve(library, "curl_mime_init", api.mime_init) &&
                     Resolve(library, "curl_mime_addpart", api.mime_addpart) &&
                     Resolve(library, "curl_mime_name", api.mime_name) &&
                     Resolve(library, "curl_mime_filedata", api.mime_filedata) &&
                     Resolve(library, "curl_mime_filename", api.mime_filename) &&
                     Resolve(library, "curl_mime_type", api.mime_type) &&
                     Resolve(library, "curl_mime_free", api.mime_free) &&
                     Resolve(library, "curl_slist_append", api.slist_append) &&
                     Resolve(library, "curl_slist_free_all", api.slist_free_all);
    decltype(&curl_global_init) globalInit = nullptr;
    if (!all || !Resolve(library, "curl_global_init", globalInit) || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        WriteLogSafe(std::string("libcurl not usable: ") + CurlSoName + " lacks a function or did not initialise");
        return nullptr;
    }
    return &api;
}

} // namespace

const TCurlApi* CurlApi() {
    static std::once_flag once;
    static const TCurlApi* api = nullptr;
    std::call_once(once, [] { api = Open(); });
    return api;
}

} // namespace tavimo
