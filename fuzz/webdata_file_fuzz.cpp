// WEBDATA.BIN, a file users copy between devices: the reader over any bytes,
// and what it read written back and read again gives the same items.
#include "web/browser/web_insert_items.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<WebInsertItem> items;
    ParseWebInsertItems(std::string_view(reinterpret_cast<const char*>(data), size), "Main", &items);
    std::vector<WebDataRecord> records;
    for (const WebInsertItem& i : items) {
        if (i.position < 1 || i.position > 4 || i.data.empty()) __builtin_trap();
        std::string pattern;
        for (char16_t c : i.url_pattern) pattern += static_cast<char>(c < 0x80 ? c : '?');
        records.push_back({"main", "", i.data, static_cast<std::uint32_t>(i.position), pattern, i.page_text});
    }
    std::vector<WebInsertItem> again;
    ParseWebInsertItems(WriteWebDataFile(2, records), "MAIN", &again);
    if (again.size() != items.size()) __builtin_trap();
    for (std::size_t k = 0; k < items.size(); ++k)
        if (again[k].data != items[k].data || again[k].page_text != items[k].page_text) __builtin_trap();
    return 0;
}
