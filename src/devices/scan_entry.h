#pragma once
// The scan entry for data that did not come from the scanner (a clipboard
// paste): handled as if scanned. In this least form the data join the
// pending-input queue as one scan with its symbology code; duplicate
// filtering, scripts and the reformatter join with the scanner work.
//
// User-interface thread only.

// text: the scan's bytes (no terminator needed); length 1-65535; symbology
// 0-255. Data outside those bounds are logged and refused.
void ProcessScanData(const char* text, int length, int symbology);
