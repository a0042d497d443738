// The serial printer's settings from a configuration (see the header).
#include "devices/printer_settings.h"

#include "devices/serial_printer_settings.h"
#include "foundation/escaped_text.h"
#include "foundation/terminal_config.h"

#include <cstring>

const PrinterModelName PRINTER_MODELS[15] = {
    {u"PS1000", 0},         {u"PS1001", 1},     {u"PS1004", 2},          {u"LINEPRINTER", 3},
    {u"DUMB", 4},           {u"COMTEC", 5},     {u"PATHFINDER", 6},      {u"RASCAL", 7},
    {u"RENEGADE", 8},       {u"COMTEC_PS", 9},  {u"CODE_COURIER", 10},   {u"COMTEC_RF", 11},
    {u"COMTEC_RF_9600", 12}, {u"TEC", 13},      {u"User Defined", PRINTER_MODEL_USER_DEFINED},
};

namespace {

// Port handling class of models 0-10: 0 and 3 keep the defaults, 1 hands
// RTS to the port without checking CTS, 2 does so at 19,200 baud.
constexpr int MODEL_CLASS[11] = {0, 0, 1, 1, 0, 2, 3, 1, 1, 2, 0};

void set_wake_up(SerialPrinterSettingsRecord& s, const void* bytes, std::uint32_t length, std::uint32_t delay,
                 std::uint32_t dtr_hold) {
    s.wake_up_length = length;
    std::memcpy(s.wake_up, bytes, length);
    s.wake_up_delay_ms = delay;
    s.dtr_hold_ms = dtr_hold;
}

}  // namespace

void Apply_printer_settings(const TerminalConfig& config) {
    SerialPrinterSettingsRecord& s = SerialPrinterSettings;
    s.wake_up_length = 0;
    s.wake_up_delay_ms = 100;
    s.dtr_hold_ms = 0;
    s.model = config.PrinterType;
    s.port_index = config.SerialPrinterPort;
    if (s.model == PRINTER_MODEL_USER_DEFINED) {
        s.baud_rate = config.SerialPrinterBaud;
        s.data_bits = config.SerialPrinterDataBits;
        s.rts_control = config.SerialPrinterHardwareFlow ? SERIAL_RTS_HANDSHAKE : SERIAL_RTS_OFF;
        s.check_cts = config.SerialPrinterHardwareFlow ? 1 : 0;
        s.xon_xoff = config.SerialPrinterSoftwareFlow != 0 ? 1 : 0;
        s.parity = config.SerialPrinterParity;
        s.stop_bits = config.SerialPrinterTwoStopBits ? SERIAL_TWO_STOP_BITS : SERIAL_ONE_STOP_BIT;
        // The text field is not always terminated within the record.
        char text[sizeof config.SerialPrinterName + 1] = {};
        std::memcpy(text, config.SerialPrinterName, sizeof config.SerialPrinterName);
        if (text[0]) s.wake_up_length = static_cast<std::uint32_t>(EscapedTextToBytes(s.wake_up, text, SERIAL_WAKE_UP_LIMIT));
        return;
    }
    s.baud_rate = 9600;
    s.rts_control = SERIAL_RTS_OFF;
    s.check_cts = 1;
    // A listed model has no software flow control; a value left from an
    // earlier user-defined model must not stay.
    s.xon_xoff = 0;
    if (s.model <= 10) {
        switch (MODEL_CLASS[s.model]) {
        case 1:
            s.rts_control = SERIAL_RTS_HANDSHAKE;
            s.check_cts = 0;
            break;
        case 2:
            s.rts_control = SERIAL_RTS_HANDSHAKE;
            s.baud_rate = 19200;
            break;
        default:
            break;
        }
    }
    switch (s.model) {
    case 2:    // PS1004
    case 10: {  // CODE_COURIER
        std::uint8_t cs[80];
        std::memset(cs, 'C', sizeof cs);
        set_wake_up(s, cs, sizeof cs, 500, 0);
        break;
    }
    case 3:  // LINEPRINTER
        set_wake_up(s, "\0\0", 2, 500, 0);
        break;
    case 5:  // COMTEC
    case 9:  // COMTEC_PS
        set_wake_up(s, "\0", 1, 1000, 1000);
        break;
    case 7:  // RASCAL
        set_wake_up(s, "\r", 1, 100, 0);
        break;
    case 8:  // RENEGADE
        set_wake_up(s, "{~05}", 5, 100, 0);
        break;
    default:
        break;
    }
    s.parity = SERIAL_PARITY_NONE;
    s.stop_bits = SERIAL_TWO_STOP_BITS;
    s.data_bits = 8;
}
