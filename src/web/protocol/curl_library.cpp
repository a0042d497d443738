// libcurl opened at its first use, and the answers of a library that could
// not be opened.
#include "web/protocol/curl_library.h"

#include "platform/dynamic_library.h"

#include <type_traits>

namespace {

// The ABI the headers describe (libcurl's soname since 7.16).
constexpr const char* CURL_SONAME = "libcurl.so.4";

// An entry of a library that is not there: it answers `Result` (the call's
// own failure value) whatever it is given.
template <typename F, auto Result>
struct Refuse;
// Matches the entries with a fixed argument list. A void entry ignores Result, so the 0 given for
// those in refusing_table() is only a filler.
template <typename R, typename... A, auto Result>
struct Refuse<R (*)(A...), Result> {
    static R call(A...) {
        if constexpr (!std::is_void_v<R>) return static_cast<R>(Result);
    }
};
// The "..." is part of a function's type, so easy_setopt and the like do not match the form above
// and need this one.
template <typename R, typename... A, auto Result>
struct Refuse<R (*)(A..., ...), Result> {
    static R call(A..., ...) { return static_cast<R>(Result); }
};

const char* no_library_text(CURLcode) { return "libcurl could not be loaded"; }

// The block is static because the caller gets a pointer to it. Everything but the version text
// stays zero or null.
curl_version_info_data* no_library_version(CURLversion) {
    static curl_version_info_data data{};
    data.version = "(not loaded)";
    return &data;
}

// Sets every entry of the table and leaves `loaded` false. A new entry in CurlLibrary needs a line
// here and one in load(), or a call through it would hit a null pointer.
CurlLibrary refusing_table() {
    CurlLibrary t;
    t.global_init = Refuse<decltype(t.global_init), CURLE_FAILED_INIT>::call;
    t.version_info = no_library_version;
    t.easy_init = Refuse<decltype(t.easy_init), nullptr>::call;
    t.easy_cleanup = Refuse<decltype(t.easy_cleanup), 0>::call;
    t.easy_reset = Refuse<decltype(t.easy_reset), 0>::call;
    t.easy_setopt = Refuse<decltype(t.easy_setopt), CURLE_FAILED_INIT>::call;
    t.easy_getinfo = Refuse<decltype(t.easy_getinfo), CURLE_FAILED_INIT>::call;
    t.easy_perform = Refuse<decltype(t.easy_perform), CURLE_FAILED_INIT>::call;
    t.easy_strerror = no_library_text;
    t.share_init = Refuse<decltype(t.share_init), nullptr>::call;
    t.share_setopt = Refuse<decltype(t.share_setopt), CURLSHE_INVALID>::call;
    t.share_cleanup = Refuse<decltype(t.share_cleanup), CURLSHE_INVALID>::call;
    t.slist_append = Refuse<decltype(t.slist_append), nullptr>::call;
    t.slist_free_all = Refuse<decltype(t.slist_free_all), 0>::call;
    t.url = Refuse<decltype(t.url), nullptr>::call;
    t.url_cleanup = Refuse<decltype(t.url_cleanup), 0>::call;
    t.url_set = Refuse<decltype(t.url_set), CURLUE_BAD_HANDLE>::call;
    t.url_get = Refuse<decltype(t.url_get), CURLUE_BAD_HANDLE>::call;
    t.free = Refuse<decltype(t.free), 0>::call;
    return t;
}

struct Loaded {
    CurlLibrary table;
    std::string error;
};

// Looks up one entry and casts it to the type of its slot. Only the first missing name is kept in
// `error`; later misses just return false.
template <typename F>
bool take(HMODULE library, const char* name, F& slot, std::string& error) {
    void* address = GetProcAddress(library, name);
    if (!address) {
        if (error.empty()) error = std::string(CURL_SONAME) + " has no " + name;
        return false;
    }
    slot = reinterpret_cast<F>(address);
    return true;
}

Loaded load() {
    Loaded out;
    const HMODULE library = LoadSystemLibrary(CURL_SONAME);
    if (!library) {
        out.table = refusing_table();
        out.error = GetLastLibraryErrorText();
        // The text must not stay empty here, because an empty CurlLibraryError() means that the
        // library was opened.
        if (out.error.empty()) out.error = std::string(CURL_SONAME) + " could not be opened";
        return out;
    }
    CurlLibrary& t = out.table;
    std::string& e = out.error;
    bool all = take(library, "curl_global_init", t.global_init, e);
    // take() stands left of && so that it runs even after an earlier miss; the other way round the
    // first miss would skip the remaining lookups.
    all = take(library, "curl_version_info", t.version_info, e) && all;
    all = take(library, "curl_easy_init", t.easy_init, e) && all;
    all = take(library, "curl_easy_cleanup", t.easy_cleanup, e) && all;
    all = take(library, "curl_easy_reset", t.easy_reset, e) && all;
    all = take(library, "curl_easy_setopt", t.easy_setopt, e) && all;
    all = take(library, "curl_easy_getinfo", t.easy_getinfo, e) && all;
    all = take(library, "curl_easy_perform", t.easy_perform, e) && all;
    all = take(library, "curl_easy_strerror", t.easy_strerror, e) && all;
    all = take(library, "curl_share_init", t.share_init, e) && all;
    all = take(library, "curl_share_setopt", t.share_setopt, e) && all;
    all = take(library, "curl_share_cleanup", t.share_cleanup, e) && all;
    all = take(library, "curl_slist_append", t.slist_append, e) && all;
    all = take(library, "curl_slist_free_all", t.slist_free_all, e) && all;
    all = take(library, "curl_url", t.url, e) && all;
    all = take(library, "curl_url_cleanup", t.url_cleanup, e) && all;
    all = take(library, "curl_url_set", t.url_set, e) && all;
    all = take(library, "curl_url_get", t.url_get, e) && all;
    all = take(library, "curl_free", t.free, e) && all;
    if (!all) {
        // A library without the whole interface is not used at all: handles
        // of one part must never reach the refusals of another.
        FreeLibrary(library);
        // Replaces the whole table, since slots already filled point into the library just
        // released. The name of the missing entry stays in out.error.
        out.table = refusing_table();
        return out;
    }
    t.loaded = true;
    return out;
}

// The local static runs load() once, and threads that arrive meanwhile wait for it. A failed load
// is kept as well and not tried again. The references handed out stay valid until the statics are
// destroyed at exit.
const Loaded& loaded() {
    static const Loaded library = load();
    return library;
}

}  // namespace

const CurlLibrary& Curl() { return loaded().table; }

std::string CurlLibraryError() { return loaded().error; }
