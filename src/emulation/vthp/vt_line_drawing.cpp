/*
 * Finds line-drawing pieces by Unicode character and uses them to turn display bytes below 0x20
 * into printable ASCII.
 */
#include "emulation/vthp/vt_line_drawing.h"

#include "session/unicode_tables.h"

// Positions 0x1D-0x1F stay free for later pieces.
const VtLineDrawingPiece VT_LINE_DRAWING_PIECES[] = {
    {0x01, u'\u25C6', '*'}, {0x02, u'\u2592', '#'}, {0x03, u'\u2518', '+'}, {0x04, u'\u2510', '+'},
    {0x05, u'\u250C', '+'}, {0x06, u'\u2514', '+'}, {0x07, u'\u253C', '+'}, {0x0E, u'\u23BA', '-'},
    {0x0F, u'\u23BB', '-'}, {0x10, u'\u2500', '-'}, {0x11, u'\u23BC', '-'}, {0x12, u'\u23BD', '_'},
    {0x13, u'\u251C', '+'}, {0x14, u'\u2524', '+'}, {0x15, u'\u2534', '+'}, {0x16, u'\u252C', '+'},
    {0x17, u'\u2502', '|'}, {0x18, u'\u2264', '<'}, {0x19, u'\u2265', '>'}, {0x1A, u'\u03C0', 'p'},
    {0x1C, u'\u2260', '#'},
};
const std::size_t VT_LINE_DRAWING_PIECE_COUNT = sizeof VT_LINE_DRAWING_PIECES / sizeof VT_LINE_DRAWING_PIECES[0];

// A linear search that returns a pointer into the static table, so the caller must not free it.
const VtLineDrawingPiece* Vt_line_drawing_piece(char16_t unicode) {
    for (const VtLineDrawingPiece& piece : VT_LINE_DRAWING_PIECES) {
        if (piece.unicode == unicode) return &piece;
    }
    return nullptr;
}

BYTE Vt_ascii_lookalike(BYTE display) {
    if (display >= 0x20) return display;
    // Goes through the Unicode table rather than the piece's display field. If byte 0x03 maps to
    // U+2518, the result is a plus sign.
    const VtLineDrawingPiece* piece = Vt_line_drawing_piece(Vt_unicode_table[display]);
    return piece ? static_cast<BYTE>(piece->lookalike) : BYTE{' '};
}
