// Escaped byte strings (see the header).
#include "foundation/escaped_text.h"

#include "platform/text_kit.h"

// Converts byte strings to text and back in one pass each, stopping before output that would pass
// the buffer's size or limit. The text side is closed with a 0; the byte side is not, so its
// caller must use the returned count.
int BytesToEscapedText(char16_t* buffer, std::size_t size, const std::uint8_t* bytes, std::size_t count) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!bytes) return 0;
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0x20 && b <= 0x7E) {
            if (at + 1 >= size) break;
            buffer[at++] = b;
        } else {
            // Four units and the final 0 must fit, so no escape is cut in half: 0x1B fills a
            // buffer of 5 as "<1B>".
            if (at + 4 >= size) break;
            buffer[at++] = u'<';
            buffer[at++] = static_cast<char16_t>(DIGITS[b >> 4]);
            buffer[at++] = static_cast<char16_t>(DIGITS[b & 0x0F]);
            buffer[at++] = u'>';
        }
    }
    buffer[at] = 0;
    return static_cast<int>(at);
}

std::size_t EscapedTextToBytes(std::uint8_t* buffer, const char* text, std::size_t limit) {
    if (!buffer || !text) return 0;
    std::size_t written = 0;
    std::size_t i = 0;
    while (text[i] && written < limit) {
        const char open = text[i];
        // Both digits must be non-zero before text[i + 3] is read, which keeps that read within
        // the text and its 0.
        if ((open == '<' || open == '(') && text[i + 1] && text[i + 2]) {
            const char close = open == '<' ? '>' : ')';
            const int high = Hex_value(text[i + 1]);
            const int low = Hex_value(text[i + 2]);
            if (high >= 0 && low >= 0 && text[i + 3] == close) {
                buffer[written++] = static_cast<std::uint8_t>(high * 16 + low);
                i += 4;
                continue;
            }
        }
        buffer[written++] = static_cast<std::uint8_t>(text[i++]);
    }
    return written;
}
