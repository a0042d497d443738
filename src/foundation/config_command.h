#pragma once
// Configuration commands and the terminal configuration file.
//
// A command is [group][length n][command id][n data bytes], groups 0-10. The
// same commands come from TERMCFG.BIN and the per-host records, from scanned
// configuration bar codes and from host configuration strings, so every one
// is outside input: ApplyConfigCommand reads nothing past the n data bytes it
// is given, and data that carry a password are never logged in the clear.
//
// File: "TERMINAL CONFIG FILE - VERSION " + version in 5 characters ("1.00"
// or "1.01" and a blank) + 0x1A + the length of the command area in 3 (1.00)
// or 5 (1.01) decimal digits, then the commands.

#include <cstddef>
#include <cstdint>
#include <string>

struct TerminalConfig;

inline constexpr const char* TERMINAL_CONFIG_FILE_NAME = "TERMCFG.BIN";
inline constexpr const char* TERMINAL_CONFIG_HEADER_TEXT = "TERMINAL CONFIG FILE - VERSION ";
constexpr std::size_t TERMINAL_CONFIG_HEADER_TEXT_SIZE = 31;
constexpr std::size_t TERMINAL_CONFIG_PREAMBLE_SIZE = 37;  // text, version, 0x1A
constexpr int CONFIG_GROUP_COUNT = 11;                     // groups 0-10
// Group 9 command of the digit-hold time (4 bytes, little-endian), the first
// id after the group 9 table.
constexpr std::uint8_t DIGIT_HOLD_TIME_COMMAND = 178;

// The 42-byte header a writer puts before `area_length` bytes of commands:
// "TERMINAL CONFIG FILE - VERSION %-5s\x1a%05d" with version "1.01". The
// length field holds 5 digits; longer areas cannot be described.
std::string TerminalConfigFileHeader(std::size_t area_length);

// Reads a configuration file (null: "TERMCFG.BIN" in the current folder) and
// applies its commands to `record` in file order. Failures are logged; a
// damaged header or length applies nothing.
void LoadTerminalConfigFile(TerminalConfig* record, const char* path);
// Lets the next missing file be logged again (tests; ResetConfigCommandGlobals).
void ResetTerminalConfigFileLog();

// Applies the commands of a command area (the bytes after a file header).
// A command whose length runs past the area is dropped and ends the walk.
void ApplyConfigCommandArea(TerminalConfig* record, const std::uint8_t* area, std::size_t length);

// Applies one command; groups 2 and 11 and above, and ids no table lists,
// are ignored.
void ApplyConfigCommand(TerminalConfig* record, std::uint8_t group, std::uint8_t command, const std::uint8_t* data,
                        std::size_t length);

// One symbology attribute code (group 1 and host sequences).
void SetSymbologyAttribute(TerminalConfig* record, std::uint8_t code, std::uint8_t value);

// Handlers of the ids the main tables of groups 0, 6 and 9 lack. True when
// the id was handled.
bool ApplyGeneralConfigParameter(TerminalConfig* record, std::uint8_t command, const std::uint8_t* data,
                                 std::size_t length);
bool ApplyRfidConfigParameter(TerminalConfig* record, std::uint8_t command, const std::uint8_t* data,
                              std::size_t length);
bool ApplyConfigParameter(TerminalConfig* record, std::uint8_t command, const std::uint8_t* data,
                          std::size_t length);

// Key texts: "<A>", "<C>" or "<S>" and a hexadecimal virtual key
// ("<C><41>", "<A>1Bx", "<0x0D>"); the modifier is set even on failure.
bool ParseModifierKeySpec(const char* text, std::size_t length, std::uint32_t* key, std::uint8_t* modifier);
// "[hhhh]": the first '[' must be followed by four hexadecimal digits and ']'.
bool ParseBracketKeyCode(const char* text, std::size_t length, std::uint16_t* code);

// The 41-entry key table of 0/41 and the special-key commands.
extern const std::uint16_t ConfigKeyCodeTable[41];

// Program-wide values that commands set outside the record.
struct ConfigCommandValues {
    std::uint8_t vthp_block35[5] = {};  // 4/35, first command only
    bool vthp_block35_set = false;
    std::uint8_t vthp_byte37 = 0;             // 4/37
    std::uint8_t scan_dispatch_option30 = 0;  // 9/30
};
// The values as the commands left them.
const ConfigCommandValues& Config_command_values();
// The terminal defaults put 9/30 back.
void Reset_scan_dispatch_option30();
// Tests: back to the initial values.
void ResetConfigCommandGlobals();

// True for the commands whose data are a password (never logged in clear).
bool IsSecretConfigCommand(std::uint8_t group, std::uint8_t command);
// "Config command 'gg:cc'" and the data as a hex dump headed "Config data:",
// masked for secret commands. Callers that take commands from scans or hosts
// log through this too.
void LogConfigCommand(std::uint8_t group, std::uint8_t command, const std::uint8_t* data, std::size_t length);
