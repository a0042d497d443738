#pragma once
// The bar-code settings of the terminal configuration that the program
// pushes into the scanner module: the symbology table (which decoders are on,
// their parameter slots and lengths), the global scanner parameters, and the
// two scanner command sets of configuration groups 1 and 10 that fill them.
//
// The table lives in TerminalConfig's Symbologies rows: the two lengths in
// Parameter1 and Parameter2, the eight parameter slots as little-endian
// 32-bit values at the start of the row's scanner bytes. User-interface
// thread only.

#include "devices/scanner_module.h"

#include <cstdint>

struct TerminalConfig;
struct SymbologyEntry;

// The table holds at most 60 rows (the record has room for more).
constexpr int SYMBOLOGY_CONFIG_LIMIT = 60;
constexpr std::uint8_t SYMBOLOGY_SUPPS = 0xF4;

// The decoder name of a code ("UPC_A"), null for a code the program does not know.
const char* Decoder_name(std::uint8_t code);

// A row's parameter slot 0-7 and lengths.
std::uint32_t Symbology_slot(const SymbologyEntry& entry, int slot);
void Set_symbology_slot(SymbologyEntry& entry, int slot, std::uint32_t value);
// The row of a code among the used rows, null when none.
SymbologyEntry* Find_symbology(TerminalConfig* record, std::uint8_t code);

// One global scanner parameter: its number and the width of its field in
// the configuration (parameter 24's field holds the first byte of its block).
struct ScannerParameterField {
    int id;
    int width;  // 1, 2 or 4 bytes
    std::size_t offset;  // in the configuration's image
};

void Get_symbology_info(TerminalConfig* record);
void Save_symbology_info_for_current_scanner(TerminalConfig* record);
void Save_symbology_info(TerminalConfig* record);
void Restore_symbology_defaults_for_current_scanner(TerminalConfig* record);
void Restore_symbology_defaults(TerminalConfig* record);
// Global parameter 42 into the configuration, then saved to every scanner.
void Set_symbology_setting_and_save(int value);

// The scanner command sets of configuration groups 1 and 10: consume the
// commands of data[0, length) from *position and advance it past them.
void Update_scanning_parameters(TerminalConfig* record, const std::uint8_t* data, int* position, int length);
void Update_additional_scanning_parameters(TerminalConfig* record, const std::uint8_t* data, int* position,
                                           int length);

// The scan settings of a loaded configuration handed to the scan dispatch,
// the device and the network wrappers.
void Apply_scan_settings(const TerminalConfig* record);

void Reset_scanner_symbology();
