#pragma once
// libcurl through a table of its entries, opened by name at the first
// request. The program is still linked with libcurl (see this folder's
// CMakeLists.txt), so opening it finds the library already mapped.
//
// The engine calls libcurl through this table. When the library cannot be
// opened every entry still answers, as a failed call would (no handle, an
// error code), so a request ends with an error page instead of a crash; the
// reason is in CurlLibraryError() for the log.

#include <curl/curl.h>

#include <string>

struct CurlLibrary {
    bool loaded = false;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_version_info) version_info = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// The table, the library opened at the first call (from any thread).
const CurlLibrary& Curl();
// Why the library could not be opened; empty when it was.
std::string CurlLibraryError();
