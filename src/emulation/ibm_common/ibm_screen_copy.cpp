/*
 * Supplies the blanks, character conversion and print hiding used when host screens are copied
 * into cells. The blank comes from one shared table entry, so changing that entry changes every
 * fallback here. Hiding print data first checks the marker against the screen's cells, then
 * overwrites from there to the last cell.
 */
#include "emulation/ibm_common/ibm_screen_copy.h"

#include "foundation/code_page_session.h"
#include "foundation/terminal_config.h"
#include "session/screen_port.h"

#include <cstring>

namespace {

// True when the configured print-start marker stands at the configured
// position of the copied screen: the print data that follow it are not shown.
bool print_marker_on_screen(int rows, int columns) {
    if (!pConfig || pConfig->PrintStartMarker[0] == 0) return false;
    const int row = pConfig->PrintTriggerRow;
    const int column = pConfig->PrintTriggerColumn;
    // The bounded length lets a marker fill its whole array without a NUL.
    const std::size_t length = strnlen(pConfig->PrintStartMarker, sizeof pConfig->PrintStartMarker);
    // A marker may not wrap: with 80 columns, three characters at column 78 count as absent.
    if (row >= rows || column + static_cast<int>(length) > columns) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (Screen().Cell_char(row, column + static_cast<int>(i)) != static_cast<BYTE>(pConfig->PrintStartMarker[i]))
            return false;
    }
    return true;
}

}  // namespace

void Reset_ibm_unicode_table() {
    for (int i = 0; i < 256; ++i) Ibm_unicode_table[i] = static_cast<WORD>(i);
}

char16_t Ibm_blank() { return Ibm_unicode_table[32]; }

char16_t Ibm_shown_char(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) ? Ibm_blank() : c; }

bool Ibm_control_host_byte(BYTE host) { return (host != 0 && host < 0x40) || host == 0xFF; }

char16_t Ibm_host_code_page_char(int index, BYTE host) {
    if (index < 0 || index >= CODE_PAGE_SESSIONS) return Ibm_blank();
    const char byte = static_cast<char>(host);
    char16_t wide[4] = {};
    // Anything but exactly one nonzero character counts as a failure.
    if (g_SessionTranslators[index].ServerToWide(wide, 4, &byte, 1) != 1 || wide[0] == 0) return Ibm_blank();
    return wide[0];
}

void Ibm_blank_print_data(bool use_attribute, DWORD attribute) {
    int rows = 0;
    int columns = 0;
    if (!Screen().Cell_area(&rows, &columns) || !print_marker_on_screen(rows, columns)) return;
    // pConfig is non-null once the marker matched. With 80 columns, row 2, column 5 gives 165, so
    // the marker's own cells are blanked too.
    const int first = pConfig->PrintTriggerRow * columns + pConfig->PrintTriggerColumn;
    for (int at = first; at < rows * columns; ++at) {
        const int row = at / columns;
        const int column = at % columns;
        Screen().Put_cell(row, column, Ibm_blank(), use_attribute ? attribute : Screen().Cell_attribute(row, column));
    }
}
