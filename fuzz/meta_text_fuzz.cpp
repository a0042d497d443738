// A web page's META text (print and speech contents) decoded by the browser
// base: the page is outside input. The decoded bytes never outgrow the text
// (the caller's buffer holds its length plus one byte) and always end in 0.
#include "web/browser/browser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return 0;
    // Exact-size copies, so a read or write past either is seen by the sanitizer.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size > 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const std::size_t length = std::strlen(text.get());
    for (const bool keep : {false, true}) {
        std::unique_ptr<char[]> out(new char[length + 1]);
        const std::size_t n = UnescapeMetaText(text.get(), out.get(), keep);
        if (n > length || out[n] != 0) std::abort();
    }
    return 0;
}
