#pragma once
// OpenSSL's libcrypto, opened at the first digest instead of at the program's
// start: no window needs a digest, only the scan that comes after sign-in.
#include <openssl/evp.h>

namespace tavimo {

// The functions of libcrypto the song digests call, resolved from the library.
struct TCryptoApi {
    decltype(&EVP_md5) md5;
    decltype(&EVP_Digest) digest;
    decltype(&EVP_MD_CTX_new) ctx_new;
    decltype(&EVP_MD_CTX_free) ctx_free;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
};

// Opens libcrypto once, on the first caller's thread; null when it cannot be
// opened (logged once), and every digest then fails as an unreadable file does.
const TCryptoApi* CryptoApi();

} // namespace tavimo
