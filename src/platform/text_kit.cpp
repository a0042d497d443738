// Case-insensitive comparison, hexadecimal digits and secret wiping; see
// text_kit.h. No state, callable from any thread.
#include "platform/text_kit.h"

#include <string.h>

namespace {

// Bytes from 0x80 up lie outside A-Z whether char is signed or not, so they come back unchanged.
template <typename Unit>
Unit fold(Unit c) {
    return c >= Unit('A') && c <= Unit('Z') ? static_cast<Unit>(c - Unit('A') + Unit('a')) : c;
}

// The sizes are compared first, so one index is valid for both views; two empty views are equal.
template <typename View>
bool same_no_case(View a, View b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// A separate overload, as the template needs both views to be of one type. Each byte goes through
// unsigned char: where char is signed, 0xE9 would otherwise widen to 0xFFE9 and not match U+00E9.
bool same_no_case(std::u16string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(static_cast<char16_t>(static_cast<unsigned char>(b[i])))) return false;
    return true;
}

}  // namespace

bool Equal_no_case(std::string_view a, std::string_view b) { return same_no_case(a, b); }
bool Equal_no_case(std::u16string_view a, std::u16string_view b) { return same_no_case(a, b); }

bool Starts_no_case(std::string_view text, std::string_view prefix) {
    // The size test keeps the compared piece as long as the prefix; an empty prefix matches every
    // text.
    return text.size() >= prefix.size() && same_no_case(text.substr(0, prefix.size()), prefix);
}
bool Starts_no_case(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && same_no_case(text.substr(0, prefix.size()), prefix);
}
bool Contains_no_case(std::string_view text, std::string_view part) {
    // The sum stands on the left because `text.size() - part.size()` would wrap for a part longer
    // than the text. Five bytes and a part of three give the starts 0, 1 and 2.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (same_no_case(text.substr(at, part.size()), part)) return true;
    return false;
}
bool Equal_no_case(std::u16string_view text, std::string_view name) { return same_no_case(text, name); }
bool Starts_no_case(std::u16string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_no_case(text.substr(0, prefix.size()), prefix);
}
bool Ends_no_case(std::string_view text, std::string_view ending) {
    // The size test must come first, or the subtraction would wrap for an ending longer than the
    // text.
    return text.size() >= ending.size() && same_no_case(text.substr(text.size() - ending.size()), ending);
}
bool Ends_no_case(std::u16string_view text, std::u16string_view ending) {
    return text.size() >= ending.size() && same_no_case(text.substr(text.size() - ending.size()), ending);
}

int Hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// The mask keeps the index inside the sixteen digits for any value, which lets Hex_string pass a
// whole byte for its low half.
char Hex_digit(unsigned value, bool upper_case) {
    return (upper_case ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

std::string Hex_string(std::string_view bytes, bool upper_case) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const unsigned b = static_cast<unsigned char>(c);
        // 0xAF gives "A" from the shifted value and "F" from the masked one.
        out.push_back(Hex_digit(b >> 4, upper_case));
        out.push_back(Hex_digit(b, upper_case));
    }
    return out;
}

// `text` must not be a view into `*out`, which is cleared before the text is read. The bytes
// collect in a local string, so a bad digit late in the text leaves no partial result in `out`.
bool Hex_bytes(std::string_view text, std::string* out) {
    out->clear();
    if (text.size() % 2 != 0) return false;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = Hex_value(static_cast<unsigned char>(text[i]));
        const int low = Hex_value(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) return false;
        // The shift binds tighter than the or: "4A" gives 4 * 16 + 10 = 74.
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    *out = std::move(bytes);
    return true;
}

void Wipe_secret(void* data, std::size_t size) {
    if (data && size) explicit_bzero(data, size);
}

void Wipe_secret(std::string& text) {
    // Growing to the present capacity does not reallocate, so this is still the buffer that held
    // the secret, and all of it may now be written through data().
    text.resize(text.capacity());
    Wipe_secret(text.data(), text.size());
    text.clear();
}

void Wipe_secret(std::u16string& text) {
    text.resize(text.capacity());
    // The size is wanted in bytes, not in UTF-16 units.
    Wipe_secret(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}
