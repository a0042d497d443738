#pragma once
// Names and numbers of scan types, shared by every subsystem that names or
// numbers a scan: the table of scan-type names that scripts, web pages and
// the 5250 per-field settings use, and the two conversions between a scan's
// internal symbology code and the identifier number that hosts and scripts
// see. Static tables only; any thread.

#include <cstdint>
#include <vector>

// The first name of the code's rows, or null when no row has the code.
const char* Scan_type_name(int value);
// The code of the first row whose name equals `name` without regard to
// case, or 0 when none does (or `name` is null).
int Scan_type_value(const char* name);
// Row `index` of the name table (in table order): its name and, in *value,
// its code; null past the last row.
const char* Scan_type_row(int index, int* value);
// The first name of every code, in table order: the choices a list of scan
// types offers (one entry per scan type).
std::vector<const char*> Scan_type_first_names();

// Identifier numbers with a meaning of their own.
constexpr int SYMBOLOGY_ID_UNKNOWN = 90;
constexpr int SYMBOLOGY_ID_MAGNETIC_STRIPE = 100;
constexpr int SYMBOLOGY_ID_RFID = 101;
constexpr int SYMBOLOGY_ID_SERIAL = 102;
// Internal codes the program gives scans of its own sources.
constexpr int SYMBOLOGY_CODE_UNKNOWN = 242;
constexpr int SYMBOLOGY_CODE_MAGNETIC_STRIPE = 245;
constexpr int SYMBOLOGY_CODE_RFID = 246;
constexpr int SYMBOLOGY_CODE_SERIAL = 247;

// Internal code (8 bits) to identifier: 0-58 for bar codes, 100-102 for
// the program's own sources, 90 for anything else.
int ScanSymbologyToId(std::uint8_t code);
// Identifier (8 bits) back to the internal code: 0-58 by the table, 59 to 0,
// 102 to the serial code, anything else to the unknown code.
int ScanSymbologyFromChar(std::uint8_t id);
