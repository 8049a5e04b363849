#pragma once
// libcurl, opened at the first transfer that needs it (https://, an upload,
// FTP) instead of at the program's start. With the TLS, Kerberos, LDAP and
// SSH libraries it brings it is the biggest part of what the program would
// otherwise map and initialise, and a player on an http:// service may never
// need it.
#include <curl/curl.h>

namespace tavimo {

// The functions of libcurl the HTTP layer calls, resolved from the library.
struct TCurlApi {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_mime_init) mime_init;
    decltype(&curl_mime_addpart) mime_addpart;
    decltype(&curl_mime_name) mime_name;
    decltype(&curl_mime_filedata) mime_filedata;
    decltype(&curl_mime_filename) mime_filename;
    decltype(&curl_mime_type) mime_type;
    decltype(&curl_mime_free) mime_free;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// Opens and initialises libcurl once, on the first caller's thread; null
// when it cannot be opened (logged once), and every transfer then fails as
// an unreachable server does.
const TCurlApi* CurlApi();

} // namespace tavimo
