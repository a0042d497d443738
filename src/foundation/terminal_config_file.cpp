// The configuration file: header checks, the walk over the command area and
// the command log. Commands are applied by ApplyConfigCommand.
#include "foundation/config_command.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "foundation/config_command_internal.h"
#include "foundation/config_services.h"
#include "foundation/log.h"
#include "platform/files.h"

using config_command_internal::CONFIG_LOG_MASK;

bool IsSecretConfigCommand(std::uint8_t group, std::uint8_t command) {
    if (group == 0) return command == 125 || command == 126 || command == 139 || command == 227;
    if (group == 9) return command == 157;
    return false;
}

void LogConfigCommand(std::uint8_t group, std::uint8_t command, const std::uint8_t* data, std::size_t length) {
    if (!LogLevelEnabled(1)) return;
    LogLine(1, CONFIG_LOG_MASK, "Config command '%02X:%02X'", static_cast<unsigned>(group),
            static_cast<unsigned>(command));
    const DWORD n = static_cast<DWORD>(length);
    if (IsSecretConfigCommand(group, command)) {
        LogHexDumpMasked(CONFIG_LOG_MASK, data, n, 0, n, "Config data:");
    } else {
        LogHexDump(CONFIG_LOG_MASK, data, n, "Config data:");
    }
}

void ApplyConfigCommandArea(TerminalConfig* record, const std::uint8_t* area, std::size_t length) {
    std::size_t position = 0;
    while (position < length) {
        if (length - position < 3) {
            LogLine(3, CONFIG_LOG_MASK, "Truncated config command in binary terminal config file");
            return;
        }
        const std::uint8_t group = area[position];
        const std::size_t n = area[position + 1];
        const std::uint8_t command = area[position + 2];
        if (n > length - position - 3) {
            // The loader must not read past the area: the command is dropped.
            LogLine(3, CONFIG_LOG_MASK, "Truncated config command in binary terminal config file");
            return;
        }
        const std::uint8_t* data = area + position + 3;
        LogConfigCommand(group, command, data, n);
        ApplyConfigCommand(record, group, command, data, n);
        position += n + 3;
    }
}

std::string TerminalConfigFileHeader(std::size_t area_length) {
    char header[64];
    std::snprintf(header, sizeof header, "%s%-5s\x1a%05u", TERMINAL_CONFIG_HEADER_TEXT, "1.01",
                  static_cast<unsigned>(std::min<std::size_t>(area_length, 99999)));
    return header;
}

namespace {
bool g_missing_file_logged = false;
}  // namespace

void ResetTerminalConfigFileLog() { g_missing_file_logged = false; }

void LoadTerminalConfigFile(TerminalConfig* record, const char* path) {
    if (!record) return;
    // Header (37), at most 5 length digits and at most 99999 bytes of commands.
    constexpr std::size_t max_file_bytes = TERMINAL_CONFIG_PREAMBLE_SIZE + 5 + 99999;
    std::optional<std::string> file;
    try {
        file = ReadFileToString(path ? path : TERMINAL_CONFIG_FILE_NAME, max_file_bytes);
    } catch (const std::bad_alloc&) {
        const ConfigServices& services = GetConfigServices();
        services.Display_message_line("Unable to allocate\nbuffer for terminal data");
        return;
    }
    if (!file) {
        // Every session start reads the file again; a missing one is said once
        // per start of the program, with where it was looked for.
        if (!g_missing_file_logged) {
            LogLine(3, CONFIG_LOG_MASK, "Unable to read binary terminal config file. (%s)",
                    path ? path : TERMINAL_CONFIG_FILE_NAME);
            g_missing_file_logged = true;
        }
        return;
    }
    g_missing_file_logged = false;  // once there, a later loss is news again
    const std::string& bytes = *file;
    if (bytes.empty()) return;
    if (bytes.size() < TERMINAL_CONFIG_PREAMBLE_SIZE) {
        LogLine(3, CONFIG_LOG_MASK, "Insufficient header data in binary terminal config file");
        return;
    }
    if (bytes.compare(0, TERMINAL_CONFIG_HEADER_TEXT_SIZE, TERMINAL_CONFIG_HEADER_TEXT) != 0) {
        LogLine(3, CONFIG_LOG_MASK, "Invalid header in binary terminal config file");
        return;
    }
    std::size_t digits = 0;
    if (bytes.compare(31, 4, "1.00") == 0) {
        digits = 3;
    } else if (bytes.compare(31, 4, "1.01") == 0) {
        digits = 5;
    } else {
        LogLine(3, CONFIG_LOG_MASK, "Invalid version in binary terminal config file");
        return;
    }
    if (bytes.size() < TERMINAL_CONFIG_PREAMBLE_SIZE + digits) {
        LogLine(3, CONFIG_LOG_MASK, "Insufficient config data length bytes in binary terminal config file");
        return;
    }
    std::uint32_t declared = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = bytes[TERMINAL_CONFIG_PREAMBLE_SIZE + i];
        if (c < '0' || c > '9') {
            // A damaged length would make the walk start at a wrong place.
            LogLine(3, CONFIG_LOG_MASK, "Invalid config data length in binary terminal config file");
            return;
        }
        declared = declared * 10 + static_cast<std::uint32_t>(c - '0');
    }
    const std::size_t length = declared % 65536;
    const std::size_t start = TERMINAL_CONFIG_PREAMBLE_SIZE + digits;
    if (bytes.size() - start < length) {
        LogLine(3, CONFIG_LOG_MASK, "Insufficient config data in binary terminal config file");
        return;
    }
    // Apply from a copy of exactly the declared area, so nothing past it is
    // reachable.
    std::string area = bytes.substr(start, length);
    ApplyConfigCommandArea(record, reinterpret_cast<const std::uint8_t*>(area.data()), area.size());
}
