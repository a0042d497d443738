// Character sets G0-G3, their designation, locking and single shifts, and
// the translation of a graphic byte. For now: designations are read and
// skipped, shifts are recorded, and a byte is written as it is.

#include "emulation/vt/vt_internal.h"

BYTE Vt_translate_char(VtScreen* screen, BYTE byte) {
    screen->single_shift = 0;
    return byte;
}

void Vt_designate_charset(VtScreen*, int& position) {
    // The intermediate, any further intermediates, and the final.
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    ++position;
    while (position < length && data[position] >= 0x20 && data[position] <= 0x2F) ++position;
    if (position < length) ++position;
}

void Vt_single_shift(VtScreen* screen, int set) { screen->single_shift = static_cast<BYTE>(set); }

void Vt_locking_shift_gl(VtScreen* screen, int set) {
    if (set < 0 || set > 3) return;
    screen->gl = screen->gl_locked = &screen->g_sets[set];
}

void Vt_locking_shift_gr(VtScreen* screen, int set) {
    if (set < 0 || set > 3) return;
    screen->gr = &screen->g_sets[set];
}
