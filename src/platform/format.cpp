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

struct ConversionSpec {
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

// Reads the conversion after '%'. False on a format that ends inside the conversion or an
// unknown conversion. `*` arguments are taken here, in order.
template <typename CharT>
bool parse_conversion(const CharT*& p, ConversionSpec& cs, Args& args) {
    for (;; ++p) {
        switch (*p) {
            case '-': cs.left = true; continue;
            case '+': cs.plus = true; continue;
            case ' ': cs.space = true; continue;
            case '#': cs.alt = true; continue;
            case '0': cs.zero = true; continue;
            default: break;
        }
        break;
    }
    if (*p == '*') {
        ++p;
        const int w = va_arg(args.ap, int);
        if (w < 0) {
            cs.left = true;
            cs.width = static_cast<std::uint64_t>(-static_cast<std::int64_t>(w));
        } else {
            cs.width = static_cast<std::uint64_t>(w);
        }
    } else {
        cs.width = parse_number(p);
    }
    if (*p == '.') {
        ++p;
        cs.has_precision = true;
        if (*p == '*') {
            ++p;
            const int prec = va_arg(args.ap, int);
            if (prec < 0)
                cs.has_precision = false;  // a negative precision counts as none
            else
                cs.precision = static_cast<std::uint64_t>(prec);
        } else {
            cs.precision = parse_number(p);
        }
    }
    switch (*p) {
        case 'h':
            ++p;
            if (*p == 'h') { ++p; cs.length = Length::HH; }
            else cs.length = Length::H;
            break;
        case 'l':
            ++p;
            if (*p == 'l') { ++p; cs.length = Length::LL; }
            else cs.length = Length::L;
            break;
        case 'w': ++p; cs.length = Length::Wide; break;
        case 'q': ++p; cs.length = Length::LL; break;
        case 'L': ++p; cs.length = Length::LongDouble; break;
        case 'j': ++p; cs.length = Length::IntMax; break;
        case 'z': ++p; cs.length = Length::Size; break;
        case 't': ++p; cs.length = Length::Ptrdiff; break;
        case 'I':
            ++p;
            if (p[0] == '6' && p[1] == '4') { p += 2; cs.length = Length::LL; }
            else if (p[0] == '3' && p[1] == '2') { p += 2; cs.length = Length::I32; }
            else cs.length = Length::Size;
            break;
        default: break;
    }
    const char32_t c = *p;
    if (c == 0) return false;
    switch (c) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        case 'c': case 'C': case 's': case 'S': case 'p': case 'n': case '%':
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            cs.conversion = static_cast<char>(c);
            ++p;
            return true;
        default:
            return false;
    }
}

// Reads an integer argument with the width its length modifier names and
// returns it sign-extended (signed conversions) or zero-extended.
bool read_integer(Args& args, const ConversionSpec& cs, bool is_signed, std::uint64_t& magnitude, bool& negative) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    switch (cs.length) {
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
void pad_before(Sink<CharT>& out, const ConversionSpec& cs, std::uint64_t length) {
    if (!cs.left && cs.width > length) out.pad(' ', cs.width - length);
}

template <typename CharT>
void pad_after(Sink<CharT>& out, const ConversionSpec& cs, std::uint64_t length) {
    if (cs.left && cs.width > length) out.pad(' ', cs.width - length);
}

template <typename CharT>
void format_integer(Sink<CharT>& out, const ConversionSpec& cs, std::uint64_t magnitude, bool negative) {
    unsigned base = 10;
    const char* digit_set = "0123456789abcdef";
    switch (cs.conversion) {
        case 'x': base = 16; break;
        case 'X': base = 16; digit_set = "0123456789ABCDEF"; break;
        case 'o': base = 8; break;
        default: break;
    }
    char digits[24];
    int n = 0;
    for (std::uint64_t v = magnitude; v != 0; v /= base) digits[n++] = digit_set[v % base];
    // An explicit precision of 0 prints no digits for 0; otherwise at least one.
    const std::uint64_t min_digits = cs.has_precision ? cs.precision : 1;
    std::uint64_t zeros = min_digits > static_cast<std::uint64_t>(n) ? min_digits - n : 0;
    if (cs.alt && cs.conversion == 'o' && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;

    char prefix[3] = {};
    int prefix_len = 0;
    const bool is_signed = cs.conversion == 'd' || cs.conversion == 'i';
    if (negative) prefix[prefix_len++] = '-';
    else if (is_signed && cs.plus) prefix[prefix_len++] = '+';
    else if (is_signed && cs.space) prefix[prefix_len++] = ' ';
    if (cs.alt && magnitude != 0 && (cs.conversion == 'x' || cs.conversion == 'X')) {
        prefix[prefix_len++] = '0';
        prefix[prefix_len++] = cs.conversion;
    }
    std::uint64_t length = static_cast<std::uint64_t>(prefix_len) + zeros + static_cast<std::uint64_t>(n);
    // The 0 flag pads with zeros after the sign and prefix, unless a
    // precision or left alignment is given.
    if (cs.zero && !cs.left && !cs.has_precision && cs.width > length) {
        zeros += cs.width - length;
        length = cs.width;
    }
    pad_before(out, cs, length);
    out.append(prefix, static_cast<std::size_t>(prefix_len));
    out.pad('0', zeros);
    for (int i = n - 1; i >= 0; --i) out.put(static_cast<CharT>(digits[i]));
    pad_after(out, cs, length);
}

template <typename CharT>
void format_pointer(Sink<CharT>& out, const ConversionSpec& cs, const void* pointer) {
    // Upper-case hex digits at full pointer width, as the Windows library prints them.
    char digits[2 * sizeof(void*) + 1];
    std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    const std::uint64_t length = 2 * sizeof(void*);
    pad_before(out, cs, length);
    out.append(digits, static_cast<std::size_t>(length));
    pad_after(out, cs, length);
}

template <typename CharT>
void format_float(Sink<CharT>& out, const ConversionSpec& cs, Args& args) {
    const bool long_double = cs.length == Length::LongDouble;
    long double ld = 0;
    double d = 0;
    if (long_double) ld = va_arg(args.ap, long double);
    else d = va_arg(args.ap, double);

    // The C library makes the digits; width and zero padding are ours.
    char c_format[16];
    int f = 0;
    c_format[f++] = '%';
    if (cs.plus) c_format[f++] = '+';
    if (cs.space) c_format[f++] = ' ';
    if (cs.alt) c_format[f++] = '#';
    std::uint64_t extra_zeros = 0;
    int precision = -1;
    if (cs.has_precision) {
        if (cs.precision > static_cast<std::uint64_t>(MAX_LIBC_PRECISION)) {
            // %g drops trailing zeros anyway (unless #), so cutting its precision changes nothing else.
            if (cs.conversion != 'g' && cs.conversion != 'G')
                extra_zeros = cs.precision - MAX_LIBC_PRECISION;
            precision = MAX_LIBC_PRECISION;
        } else {
            precision = static_cast<int>(cs.precision);
        }
        c_format[f++] = '.';
        c_format[f++] = '*';
    }
    if (long_double) c_format[f++] = 'L';
    c_format[f++] = cs.conversion;
    c_format[f] = 0;

    char small[512];
    std::string large;
    const char* body = small;
    auto run = [&](char* buf, std::size_t size) {
        if (cs.has_precision)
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
    if ((cs.conversion == 'a' || cs.conversion == 'A') && text.size() >= sign_len + 2 &&
        text[sign_len] == '0' && (text[sign_len + 1] == 'x' || text[sign_len + 1] == 'X'))
        sign_len += 2;  // zero padding goes after "0x" too
    // Requested digits beyond what the library was asked for go before the exponent.
    std::size_t exponent_at = text.size();
    if (extra_zeros) {
        const std::size_t e = text.find_first_of("eEpP", sign_len);
        if (e != std::string_view::npos && cs.conversion != 'f' && cs.conversion != 'F') exponent_at = e;
    }
    std::uint64_t length = text.size() + extra_zeros;
    std::uint64_t lead_zeros = 0;
    if (cs.zero && !cs.left && finite && cs.width > length) {
        lead_zeros = cs.width - length;
        length = cs.width;
    }
    pad_before(out, cs, length);
    out.append(text.data(), sign_len);
    out.pad('0', lead_zeros);
    out.append(text.data() + sign_len, exponent_at - sign_len);
    out.pad('0', extra_zeros);
    out.append(text.data() + exponent_at, text.size() - exponent_at);
    pad_after(out, cs, length);
}

// Whether a %s/%c cs names UTF-16 text: `h` says bytes, `l` and `w` say
// UTF-16, otherwise %s/%c take the format's own kind and %S/%C the other.
template <typename CharT>
bool wants_wide(const ConversionSpec& cs) {
    if (cs.length == Length::H) return false;
    if (cs.length == Length::L || cs.length == Length::Wide) return true;
    const bool upper = cs.conversion == 'S' || cs.conversion == 'C';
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

std::size_t byte_length(const char* s, const ConversionSpec& cs) {
    return cs.has_precision ? strnlen(s, static_cast<std::size_t>(cs.precision)) : std::strlen(s);
}

std::size_t wide_length(const char16_t* s, const ConversionSpec& cs) {
    std::size_t n = 0;
    while ((!cs.has_precision || n < cs.precision) && s[n]) ++n;
    return n;
}

template <typename CharT>
void emit_text(Sink<CharT>& out, const ConversionSpec& cs, const CharT* text, std::size_t n) {
    pad_before(out, cs, n);
    out.append(text, n);
    pad_after(out, cs, n);
}

void format_text(Sink<char>& out, const ConversionSpec& cs, Args& args) {
    static const char null_text[] = "(null)";
    if (wants_wide<char>(cs)) {
        const char16_t* s = va_arg(args.ap, const char16_t*);
        if (!s) {
            const std::size_t n = cs.has_precision && cs.precision < 6 ? cs.precision : 6;
            emit_text(out, cs, null_text, n);
            return;
        }
        // Each unit makes at least one byte, so `precision` units are enough to read.
        const std::string utf8 = Utf16ToUtf8(std::u16string_view(s, wide_length(s, cs)));
        const std::size_t n = cs.has_precision ? utf8_cut(utf8, cs.precision) : utf8.size();
        emit_text(out, cs, utf8.data(), n);
        return;
    }
    const char* s = va_arg(args.ap, const char*);
    if (!s) s = null_text;
    emit_text(out, cs, s, byte_length(s, cs));
}

void format_text(Sink<char16_t>& out, const ConversionSpec& cs, Args& args) {
    if (!wants_wide<char16_t>(cs)) {
        const char* s = va_arg(args.ap, const char*);
        if (!s) s = "(null)";
        const std::u16string wide = Utf8ToUtf16(std::string_view(s, byte_length(s, cs)));
        const std::size_t n = cs.has_precision ? utf16_cut(wide, cs.precision) : wide.size();
        emit_text(out, cs, wide.data(), n);
        return;
    }
    const char16_t* s = va_arg(args.ap, const char16_t*);
    if (!s) s = u"(null)";
    std::size_t n = wide_length(s, cs);
    if (cs.has_precision && n == cs.precision && n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF &&
        s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF)
        --n;  // keep a surrogate pair whole
    emit_text(out, cs, s, n);
}

bool is_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void format_char(Sink<char>& out, const ConversionSpec& cs, Args& args) {
    const int v = va_arg(args.ap, int);
    if (wants_wide<char>(cs)) {
        char16_t c = static_cast<char16_t>(v);
        if (is_surrogate(c)) c = 0xFFFD;  // half a pair is not a character
        const std::string utf8 = Utf16ToUtf8(std::u16string_view(&c, 1));
        emit_text(out, cs, utf8.data(), utf8.size());
        return;
    }
    const char c = static_cast<char>(v);
    emit_text(out, cs, &c, 1);
}

void format_char(Sink<char16_t>& out, const ConversionSpec& cs, Args& args) {
    const int v = va_arg(args.ap, int);
    char16_t c;
    if (wants_wide<char16_t>(cs)) {
        c = static_cast<char16_t>(v);
    } else {
        // A byte on its own is UTF-8 only when it is ASCII.
        const auto b = static_cast<unsigned char>(v);
        c = b < 0x80 ? b : 0xFFFD;
    }
    emit_text(out, cs, &c, 1);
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
        ConversionSpec cs;
        if (!parse_conversion(p, cs, args)) {
            ok = false;
            break;
        }
        switch (cs.conversion) {
            case '%': out.put('%'); break;
            case 'n':
                // Writing through an argument pointer is refused, but the pointer
                // is still taken so the arguments after it stay in step.
                (void)va_arg(args.ap, void*);
                break;
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
                std::uint64_t magnitude = 0;
                bool negative = false;
                read_integer(args, cs, cs.conversion == 'd' || cs.conversion == 'i', magnitude, negative);
                format_integer(out, cs, magnitude, negative);
                break;
            }
            case 'p': format_pointer(out, cs, va_arg(args.ap, const void*)); break;
            case 'c': case 'C': format_char(out, cs, args); break;
            case 's': case 'S': format_text(out, cs, args); break;
            default: format_float(out, cs, args); break;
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
