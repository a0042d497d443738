#pragma once
// The session's changes to its HTML pages, made by the engine before the
// browser sees them: the insert items of WEBDATA.BIN, the head-insert text
// (left out when the page sets its own viewport) and scrolling="no" on every
// frame. Finding places uses the page tag scanner, so comments and script
// blocks are never changed.

#include "web/browser/browser_settings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Whether the content type is an HTML page ("text/html" or
// "application/xhtml" followed by a character that is not a letter or digit).
bool IsHtmlContentType(const std::string& content_type);

// The work one page may cost, whatever WEBDATA.BIN holds: every insert
// looks for its place over the whole page, so items times page size is the
// cost. Items past the first HTML_INSERT_ITEMS_MAX that apply, data past
// HTML_INSERT_BYTES_MAX bytes added, and anything still to do once
// HTML_INSERT_TIME_LIMIT has passed are left out, with a log line: the page
// goes on to the browser as far as it was changed.
constexpr std::size_t HTML_INSERT_ITEMS_MAX = 256;
constexpr std::size_t HTML_INSERT_BYTES_MAX = 1024 * 1024;
constexpr std::chrono::milliseconds HTML_INSERT_TIME_LIMIT{250};

// Applies the session's inserts to `page` (the page of `url`); true when
// anything was changed.
bool ApplyHtmlInserts(std::string* page, const std::string& url, const BrowserSettings& settings);

// Milliseconds of the steady clock.
std::uint64_t Html_inserts_steady_ms();
// The clock the time limit reads; tests replace it and put it back with
// ResetHtmlInserts.
struct HtmlInsertsHooks {
    std::uint64_t (*Clock_ms)() = Html_inserts_steady_ms;
};
HtmlInsertsHooks& Html_inserts_hooks();
void ResetHtmlInserts();
