#pragma once
// 3270 scan input and string typing: scan data and stored text typed into
// the session on the screen as keys, with the configured strip text and
// affixes, embedded keys after the scan escape character, the overflow rule
// and the automatic Enter. User-interface thread.

#include "platform/win_types.h"

// The scan buffer: 4,300 bytes, the last one for the terminator.
constexpr int SCAN_WORK_CAPACITY_3270 = 4299;

// The scan options, read from the configuration record at each scan:
//   scan_at_cursor     ScanFieldMode (0/209) == 1: type at the cursor, else
//                      from the start of the cursor's field (default 0);
//   tab_after_scan     ScanEndKey3270 (0/137): Tab, the end-of-scan key, after
//                      a scan that stayed within its field (default 1);
//   erase_after_scan   ScanExtraKey3270 (0/87): Erase EOF, the one more key,
//                      before that Tab (default 1);
//   enter_on_asterisk  ScanKeyMapping3270 (0/107): Enter at the end when the
//                      next field begins with "*" (default 0).
struct ScanOptions3270 {
    BYTE scan_at_cursor = 0;
    BYTE enter_on_asterisk = 0;
    BYTE tab_after_scan = 0;
    BYTE erase_after_scan = 0;
};
// All off without a configuration record.
ScanOptions3270 Scan_options_3270();

void Handle_3270_scan_data(const BYTE* data, WORD length, int symbology);
// Types the text into the current session's next field, then Enter.
void Type_3270_string(const BYTE* text, int length);
