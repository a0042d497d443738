// UTF-8 decoding and encoding for the code-page layer.
//
// Decoding is deliberately lenient in the way callers expect of it: over-long
// three-byte forms and encoded surrogates are passed through as units, any
// other malformed byte becomes one "?" and decoding resumes at the next byte.

#include "foundation/code_page_utf8.h"

namespace {

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// True when bytes[at] exists (inside an explicit length, or before the
// terminating 0) and is a continuation byte. A 0 is never a continuation
// byte, so a zero-terminated input is never read past its end.
bool continuation_at(const unsigned char* bytes, int length, int at) {
    if (length >= 0 && at >= length) return false;
    return is_continuation(bytes[at]);
}

}  // namespace

int Utf8ToWide(char16_t* buffer, int capacity, const char* text, int length) {
    if (buffer == nullptr || text == nullptr || capacity <= 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const int room = capacity - 1;  // one unit is kept for the terminating 0
    int in = 0;
    int out = 0;
    while (out < room && (length < 0 || in < length)) {
        const unsigned char lead = bytes[in];
        if (lead == 0) break;
        if (lead < 0x80) {
            buffer[out++] = lead;
            in += 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation_at(bytes, length, in + 1)) {
            buffer[out++] = static_cast<char16_t>(((lead & 0x1F) << 6) | (bytes[in + 1] & 0x3F));
            in += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation_at(bytes, length, in + 1) &&
                   continuation_at(bytes, length, in + 2)) {
            buffer[out++] = static_cast<char16_t>(((lead & 0x0F) << 12) | ((bytes[in + 1] & 0x3F) << 6) |
                                                  (bytes[in + 2] & 0x3F));
            in += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation_at(bytes, length, in + 1) &&
                   continuation_at(bytes, length, in + 2) && continuation_at(bytes, length, in + 3)) {
            const unsigned value = ((lead & 0x07u) << 18) | ((bytes[in + 1] & 0x3Fu) << 12) |
                                   ((bytes[in + 2] & 0x3Fu) << 6) | (bytes[in + 3] & 0x3Fu);
            if (value < 0x10000 || value > 0x10FFFF) {
                buffer[out++] = u'?';
                in += 1;
                continue;
            }
            // A pair that does not fit whole is cut rather than leaving a lone
            // high surrogate at the end of the buffer.
            if (out + 2 > room) break;
            const unsigned offset = value - 0x10000;
            buffer[out++] = static_cast<char16_t>(0xD800 + (offset >> 10));
            buffer[out++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
            in += 4;
        } else {
            buffer[out++] = u'?';
            in += 1;
        }
    }
    buffer[out] = 0;
    return out;
}

int WideToUtf8(char* buffer, int size, const char16_t* text, int count) {
    if (buffer == nullptr || text == nullptr || size <= 0) return 0;
    const int room = size - 1;
    int in = 0;
    int out = 0;
    while (count < 0 || in < count) {
        const unsigned unit = text[in];
        if (unit == 0) break;
        unsigned char encoded[4];
        int encoded_length = 0;
        int consumed = 1;
        if (unit < 0x80) {
            encoded[encoded_length++] = static_cast<unsigned char>(unit);
        } else if (unit < 0x800) {
            encoded[encoded_length++] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            encoded[encoded_length++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            const bool has_next = count < 0 || in + 1 < count;
            const unsigned next = has_next ? text[in + 1] : 0;
            if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                const unsigned value = (((unit & 0x3FF) << 10) | (next & 0x3FF)) + 0x10000;
                encoded[encoded_length++] = static_cast<unsigned char>(0xF0 | (value >> 18));
                encoded[encoded_length++] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
                encoded[encoded_length++] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
                encoded[encoded_length++] = static_cast<unsigned char>(0x80 | (value & 0x3F));
                consumed = 2;
            } else {
                encoded[encoded_length++] = '?';
            }
        } else {
            encoded[encoded_length++] = static_cast<unsigned char>(0xE0 | (unit >> 12));
            encoded[encoded_length++] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            encoded[encoded_length++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        }
        if (out + encoded_length > room) break;
        for (int i = 0; i < encoded_length; ++i) buffer[out++] = static_cast<char>(encoded[i]);
        in += consumed;
    }
    buffer[out] = 0;
    return out;
}
