// printf-style formatting with the 32-bit Windows conventions the program's
// format strings were written for (see format.h). One engine serves byte and
// UTF-16 formats; it reads every variadic argument itself, with the width the
// length modifier names, and hands only floating-point digits to the C library.
// Output goes through a sink that stores what fits and counts the rest, so a
// huge width or precision costs no memory.
#include "platform/format.h"

#include "platform/text.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Widths and precisions saturate here; anything longer overflows the int
// result anyway and is reported as -1.
constexpr std::uint64_t MAX_FIELD = INT_MAX;

// A double's exact decimal expansion ends within about 1,075 digits after the
// point (fewer for %e and %a), so the C library is asked for at most this many
// and any further requested digits are zeros we append ourselves.
constexpr int MAX_LIBC_PRECISION = 1100;

template <typename CharT>
class Sink {
public:
    Sink(CharT* buffer, std::size_t size) : buffer_(buffer), size_(buffer ? size : 0) {}

    void put(CharT c) {
        if (total_ + 1 < size_) buffer_[total_] = c;
        ++total_;
    }
    void pad(CharT c, std::uint64_t n) {
        if (total_ + 1 < size_) {
            const std::uint64_t room = size_ - 1 - total_;
            const std::uint64_t fill = n < room ? n : room;
            for (std::uint64_t i = 0; i < fill; ++i) buffer_[total_ + i] = c;
        }
        total_ += n;
    }
    template <typename T>
    void append(const T* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(static_cast<CharT>(text[i]));
    }
    void terminate() {
        if (size_ == 0) return;
        buffer_[total_ < size_ ? total_ : size_ - 1] = 0;
    }
    std::uint64_t total() const { return total_; }

private:
    CharT* buffer_;
    std::uint64_t size_;
    std::uint64_t total_ = 0;
};

// Wrapping the va_list lets helpers take it by reference portably.
struct Args {
    va_list ap;
};

enum class Length { None, HH, H, L, I32, LL, Size, Ptrdiff, IntMax, LongDouble, Wide };

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    std::uint64_t width = 0;
    bool has_precision = false;
    std::uint64_t precision = 0;
    Length length = Length::None;
    char conversion = 0;
};

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

template <typename CharT>
std::uint64_t parse_number(const CharT*& p) {
    std::uint64_t n = 0;
    while (is_digit(*p)) {
        n = n * 10 + static_cast<std::uint64_t>(*p - '0');
        if (n > MAX_FIELD) n = MAX_FIELD;
        ++p;
    }
    return n;
}

// Reads the spec after '%'. False on a format that ends inside the spec or an
// unknown conversion. `*` arguments are taken here, in order.
template <typename CharT>
bool parse_spec(const CharT*& p, Spec& spec, Args& args) {
    for (;; ++p) {
        switch (*p) {
            case '-': spec.left = true; continue;
            case '+': spec.plus = true; continue;
            case ' ': spec.space = true; continue;
            case '#': spec.alt = true; continue;
            case '0': spec.zero = true; continue;
            default: break;
        }
        break;
    }
    if (*p == '*') {
        ++p;
        const int w = va_arg(args.ap, int);
        if (w < 0) {
            spec.left = true;
            spec.width = static_cast<std::uint64_t>(-static_cast<std::int64_t>(w));
        } else {
            spec.width = static_cast<std::uint64_t>(w);
        }
    } else {
        spec.width = parse_number(p);
    }
    if (*p == '.') {
        ++p;
        spec.has_precision = true;
        if (*p == '*') {
            ++p;
            const int prec = va_arg(args.ap, int);
            if (prec < 0)
                spec.has_precision = false;  // a negative precision counts as none
            else
                spec.precision = static_cast<std::uint64_t>(prec);
        } else {
            spec.precision = parse_number(p);
        }
    }
    switch (*p) {
        case 'h':
            ++p;
            if (*p == 'h') { ++p; spec.length = Length::HH; }
            else spec.length = Length::H;
            break;
        case 'l':
            ++p;
            if (*p == 'l') { ++p; spec.length = Length::LL; }
            else spec.length = Length::L;
            break;
        case 'w': ++p; spec.length = Length::Wide; break;
        case 'q': ++p; spec.length = Length::LL; break;
        case 'L': ++p; spec.length = Length::LongDouble; break;
        case 'j': ++p; spec.length = Length::IntMax; break;
        case 'z': ++p; spec.length = Length::Size; break;
        case 't': ++p; spec.length = Length::Ptrdiff; break;
        case 'I':
            ++p;
            if (p[0] == '6' && p[1] == '4') { p += 2; spec.length = Length::LL; }
            else if (p[0] == '3' && p[1] == '2') { p += 2; spec.length = Length::I32; }
            else spec.length = Length::Size;
            break;
        default: break;
    }
    const char32_t c = *p;
    if (c == 0) return false;
    switch (c) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        case 'c': case 'C': case 's': case 'S': case 'p': case 'n': case '%':
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            spec.conversion = static_cast<char>(c);
            ++p;
            return true;
        default:
            return false;
    }
}

// Reads an integer argument with the width its length modifier names and
// returns it sign-extended (signed conversions) or zero-extended.
bool read_integer(Args& args, const Spec& spec, bool is_signed, std::uint64_t& magnitude, bool& negative) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    switch (spec.length) {
        case Length::None:
        case Length::L:  // `long` is 32 bits in the program's model
        case Length::I32:
        case Length::Wide: {
            const int v = va_arg(args.ap, int);
            s = v;
            u = static_cast<std::uint32_t>(v);
            break;
        }
        case Length::H: {
            const int v = va_arg(args.ap, int);
            s = static_cast<std::int16_t>(v);
            u = static_cast<std::uint16_t>(v);
            break;
        }
        case Length::HH: {
            const int v = va_arg(args.ap, int);
            s = static_cast<std::int8_t>(v);
            u = static_cast<std::uint8_t>(v);
            break;
        }
        case Length::LL:
        case Length::IntMax:
        case Length::LongDouble: {
            const long long v = va_arg(args.ap, long long);
            s = v;
            u = static_cast<unsigned long long>(v);
            break;
        }
        case Length::Size:
        case Length::Ptrdiff: {
            const std::size_t v = va_arg(args.ap, std::size_t);
            s = static_cast<std::int64_t>(v);
            u = v;
            break;
        }
    }
    negative = is_signed && s < 0;
    magnitude = is_signed ? (negative ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s)) : u;
    return true;
}

template <typename CharT>
void pad_before(Sink<CharT>& out, const Spec& spec, std::uint64_t length) {
    if (!spec.left && spec.width > length) out.pad(' ', spec.width - length);
}

template <typename CharT>
void pad_after(Sink<CharT>& out, const Spec& spec, std::uint64_t length) {
    if (spec.left && spec.width > length) out.pad(' ', spec.width - length);
}

template <typename CharT>
void format_integer(Sink<CharT>& out, const Spec& spec, std::uint64_t magnitude, bool negative) {
    unsigned base = 10;
    const char* digit_set = "0123456789abcdef";
    switch (spec.conversion) {
        case 'x': base = 16; break;
        case 'X': base = 16; digit_set = "0123456789ABCDEF"; break;
        case 'o': base = 8; break;
        default: break;
    }
    char digits[24];
    int n = 0;
    for (std::uint64_t v = magnitude; v != 0; v /= base) digits[n++] = digit_set[v % base];
    // An explicit precision of 0 prints no digits for 0; otherwise at least one.
    const std::uint64_t min_digits = spec.has_precision ? spec.precision : 1;
    std::uint64_t zeros = min_digits > static_cast<std::uint64_t>(n) ? min_digits - n : 0;
    if (spec.alt && spec.conversion == 'o' && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;

    char prefix[3] = {};
    int prefix_len = 0;
    const bool is_signed = spec.conversion == 'd' || spec.conversion == 'i';
    if (negative) prefix[prefix_len++] = '-';
    else if (is_signed && spec.plus) prefix[prefix_len++] = '+';
    else if (is_signed && spec.space) prefix[prefix_len++] = ' ';
    if (spec.alt && magnitude != 0 && (spec.conversion == 'x' || spec.conversion == 'X')) {
        prefix[prefix_len++] = '0';
        prefix[prefix_len++] = spec.conversion;
    }
    std::uint64_t length = static_cast<std::uint64_t>(prefix_len) + zeros + static_cast<std::uint64_t>(n);
    // The 0 flag pads with zeros after the sign and prefix, unless a
    // precision or left alignment is given.
    if (spec.zero && !spec.left && !spec.has_precision && spec.width > length) {
        zeros += spec.width - length;
        length = spec.width;
    }
    pad_before(out, spec, length);
    out.append(prefix, static_cast<std::size_t>(prefix_len));
    out.pad('0', zeros);
    for (int i = n - 1; i >= 0; --i) out.put(static_cast<CharT>(digits[i]));
    pad_after(out, spec, length);
}

template <typename CharT>
void format_pointer(Sink<CharT>& out, const Spec& spec, const void* pointer) {
    // Upper-case hex digits at full pointer width, as the Windows library prints them.
    char digits[2 * sizeof(void*) + 1];
    std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    const std::uint64_t length = 2 * sizeof(void*);
    pad_before(out, spec, length);
    out.append(digits, static_cast<std::size_t>(length));
    pad_after(out, spec, length);
}

template <typename CharT>
void format_float(Sink<CharT>& out, const Spec& spec, Args& args) {
    const bool long_double = spec.length == Length::LongDouble;
    long double ld = 0;
    double d = 0;
    if (long_double) ld = va_arg(args.ap, long double);
    else d = va_arg(args.ap, double);

    // The C library makes the digits; width and zero padding are ours.
    char c_format[16];
    int f = 0;
    c_format[f++] = '%';
    if (spec.plus) c_format[f++] = '+';
    if (spec.space) c_format[f++] = ' ';
    if (spec.alt) c_format[f++] = '#';
    std::uint64_t extra_zeros = 0;
    int precision = -1;
    if (spec.has_precision) {
        if (spec.precision > static_cast<std::uint64_t>(MAX_LIBC_PRECISION)) {
            // %g drops trailing zeros anyway (unless #), so cutting its precision changes nothing else.
            if (spec.conversion != 'g' && spec.conversion != 'G')
                extra_zeros = spec.precision - MAX_LIBC_PRECISION;
            precision = MAX_LIBC_PRECISION;
        } else {
            precision = static_cast<int>(spec.precision);
        }
        c_format[f++] = '.';
        c_format[f++] = '*';
    }
    if (long_double) c_format[f++] = 'L';
    c_format[f++] = spec.conversion;
    c_format[f] = 0;

    char small[512];
    std::string large;
    const char* body = small;
    auto run = [&](char* buf, std::size_t size) {
        if (spec.has_precision)
            return long_double ? std::snprintf(buf, size, c_format, precision, ld)
                               : std::snprintf(buf, size, c_format, precision, d);
        return long_double ? std::snprintf(buf, size, c_format, ld) : std::snprintf(buf, size, c_format, d);
    };
    int n = run(small, sizeof small);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) >= sizeof small) {
        large.resize(static_cast<std::size_t>(n) + 1);
        n = run(large.data(), large.size());
        if (n < 0) return;
        body = large.data();
    }
    const std::string_view text(body, static_cast<std::size_t>(n));
    const bool finite = text.find_first_of("iInN") == std::string_view::npos;
    if (!finite) extra_zeros = 0;

    std::size_t sign_len = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
    if ((spec.conversion == 'a' || spec.conversion == 'A') && text.size() >= sign_len + 2 &&
        text[sign_len] == '0' && (text[sign_len + 1] == 'x' || text[sign_len + 1] == 'X'))
        sign_len += 2;  // zero padding goes after "0x" too
    // Requested digits beyond what the library was asked for go before the exponent.
    std::size_t exponent_at = text.size();
    if (extra_zeros) {
        const std::size_t e = text.find_first_of("eEpP", sign_len);
        if (e != std::string_view::npos && spec.conversion != 'f' && spec.conversion != 'F') exponent_at = e;
    }
    std::uint64_t length = text.size() + extra_zeros;
    std::uint64_t lead_zeros = 0;
    if (spec.zero && !spec.left && finite && spec.width > length) {
        lead_zeros = spec.width - length;
        length = spec.width;
    }
    pad_before(out, spec, length);
    out.append(text.data(), sign_len);
    out.pad('0', lead_zeros);
    out.append(text.data() + sign_len, exponent_at - sign_len);
    out.pad('0', extra_zeros);
    out.append(text.data() + exponent_at, text.size() - exponent_at);
    pad_after(out, spec, length);
}

// Whether a %s/%c spec names UTF-16 text: `h` says bytes, `l` and `w` say
// UTF-16, otherwise %s/%c take the format's own kind and %S/%C the other.
template <typename CharT>
bool wants_wide(const Spec& spec) {
    if (spec.length == Length::H) return false;
    if (spec.length == Length::L || spec.length == Length::Wide) return true;
    const bool upper = spec.conversion == 'S' || spec.conversion == 'C';
    constexpr bool wide_format = sizeof(CharT) == 2;
    return upper ? !wide_format : wide_format;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::size_t utf8_cut(const std::string& text, std::uint64_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t n = static_cast<std::size_t>(limit);
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Cuts UTF-16 text to at most `limit` units without splitting a surrogate pair.
std::size_t utf16_cut(const std::u16string& text, std::uint64_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t n = static_cast<std::size_t>(limit);
    if (n > 0 && text[n] >= 0xDC00 && text[n] <= 0xDFFF && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    return n;
}

std::size_t byte_length(const char* s, const Spec& spec) {
    return spec.has_precision ? strnlen(s, static_cast<std::size_t>(spec.precision)) : std::strlen(s);
}

std::size_t wide_length(const char16_t* s, const Spec& spec) {
    std::size_t n = 0;
    while ((!spec.has_precision || n < spec.precision) && s[n]) ++n;
    return n;
}

template <typename CharT>
void emit_text(Sink<CharT>& out, const Spec& spec, const CharT* text, std::size_t n) {
    pad_before(out, spec, n);
    out.append(text, n);
    pad_after(out, spec, n);
}

void format_text(Sink<char>& out, const Spec& spec, Args& args) {
    static const char null_text[] = "(null)";
    if (wants_wide<char>(spec)) {
        const char16_t* s = va_arg(args.ap, const char16_t*);
        if (!s) {
            const std::size_t n = spec.has_precision && spec.precision < 6 ? spec.precision : 6;
            emit_text(out, spec, null_text, n);
            return;
        }
        // Each unit makes at least one byte, so `precision` units are enough to read.
        const std::string utf8 = Utf16ToUtf8(std::u16string_view(s, wide_length(s, spec)));
        const std::size_t n = spec.has_precision ? utf8_cut(utf8, spec.precision) : utf8.size();
        emit_text(out, spec, utf8.data(), n);
        return;
    }
    const char* s = va_arg(args.ap, const char*);
    if (!s) s = null_text;
    emit_text(out, spec, s, byte_length(s, spec));
}

void format_text(Sink<char16_t>& out, const Spec& spec, Args& args) {
    if (!wants_wide<char16_t>(spec)) {
        const char* s = va_arg(args.ap, const char*);
        if (!s) s = "(null)";
        const std::u16string wide = Utf8ToUtf16(std::string_view(s, byte_length(s, spec)));
        const std::size_t n = spec.has_precision ? utf16_cut(wide, spec.precision) : wide.size();
        emit_text(out, spec, wide.data(), n);
        return;
    }
    const char16_t* s = va_arg(args.ap, const char16_t*);
    if (!s) s = u"(null)";
    std::size_t n = wide_length(s, spec);
    if (spec.has_precision && n == spec.precision && n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF &&
        s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF)
        --n;  // keep a surrogate pair whole
    emit_text(out, spec, s, n);
}

bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void format_char(Sink<char>& out, const Spec& spec, Args& args) {
    const int v = va_arg(args.ap, int);
    if (wants_wide<char>(spec)) {
        char16_t c = static_cast<char16_t>(v);
        if (is_surrogate(c)) c = 0xFFFD;  // half a pair is not a character
        const std::string utf8 = Utf16ToUtf8(std::u16string_view(&c, 1));
        emit_text(out, spec, utf8.data(), utf8.size());
        return;
    }
    const char c = static_cast<char>(v);
    emit_text(out, spec, &c, 1);
}

void format_char(Sink<char16_t>& out, const Spec& spec, Args& args) {
    const int v = va_arg(args.ap, int);
    char16_t c;
    if (wants_wide<char16_t>(spec)) {
        c = static_cast<char16_t>(v);
    } else {
        // A byte on its own is UTF-8 only when it is ASCII.
        const auto b = static_cast<unsigned char>(v);
        c = b < 0x80 ? b : 0xFFFD;
    }
    emit_text(out, spec, &c, 1);
}

template <typename CharT>
int format_engine(CharT* buffer, std::size_t size, const CharT* format, va_list ap) {
    Sink<CharT> out(buffer, size);
    Args args;
    va_copy(args.ap, ap);
    bool ok = format != nullptr;
    const CharT* p = format;
    while (ok && *p) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        ++p;
        Spec spec;
        if (!parse_spec(p, spec, args)) {
            ok = false;
            break;
        }
        switch (spec.conversion) {
            case '%': out.put('%'); break;
            case 'n': break;  // writing through an argument pointer is refused
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
                std::uint64_t magnitude = 0;
                bool negative = false;
                read_integer(args, spec, spec.conversion == 'd' || spec.conversion == 'i', magnitude, negative);
                format_integer(out, spec, magnitude, negative);
                break;
            }
            case 'p': format_pointer(out, spec, va_arg(args.ap, const void*)); break;
            case 'c': case 'C': format_char(out, spec, args); break;
            case 's': case 'S': format_text(out, spec, args); break;
            default: format_float(out, spec, args); break;
        }
    }
    va_end(args.ap);
    out.terminate();
    if (!ok || out.total() > static_cast<std::uint64_t>(INT_MAX)) return -1;
    return static_cast<int>(out.total());
}

template <typename CharT>
std::basic_string<CharT> format_to_string(const CharT* format, va_list ap) {
    va_list measure;
    va_copy(measure, ap);
    const int n = format_engine<CharT>(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) return {};
    std::basic_string<CharT> text(static_cast<std::size_t>(n), CharT{});
    format_engine<CharT>(text.data(), text.size() + 1, format, ap);
    return text;
}

}  // namespace

int FormatV(char* buffer, std::size_t size, const char* format, va_list args) {
    return format_engine<char>(buffer, size, format, args);
}

int Format(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatV(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string FormatStringV(const char* format, va_list args) { return format_to_string<char>(format, args); }

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    return text;
}

int FormatWideV(char16_t* buffer, std::size_t size, const char16_t* format, va_list args) {
    return format_engine<char16_t>(buffer, size, format, args);
}

int FormatWide(char16_t* buffer, std::size_t size, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatWideV(buffer, size, format, args);
    va_end(args);
    return n;
}

std::u16string FormatWideStringV(const char16_t* format, va_list args) {
    return format_to_string<char16_t>(format, args);
}

std::u16string FormatWideString(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = FormatWideStringV(format, args);
    va_end(args);
    return text;
}
