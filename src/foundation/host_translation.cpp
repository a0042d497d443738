// Host translation tables of the IBM emulations, and the character tests the
// screen, the reformatter and the emulations ask of a translator.

#include "foundation/host_translation.h"

#include "foundation/code_page_translator.h"

#include "foundation/code_page_builtin_ebcdic.h"
#include "foundation/code_page_internal.h"
#include "foundation/icu_wrappers.h"
#include "foundation/log.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace code_page_internal;

namespace {

// Flags of the translation tables.
constexpr BYTE FLAG_ORDINARY = 0;
constexpr BYTE FLAG_ASSIGNED = 1;  // a host character without a display byte of its own was given this one
constexpr BYTE FLAG_PENDING = 2;   // only while the tables are built

// Host control bytes 0x00-0x3F when the tables are rebuilt. 0x0E (SO) shows
// as the backslash, and the host's attribute bytes 0x20-0x3F land on display
// bytes 0xE0-0xFF.
void load_fixed_e2a(BYTE* e2a) {
    // Most host controls have nothing to show and become a display space. The lines below then
    // restore the few that keep a value of their own, so this blanket fill has to come first.
    for (int h = 0x00; h <= 0x1F; ++h) e2a[h] = 0x20;
    e2a[0x00] = 0x00;
    e2a[0x0E] = 0x5C;
    e2a[0x1C] = 0x1C;
    e2a[0x1E] = 0x1E;
    // The attribute bytes move as one block with the offset kept: 0x20 gives 0xE0, 0x29 gives 0xE9
    // and 0x3F gives 0xFF. load_fixed_a2e applies the inverse, and the two must stay in step.
    for (int h = 0x20; h <= 0x3F; ++h) e2a[h] = static_cast<BYTE>(0xE0 + (h - 0x20));
    // Zero stands for "no display byte found". The second pass of BuildTranslationTables fills in
    // the host characters it can place, and the others keep this value.
    for (int h = 0x40; h <= 0xFF; ++h) e2a[h] = 0;
}

// Indexed by display byte 0x00-0x1F. These are starting values: BuildTranslationTables may
// overwrite some of them when it runs out of display bytes for host characters.
constexpr BYTE fixed_a2e_controls[32] = {0x00, 0x8E, 0x8F, 0x90, 0x9D, 0xA0, 0xAA, 0xAC, 0xAE, 0xAF, 0xB9,
                                         0xBC, 0xBD, 0xBE, 0xCF, 0x9F, 0xDA, 0x8D, 0xEB, 0xED, 0xB6, 0xB5,
                                         0xEE, 0xEF, 0xAD, 0xFA, 0xFB, 0xFB, 0x1C, 0xFE, 0x1E, 0x40};

// Display bytes 0x20-0xDF start at 0 because they depend on the host page. The conversion passes
// fill them in afterwards.
void load_fixed_a2e(BYTE* a2e) {
    std::memcpy(a2e, fixed_a2e_controls, sizeof(fixed_a2e_controls));
    for (int d = 0x20; d <= 0xDF; ++d) a2e[d] = 0;
    for (int d = 0xE0; d <= 0xFF; ++d) a2e[d] = static_cast<BYTE>(0x20 + (d - 0xE0));
}

// Both ends are inclusive, so a single character is written with first equal to last.
struct UnitRange {
    char16_t first;
    char16_t last;
};

// These count as wide on every display page. in_ranges runs a binary search, so entries must stay
// in ascending order and must not overlap; an entry appended out of order could make the search
// miss valid characters.
constexpr UnitRange full_width_ranges[] = {
    {0x1100, 0x115F}, {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3040, 0x4DB5}, {0x4E00, 0xA6FF}, {0xAC00, 0xD7FF},
    {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6},
};

// East Asian ambiguous-width characters, wide when the display page is a
// multi-byte page. Sorted.
constexpr UnitRange ambiguous_ranges[] = {
    {0x00A1, 0x00A1}, {0x00A4, 0x00A4}, {0x00A7, 0x00A8}, {0x00AA, 0x00AA}, {0x00AD, 0x00AE}, {0x00B0, 0x00B4},
    {0x00B6, 0x00BA}, {0x00BC, 0x00BF}, {0x00C6, 0x00C6}, {0x00D0, 0x00D0}, {0x00D7, 0x00D8}, {0x00DE, 0x00E1},
    {0x00E6, 0x00E6}, {0x00E8, 0x00EA}, {0x00EC, 0x00ED}, {0x00F0, 0x00F0}, {0x00F2, 0x00F3}, {0x00F7, 0x00FA},
    {0x00FC, 0x00FC}, {0x00FE, 0x00FE}, {0x0101, 0x0101}, {0x0111, 0x0111}, {0x0113, 0x0113}, {0x011B, 0x011B},
    {0x0126, 0x0127}, {0x012B, 0x012B}, {0x0131, 0x0133}, {0x0138, 0x0138}, {0x013F, 0x0142}, {0x0144, 0x0144},
    {0x0148, 0x014B}, {0x014D, 0x014D}, {0x0152, 0x0153}, {0x0166, 0x0167}, {0x016B, 0x016B}, {0x01CE, 0x01CE},
    {0x01D0, 0x01D0}, {0x01D2, 0x01D2}, {0x01D4, 0x01D4}, {0x01D6, 0x01D6}, {0x01D8, 0x01D8}, {0x01DA, 0x01DA},
    {0x01DC, 0x01DC}, {0x0251, 0x0251}, {0x0261, 0x0261}, {0x02C4, 0x02C4}, {0x02C7, 0x02C7}, {0x02C9, 0x02CB},
    {0x02CD, 0x02CD}, {0x02D0, 0x02D0}, {0x02D8, 0x02DB}, {0x02DD, 0x02DD}, {0x02DF, 0x02DF}, {0x0300, 0x036F},
    {0x0391, 0x03A9}, {0x03B1, 0x03C1}, {0x03C3, 0x03C9}, {0x0401, 0x0401}, {0x0410, 0x044F}, {0x0451, 0x0451},
    {0x2010, 0x2010}, {0x2013, 0x2016}, {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2020, 0x2022}, {0x2024, 0x2027},
    {0x2030, 0x2030}, {0x2032, 0x2033}, {0x2035, 0x2035}, {0x203B, 0x203B}, {0x203E, 0x203E}, {0x2074, 0x2074},
    {0x207F, 0x207F}, {0x2081, 0x2084}, {0x20AC, 0x20AC}, {0x2103, 0x2103}, {0x2105, 0x2105}, {0x2109, 0x2109},
    {0x2113, 0x2113}, {0x2116, 0x2116}, {0x2121, 0x2122}, {0x2126, 0x2126}, {0x212B, 0x212B}, {0x2153, 0x2154},
    {0x215B, 0x215E}, {0x2160, 0x216B}, {0x2170, 0x2179}, {0x2190, 0x2199}, {0x21B8, 0x21B9}, {0x21D2, 0x21D2},
    {0x21D4, 0x21D4}, {0x21E7, 0x21E7}, {0x2200, 0x2200}, {0x2202, 0x2203}, {0x2207, 0x2208}, {0x220B, 0x220B},
    {0x220F, 0x220F}, {0x2211, 0x2211}, {0x2215, 0x2215}, {0x221A, 0x221A}, {0x221D, 0x2220}, {0x2223, 0x2223},
    {0x2225, 0x2225}, {0x2227, 0x222C}, {0x222E, 0x222E}, {0x2234, 0x2237}, {0x223C, 0x223D}, {0x2248, 0x2248},
    {0x224C, 0x224C}, {0x2252, 0x2252}, {0x2260, 0x2261}, {0x2264, 0x2267}, {0x226A, 0x226B}, {0x226E, 0x226F},
    {0x2282, 0x2283}, {0x2286, 0x2287}, {0x2295, 0x2295}, {0x2299, 0x2299}, {0x22A5, 0x22A5}, {0x22BF, 0x22BF},
    {0x2312, 0x2312}, {0x2460, 0x24E9}, {0x24EB, 0x254B}, {0x2550, 0x2573}, {0x2580, 0x258F}, {0x2592, 0x2595},
    {0x25A0, 0x25A1}, {0x25A3, 0x25A9}, {0x25B2, 0x25B3}, {0x25B6, 0x25B7}, {0x25BC, 0x25BD}, {0x25C0, 0x25C1},
    {0x25C6, 0x25C8}, {0x25CB, 0x25CB}, {0x25CE, 0x25D1}, {0x25E2, 0x25E5}, {0x25EF, 0x25EF}, {0x2605, 0x2606},
    {0x2609, 0x2609}, {0x260E, 0x260F}, {0x2614, 0x2615}, {0x261C, 0x261C}, {0x261E, 0x261E}, {0x2640, 0x2640},
    {0x2642, 0x2642}, {0x2660, 0x2661}, {0x2663, 0x2665}, {0x2667, 0x266A}, {0x266C, 0x266D}, {0x266F, 0x266F},
    {0x273D, 0x273D}, {0x2776, 0x277F}, {0xE000, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFFFD, 0xFFFD},
};

// Finds the first range whose last is not below the unit; a match then needs only first <= unit.
// For 0x2328 in full_width_ranges the search stops at 0x2329-0x232A, and since 0x2329 is greater
// the answer is false. A unit beyond the last range gives end, which must be tested before it is
// dereferenced.
template <std::size_t N>
bool in_ranges(const UnitRange (&ranges)[N], char16_t unit) {
    const UnitRange* end = ranges + N;
    const UnitRange* found =
        std::lower_bound(ranges, end, unit, [](const UnitRange& range, char16_t u) { return range.last < u; });
    return found != end && found->first <= unit;
}

// The cluster rule on classes: a consonant takes at most one above or below
// vowel and one tone mark, and 0xE7 takes no tone mark.
bool is_thai_cluster_classes(const BYTE* classes, int length) {
    // The classes are bit values, so running collects the kinds of mark seen so far. The caller
    // supplies at least one class. Consonant, above vowel, tone mark gives 1, then 9, then 13 and
    // is accepted. The two marks may also come in the other order, since 1, 5, 13 passes the same
    // tests.
    BYTE running = classes[0];
    for (int i = 1; i < length; ++i) {
        const BYTE next = classes[i];
        // Class 0 is refused here as well, so a byte outside the Thai classes ends the cluster.
        if (next <= THAI_CONSONANT) return false;          // not a mark
        // Bit 1 can come only from classes[0], because later classes of 1 have already been
        // refused. Testing it inside the loop therefore still tests the first character.
        if ((running & 1) == 0) return false;              // does not start with a consonant
        if ((running & next) != 0) return false;           // two marks of one kind
        if (((running | next) & 0x0A) == 0x0A) return false;  // an above vowel with a below vowel
        // 25 is a consonant with 0xE7 (1 | 24), the largest sum allowed. Adding a tone mark gives
        // 29 and fails here, whichever of the two marks comes first, although they share no bit.
        if ((running | next) > 25) return false;
        running = static_cast<BYTE>(running | next);
    }
    return true;
}

}  // namespace

// The classes serve as bit masks in is_thai_cluster_classes, so callers compare or combine them
// and do not treat them as ordinals.
BYTE ThaiCharClass(BYTE byte) {
    if ((byte >= 0xA1 && byte <= 0xC3) || byte == 0xC5 || (byte >= 0xC7 && byte <= 0xCE)) return THAI_CONSONANT;
    if (byte == 0xD1 || (byte >= 0xD4 && byte <= 0xD7) || byte == 0xED) return THAI_ABOVE_VOWEL;
    if (byte >= 0xD8 && byte <= 0xDA) return THAI_BELOW_VOWEL;
    if (byte == 0xE7) return THAI_MAITAIKHU;
    if (byte >= 0xE8 && byte <= 0xEC) return THAI_TONE_MARK;
    // This covers ASCII and also Thai bytes such as 0xD0 or 0xE0, which neither start a cluster
    // nor join one.
    return 0;
}

BYTE WideToThaiByte(char16_t unit) {
    // The Thai block is a constant distance from its bytes: 0x0E01 - 0x0D60 = 0xA1 and 0x0E5B -
    // 0x0D60 = 0xFB. The mapping is not one to one: 0x0E13 and 0x2502 both give 0xB3, so the byte
    // alone does not tell which unit it came from.
    if (unit >= 0x0E01 && unit <= 0x0E5B) return static_cast<BYTE>(unit - 0x0D60);
    switch (unit) {
        case 0x2500: return 0xC4;
        case 0x2502: return 0xB3;
        case 0x250C: return 0xDA;
        case 0x2510: return 0xBF;
        case 0x2514: return 0xC0;
        case 0x2518: return 0xD9;
        case 0x2550: return 0xCD;
        case 0x2551: return 0xBA;
        case 0x2554: return 0xC9;
        case 0x2557: return 0xBB;
        case 0x255A: return 0xC8;
        case 0x255D: return 0xBC;
        default: return 0;
    }
}

bool IsThaiBaseWideChar(char16_t unit) { return ThaiCharClass(WideToThaiByte(unit)) == THAI_CONSONANT; }

bool IsThaiClusterWide(const char16_t* units, int count) {
    // The count is checked before anything is written because classes holds three entries. A lone
    // character is not a cluster, even when it is a consonant.
    if (units == nullptr || (count != 2 && count != 3)) return false;
    BYTE classes[3];
    for (int i = 0; i < count; ++i) classes[i] = ThaiCharClass(WideToThaiByte(units[i]));
    return is_thai_cluster_classes(classes, count);
}

const char16_t* GetIcuNoticeText() {
    // The text is a string literal with static lifetime, so the caller must not free it. Lines end
    // in CR LF.
    return u"ICU (International Components for Unicode)\r\n"
           u"Copyright \u00A9 1991-2022 Unicode, Inc. All rights reserved.\r\n"
           u"\r\n"
           u"Permission is hereby granted, free of charge, to any person obtaining a copy of this software and "
           u"associated documentation files (the \"Software\"), to deal in the Software without restriction, "
           u"including without limitation the rights to use, copy, modify, merge, publish, distribute, "
           u"sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is "
           u"furnished to do so, subject to the following conditions:\r\n"
           u"\r\n"
           u"The above copyright notice and this permission notice shall be included in all copies or "
           u"substantial portions of the Software.\r\n"
           u"\r\n"
           u"THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING "
           u"BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND "
           u"NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, "
           u"DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT "
           u"OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\r\n";
}

// The answer depends on the display page for ambiguous characters: 0x00B1 is wide on a multi-byte
// page and narrow otherwise, while 0x4E00 is wide on both. The test sees one UTF-16 unit at a
// time, and a surrogate half lies in neither table, so it counts as narrow.
bool CCodePageTranslator::IsFullWidthChar(char16_t unit) const {
    if (in_ranges(full_width_ranges, unit)) return true;
    return multibyte_ && in_ranges(ambiguous_ranges, unit);
}

bool CCodePageTranslator::IsThaiBaseChar(BYTE byte) const {
    // The page is asked first because the same byte values stand for other characters on a page
    // that is not Thai.
    return UsesThai() && ThaiCharClass(byte) == THAI_CONSONANT;
}

bool CCodePageTranslator::IsThaiCluster(const BYTE* bytes, int length) const {
    // Same limits as IsThaiClusterWide, with the page test added. The length bound also protects
    // the three-entry array below.
    if (bytes == nullptr || (length != 2 && length != 3) || !UsesThai()) return false;
    BYTE classes[3];
    for (int i = 0; i < length; ++i) classes[i] = ThaiCharClass(bytes[i]);
    return is_thai_cluster_classes(classes, length);
}

bool CCodePageTranslator::ReorderBidiLine(char16_t* output, int capacity, const char16_t* line, int length,
                                          bool right_to_left) {
    if (output == nullptr || line == nullptr || capacity <= 0 || length < 0) return false;
    // The logical order goes out first, so the caller still has a readable line if a later step
    // fails and false is returned. The two buffers must not overlap, since line is read again
    // after output has been overwritten.
    std::copy(line, line + std::min(length, capacity), output);
    // Zero or one unit has nothing to reorder, so ICU is not opened at all.
    if (length < 2) return true;

    UErrorCode error = U_ZERO_ERROR;
    UBiDi* bidi = IcuOpenBidi(length, 0, &error);
    if (bidi == nullptr || U_FAILURE(error)) {
        IcuCloseBidi(bidi);
        return false;
    }
    IcuSetBidiText(bidi, line, length, right_to_left, &error);
    if (U_FAILURE(error)) {
        IcuCloseBidi(bidi);
        return false;
    }
    const int runs = IcuCountBidiRuns(bidi, &error);
    if (U_FAILURE(error)) {
        IcuCloseBidi(bidi);
        return false;
    }
    int written = 0;
    // Runs arrive in visual order from left to right, so appending them one after another builds
    // the displayed line.
    for (int run = 0; run < runs && written < capacity - 1; ++run) {
        int start = 0;
        int run_length = 0;
        const UBiDiDirection direction = IcuGetVisualRun(bidi, run, &start, &run_length);
        // Written as a subtraction so that start + run_length cannot overflow. A run outside the
        // line is skipped and never used as an index.
        if (start < 0 || run_length < 0 || start > length - run_length) continue;
        if (direction == UBIDI_RTL) {
            // A right-to-left run is stored in reading order and has to be emitted backwards:
            // start 3 with length 4 writes line[6], line[5], line[4], line[3].
            for (int i = start + run_length - 1; i >= start && written < capacity - 1; --i) output[written++] = line[i];
        } else {
            for (int i = start; i < start + run_length && written < capacity - 1; ++i) output[written++] = line[i];
        }
    }
    // If runs were skipped, the cells after the last written one still hold units from the first
    // copy. Blanks replace them so that no character appears twice. No terminator is added.
    for (; written < length && written < capacity; ++written) output[written] = u' ';
    IcuCloseBidi(bidi);
    return true;
}

// Display bytes to the server page's built-in table through UTF-16, with
// IcuConvert's contract (*count: room in, bytes produced out).
UErrorCode CCodePageTranslator::BuiltinDisplayToHost(char* buffer, int* count, const char* display, int length) {
    const BuiltinEbcdicTable* table = GetBuiltinEbcdicTable(server_code_page_);
    if (table == nullptr || buffer == nullptr || count == nullptr || display == nullptr || *count < 0) {
        return U_ILLEGAL_ARGUMENT_ERROR;
    }
    const int n = ByteLength(display, length);
    std::vector<char16_t> wide(static_cast<std::size_t>(n) + 1);
    const int units = DisplayToWide(wide.data(), n + 1, display, n);
    // Each UTF-16 unit becomes one host byte, so the unit count is the room needed. On overflow
    // nothing is written to buffer and the count is reported as 0.
    if (units > *count) {
        *count = 0;
        return U_BUFFER_OVERFLOW_ERROR;
    }
    for (int i = 0; i < units; ++i) buffer[i] = static_cast<char>(BuiltinWideToEbcdic(table, wide[i]));
    // The terminator is added only when there is room for it, and it is not counted in *count. A
    // result that fills the buffer exactly has none.
    if (units < *count) buffer[units] = 0;
    *count = units;
    return U_ZERO_ERROR;
}

UErrorCode CCodePageTranslator::BuiltinHostToDisplay(char* buffer, int* count, const char* host, int length) {
    const BuiltinEbcdicTable* table = GetBuiltinEbcdicTable(server_code_page_);
    // Unlike the other direction, a room of 0 is refused here.
    if (table == nullptr || buffer == nullptr || count == nullptr || host == nullptr || *count <= 0) {
        return U_ILLEGAL_ARGUMENT_ERROR;
    }
    const int n = ByteLength(host, length);
    std::vector<char16_t> wide(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) wide[static_cast<std::size_t>(i)] = table->to_wide[static_cast<unsigned char>(host[i])];
    *count = WideToDisplay(buffer, *count, wide.data(), n);
    // The status does not reflect how much WideToDisplay produced, so a caller has to look at
    // *count too. BuildTranslationTables accepts a result only when it is exactly 1.
    return U_ZERO_ERROR;
}

const WORD* CCodePageTranslator::GetIbmUnicodeTable() const {
    // The base table serves until BuildTranslationTables has got past its early returns once. The
    // pointer refers to storage the caller does not own, and a later rebuild changes the session
    // table's contents in place.
    return ibm_unicode_table_built_ ? ibm_unicode_table_ : BaseIbmUnicodeTable();
}

// Fills all four 256-byte tables. The defaults are copied first and replaced only when a usable
// conversion exists. Pass one goes over display bytes and keeps those that survive a round trip;
// pass two goes over host bytes and gives the ones without a display byte a slot left free by pass
// one.
void CCodePageTranslator::BuildTranslationTables(BYTE* e2a, const BYTE* default_e2a, BYTE* a2e,
                                                 const BYTE* default_a2e, BYTE* e2a_flags, BYTE* a2e_flags) {
    if (e2a == nullptr || default_e2a == nullptr || a2e == nullptr || default_a2e == nullptr ||
        e2a_flags == nullptr || a2e_flags == nullptr) {
        return;
    }
    // memmove allows a caller to pass the same array as table and default. From here on, every
    // early return leaves complete default tables with all flags clear.
    std::memmove(e2a, default_e2a, 256);
    std::memmove(a2e, default_a2e, 256);
    std::memset(e2a_flags, 0, 256);
    std::memset(a2e_flags, 0, 256);
    // Reported for the default tables, because the returns below skip the second call at the end.
    // After a rebuild e2a[0x20] is 0xE0.
    NotifyAttributeRange(e2a[0x20]);

    const BuiltinEbcdicTable* builtin = nullptr;
    // Without a server converter the built-in table must know the page. With one, the page has to
    // be EBCDIC and the 1252 converter must be open, since it is the display side of the
    // conversions below.
    if (server_converter_ == nullptr) {
        builtin = GetBuiltinEbcdicTable(server_code_page_);
        if (builtin == nullptr) return;
    } else if (!server_ebcdic_ || cp1252_converter_ == nullptr) {
        return;
    }

    // The session's Unicode table starts again from the base table, so that
    // entries of an earlier host page do not linger.
    std::memcpy(ibm_unicode_table_, BaseIbmUnicodeTable(), sizeof(ibm_unicode_table_));
    ibm_unicode_table_built_ = true;

    // One display byte to host bytes and back, following IcuConvert's
    // contract: *count is the room in, the bytes produced out.
    auto to_host = [&](BYTE display, char* out, int* count) -> bool {
        const char in = static_cast<char>(display);
        if (builtin != nullptr) return U_SUCCESS(BuiltinDisplayToHost(out, count, &in, 1));
        return U_SUCCESS(IcuConvert(server_converter_, cp1252_converter_, out, count, &in, 1));
    };
    auto to_display = [&](BYTE host, char* out, int* count) -> bool {
        const char in = static_cast<char>(host);
        if (builtin != nullptr) return U_SUCCESS(BuiltinHostToDisplay(out, count, &in, 1));
        return U_SUCCESS(IcuConvert(cp1252_converter_, server_converter_, out, count, &in, 1));
    };
    // Yields the character itself, independent of the display page. If this fails for every host
    // byte, round-trip characters still get their display byte, but no spare slot is handed out.
    auto to_unicode = [&](BYTE host, char16_t* unit) -> bool {
        if (builtin != nullptr) {
            *unit = builtin->to_wide[host];
            return true;
        }
        if (utf16_converter_ == nullptr) return false;
        const char in = static_cast<char>(host);
        char16_t wide[4] = {};
        // The room is counted in bytes, not units. Exactly 2 bytes means one UTF-16 unit; a
        // surrogate pair or an empty result is refused because a table entry holds a single unit.
        int produced = static_cast<int>(sizeof(wide));
        if (U_FAILURE(IcuConvert(utf16_converter_, server_converter_, reinterpret_cast<char*>(wide), &produced, &in,
                                 1)) ||
            produced != 2) {
            return false;
        }
        *unit = wide[0];
        return true;
    };

    // Replaces the defaults copied above. This must precede both passes, as it zeroes the ranges
    // they fill.
    load_fixed_e2a(e2a);
    load_fixed_a2e(a2e);

    for (int d = 0x20; d <= 0xDF; ++d) {
        // Each byte counts as free until the round trip proves otherwise, so every continue below
        // leaves it available for pass two.
        a2e_flags[d] = FLAG_PENDING;
        char host[8];
        int host_count = sizeof(host);
        if (!to_host(static_cast<BYTE>(d), host, &host_count) || host_count != 1) continue;
        const BYTE h = static_cast<BYTE>(host[0]);
        // Host codes below 0x40 are already settled by load_fixed_e2a and must not be claimed by a
        // display character.
        if (h < 0x40) continue;
        char back[8];
        int back_count = sizeof(back);
        // The way back must return the same byte. This drops substitutions, where several display
        // bytes collapse onto one host byte. On code page 37, 0x41 goes to 0xC1 and returns as
        // 0x41, so a2e[0x41] becomes 0xC1.
        if (!to_display(h, back, &back_count) || back_count != 1 || static_cast<BYTE>(back[0]) != d) continue;
        a2e[d] = h;
        a2e_flags[d] = FLAG_ORDINARY;
    }

    // Gives the lowest pending byte at or after from, or 0xE0 when there is none. 0xE0 serves as
    // the end mark because the attribute bytes start there and are not handed out.
    auto next_pending = [&](int from) {
        for (int d = from; d < 0xE0; ++d) {
            if (a2e_flags[d] == FLAG_PENDING) return d;
        }
        return 0xE0;
    };
    int free_byte = next_pending(0x20);

    for (int h = 0x40; h <= 0xFF; ++h) {
        char display[8];
        int display_count = sizeof(display);
        const bool displayed = to_display(static_cast<BYTE>(h), display, &display_count);
        char16_t unit = 0;
        // Units below 0x20 are controls with nothing to show, so they do not use up a spare
        // display byte.
        const bool unit_valid = to_unicode(static_cast<BYTE>(h), &unit) && unit >= 0x20;
        if (displayed && display_count == 1) {
            const BYTE d = static_cast<BYTE>(display[0]);
            char back[8];
            int back_count = sizeof(back);
            // The range test keeps characters away from the control and attribute bytes. The round
            // trip, this time starting at the host byte, rejects a display byte that belongs to a
            // different host character.
            if (d >= 0x20 && d <= 0xDF && to_host(d, back, &back_count) && back_count >= 1 &&
                static_cast<BYTE>(back[0]) == h) {
                e2a[h] = d;
                if (unit_valid) ibm_unicode_table_[d] = unit;
                continue;
            }
        }
        if (!unit_valid) continue;
        if (free_byte >= 0xE0) {
            // 0x20-0xDF are used up; open the control bytes once (never SO and
            // SI), after which a character without a byte keeps E2A 0.
            if (a2e_flags[1] != 0) continue;
            for (int d = 1; d <= 31; ++d) {
                if (d != 0x0E && d != 0x0F) a2e_flags[d] = FLAG_PENDING;
            }
            // Byte 1 was just marked pending and is the lowest of the 29 bytes opened.
            free_byte = 1;
        }
        // Both directions and the Unicode entry must be set together. If 0x80 is free when host
        // byte 0x41 needs a place, e2a[0x41] becomes 0x80, a2e[0x80] becomes 0x41, and
        // ibm_unicode_table_[0x80] holds the real character, which byte 0x80 does not convey by
        // itself.
        e2a[h] = static_cast<BYTE>(free_byte);
        e2a_flags[h] = FLAG_ASSIGNED;
        a2e[free_byte] = static_cast<BYTE>(h);
        a2e_flags[free_byte] = FLAG_ASSIGNED;
        ibm_unicode_table_[free_byte] = unit;
        free_byte = next_pending(free_byte + 1);
    }

    // free_byte is the lowest pending slot, so starting there reaches all that remain. They go
    // back to ordinary and keep their a2e value: 0 from 0x20 up, the fixed control value below.
    for (int d = free_byte; d <= 0xDF; ++d) {
        if (a2e_flags[d] == FLAG_PENDING) a2e_flags[d] = FLAG_ORDINARY;
    }

    if (LogLevelEnabled(0)) {
        LogLine(0, LOG_CORE, "Using Server Code Page %u and Display Code Page %u", server_code_page_,
                display_code_page_);
        LogHexDump(LOG_CORE, e2a, 256, "E2A Table:");
        LogHexDump(LOG_CORE, e2a_flags, 256, "E2A Flags Table:");
        LogHexDump(LOG_CORE, a2e, 256, "A2E Table:");
        LogHexDump(LOG_CORE, a2e_flags, 256, "A2E Flags Table:");
    }
    // Repeated because the rebuild may have moved the attribute bytes away from where the default
    // table had them.
    NotifyAttributeRange(e2a[0x20]);
}
