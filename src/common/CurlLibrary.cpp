/*
 * Opens libcurl by name at run time, resolves each function the HTTP layer calls into one static
 * TCurlApi, and initialises the library once. CurlApi keeps Open's result in a function-local
 * static, so Open runs only on the first call and every later call gets the same pointer. A failed
 * open, a missing function or a failed initialisation leaves null for the program's life, since
 * nothing calls Open again.
 */
#include "common/CurlLibrary.h"

#include "common/LogTool.h"
#include "common/SharedLibrary.h"

namespace tavimo {

namespace {

// libcurl4's name for its ABI since 2006; the package depends on libcurl4.
constexpr const char* CurlSoName = "libcurl.so.4";

const TCurlApi* Open() {
    void* library = OpenSharedLibrary(CurlSoName);
    if (!library) return nullptr;
    // Kept open for the program's life: handles and callbacks point into it.
    static TCurlApi api;
    // The && chain stops at the first name that does not resolve and leaves the later members
    // unset, which is why a partly filled api is never returned.
    const bool all = ResolveFunction(library, "curl_easy_init", api.easy_init) &&
                     ResolveFunction(library, "curl_easy_setopt", api.easy_setopt) &&
                     ResolveFunction(library, "curl_easy_getinfo", api.easy_getinfo) &&
                     ResolveFunction(library, "curl_easy_cleanup", api.easy_cleanup) &&
                     ResolveFunction(library, "curl_multi_init", api.multi_init) &&
                     ResolveFunction(library, "curl_multi_add_handle", api.multi_add_handle) &&
                     ResolveFunction(library, "curl_multi_perform", api.multi_perform) &&
                     ResolveFunction(library, "curl_multi_poll", api.multi_poll) &&
                     ResolveFunction(library, "curl_multi_info_read", api.multi_info_read) &&
                     ResolveFunction(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                     ResolveFunction(library, "curl_multi_cleanup", api.multi_cleanup) &&
                     ResolveFunction(library, "curl_mime_init", api.mime_init) &&
                     ResolveFunction(library, "curl_mime_addpart", api.mime_addpart) &&
                     ResolveFunction(library, "curl_mime_name", api.mime_name) &&
                     ResolveFunction(library, "curl_mime_filedata", api.mime_filedata) &&
                     ResolveFunction(library, "curl_mime_filename", api.mime_filename) &&
                     ResolveFunction(library, "curl_mime_type", api.mime_type) &&
                     ResolveFunction(library, "curl_mime_free", api.mime_free) &&
                     ResolveFunction(library, "curl_slist_append", api.slist_append) &&
                     ResolveFunction(library, "curl_slist_free_all", api.slist_free_all);
    // curl_global_init is needed only here, so it gets a local pointer instead of a member; the
    // short-circuit means it runs only after every other function resolved.
    decltype(&curl_global_init) globalInit = nullptr;
    if (!all || !ResolveFunction(library, "curl_global_init", globalInit) ||
        globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        WriteLogSafe(std::string("libcurl not usable: ") + CurlSoName + " lacks a function or did not initialise");
        return nullptr;
    }
    // Reached only when every member is set and curl_global_init returned CURLE_OK.
    return &api;
}

} // namespace

const TCurlApi* CurlApi() {
    // Made once, on the first caller's thread; callers at the same time wait.
    static const TCurlApi* const api = Open();
    return api;
}

} // namespace tavimo
