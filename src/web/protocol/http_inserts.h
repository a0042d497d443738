#pragma once
// The session's changes to its HTML pages, made by the engine before the
// browser sees them: the insert items of WEBDATA.BIN, the head-insert text
// (left out when the page sets its own viewport) and scrolling="no" on every
// frame. Finding places uses the page tag scanner, so comments and script
// blocks are never changed.

#include "web/browser/browser_settings.h"

#include <string>

// Whether the content type is an HTML page ("text/html" or
// "application/xhtml" followed by a character that is not a letter or digit).
bool IsHtmlContentType(const std::string& content_type);

// Applies the session's inserts to `page` (the page of `url`); true when
// anything was changed.
bool ApplyHtmlInserts(std::string* page, const std::string& url, const BrowserSettings& settings);
