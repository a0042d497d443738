#pragma once
// What the 5250 and 3270 screen copies share: the display table of the IBM
// emulations, the blank, the conversion of bytes kept in the host code page
// and the hiding of print data sent on the screen. They write through the
// screen port's cells, so positions outside the screen object are skipped.
// User-interface thread only.

#include "platform/win_types.h"
#include "session/unicode_tables.h"

// Ibm_unicode_table: 256 display characters by local character byte; entry
// 32 is the blank. This reset puts it back to identity.
void Reset_ibm_unicode_table();

char16_t Ibm_blank();
// A byte of the host code page: through the session's translator; a failure
// gives a blank.
char16_t Ibm_host_code_page_char(int index, BYTE host);
// What a cell holding `c` shows: a control code point (C0, DEL or C1, as
// host bytes such as 0x2A or 0x38 of an EBCDIC page become) has no picture
// and shows as the blank; the cell keeps its byte for the host's reads.
char16_t Ibm_shown_char(char16_t c);
// A host byte that every EBCDIC page makes a control (0x00-0x3F and 0xFF):
// kept in its cell on a display byte of its own (the fixed tables give it
// one), it shows as the blank, not as the letter that display byte names.
bool Ibm_control_host_byte(BYTE host);
// Every cell from the configured print-start position to the end of the
// screen shows a blank when the print-start marker stands there; with
// `use_attribute` false each cell keeps its attribute.
void Ibm_blank_print_data(bool use_attribute, DWORD attribute);
