// WEBDATA.BIN's inserts applied to a page, as the HTTP engine applies them
// to every HTML response: the file's items repeated up to some hundred
// thousand times (a file of that many items is a few megabytes, inside the
// file's limit), the page's frames given scrolling="no" and a head insert.
// File and page are outside input. The work per page is bounded in items,
// bytes and time, so the fuzzer's time-out fails on a page that spins.
//
// Input: three bytes of item count (little-endian), two bytes of file
// length, the file, one byte of flags (1 frames, 2 head insert), the page.
#include "web/browser/web_insert_items.h"
#include "web/protocol/http_inserts.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr std::size_t ITEMS_LIMIT = 200000;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6 || size > 0x20000) return 0;
    const std::size_t count = data[0] | (data[1] << 8) | (static_cast<std::size_t>(data[2]) << 16);
    const std::size_t file_length = data[3] | (data[4] << 8);
    if (5 + file_length >= size) return 0;
    const std::string_view file(reinterpret_cast<const char*>(data + 5), file_length);
    const std::uint8_t flags = data[5 + file_length];
    std::string page(reinterpret_cast<const char*>(data + 6 + file_length), size - 6 - file_length);

    std::vector<WebInsertItem> read;
    ParseWebInsertItems(file, "Main", &read);
    BrowserSettings settings;
    for (std::size_t i = 0; !read.empty() && i < std::min(count, ITEMS_LIMIT); ++i)
        settings.m_pFirstInsertItem.push_back(read[i % read.size()]);
    settings.m_bFramesNoScrolling = (flags & 1) != 0;
    if (flags & 2) settings.m_szHeadInsert = "<meta name='viewport' content='width=240'>";

    const std::size_t before = page.size();
    const bool changed = ApplyHtmlInserts(&page, "http://127.0.0.1/Page/login", settings);
    // What a page can grow by: the inserted bytes, each with its line ends,
    // the head insert, and an attribute on each frame tag.
    const std::size_t limit = before + HTML_INSERT_BYTES_MAX + 4 * HTML_INSERT_ITEMS_MAX +
                              settings.m_szHeadInsert.size() + 4 + 16 * (before / 7 + 1);
    if (page.size() > limit) std::abort();
    if (!changed && page.size() != before) std::abort();
    return 0;
}
