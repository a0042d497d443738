// Small free functions used across the program (see utilities.h).
#include "foundation/utilities.h"

#include "foundation/resource_strings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/text_kit.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

// Converts, escapes and searches texts, fetches resource strings, reads the program's registry
// values, and answers small display, font and folder questions. Most functions work only on their
// arguments; the state kept here is this key path and the display depth provider. The path must be
// set before the registry helpers are used: ReadProgramRegistryString opens its key through
// OpenProgramKey, which fails while the path is empty. The path has no lock, whereas the provider
// is guarded by a mutex.
std::u16string g_ProgramKeyPath;

namespace {

// Extra room DupToWide leaves behind a text, for callers that append to it.
constexpr std::size_t DUP_EXTRA_CHARACTERS = 10;
// A display depth assumed while no user interface reports one.
constexpr int DEFAULT_BITS_PER_PIXEL = 24;
// Registry values read as text are capped: no setting of the program comes
// near this, and a damaged store must not make us allocate without limit.
constexpr DWORD REGISTRY_TEXT_LIMIT = 1024 * 1024;

std::mutex g_display_mutex;
DisplayDepthProvider g_display_provider;

const char HEX_DIGITS[] = "0123456789ABCDEF";

// Independent of the locale. Bytes above 0x7F come back unchanged, so non-ASCII UTF-8 characters
// match only byte for byte.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Simple case folding of one code unit; surrogates are compared as they are.
char16_t fold_unit(char16_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    // A folding outside the 16-bit range is ignored, so one unit always gives one unit and the
    // search can step both texts together.
    return folded <= 0xFFFF ? static_cast<char16_t>(folded) : c;
}

std::u16string program_subkey_path(const char16_t* subkey) {
    std::u16string path = g_ProgramKeyPath;
    if (subkey && *subkey) {
        path += u'\\';
        path += subkey;
    }
    return path;
}

}  // namespace

std::unique_ptr<char16_t[]> DupToWide(const char* text) {
    if (!text) return nullptr;
    const std::u16string wide = Utf8ToUtf16(text);
    // "abc" gets 3 + 1 + 10 = 14 units; the zero fill supplies the terminator, also after a caller
    // has appended up to 10 characters.
    auto copy = std::make_unique<char16_t[]>(wide.size() + 1 + DUP_EXTRA_CHARACTERS);  // zero-filled
    std::copy(wide.begin(), wide.end(), copy.get());
    return copy;
}

std::size_t WideToBytes(char* buffer, const char16_t* text, std::size_t size) {
    const std::string bytes = Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
    if (!buffer) return bytes.size();
    if (size == 0) return 0;
    // One byte is kept for the 0. With size 2, a two-byte character such as C3 A9 gives n = 1;
    // bytes[1] is a continuation byte, so n drops to 0 and the result is empty.
    std::size_t n = std::min(bytes.size(), size - 1);
    // Step back over continuation bytes so no character is split.
    if (n < bytes.size())
        while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, bytes.data(), n);
    buffer[n] = 0;
    return n;
}

int EscapeUnprintable(char* output, std::size_t output_size, const void* bytes, std::size_t length) {
    if (!output || output_size == 0) return 0;
    const auto* in = static_cast<const BYTE*>(bytes);
    // A null input counts as empty: a lone 0 is stored and 1 returned.
    if (!in) length = 0;
    std::size_t out = 0;
    std::size_t i = 0;
    for (; i < length; ++i) {
        const BYTE b = in[i];
        if (b >= 0x20 && b <= 0x7E) {
            // A plain character may take the very last place, while a group needs five free. For
            // the byte 0x0A, an output of 5 holds "<0A>" and its 0, but an output of 4 stays
            // untouched and 0 is returned.
            if (out >= output_size) break;
            output[out++] = static_cast<char>(b);
        } else {
            if (out + 5 > output_size) break;  // "<HL>" and a terminating 0
            output[out++] = '<';
            output[out++] = HEX_DIGITS[b >> 4];
            output[out++] = HEX_DIGITS[b & 0xF];
            output[out++] = '>';
        }
    }
    // "AB" into 3 places returns 3 with the 0 stored; into 2 places it returns 2 without one.
    // Callers must not take the output as terminated without checking.
    if (i == length && out < output_size) {
        output[out] = 0;
        return static_cast<int>(out + 1);
    }
    return static_cast<int>(out);
}

int EscapeUnprintableToWide(char16_t* output, std::size_t output_size, const void* bytes, std::size_t length) {
    if (!output || output_size == 0) return 0;
    // The same size as the output, so the count can never exceed what the caller provided.
    std::vector<char> narrow(output_size);
    const int count = EscapeUnprintable(narrow.data(), output_size, bytes, length);
    if (count <= 0) {
        // Reached when the first byte needs a group that does not fit; the narrow version leaves
        // its output unwritten in that case.
        output[0] = 0;
        return count;
    }
    // The escaped text is ASCII, one character per unit (a stored 0 included).
    for (int k = 0; k < count; ++k) output[k] = static_cast<char16_t>(static_cast<unsigned char>(narrow[k]));
    return count;
}

std::size_t UnescapeHexText(BYTE* output, const char* source, std::size_t output_size) {
    if (!output || !source) return 0;
    std::size_t out = 0;
    const char* p = source;
    // "<41>" gives the byte 0x41, while "<4G" loses "<4" and copies the G. p[2] is looked at only
    // after p[1] proved to be a digit, so the reads do not run past the terminating 0. The output
    // never outgrows the source.
    while (*p && out < output_size) {
        const char open = *p;
        if (open != '<' && open != '(') {
            output[out++] = static_cast<BYTE>(*p++);
            continue;
        }
        const char close = open == '<' ? '>' : ')';
        // Drop the bracket and any digits read; the breaking character is
        // handled on the next pass.
        if (!Is_hex_digit(static_cast<unsigned char>(p[1]))) {
            p += 1;
            continue;
        }
        if (!Is_hex_digit(static_cast<unsigned char>(p[2]))) {
            p += 2;
            continue;
        }
        output[out++] = static_cast<BYTE>(HexCharValue(p[1]) * 16 + HexCharValue(p[2]));
        p += 3;
        // Only the matching bracket is swallowed: "<41B" gives 0x41 and B, but "(41>" gives 0x41
        // and a literal ">".
        if (*p == close) ++p;
    }
    return out;
}

int HexCharValue(int c) {
    const int value = Hex_value(static_cast<char32_t>(c));
    // A result of 0 may mean the digit 0 or no digit at all, so callers that care must test first,
    // as UnescapeHexText does.
    return value < 0 ? 0 : value;
}

const char16_t* FindTextNoCase(const char16_t* text, const char16_t* pattern) {
    if (!text) return nullptr;
    // Tested before the text's length, so an empty pattern matches even an empty text;
    // FindTextNoCaseA returns null there.
    if (!pattern || !*pattern) return text;
    for (const char16_t* start = text; *start; ++start) {
        const char16_t* t = start;
        const char16_t* q = pattern;
        while (*t && *q && fold_unit(*t) == fold_unit(*q)) ++t, ++q;
        if (!*q) return start;
        if (!*t) return nullptr;  // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

const char* FindTextNoCaseA(const char* text, const char* pattern) {
    if (!text || !*text) return nullptr;
    if (!pattern || !*pattern) return text;
    for (const char* start = text; *start; ++start) {
        const char* t = start;
        const char* q = pattern;
        while (*t && *q && ascii_lower(*t) == ascii_lower(*q)) ++t, ++q;
        if (!*q) return start;
        if (!*t) return nullptr;
    }
    return nullptr;
}

std::optional<std::u16string> LoadResourceString(UINT number) {
    std::optional<std::u16string> text = FindResourceString(number);
    // The limit counts UTF-16 units, not bytes.
    if (text && text->size() > RESOURCE_STRING_LIMIT) text->resize(RESOURCE_STRING_LIMIT);
    return text;
}

const std::u16string& LoadResourceString(UINT number, std::u16string& target) {
    target = LoadResourceString(number).value_or(std::u16string());
    return target;
}

void SetStringFromResource(std::u16string& target, TextOrStringNumber source) {
    // Cleared before the source is read, so the source text must not point into target.
    target.clear();
    if (source.text()) {
        // A text takes precedence. Without one, a number outside 1-5000 leaves target empty.
        target = source.text();
    } else if (source.number() >= 1 && source.number() <= MAX_RESOURCE_STRING_NUMBER) {
        LoadResourceString(source.number(), target);
    }
}

bool OpenProgramKey(const char16_t* subkey, HKEY* key, DWORD access) {
    if (!key) return false;
    *key = nullptr;
    if (g_ProgramKeyPath.empty()) return false;
    const std::u16string path = program_subkey_path(subkey);
    // Any access other than KEY_READ goes on to the creating call, which asks for full access
    // whatever was passed.
    if (access == KEY_READ) return RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key) == ERROR_SUCCESS;
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, key, nullptr) == ERROR_SUCCESS;
}

bool ReadProgramRegistryString(const char16_t* subkey, const char16_t* value_name, std::u16string& target) {
    target.clear();
    HKEY key = nullptr;
    if (!OpenProgramKey(subkey, &key, KEY_READ)) return false;
    DWORD type = 0;
    DWORD size = 0;
    // The first query asks only for the size, so that the limit can be checked before any memory
    // is allocated.
    LONG result = RegQueryValueEx(key, value_name, &type, nullptr, &size);
    if (result == ERROR_SUCCESS && size > REGISTRY_TEXT_LIMIT) result = ERROR_MORE_DATA;
    std::vector<BYTE> data;
    if (result == ERROR_SUCCESS) {
        data.assign(size, 0);
        result = RegQueryValueEx(key, value_name, &type, data.data(), &size);
    }
    // Closed before the result is tested, so the failure path releases the key too.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return false;
    // Little-endian UTF-16 up to the first 0 unit; an odd last byte is dropped.
    const std::size_t bytes = std::min<std::size_t>(size, data.size());
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        target += unit;
    }
    return true;
}

void SetDisplayDepthProvider(DisplayDepthProvider provider) {
    std::lock_guard<std::mutex> hold(g_display_mutex);
    g_display_provider = std::move(provider);
}

int GetDisplayBitsPerPixel(bool force_monochrome) {
    if (force_monochrome) return 2;
    DisplayDepthProvider provider;
    {
        std::lock_guard<std::mutex> hold(g_display_mutex);
        // Copied under the lock and called outside it, so a provider may take its time or install
        // another one without deadlocking.
        provider = g_display_provider;
    }
    return provider ? provider() : DEFAULT_BITS_PER_PIXEL;
}

bool CourierFontEnumProc(const FontFace& face, std::string* chosen) {
    if (!face.fixed_pitch || !chosen) return true;
    // Overwrites a "Courier" found earlier, and stopping here keeps a later "Courier" from
    // replacing it.
    if (Equal_no_case(face.face_name, "Courier New")) {
        *chosen = face.face_name;
        return false;
    }
    if (Equal_no_case(face.face_name, "Courier")) *chosen = face.face_name;
    return true;
}

bool CreateDirectoryPath(const char* path) {
    if (!path) return false;
    if (*path == '"') ++path;
    const std::string normal = NormalizePath(path);
    // A bare name returns true without being created.
    if (normal.find('/') == std::string::npos) return true;
    // Each level in turn: every prefix ending before a separator (the empty
    // one of an absolute path is the root), then the whole path.
    for (std::size_t at = normal.find('/'); at != std::string::npos; at = normal.find('/', at + 1)) {
        // For "/a/b/c" the first separator gives an empty prefix, the root, which is skipped; the
        // loop then makes "/a" and "/a/b", leaving "/a/b/c" to the step after it.
        if (at == 0) continue;
        const std::string prefix = normal.substr(0, at);
        if (!DirectoryExists(prefix) && !CreateOneDirectory(prefix)) return false;
    }
    // With a trailing separator the loop has already handled the last folder.
    if (normal.back() != '/' && !DirectoryExists(normal) && !CreateOneDirectory(normal)) return false;
    return true;
}

void NoOperation() {}

void ResetUtilitiesForTesting() {
    g_ProgramKeyPath.clear();
    SetDisplayDepthProvider({});
    SetResourceStringSource({});
}
