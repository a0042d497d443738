#pragma once
// The serial printer's settings from a configuration: the listed printer
// models (their names and codes as the printer page lists them) and
// Apply_printer_settings, which turns a configuration's printer settings
// into the serial printer's live port settings (SerialPrinterSettings).
// Called at start-up with the live configuration and by the local settings'
// printer page.
//
// User-interface thread only. No Qt.

#include <cstdint>

struct TerminalConfig;

constexpr std::uint32_t PRINTER_MODEL_USER_DEFINED = 50;
constexpr std::uint32_t PRINTER_MODEL_RENEGADE = 8;

struct PrinterModelName {
    const char16_t* name;
    std::uint32_t code;
};
// In the printer page's order, "User Defined" last.
extern const PrinterModelName PRINTER_MODELS[15];

void Apply_printer_settings(const TerminalConfig& config);
