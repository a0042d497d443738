#pragma once
// Response-header texts of the web engine: finding a value, the copy handed
// to the browser, the header lines as logged (secrets left out), and the
// session cookies the engine remembers so they can be cleared when the last
// web session closes. Header texts are the raw lines, CR LF separated.

#include <cstddef>
#include <string>

// Response headers kept per response; past this the response is refused
// (12152) rather than cut, since a cut would lose cookies or the Location.
constexpr std::size_t HTTP_HEADER_LIMIT = 64 * 1024;

// The value of the first line "name:" (without case), leading blanks and tabs
// skipped, up to CR, LF or the end, at most size - 1 characters; false when
// there is no such line.
bool FindHeaderValue(std::string* out, const std::string& headers, const char* name, std::size_t size = 4000);

// The header text the browser is given: without Content-Encoding and
// Content-Length lines when the body was compressed (it gets the inflated
// page).
std::string HeadersForBrowser(const std::string& headers);

// The text to log: the values of Authorization, Proxy-Authorization, Cookie
// and Set-Cookie lines left out.
std::string HeadersForLog(const std::string& headers);

// Keeps a Set-Cookie value's name and attributes (not its value) when it is
// a session cookie (no Expires attribute), with "; Domain=host" added when it
// names no domain; equal texts (without case) are kept once.
void RecordSessionCookie(const std::string& value, const std::string& host);
// The index-th kept text from the newest, or an empty text past the end.
std::string GetSessionCookieText(std::size_t index);
void FreeSessionCookieTexts();
