#include "common/CryptoLibrary.h"

#include "common/LogTool.h"
#include "common/SharedLibrary.h"

namespace tavimo {

namespace {

// libssl3's libcrypto, the OpenSSL 3 ABI the package depends on.
constexpr const char* CryptoSoName = "libcrypto.so.3";

const TCryptoApi* Open() {
    void* library = OpenSharedLibrary(CryptoSoName);
    if (!library) return nullptr;
    // Kept open for the program's life.
    static TCryptoApi api;
    const bool all = ResolveFunction(library, "EVP_md5", api.md5) &&
                     ResolveFunction(library, "EVP_Digest", api.digest) &&
                     ResolveFunction(library, "EVP_MD_CTX_new", api.ctx_new) &&
                     ResolveFunction(library, "EVP_MD_CTX_free", api.ctx_free) &&
                     ResolveFunction(library, "EVP_DigestInit_ex", api.init) &&
                     ResolveFunction(library, "EVP_DigestUpdate", api.update) &&
                     ResolveFunction(library, "EVP_DigestFinal_ex", api.final);
    if (!all) {
        WriteLogSafe(std::string("libcrypto not usable: ") + CryptoSoName + " lacks a function");
        return nullptr;
    }
    return &api;
}

} // namespace

const TCryptoApi* CryptoApi() {
    static const TCryptoApi* const api = Open(); // once; callers at the same time wait
    return api;
}

} // namespace tavimo
