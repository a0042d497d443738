#pragma once
// The serial printer's live port settings: what the serial printer opens its
// port and wakes the printer with. The shell's printer-settings routine
// writes them from a configuration at start-up and after the local
// settings' printer page; the page also uses them as its working values.
//
// User-interface thread only; program-wide.

#include <cstdint>

// Parity codes of the port.
constexpr std::uint8_t SERIAL_PARITY_NONE = 0;
constexpr std::uint8_t SERIAL_PARITY_ODD = 1;
constexpr std::uint8_t SERIAL_PARITY_EVEN = 2;
constexpr std::uint8_t SERIAL_PARITY_MARK = 3;
constexpr std::uint8_t SERIAL_PARITY_SPACE = 4;
// Stop-bits codes.
constexpr std::uint8_t SERIAL_ONE_STOP_BIT = 0;
constexpr std::uint8_t SERIAL_TWO_STOP_BITS = 2;
// RTS control codes.
constexpr std::uint8_t SERIAL_RTS_OFF = 0;
constexpr std::uint8_t SERIAL_RTS_HANDSHAKE = 2;
// The longest wake-up string a printer takes.
constexpr std::uint32_t SERIAL_WAKE_UP_LIMIT = 100;

struct SerialPrinterSettingsRecord {
    std::uint32_t model = 0;
    std::uint8_t port_index = 0;  // COM port number minus 1
    std::uint32_t baud_rate = 9600;
    std::uint8_t data_bits = 8;
    std::uint8_t parity = SERIAL_PARITY_NONE;
    std::uint8_t stop_bits = SERIAL_ONE_STOP_BIT;
    std::uint8_t rts_control = SERIAL_RTS_OFF;
    std::uint32_t check_cts = 0;  // check CTS after raising DTR
    std::uint32_t xon_xoff = 0;
    std::uint8_t wake_up[SERIAL_WAKE_UP_LIMIT] = {};
    std::uint32_t wake_up_length = 0;
    std::uint32_t wake_up_delay_ms = 100;  // waited after raising DTR and after the wake-up bytes
    std::uint32_t dtr_hold_ms = 0;         // DTR is held low this long before it is raised
};

extern SerialPrinterSettingsRecord SerialPrinterSettings;

// Tests: back to the initial values.
void ResetSerialPrinterSettings();
