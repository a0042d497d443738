#include "platform/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

struct Row {
    const char* name;
    std::string got;
    std::string expected;
};

void check(const Row* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].got, rows[i].expected);
    }
}

}  // namespace

TEST(Format, IntegersUseTheWindowsLengthModifiers) {
    const Row rows[] = {
        {"plain d", FormatString("%d", -42), "-42"},
        {"l is 32 bits", FormatString("%lu", 0xFFFFFFFFu), "4294967295"},
        {"l signed", FormatString("%ld", -1), "-1"},
        {"lX", FormatString("%lX", 0xDEADBEEFu), "DEADBEEF"},
        {"ll is 64 bits", FormatString("%llu", 18446744073709551615ull), "18446744073709551615"},
        {"I64d", FormatString("%I64d", -9223372036854775807ll - 1), "-9223372036854775808"},
        {"I64x", FormatString("%I64x", 0x123456789abcdefull), "123456789abcdef"},
        {"I32u", FormatString("%I32u", 4000000000u), "4000000000"},
        {"I is size_t", FormatString("%Iu", static_cast<std::size_t>(1) << 40), "1099511627776"},
        {"z is size_t", FormatString("%zu", SIZE_MAX), "18446744073709551615"},
        {"h is 16 bits", FormatString("%hd %hu", 0x18000, 0x1FFFF), "-32768 65535"},
        {"hh is 8 bits", FormatString("%hhd %hhx", 0x1FF, 0x1AB), "-1 ab"},
        {"u of negative", FormatString("%u", -1), "4294967295"},
        {"octal", FormatString("%o %#o %#o", 8, 8, 0), "10 010 0"},
        {"hex alt", FormatString("%#x %#X %#x", 255, 255, 0), "0xff 0XFF 0"},
        {"width", FormatString("[%5d][%-5d]", 42, 42), "[   42][42   ]"},
        {"zero pad after sign", FormatString("[%05d][%+05d]", -42, 42), "[-0042][+0042]"},
        {"zero pad after 0x", FormatString("%#08x", 255), "0x0000ff"},
        {"zero flag off with precision", FormatString("[%08.3d]", 7), "[     007]"},
        {"zero flag off with minus", FormatString("[%-05d]", 7), "[7    ]"},
        {"precision", FormatString("%.5d|%.0d|%.0x|%5.0d", 42, 0, 0, 0), "00042|||     "},
        {"space and plus", FormatString("% d|% d|%+d|%+u", 5, -5, 5, 5), " 5|-5|+5|5"},
        {"star width and precision", FormatString("[%*.*d]", 6, 3, 5), "[   005]"},
        {"negative star width is left", FormatString("[%*d]", -4, 1), "[1   ]"},
        {"negative star precision is none", FormatString("[%.*d]", -1, 0), "[0]"},
        {"int min", FormatString("%d", INT_MIN), "-2147483648"},
        {"percent", FormatString("100%% %d%%", 5), "100% 5%"},
    };
    check(rows, std::size(rows));
}

TEST(Format, ByteFormatText) {
    const char* null_text = nullptr;
    const char16_t* null_wide = nullptr;
    const Row rows[] = {
        {"s", FormatString("<%s>", "abc"), "<abc>"},
        {"hs", FormatString("<%hs>", "abc"), "<abc>"},
        {"ls converts to UTF-8", FormatString("<%ls>", u"\u00e9\u20ac\U0001F600"),
         "<\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80>"},
        {"S is UTF-16", FormatString("<%S>", u"wide"), "<wide>"},
        {"ws is UTF-16", FormatString("<%ws>", u"w"), "<w>"},
        {"width and precision", FormatString("[%5.2s][%-4s]", "abc", "x"), "[   ab][x   ]"},
        {"precision reads no further", FormatString("%.3s", "abcdef"), "abc"},
        {"ls precision keeps characters whole", FormatString("[%.4ls]", u"a\u20acb"), "[a\xE2\x82\xAC]"},
        {"ls precision cuts before a character", FormatString("[%.3ls]", u"a\u20acb"), "[a]"},
        {"lone surrogate", FormatString("%ls", u"\xD800z"), "\xEF\xBF\xBDz"},
        {"null s", FormatString("%s", null_text), "(null)"},
        {"null ls", FormatString("%ls", null_wide), "(null)"},
        {"null with precision", FormatString("[%.2s]", null_text), "[(n]"},
        {"c", FormatString("%c%c", 'a', 'b'), "ab"},
        {"c width", FormatString("[%3c][%-3c]", 'x', 'y'), "[  x][y  ]"},
        {"lc and C are UTF-16", FormatString("%lc%C", 0x20AC, u'\u00e9'), "\xE2\x82\xAC\xC3\xA9"},
        {"hc is a byte", FormatString("%hc", 'q'), "q"},
        {"star width on text", FormatString("[%*s]", 4, "ab"), "[  ab]"},
    };
    check(rows, std::size(rows));
}

TEST(Format, FloatingPointAndPointers) {
    char expected_pointer[32];
    std::snprintf(expected_pointer, sizeof expected_pointer, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&expected_pointer)));
    const Row rows[] = {
        {"f", FormatString("%f", 3.5), "3.500000"},
        {"precision", FormatString("%.2f|%.0f|%#.0f", 2.345, 2.5, 3.0), "2.35|2|3."},
        {"width and zero pad", FormatString("[%08.2f][%-8.2f][%+08.2f]", -1.5, 1.5, 1.5),
         "[-0001.50][1.50    ][+0001.50]"},
        {"e and g", FormatString("%e|%E|%g|%G", 12345.678, 0.000123, 0.0001, 1e20),
         "1.234568e+04|1.230000E-04|0.0001|1E+20"},
        {"a", FormatString("%a", 1.0), "0x1p+0"},
        {"a zero pad after 0x", FormatString("%010a", 1.0), "0x00001p+0"},
        {"inf is not zero padded", FormatString("[%06f]", 1.0 / 0.0), "[   inf]"},
        {"L long double", FormatString("%.3Lf", 1.25L), "1.250"},
        {"lf is double", FormatString("%lf", 0.5), "0.500000"},
        {"star", FormatString("[%*.*f]", 7, 1, 2.25), "[    2.2]"},
        {"pointer", FormatString("%p", static_cast<void*>(&expected_pointer)), expected_pointer},
        {"null pointer", FormatString("[%p]", nullptr), "[0000000000000000]"},
    };
    check(rows, std::size(rows));
}

TEST(Format, HugePrecisionIsPaddedNotAllocatedByTheLibrary) {
    // Digits beyond any double's exact expansion are zeros we add ourselves.
    const std::string f = FormatString("%.3000f", 0.5);
    ASSERT_EQ(f.size(), 3002u);
    EXPECT_EQ(f.substr(0, 4), "0.50");
    EXPECT_EQ(f.find_first_not_of('0', 2 + 1), std::string::npos);
    const std::string e = FormatString("%.2000e", 1.5);
    ASSERT_EQ(e.size(), 2006u);
    EXPECT_EQ(e.substr(0, 3), "1.5");
    EXPECT_EQ(e.substr(e.size() - 4), "e+00");
    EXPECT_EQ(e.find_first_not_of('0', 3), e.size() - 4);

    char buf[8];
    EXPECT_EQ(Format(buf, sizeof buf, "%.*d", 1000000000, 7), 1000000000);
    EXPECT_STREQ(buf, "0000000");
    EXPECT_EQ(Format(buf, sizeof buf, "%*s", INT_MAX, "x"), INT_MAX);
    EXPECT_EQ(Format(buf, sizeof buf, "%*s%*s", INT_MAX, "x", 5, "y"), -1) << "beyond int is an error";
    EXPECT_EQ(Format(buf, sizeof buf, "%99999999999999999999d", 1), INT_MAX) << "width saturates";
}

TEST(Format, BadFormatsAndPercentN) {
    char buf[16];
    int untouched = 7;
    EXPECT_EQ(Format(buf, sizeof buf, "a%nb%d", &untouched, 5), 3) << "%n skips its pointer";
    EXPECT_EQ(untouched, 7) << "nothing is written through it";
    EXPECT_STREQ(buf, "ab5");
    EXPECT_EQ(Format(buf, sizeof buf, "abc%"), -1);
    EXPECT_STREQ(buf, "abc") << "buffer stays terminated";
    EXPECT_EQ(Format(buf, sizeof buf, "x%5.2"), -1);
    EXPECT_EQ(Format(buf, sizeof buf, "x%y"), -1);
    EXPECT_EQ(Format(buf, sizeof buf, nullptr), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(FormatString("%k"), "");
}

TEST(Format, TruncationAtEveryBufferSize) {
    const std::string full = FormatString("[%-6s|%05d|%ls|%.2f]", "ab", -7, u"\u20ac", 1.005);
    ASSERT_EQ(full, "[ab    |-0007|\xE2\x82\xAC|1.00]");
    for (std::size_t size = 0; size <= full.size() + 2; ++size) {
        SCOPED_TRACE(size);
        char buf[64];
        std::memset(buf, 'Z', sizeof buf);
        const int n = Format(buf, size, "[%-6s|%05d|%ls|%.2f]", "ab", -7, u"\u20ac", 1.005);
        EXPECT_EQ(n, static_cast<int>(full.size()));
        if (size == 0) {
            EXPECT_EQ(buf[0], 'Z') << "nothing written for size 0";
            continue;
        }
        const std::size_t kept = std::min(size - 1, full.size());
        EXPECT_EQ(std::string(buf, kept), full.substr(0, kept));
        EXPECT_EQ(buf[kept], 0);
        EXPECT_EQ(buf[kept + 1], 'Z') << "nothing written past the terminator";
    }
    EXPECT_EQ(Format(nullptr, 0, "%d", 12345), 5);
}

TEST(Format, WideFormats) {
    const char* null_text = nullptr;
    struct WideRow {
        const char* name;
        std::u16string got;
        std::u16string expected;
    };
    const WideRow rows[] = {
        {"s is UTF-16", FormatWideString(u"<%s>", u"\u00e9x"), u"<\u00e9x>"},
        {"ls is UTF-16", FormatWideString(u"<%ls>", u"w"), u"<w>"},
        {"hs is bytes as UTF-8", FormatWideString(u"<%hs>", "\xC3\xA9"), u"<\u00e9>"},
        {"S is bytes", FormatWideString(u"<%S>", "narrow"), u"<narrow>"},
        {"invalid bytes", FormatWideString(u"%hs", "a\xFFz"), u"a\uFFFDz"},
        {"null hs", FormatWideString(u"%hs", null_text), u"(null)"},
        {"c and hc", FormatWideString(u"%c%hc%C", u'\u20ac', 'a', 'b'), u"\u20acab"},
        {"hc high byte", FormatWideString(u"%hc", 0xE9), u"\uFFFD"},
        {"numbers", FormatWideString(u"%lu %05.1f %#x %I64d", 0xFFFFFFFFu, 2.25, 255, 1ll << 40),
         u"4294967295 002.2 0xff 1099511627776"},
        {"precision keeps a pair whole", FormatWideString(u"[%.2s]", u"a\U0001F600"), u"[a]"},
        {"width counts units", FormatWideString(u"[%4s]", u"\u00e9"), u"[   \u00e9]"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got, r.expected);
    }
    char16_t buf[4];
    EXPECT_EQ(FormatWide(buf, 4, u"%d", 123456), 6);
    EXPECT_EQ(std::u16string(buf), u"123");
}

// Random single conversions with matching arguments: every combination of
// flags, widths, precisions and length modifiers must format without a fault
// and agree between the measuring and the writing pass.
namespace {

enum class ArgKind { Int, LongLong, Size, Double, LongDouble, Bytes, Wide, Pointer, None };

using Formatter = int (*)(char*, std::size_t, const char*, ...);

template <typename... Stars>
int call_with(Formatter format, char* buf, std::size_t size, const std::string& f, ArgKind kind,
              Stars... stars) {
    static const char bytes[] = "b\xC3\xA9yt\xFF";
    static const char16_t wide[] = u"w\u00e9\xD800" u"de";
    switch (kind) {
        case ArgKind::Int: return format(buf, size, f.c_str(), stars..., -123456);
        case ArgKind::LongLong: return format(buf, size, f.c_str(), stars..., -1234567890123ll);
        case ArgKind::Size: return format(buf, size, f.c_str(), stars..., static_cast<std::size_t>(987654321));
        case ArgKind::Double: return format(buf, size, f.c_str(), stars..., -1234.5678e-3);
        case ArgKind::LongDouble: return format(buf, size, f.c_str(), stars..., 9.75L);
        case ArgKind::Bytes: return format(buf, size, f.c_str(), stars..., bytes);
        case ArgKind::Wide: return format(buf, size, f.c_str(), stars..., wide);
        case ArgKind::Pointer: return format(buf, size, f.c_str(), stars..., static_cast<const void*>(bytes));
        case ArgKind::None: return format(buf, size, f.c_str(), stars...);
    }
    return -2;
}

}  // namespace

TEST(Format, RandomConversionsDoNotFault) {
    std::mt19937 rng(20261214);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+ #0"};
    const char* lengths[] = {"", "h", "hh", "l", "ll", "I64", "I32", "I", "z", "L", "w"};
    const char conversions[] = "diuxXocCsSpeEfFgGaA%n";
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string f = "<";
        f += flags[pick(std::size(flags))];
        int stars[2];
        int star_count = 0;
        switch (pick(3)) {
            case 0: break;
            case 1: f += std::to_string(pick(40)); break;
            case 2: f += '*'; stars[star_count++] = static_cast<int>(pick(81)) - 40; break;
        }
        switch (pick(3)) {
            case 0: break;
            case 1: f += "." + std::to_string(pick(40)); break;
            case 2: f += ".*"; stars[star_count++] = static_cast<int>(pick(81)) - 40; break;
        }
        const std::string length = lengths[pick(std::size(lengths))];
        f += length;
        const char conv = conversions[pick(std::size(conversions) - 1)];
        f = "%" + f.substr(1);
        f = "x" + f + conv + "y";

        ArgKind kind = ArgKind::Int;
        const bool wide_length = length == "l" || length == "w";
        switch (conv) {
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
                if (length == "ll" || length == "I64" || length == "L") kind = ArgKind::LongLong;
                else if (length == "I" || length == "z") kind = ArgKind::Size;
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                kind = length == "L" ? ArgKind::LongDouble : ArgKind::Double;
                break;
            case 's': kind = length == "h" ? ArgKind::Bytes : wide_length ? ArgKind::Wide : ArgKind::Bytes; break;
            case 'S': kind = length == "h" ? ArgKind::Bytes : ArgKind::Wide; break;
            case 'p': case 'n': kind = ArgKind::Pointer; break;
            case '%': kind = ArgKind::None; break;
            default: break;  // c, C: an int
        }
        SCOPED_TRACE(f);
        char measure_buf[1];
        char buf[256];
        const std::size_t size = pick(sizeof buf + 1);
        char reference[256];
        auto run = [&](Formatter format, char* target, std::size_t target_size) {
            switch (star_count) {
                case 0: return call_with(format, target, target_size, f, kind);
                case 1: return call_with(format, target, target_size, f, kind, stars[0]);
                default: return call_with(format, target, target_size, f, kind, stars[0], stars[1]);
            }
        };
        const int measured = run(Format, measure_buf, 0);
        const int written = run(Format, buf, size);
        // Where our conventions and the C library's agree (no `l`, 64-bit
        // `ll`, byte text, no %p or %n), the text must be the library's.
        const bool same_as_c = conv != 'n' && conv != '%' && conv != 'p' && conv != 'S' && conv != 'C' &&
                               (length.empty() || length == "h" || length == "hh" ||
                                (length == "ll" && kind == ArgKind::LongLong) ||
                                (length == "L" && kind == ArgKind::LongDouble) ||
                                (length == "z" && kind == ArgKind::Size));
        if (same_as_c && !((length == "h" || length == "hh") && !std::strchr("diuxXo", conv))) {
            char full[256];
            ASSERT_EQ(run(std::snprintf, reference, sizeof reference), written);
            run(Format, full, sizeof full);
            ASSERT_STREQ(full, reference);
            ++compared;
        }
        ASSERT_EQ(measured, written);
        ASSERT_GE(written, 2) << "literal text around the conversion";
        if (size > 0) {
            const std::size_t kept = std::min<std::size_t>(size - 1, static_cast<std::size_t>(written));
            ASSERT_EQ(buf[kept], 0);
            if (kept > 0) {
                ASSERT_EQ(buf[0], 'x');
            }
        }
    }
    EXPECT_GT(compared, 2000);
}

TEST(Format, RandomBytesFormatsThatTakeNoArgumentsDoNotFault) {
    // Every byte except `*` and the conversions that read an argument, so the
    // parser meets arbitrary flag, width and modifier runs without reading a
    // variadic argument that was never passed.
    std::string alphabet = "%%%%-+ #0123456789.hlLqjztIw64nkQ%\x80\xFF";
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string f;
        const std::size_t n = rng() % 24;
        for (std::size_t i = 0; i < n; ++i) f += alphabet[rng() % alphabet.size()];
        char buf[32];
        const int r = Format(buf, sizeof buf, f.c_str());
        ASSERT_GE(r, -1);
        ASSERT_LT(std::strlen(buf), sizeof buf);
        const std::u16string wide(f.begin(), f.end());
        char16_t wbuf[32];
        ASSERT_GE(FormatWide(wbuf, 32, wide.c_str()), -1);
    }
}
