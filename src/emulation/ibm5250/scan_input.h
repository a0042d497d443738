#pragma once
// 5250 scan input: bar-code and device data placed into the field that its
// data IDs and symbology IDs choose, with strip rules, the configured
// affixes, embedded keys, splitting over fields, input-device-ID fields and
// the automatic Enter. Entered from the terminal core's scan routing for the
// current session; user-interface thread.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

#include <string>

// The scan buffer: 4,300 bytes, the last one for the terminator. Joins of
// affixes that would pass it are cut there.
constexpr int SCAN_WORK_CAPACITY_5250 = 4299;
// Configured affixes occupy 20-byte slots.
constexpr int SCAN_AFFIX_SLOT = 20;
constexpr int SYMBOLOGY_STORED_TEXT = 90;

// The scan options, read from the configuration record at each scan:
//   append_mode            ScanFieldMode (0/209) == 1: scans are appended to
//                          the field's contents (default 0);
//   suppress_scan_beep     ScanSound (0/255) == 0: no good-read sound of the
//                          scan input's own (default: the sound plays);
//   send_after_truncation  no field of the record carries it: always off.
struct ScanOptions5250 {
    BYTE append_mode = 0;
    BYTE send_after_truncation = 0;
    BYTE suppress_scan_beep = 0;
};
// All off without a configuration record.
ScanOptions5250 Scan_options_5250();

void Handle_5250_scan_data(const BYTE* data, WORD length, int symbology);
void Put_5250_scan_data(Screen5250& screen, std::string data, int symbology);
// stop: set when the field asked to stop (it sent, or auto-enters).
void Put_5250_scan_text(Screen5250& screen, const BYTE* text, int length, int symbology, bool keep_cursor,
                        bool* stop);
bool Find_5250_field_for_scan(std::string& data, int symbology, int* field);
bool Match_5250_field_data_id(std::string& data, int symbology, int field);
// The input-device-ID text for a symbology code ("04", "99", ...).
std::string Input_device_id_5250(int symbology);
