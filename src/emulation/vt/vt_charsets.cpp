// Character sets: the four slots G0-G3, their designation by SCS sequences,
// locking and single shifts into GL and GR, and the translation of a graphic
// byte through the invoked set (CHARSET.BIN's four tables, the national
// replacement sets, or ASCII unchanged).

#include "emulation/vt/vt_internal.h"

#include "emulation/vthp/vthp_services.h"
#include "foundation/code_page_session.h"

#include <cstring>

namespace {

constexpr int SET_ASCII = 0;
constexpr int SET_SPECIAL_GRAPHICS = 1;
constexpr int SET_SUPPLEMENTAL = 2;
constexpr int SET_FIRST_NATIONAL = 3;
constexpr int SET_LAST_NATIONAL = 13;
constexpr int SET_THIRD_TABLE = 14;
constexpr int SET_RESET_G1 = 15;

// The bytes a national set may replace, and each set's replacements
// (Latin-1). No set replaces the apostrophe: an acute accent in its place
// would turn every quoted word of a host's text into accents.
constexpr int NATIONAL_POSITIONS = 13;
constexpr BYTE national_positions[NATIONAL_POSITIONS] = {0x23, 0x27, 0x40, 0x5B, 0x5C, 0x5D, 0x5E,
                                                         0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
constexpr BYTE national_sets[SET_LAST_NATIONAL - SET_FIRST_NATIONAL + 1][NATIONAL_POSITIONS] = {
    {0xA3, 0x27, 0xBE, 0xD7, 0xBD, 0x7C, 0x5E, 0x5F, 0x60, 0xA8, 0xB8, 0xBC, 0xB4},  // Dutch
    {0x23, 0x27, 0x40, 0xC4, 0xD6, 0xC5, 0xDC, 0x5F, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},  // Finnish
    {0xA3, 0x27, 0xE0, 0xB0, 0xC7, 0xA7, 0x5E, 0x5F, 0x60, 0xE9, 0xF9, 0xE8, 0xA8},  // French
    {0x23, 0x27, 0xE0, 0xE2, 0xC7, 0xEA, 0xEE, 0x5F, 0x60, 0xE9, 0xF9, 0xE8, 0xFB},  // French Canadian
    {0x23, 0x27, 0xA7, 0xC4, 0xD6, 0xDC, 0x5E, 0x5F, 0x60, 0xE4, 0xF6, 0xFC, 0xDF},  // German
    {0xA3, 0x27, 0xA7, 0xB0, 0xC7, 0xE9, 0x5E, 0x5F, 0xF9, 0xE0, 0xF2, 0xE8, 0xEC},  // Italian
    {0x23, 0x27, 0xC4, 0xC6, 0xD8, 0xC5, 0xDC, 0x5F, 0xE4, 0xE6, 0xF8, 0xE5, 0xFC},  // Norwegian and Danish
    {0x23, 0x27, 0x40, 0xA1, 0xD1, 0xBF, 0x5E, 0x5F, 0x60, 0xB4, 0xF1, 0xC7, 0xA8},  // Spanish
    {0x23, 0x27, 0xC9, 0xC4, 0xD6, 0xC5, 0xDC, 0x5F, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC},  // Swedish
    {0xF9, 0x27, 0xE0, 0xE9, 0xC7, 0xEA, 0xEE, 0xE8, 0xF4, 0xE4, 0xF6, 0xFC, 0xFB},  // Swiss
    {0xA3, 0x27, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E},  // United Kingdom
};

// The set code an SCS final designates, or -1 for none.
int set_for_final(BYTE final, bool vt200) {
    switch (final) {
    case 'B': return SET_ASCII;
    case '0': return SET_SPECIAL_GRAPHICS;
    case '<': return vt200 ? SET_SUPPLEMENTAL : -1;
    case '3': return SET_THIRD_TABLE;
    case '4': return 3;
    case '5': case 'C': return 4;
    case 'R': return 5;
    case '9': case 'Q': return 6;
    case 'K': return 7;
    case 'Y': return 8;
    case '6': case 'E': return 9;
    case 'Z': return 10;
    case '7': case 'H': return 11;
    case '=': return 12;
    case 'A': return 13;
    default: return -1;
    }
}

int code_of(const std::int16_t* slot) { return slot ? *slot : SET_ASCII; }

// The CHARSET.BIN table of a set code, or -1 when the set has none.
int table_of(int code) {
    switch (code) {
    case SET_SPECIAL_GRAPHICS: return 0;
    case SET_SUPPLEMENTAL: return 1;
    case SET_THIRD_TABLE: return 2;
    case SET_RESET_G1: return 3;
    default: return -1;
    }
}

}  // namespace

BYTE Vt_translate_char(VtScreen* screen, BYTE byte) {
    if (byte < 0x80) {
        const int code = code_of(screen->gl);
        const int table = table_of(code);
        if (table >= 0) return Vt_charset_tables[table][byte];
        if (code >= SET_FIRST_NATIONAL && code <= SET_LAST_NATIONAL) {
            const BYTE* found = static_cast<const BYTE*>(std::memchr(national_positions, byte, NATIONAL_POSITIONS));
            if (found) return national_sets[code - SET_FIRST_NATIONAL][found - national_positions];
        }
        return byte;
    }
    if (Vt_c1_controls_off(screen) || SessionIsDisplayLeadByte(screen->session, byte)) return byte;
    const BYTE index = static_cast<BYTE>(byte - 0x80);
    // GR's own set when it has a table; otherwise GL's third or fourth table;
    // otherwise the byte loses its high bit.
    const int gr_table = table_of(code_of(screen->gr));
    if (gr_table >= 0) return Vt_charset_tables[gr_table][index];
    const int gl_code = code_of(screen->gl);
    if (gl_code == SET_THIRD_TABLE || gl_code == SET_RESET_G1) return Vt_charset_tables[table_of(gl_code)][index];
    return index;
}

const BYTE* Vt_build_run_table(VtScreen* screen) {
    const int gl = code_of(screen->gl);
    const int gr = code_of(screen->gr);
    const bool c1_off = Vt_c1_controls_off(screen);
    BYTE* table = screen->run_table;
    // Built the way Vt_translate_char takes each byte, a whole range at a time.
    std::memset(table, 0, sizeof screen->run_table);
    const int gl_table = table_of(gl);
    if (gl_table >= 0) {
        std::memcpy(table + 0x20, Vt_charset_tables[gl_table] + 0x20, 0x5F);
    } else {
        for (int byte = 0x20; byte < 0x7F; ++byte) table[byte] = static_cast<BYTE>(byte);
        if (gl >= SET_FIRST_NATIONAL && gl <= SET_LAST_NATIONAL) {
            for (int k = 0; k < NATIONAL_POSITIONS; ++k) {
                table[national_positions[k]] = national_sets[gl - SET_FIRST_NATIONAL][k];
            }
        }
    }
    // Bytes from 0x80 up: graphics as they stand with 8-bit controls off;
    // with them on, 0x80-0x9F are controls and 0xA0-0xFF go through GR. A
    // code page with lead bytes leaves them all to the long way.
    if (!SessionIsMultiByte(screen->session)) {
        if (c1_off) {
            for (int byte = 0x80; byte <= 0xFF; ++byte) table[byte] = static_cast<BYTE>(byte);
        } else {
            const int gr_table = table_of(gr);
            const int high_table = gr_table >= 0 ? gr_table
                                   : gl == SET_THIRD_TABLE || gl == SET_RESET_G1 ? table_of(gl)
                                                                                 : -1;
            if (high_table >= 0) std::memcpy(table + 0xA0, Vt_charset_tables[high_table] + 0x20, 0x60);
            else for (int byte = 0xA0; byte <= 0xFF; ++byte) table[byte] = static_cast<BYTE>(byte - 0x80);
        }
    }
    // A byte that becomes DEL is not written; the long way decides what it does.
    // Written as a select on every byte, not a store on some, so that it is
    // done a vector at a time: the table is built again for every block.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        const BYTE value = table[byte];
        table[byte] = value == VT_DEL ? 0 : value;
    }
    screen->run_table_key = 1;
    return table;
}

void Vt_designate_charset(VtScreen* screen, int& position) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    if (position + 1 >= length) {
        position = length;
        return;
    }
    const int slot = data[position] - '(';
    const BYTE final = data[position + 1];
    position += 2;
    if (slot < 0 || slot > 3) return;
    const int code = set_for_final(final, screen->settings.vt_level >= 2);
    if (code < 0) return;
    screen->g_sets[slot] = static_cast<std::int16_t>(code);
    Vt_forget_run_table(screen);
    Vt_end_single_shift(screen);
}

void Vt_single_shift(VtScreen* screen, int set) {
    if (set < 0 || set > 3) return;
    if (!screen->gl_locked) screen->gl_locked = screen->gl ? screen->gl : &screen->g_sets[0];
    screen->gl = &screen->g_sets[set];
    screen->single_shift = 1;
    Vt_forget_run_table(screen);
}

void Vt_end_single_shift(VtScreen* screen) {
    std::int16_t* const locked = screen->gl_locked ? screen->gl_locked : &screen->g_sets[0];
    // Called for every character written; the run table stays while nothing
    // changes.
    if (screen->gl == locked && !screen->single_shift) return;
    screen->gl = locked;
    screen->single_shift = 0;
    Vt_forget_run_table(screen);
}

void Vt_locking_shift_gl(VtScreen* screen, int set) {
    if (set < 0 || set > 3) return;
    screen->gl = screen->gl_locked = &screen->g_sets[set];
    screen->single_shift = 0;
    Vt_forget_run_table(screen);
}

void Vt_locking_shift_gr(VtScreen* screen, int set) {
    if (set < 1 || set > 3) return;
    screen->gr = &screen->g_sets[set];
    Vt_forget_run_table(screen);
}

void Vt_leave_reset_g1(VtScreen* screen) {
    if (screen->gl == &screen->g_sets[1] && screen->g_sets[1] == SET_RESET_G1) {
        screen->gl = screen->gl_locked = &screen->g_sets[0];
        Vt_forget_run_table(screen);
    }
}

void Vt_reset_charsets(VtScreen* screen) {
    screen->g_sets[0] = SET_ASCII;
    screen->g_sets[1] = SET_RESET_G1;
    screen->g_sets[2] = SET_SUPPLEMENTAL;
    screen->g_sets[3] = SET_SUPPLEMENTAL;
    screen->gl = screen->gl_locked = &screen->g_sets[0];
    screen->gr = &screen->g_sets[2];
    screen->single_shift = 0;
    Vt_forget_run_table(screen);
}
