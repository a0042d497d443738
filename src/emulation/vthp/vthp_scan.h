#pragma once
// Scan data of VT and HP sessions (vthp_scan.cpp): the terminal core's scans
// edited, prefixed and suffixed by symbology and sent as if typed.
// User-interface thread only.

#include "platform/win_types.h"

struct VtScreen;

// The longest scan the terminal core hands over at once.
constexpr int VTHP_SCAN_DATA_LIMIT = 4299;
// Room past the data for the symbology prefix, the global prefix, the
// symbology suffix and the scan terminator (20 bytes each), and a terminator.
constexpr int VTHP_SCAN_BUFFER_SIZE = VTHP_SCAN_DATA_LIMIT + 4 * 20 + 1;

// A scan for the session: buffer holds length bytes and is edited in place
// within capacity bytes (one more holds the terminator). Symbology 128 is a
// scanner status ("NR" no data read, "NG" damaged). A scan whose affixes do
// not fit is refused with the error beep and "   Scan TOO Long    ".
void Handle_vthp_scan_data(int index, BYTE* buffer, int symbology, WORD length, int capacity);
// Sends prepared scan text as the session's level does (edit-mode blocks at
// each CR for VT220 and up; a tab to the next field where the screen asks).
void Vt_send_scan_text(VtScreen* screen, const BYTE* data, int length);
// The emulation port's entry: the data copied into the layer's scan buffer
// (a scan longer than VTHP_SCAN_DATA_LIMIT is refused), source the symbology.
void Handle_vthp_scan_port_data(int index, const BYTE* data, DWORD source, WORD length);
