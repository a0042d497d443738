// A page's text (a console message, a title, an element's type) made one
// log line: whatever the page sends, the line holds no control character,
// no line or paragraph separator and no byte that is not UTF-8, and stays
// within its limit.
#include "web/browser/page_log.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t limit : {std::size_t(0), std::size_t(7), std::size_t(200), std::size_t(2000)}) {
        const std::string line = Page_log_text(text, limit);
        if (line.size() > limit + 3) std::abort();
        for (std::size_t i = 0; i < line.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(line[i]);
            if (b < 0x20 || b == 0x7F) std::abort();
            if (b < 0x80) continue;
            // Only whole UTF-8 sequences, none of them C1 or U+2028/U+2029.
            const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
            if (n == 0 || i + n > line.size()) std::abort();
            for (std::size_t k = 1; k < n; ++k)
                if (!is_continuation(static_cast<unsigned char>(line[i + k]))) std::abort();
            if (n == 2 && b == 0xC2 && static_cast<unsigned char>(line[i + 1]) < 0xA0) std::abort();
            if (n == 3 && b == 0xE2 && static_cast<unsigned char>(line[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(line[i + 2]) == 0xA8 || static_cast<unsigned char>(line[i + 2]) == 0xA9))
                std::abort();
            i += n - 1;
        }
    }
    return 0;
}
