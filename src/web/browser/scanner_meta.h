#pragma once
// The page-driven scanner settings: the "Scanner_" META names (and the same
// names as attributes of the focused element's tag) that switch symbologies
// of the configuration's table on and off, and the hand-over of the changed
// table to the scanner. Only pages that may drive the device get here (the
// frame checks its trust first). User-interface thread only.

#include <string>

// One META name and value against the symbology table. A leading
// "Scanner_" (any case) is removed; "ALL_DECODERS" and "ALL_SYMBOLOGIES"
// (any case) name every symbology and are taken only in all mode, every
// other name only outside it; "UPCE" stands for UPC-E0 and UPC-E1. A value
// beginning with "Enable" or "Disable" (any case) sets or clears the
// enabled flag of each configured row the name addresses (*addressed
// becomes true); true when a flag changed. Any other value for an
// addressed row changes nothing and shows the "Tag Error" box (from_tag)
// or the "META Error" box, unless quiet. Nothing happens unless the
// session is the one on display.
bool ApplyScannerMetaSetting(int index, const char* name, const char* value, bool* addressed, bool from_tag,
                             bool all_mode, bool quiet = false);
// The configuration's symbology settings to the scanner, when the session
// is the one on display.
void ApplyScannerSymbologies(int index);
