#pragma once
// Scan data editing: the configured data-edit rules, per-symbology stripping,
// the Bookland-to-ISBN conversion and the symbology-100 affixes, applied to a
// scan before it reaches a host field. Called by the emulations' scan
// handlers (through the terminal port) and by the RFID reader for its own
// rule list.
//
// Scan data are untrusted: every operation counts bytes by the length it is
// given (a 2D code may hold NUL bytes) and keeps the result within the
// capacity; an operation that does not fit is refused and leaves the data
// unchanged. The data buffer holds capacity + 1 bytes, so the terminator
// always has its place.

#include "platform/win_types.h"

struct DataEditRule;

// Symbology codes with a meaning of their own: data without a symbology, and
// data that no handler touches.
constexpr int SCAN_SYMBOLOGY_NONE = 100;
constexpr int SCAN_SYMBOLOGY_UNTOUCHED = 101;

// data: a buffer of capacity + 1 bytes holding *length bytes (capacity at
// most 65535). The rules, strip counts and affixes come from pConfig.
void Apply_scan_handlers(BYTE* data, int symbology, WORD* length, int capacity);

// One rule; arrival_length is the length before the first rule of its list.
void Apply_scan_replace_rule(int symbology, const DataEditRule& rule, BYTE* data, WORD* length,
                             WORD arrival_length, int capacity);

// Size the result buffer of Bookland_to_isbn needs (13 characters with four
// hyphens and the terminator fit well within it).
constexpr int ISBN_RESULT_SIZE = 23;

// result: ISBN_RESULT_SIZE zeroed bytes; left empty when the data are not a
// Bookland number (13 digits starting 978).
void Bookland_to_isbn(const BYTE* data, int length, char* result, bool hyphenate);
