#pragma once
// The line-drawing pieces of the DEC special graphics and HP line-drawing
// sets that display code page 1252 lacks. The default CHARSET.BIN puts each
// on a display byte below 0x20 (cells never hold C0 controls as text: the
// parsers act on them before anything is written) and the default VTUni.asc
// maps those bytes to the pieces' Unicode characters. NUL, BS to CR and ESC
// are left free, so a cell byte can never be taken for one of them by code
// that looks at raw cells.
//
// Text that leaves the program (transmissions to the host, row texts for
// scripts) must not carry these bytes: Vt_ascii_lookalike gives each one's
// ASCII look-alike.

#include "platform/win_types.h"

#include <cstddef>

struct VtLineDrawingPiece {
    BYTE display;      // display byte in the default tables
    char16_t unicode;  // what the screen shows
    char lookalike;    // ASCII stand-in for text that leaves the program
};

extern const VtLineDrawingPiece VT_LINE_DRAWING_PIECES[];
extern const std::size_t VT_LINE_DRAWING_PIECE_COUNT;

// The piece for a Unicode character, or null when it is not one of them.
const VtLineDrawingPiece* Vt_line_drawing_piece(char16_t unicode);

// A VT/HP display byte as a byte fit to leave the program: bytes from 0x20 up
// unchanged; a byte below 0x20 the ASCII look-alike of the character the VT
// Unicode table gives it (so a loaded VTUni.asc is followed), a blank when
// there is none.
BYTE Vt_ascii_lookalike(BYTE display);
