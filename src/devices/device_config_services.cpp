#include "devices/device_config_services.h"

#include "foundation/config_services.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/screen_port.h"

#include <string_view>

std::vector<ScannerParameterItem> PendingScannerParameterItems;
std::string TcpPrinterAddress;
std::uint16_t TcpPrinterPort = TCP_PRINTER_DEFAULT_PORT;

namespace {

// Items of the second scanner command set that name the wedge keys.
constexpr std::uint8_t ADDITIONAL_WEDGE_START = 36;
constexpr std::uint8_t ADDITIONAL_WEDGE_END = 37;

bool is_attribute_code(std::uint8_t code) {
    return (code >= 1 && code <= 59) || (code >= 150 && code <= 214 && code != 191);
}

// One (code, value) item; a code at the very end has value 0.
void take_item(const std::uint8_t* data, int* position, int length, bool additional) {
    std::uint8_t code = data[*position];
    std::uint8_t value = *position + 1 < length ? data[*position + 1] : 0;
    PendingScannerParameterItems.push_back({code, value, additional});
    *position += 2;
}

}  // namespace

void Restore_symbology_defaults(TerminalConfig*) {}

void Save_symbology_info(TerminalConfig*) {}

void Update_scanning_parameters(TerminalConfig*, const std::uint8_t* data, int* position, int length) {
    if (!data || !position || *position < 0 || *position >= length) return;
    if (data[*position] < 60) {
        LogLine(3, LOG_SCANNER, "Update_scanning_parameters: Command 0x%X (%d) out of scope!",
                static_cast<unsigned>(data[*position]), static_cast<int>(data[*position]));
        *position += 2;
        return;
    }
    while (*position < length && data[*position] >= 60 && !is_attribute_code(data[*position])) {
        take_item(data, position, length, false);
    }
}

void Update_additional_scanning_parameters(TerminalConfig* record, const std::uint8_t* data, int* position, int length) {
    if (!data || !position || *position < 0 || *position >= length) return;
    const std::uint8_t code = data[*position];
    const std::uint8_t value = *position + 1 < length ? data[*position + 1] : 0;
    // The keyboard-wedge start and end keys belong to the terminal, not to
    // the scanner module: they are stored at once.
    if (record && (code == ADDITIONAL_WEDGE_START || code == ADDITIONAL_WEDGE_END)) {
        if (code == ADDITIONAL_WEDGE_START) {
            record->WedgeStartKey = value;
            LogLine(0, LOG_SCANNER, "Setting hid_scan_identifier_start: %d", value);
        } else {
            record->WedgeEndKey = value;
            LogLine(0, LOG_SCANNER, "Setting hid_scan_identifier_end: %d", value);
        }
        *position += 2;
        return;
    }
    take_item(data, position, length, true);
}

bool TCPPrinterHasAddress() { return !TcpPrinterAddress.empty(); }

void Select_tcp_printer(const char* text, int length) {
    if (!text || length < 0) return;
    std::string_view target(text, static_cast<std::size_t>(length));
    const std::size_t colon = target.find(':');
    const std::string_view address = target.substr(0, colon);
    // A long address, or a port that is not one (0, above 65535, no
    // digits), is refused: the address is cleared and the user hears it.
    auto refuse = [] {
        TcpPrinterAddress.clear();
        Screen().SignalErrorBeep();
    };
    if (address.size() > TCP_PRINTER_ADDRESS_LIMIT) return refuse();
    unsigned port = TCP_PRINTER_DEFAULT_PORT;
    if (colon != std::string_view::npos) {
        port = 0;
        bool digits = false;
        for (std::size_t i = colon + 1; i < target.size() && target[i] >= '0' && target[i] <= '9'; ++i) {
            port = port * 10 + static_cast<unsigned>(target[i] - '0');
            digits = true;
            if (port > 65535) break;
        }
        if (!digits || port == 0 || port > 65535) return refuse();
    }
    TcpPrinterAddress.assign(address);
    TcpPrinterPort = static_cast<std::uint16_t>(port);
    if (pConfig) pConfig->PrinterConnection = 1;
}

void Install_device_config_services() {
    ConfigServices& services = GetConfigServices();
    services.Restore_symbology_defaults = Restore_symbology_defaults;
    services.Save_symbology_info = Save_symbology_info;
    services.Update_scanning_parameters = Update_scanning_parameters;
    services.Update_additional_scanning_parameters = Update_additional_scanning_parameters;
    services.TCPPrinterHasAddress = TCPPrinterHasAddress;
    services.Select_tcp_printer = Select_tcp_printer;
    services.Is_scanner_reload_pending = [] { return false; };
}

void Reset_device_config_services() {
    PendingScannerParameterItems.clear();
    TcpPrinterAddress.clear();
    TcpPrinterPort = TCP_PRINTER_DEFAULT_PORT;
}
