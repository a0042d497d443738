// A printer's wake-up text from a configuration file or a host's record
// turned into bytes and back: the text is outside input. The bytes never
// exceed their limit, and the text written from them always fits its buffer.
#include "foundation/escaped_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return 0;
    // An exact-size terminated copy, so a read past the text is seen by the sanitizer.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size > 0) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    constexpr std::size_t LIMIT = 100;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[LIMIT]);
    const std::size_t n = EscapedTextToBytes(bytes.get(), text.get(), LIMIT);
    if (n > LIMIT) std::abort();
    constexpr std::size_t SHOWN = 51;
    std::unique_ptr<char16_t[]> shown(new char16_t[SHOWN]);
    const int length = BytesToEscapedText(shown.get(), SHOWN, bytes.get(), n);
    if (length < 0 || static_cast<std::size_t>(length) >= SHOWN || shown[length] != 0) std::abort();
    return 0;
}
