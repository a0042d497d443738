#pragma once
// Display characters and screen attributes of the emulations' cells: the
// emulations keep 8-bit display characters and their own attribute bytes;
// these turn them into what the screen object holds (a 16-bit character and a
// 32-bit screen attribute: foreground index in bits 0-7, background in bits
// 8-15, display flags from bit 16). They read only the Unicode tables and the
// terminal configuration.
//
// User-interface thread only.

#include "platform/win_types.h"
#include "session/emulation_types.h"

// Display flags of a screen attribute, before the shift by 16.
constexpr DWORD DISPLAY_BOLD = 0x001;
constexpr DWORD DISPLAY_UNDERLINE = 0x002;
constexpr DWORD DISPLAY_REVERSE = 0x004;
constexpr DWORD DISPLAY_BLINK = 0x008;
constexpr DWORD DISPLAY_ITALIC = 0x010;
constexpr DWORD DISPLAY_INVISIBLE = 0x020;
constexpr DWORD DISPLAY_MIDDLE_LINE = 0x080;
constexpr DWORD DISPLAY_LIGHT = 0x100;
constexpr DWORD DISPLAY_VT_0x10 = 0x400;
constexpr DWORD DISPLAY_COLUMN_SEPARATORS = 0x800;

// Palette indices the IBM mappings produce.
constexpr BYTE COLOUR_RED = 1;
constexpr BYTE COLOUR_GREEN = 2;
constexpr BYTE COLOUR_YELLOW = 3;
constexpr BYTE COLOUR_TURQUOISE = 6;
constexpr BYTE COLOUR_BLUE = 12;
constexpr BYTE COLOUR_PINK = 13;
constexpr BYTE COLOUR_WHITE = 15;

// A character of a session of the emulation type: below 256 through the IBM
// table (5250, 3270) or the VT table (VT/HP); anything else unchanged.
WORD MapDisplayCharacter(EmulationType emulation_type, WORD character);
// Screen attribute of an emulation attribute (low byte the attribute byte,
// the bytes above its extended bits) for a session's emulation type; types
// without a mapping (none, web, unknown): 0x40001 for attribute 0x70, else 7.
DWORD MapAttribute(EmulationType emulation_type, DWORD attribute);
DWORD Map5250Attribute(BYTE attribute);
// Field attribute and extended attribute; the underline of input fields asks
// whether the current session's screen is formatted.
DWORD Map3270Attribute(BYTE attribute, BYTE extended);
// Screen attribute of a VT/HP cell's attribute and colour bytes.
DWORD MapVtHpAttribute(BYTE attribute, BYTE colour);

// Tests: the mapping back to its start-up state.
void Reset_display_mapping();
