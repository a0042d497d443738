#pragma once
// 3270 scan input and string typing: scan data and stored text typed into
// the session on the screen as keys, with the configured strip text and
// affixes, embedded keys after the scan escape character, the overflow rule
// and the automatic Enter. User-interface thread.

#include "platform/win_types.h"

// The scan buffer: 4,300 bytes, the last one for the terminator.
constexpr int SCAN_WORK_CAPACITY_3270 = 4299;

// Scan settings with no place in the configuration record yet; the defaults
// are the configuration's own (all off).
struct ScanOptions3270 {
    BYTE scan_at_cursor = 0;    // 1: type at the cursor, else from the field's start
    BYTE enter_on_asterisk = 0;
    BYTE tab_after_scan = 0;
    BYTE erase_after_scan = 0;
};
extern ScanOptions3270 Scan_options_3270;

void Handle_3270_scan_data(const BYTE* data, WORD length, int symbology);
// Types the text into the current session's next field, then Enter.
void Type_3270_string(const BYTE* text, int length);

// Tests: the options back to their defaults.
void Reset_3270_scan_input();
