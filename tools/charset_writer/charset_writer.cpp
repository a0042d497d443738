// Writes the default CHARSET.BIN and VTUni.asc. CHARSET.BIN: the four VT/HP
// character-set tables for display code page 1252, each entry found by
// converting the set's Unicode character to the display page through the
// program's own code-page translator; the HP Roman-8 characters come from
// ICU's converter. The line-drawing pieces the display page lacks go on their
// display bytes below 0x20 (the VT/HP layer's piece list); the control
// pictures, which have no such byte, keep their letters. VTUni.asc maps those
// bytes to the pieces and bytes 0x80-0x9F to the display page's characters.
// The files are written and read back through the program's own writer and
// loaders. Run by the build.

#include "emulation/vthp/charset_file.h"
#include "emulation/vthp/vt_line_drawing.h"
#include "session/unicode_tables.h"
#include "terminal/key_map_files.h"
#include "foundation/code_page_translator.h"
#include "foundation/icu_wrappers.h"
#include "platform/files.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD DISPLAY_CODE_PAGE = 1252;
constexpr char16_t NONE = 0;  // position not defined by the set: a space

// DEC special graphics, codes 0x5F-0x7E (the VT100 line-drawing set), with the
// ASCII look-alike used when the display page lacks the character. Codes below
// 0x5F are the ASCII characters themselves.
struct Glyph {
    char16_t unicode;
    char fallback;
};
constexpr Glyph DEC_SPECIAL_GRAPHICS[32] = {
    {u' ', ' '},    {u'\u25C6', '*'}, {u'\u2592', '#'}, {u'\u2409', 'T'}, {u'\u240C', 'F'}, {u'\u240D', 'R'},
    {u'\u240A', 'L'}, {u'\u00B0', 'o'}, {u'\u00B1', '+'}, {u'\u2424', 'N'}, {u'\u240B', 'V'}, {u'\u2518', '+'},
    {u'\u2510', '+'}, {u'\u250C', '+'}, {u'\u2514', '+'}, {u'\u253C', '+'}, {u'\u23BA', '-'}, {u'\u23BB', '-'},
    {u'\u2500', '-'}, {u'\u23BC', '-'}, {u'\u23BD', '_'}, {u'\u251C', '+'}, {u'\u2524', '+'}, {u'\u2534', '+'},
    {u'\u252C', '+'}, {u'\u2502', '|'}, {u'\u2264', '<'}, {u'\u2265', '>'}, {u'\u03C0', 'p'}, {u'\u2260', '#'},
    {u'\u00A3', 'L'}, {u'\u00B7', '.'},
};

// DEC supplemental graphic set: ISO Latin-1 in 0xA1-0xFE except these
// positions (the rest of the set's undefined positions show a space).
struct Replacement {
    BYTE code;
    char16_t unicode;
};
constexpr Replacement DEC_SUPPLEMENTAL_CHANGES[] = {
    {0xA4, NONE}, {0xA6, NONE}, {0xA8, u'\u00A4'}, {0xAC, NONE}, {0xAD, NONE}, {0xAE, NONE}, {0xAF, NONE},
    {0xB4, NONE}, {0xB8, NONE}, {0xBE, NONE},      {0xD7, u'\u0152'}, {0xDD, u'\u0178'}, {0xDE, NONE},
    {0xF7, u'\u0153'}, {0xFD, u'\u00FF'}, {0xFE, NONE},
};

// HP line-drawing set: the positions the HP terminals define for corners,
// lines, tees, the crossing and the bullet. Other positions keep their ASCII
// character.
struct HpGlyph {
    BYTE code;
    char16_t unicode;
    char fallback;
};
constexpr HpGlyph HP_LINE_DRAWING[] = {
    {'r', u'\u250C', '+'}, {'t', u'\u2510', '+'}, {'f', u'\u2514', '+'}, {'g', u'\u2518', '+'},
    {',', u'\u2500', '-'}, {'.', u'\u2502', '|'}, {'/', u'\u253C', '+'}, {'x', u'\u2022', '*'},
    {'6', u'\u2524', '+'}, {'5', u'\u251C', '+'}, {'8', u'\u2534', '+'}, {'7', u'\u252C', '+'},
};

CCodePageTranslator* translator = nullptr;

// The display byte of a character, or the fallback when the page lacks it.
BYTE to_display(char16_t unicode, char fallback) {
    if (unicode == NONE) return ' ';
    char out[8] = {};
    const int n = translator->WideToDisplay(out, sizeof out, &unicode, 1);
    if (n == 1 && (out[0] != '?' || unicode == u'?')) return static_cast<BYTE>(out[0]);
    if (const VtLineDrawingPiece* piece = Vt_line_drawing_piece(unicode)) return piece->display;
    return static_cast<BYTE>(fallback);
}

bool build_roman8(BYTE table[CHARSET_TABLE_SIZE]) {
    UConverter* roman8 = nullptr;
    if (IcuOpenConverter(&roman8, "hp-roman8") > U_ZERO_ERROR) return false;
    for (int i = 0; i < 128; ++i) {
        const int code = 0x80 + i;
        if (code < 0xA1) {  // controls and the undefined 0xA0
            table[i] = ' ';
            continue;
        }
        const char byte = static_cast<char>(code);
        char16_t unicode[4] = {};
        int count = 4;
        const UErrorCode error = IcuToWide(roman8, unicode, &count, &byte, 1);
        const bool defined = error <= U_ZERO_ERROR && count == 1 && unicode[0] != 0xFFFD && unicode[0] != 0x1A;
        table[i] = defined ? to_display(unicode[0], '?') : ' ';
    }
    IcuCloseConverter(roman8);
    return true;
}

// VTUni.asc: the line-drawing bytes and the display page's 0x80-0x9F; the
// rest is identity, which the loader starts from. Positions the page leaves
// undefined show a blank rather than a C1 control.
std::string vt_unicode_text() {
    std::string text = "// VT/HP display characters (code page 1252) to Unicode\r\n";
    char line[64];
    for (std::size_t i = 0; i < VT_LINE_DRAWING_PIECE_COUNT; ++i) {
        const VtLineDrawingPiece& piece = VT_LINE_DRAWING_PIECES[i];
        std::snprintf(line, sizeof line, "0x%02X = 0x%04X // %c\r\n", piece.display, static_cast<unsigned>(piece.unicode),
                      piece.lookalike);
        text += line;
    }
    for (int byte = 0x80; byte <= 0x9F; ++byte) {
        const char narrow = static_cast<char>(byte);
        char16_t wide[4] = {};
        const int n = translator->DisplayToWide(wide, 4, &narrow, 1);
        const bool defined = n == 1 && wide[0] >= 0xA0 && wide[0] != 0xFFFD;
        std::snprintf(line, sizeof line, "0x%02X = 0x%04X\r\n", byte, defined ? static_cast<unsigned>(wide[0]) : 0x20u);
        text += line;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CHARSET.BIN VTUni.asc\n", argv[0]);
        return 2;
    }
    CCodePageTranslator display;
    translator = &display;
    if (!display.SetDisplayCodePage(DISPLAY_CODE_PAGE)) {
        std::fprintf(stderr, "display code page %u is not available\n", DISPLAY_CODE_PAGE);
        return 1;
    }
    BYTE tables[4][CHARSET_TABLE_SIZE];
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 128; ++i) tables[t][i] = static_cast<BYTE>(i);
    }
    // Table 0: DEC special graphics.
    for (int i = 0; i < 32; ++i) tables[0][0x5F + i] = to_display(DEC_SPECIAL_GRAPHICS[i].unicode, DEC_SPECIAL_GRAPHICS[i].fallback);
    // Table 1: DEC supplemental graphics (index = code - 0x80).
    for (int i = 0x21; i < 0x7F; ++i) {
        char16_t unicode = static_cast<char16_t>(0x80 + i);
        for (const Replacement& change : DEC_SUPPLEMENTAL_CHANGES) {
            if (change.code == 0x80 + i) unicode = change.unicode;
        }
        tables[1][i] = to_display(unicode, '?');
    }
    // Table 2: HP Roman-8, bytes 0x80-0xFF.
    if (!build_roman8(tables[2])) {
        std::fprintf(stderr, "ICU has no hp-roman8 converter\n");
        return 1;
    }
    // Table 3: the HP line-drawing set.
    for (const HpGlyph& glyph : HP_LINE_DRAWING) tables[3][glyph.code] = to_display(glyph.unicode, glyph.fallback);

    // Spot checks of the conversions the tables rest on.
    const struct {
        const char* name;
        BYTE value;
        BYTE expected;
    } checks[] = {
        {"DEC graphics degree", tables[0][0x66], 0xB0}, {"DEC graphics pound", tables[0][0x7D], 0xA3},
        {"DEC graphics corner", tables[0][0x6A], 0x03},  {"DEC supplemental OE", tables[1][0x57], 0x8C},
        {"DEC supplemental A acute", tables[1][0x41], 0xC1}, {"Roman-8 A grave", tables[2][0x21], 0xC0},
        {"Roman-8 sharp s", tables[2][0x5E], 0xDF},    {"HP bullet", tables[3]['x'], 0x95},
    };
    for (const auto& check : checks) {
        if (check.value != check.expected) {
            std::fprintf(stderr, "%s is %02X, expected %02X\n", check.name, check.value, check.expected);
            return 1;
        }
    }
    const std::string image = Charset_file_image("Default", tables);
    if (!WriteFileAtomic(argv[1], image)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (Load_charset_file_from(argv[1]) != 0 || std::memcmp(Vt_charset_tables, tables, sizeof tables) != 0) {
        std::fprintf(stderr, "%s does not read back\n", argv[1]);
        return 1;
    }
    if (!WriteFileAtomic(argv[2], vt_unicode_text())) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    // Read back through the loader; spot checks of what the screen will show.
    if (!Load_unicode_table_file(argv[2], Vt_unicode_table) || Vt_unicode_table[0x80] != 0x20AC ||
        Vt_unicode_table[0x10] != 0x2500 || Vt_unicode_table[0x95] != 0x2022 || Vt_unicode_table[0x81] != 0x20 ||
        Vt_unicode_table[0x41] != 0x41) {
        std::fprintf(stderr, "%s does not read back\n", argv[2]);
        return 1;
    }
    return 0;
}
