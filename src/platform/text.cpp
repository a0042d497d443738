// UTF-8 <-> UTF-16 conversion for the platform layer.
#include "platform/text.h"

#include <algorithm>

namespace {

// Below 0x10000, so it takes one UTF-16 unit, or the three UTF-8 bytes EF BF BD.
constexpr char32_t REPLACEMENT = 0xFFFD;

// Expects a value up to 0x10FFFF that is no surrogate; the caller has checked. U+1F600 less
// 0x10000 is 0xF600, which splits into D83D and DE00.
void append_utf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// The lead byte tells the length, and each later byte carries six bits: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence gives more units than it has bytes.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t c;
        char32_t min;
        if (b < 0x80) { out.push_back(b); ++i; continue; }
        // `min` is the smallest value that needs this length, so C0 80, which decodes to 0, is
        // refused later.
        if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; min = 0x10000; }
        else { out.push_back(REPLACEMENT); ++i; continue; }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            // `j` stays on the byte that broke the sequence, so that byte is read again as a
            // start: E2 41 gives U+FFFD and then "A".
            if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(REPLACEMENT);
            // A complete but forbidden sequence is skipped whole, so ED A0 80 gives a single
            // U+FFFD.
            i = ok ? j : std::max(j, i + 1);
            continue;
        }
        append_utf16(out, c);
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a lower bound; a unit can need three bytes, and the string then grows.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The bounds test comes before the
        // look at the next unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Only the lone half is replaced; the unit after it is converted on its own.
            c = REPLACEMENT;
        }
        append_utf8(out, c);
    }
    return out;
}

std::size_t WideLength(const char16_t* text) {
    if (!text) return 0;
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// A size of 0 leaves the target untouched, and a null source gives an empty text. With size 4,
// "hello" is cut to "hel" and 3 is returned.
std::size_t WideCopy(char16_t* target, std::size_t size, const char16_t* source) {
    if (size == 0) return 0;
    std::size_t n = 0;
    if (source)
        for (; n + 1 < size && source[n]; ++n) target[n] = source[n];
    target[n] = 0;
    return n;
}
