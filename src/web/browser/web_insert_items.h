#pragma once
// WEBDATA.BIN: the HTML fragments a configuration utility sets for the web
// pages of host profiles. Read once per web connection; the records of the
// session's profile become its browser's insert items, which the HTTP
// engine applies to each HTML page. The file is outside input: every length
// is checked against the bytes left before anything is allocated, and a
// damaged file gives the records read before the damage.
//
// Layout (32-bit little-endian numbers, texts without terminator):
//   version (1 or 2), then records while a tag of 1 can be read:
//   tag 1, name length (1-50), name, skip length, skipped bytes,
//   data length (>= 1), data, position (1-4), URL pattern length, pattern
//   (UTF-8), and in version 2 only: page text length, page text.

#include "web/browser/browser_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* WEBDATA_FILE = "WEBDATA.BIN";
constexpr std::uint32_t WEBDATA_NAME_LIMIT = 50;
// The file is read whole; a larger one is not ours.
constexpr std::size_t WEBDATA_FILE_LIMIT = 16u * 1024 * 1024;

// The configuration folder the file is read from (set by the program at
// start-up; empty: the program's folder).
extern std::string Web_config_folder;

// Appends the items of every record whose name equals `profile` without
// regard to case, in file order.
void ParseWebInsertItems(std::string_view bytes, const std::string& profile, std::vector<WebInsertItem>* list);
// The same from WEBDATA.BIN of the configuration folder; a missing or
// unreadable file leaves the list as it is.
void ReadWebInsertItems(const std::string& profile, std::vector<WebInsertItem>* list);

// One record as a writer lays it out (for tests, fixtures and fuzz seeds).
struct WebDataRecord {
    std::string name;
    std::string skipped;
    std::string data;
    std::uint32_t position = 1;
    std::string url_pattern;  // UTF-8
    std::string page_text;
};
std::string WriteWebDataFile(std::uint32_t version, const std::vector<WebDataRecord>& records);
