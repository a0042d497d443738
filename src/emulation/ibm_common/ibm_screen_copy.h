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
// Every cell from the configured print-start position to the end of the
// screen shows a blank when the print-start marker stands there; with
// `use_attribute` false each cell keeps its attribute.
void Ibm_blank_print_data(bool use_attribute, DWORD attribute);
