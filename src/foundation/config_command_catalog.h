#pragma once
// What a configuration editor needs of the configuration commands: the
// commands that set one field of the record to their value, by name, and the
// file as an ordered list of commands that can be read and written back.
//
// Every other command (texts, lists, symbology items, commands whose value
// is stored changed) is carried as its data bytes, as the file holds them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ConfigCommandInfo {
    std::uint8_t group;
    std::uint8_t command;
    const char* name;    // the record field the command sets
    std::uint8_t width;  // bytes of the value: 1, 2 or 4
    std::size_t offset = 0;  // of the field in its record (group 5: the COM settings)
};

// The commands that store their value unchanged in one field, by group then
// command id.
const std::vector<ConfigCommandInfo>& ConfigCommandCatalog();
// The entry of `group`/`command`, null for a command carried as bytes.
const ConfigCommandInfo* FindConfigCommandInfo(std::uint8_t group, std::uint8_t command);
// The value the program uses for the field when no command of the file sets
// it (the record's default).
std::uint32_t ConfigCommandDefaultValue(const ConfigCommandInfo& info);
// The largest value a field of `width` bytes holds.
std::uint32_t ConfigCommandValueLimit(std::uint8_t width);

struct ConfigCommandRecord {
    std::uint8_t group = 0;
    std::uint8_t command = 0;
    std::string data;  // at most 255 bytes

    bool operator==(const ConfigCommandRecord&) const = default;
};

// The commands of a whole configuration file, in file order. False, with
// `error` saying where and why, when the header, the length or a command is
// damaged: an editor must not write back a file it could only read in part.
bool ParseTerminalConfigFile(std::string_view file, std::vector<ConfigCommandRecord>* commands, std::string* error);
// The file of `commands` (version 1.01). False when a command carries more
// than 255 bytes or the commands need more room than the length field can
// describe.
bool FormatTerminalConfigFile(const std::vector<ConfigCommandRecord>& commands, std::string* file, std::string* error);
// The value of a catalogued command's data, little-endian, missing high
// bytes 0 (as the loader reads it), and the data that stores `value`.
std::uint32_t ConfigCommandValue(const ConfigCommandInfo& info, std::string_view data);
std::string ConfigCommandData(const ConfigCommandInfo& info, std::uint32_t value);
// The largest command area a file can describe: the loader takes the
// declared length modulo 65536.
constexpr std::size_t TERMINAL_CONFIG_AREA_LIMIT = 65535;
