// Text helpers of the interpreter: cuts that never split a character, and
// the conversion between the UTF-8 values and the UTF-16 code units that
// the string actions count in.

#include "script/script_engine.h"

#include "foundation/code_page_session.h"
#include "platform/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace {

// Case mapping needs the Unicode tables of a UTF-8 locale; the program's
// own locale may be "C", which maps ASCII only.
locale_t unicode_locale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

void Cut_utf8_text(std::string& text, std::size_t max) {
    if (text.size() <= max) return;
    std::size_t end = max;
    // Step back over continuation bytes to the lead byte of the character
    // the cut would split, and cut before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

void Cut_wide_text(std::u16string& text, std::size_t max) {
    if (text.size() <= max) return;
    std::size_t end = max;
    if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
    text.resize(end);
}

std::u16string Script_to_wide(const std::string& text) { return Utf8ToUtf16(text); }

std::string Script_from_wide(const std::u16string& text) {
    std::string out = Utf16ToUtf8(text);
    Cut_utf8_text(out);
    return out;
}

char16_t Script_upper(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (is_surrogate(c)) return c;
    const wint_t u = towupper_l(static_cast<wint_t>(c), unicode_locale());
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t Script_lower(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (is_surrogate(c)) return c;
    const wint_t u = towlower_l(static_cast<wint_t>(c), unicode_locale());
    return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

std::u16string Script_utf8_to_wide(const std::string& text) {
    std::u16string wide = Utf8ToUtf16(text);
    Cut_wide_text(wide, SCRIPT_VALUE_TEXT_MAX);
    return wide;
}

std::string Script_text_to_display(int session, const std::string& text) {
    // Room for 2,999 bytes and the 0 the converter always writes.
    char buffer[3000];
    const int n = SessionUtf8ToDisplay(session, buffer, static_cast<int>(sizeof buffer), text.data(),
                                       static_cast<int>(text.size()));
    return std::string(buffer, static_cast<std::size_t>(n < 0 ? 0 : n > 2999 ? 2999 : n));
}
