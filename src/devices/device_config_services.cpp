#include "devices/device_config_services.h"

#include "foundation/config_services.h"
#include "foundation/log.h"
#include "devices/scanner_extension.h"
#include "devices/scanner_symbology.h"
#include "foundation/terminal_config.h"
#include "session/screen_port.h"

#include <string_view>

namespace {

TcpPrinterTarget tcp_printer_target;

}  // namespace

const TcpPrinterTarget& Tcp_printer() { return tcp_printer_target; }

bool TCPPrinterHasAddress() { return !tcp_printer_target.address.empty(); }

void Select_tcp_printer(const char* text, int length) {
    if (!text || length < 0) return;
    std::string_view target(text, static_cast<std::size_t>(length));
    const std::size_t colon = target.find(':');
    const std::string_view address = target.substr(0, colon);
    // A long address, or a port that is not one (0, above 65535, no
    // digits), is refused: the address is cleared and the user hears it.
    auto refuse = [] {
        tcp_printer_target.address.clear();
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
    tcp_printer_target.address.assign(address);
    tcp_printer_target.port = static_cast<std::uint16_t>(port);
    if (pConfig) pConfig->PrinterConnection = 1;
}

void Install_device_config_services() {
    ConfigServices& services = GetConfigServices();
    services.Restore_symbology_defaults = Restore_symbology_defaults;
    // A loaded configuration also carries the scan settings of the dispatch
    // and the device and network wrappers.
    services.Save_symbology_info = [](TerminalConfig* record) {
        Apply_scan_settings(record);
        Save_symbology_info(record);
    };
    services.Update_scanning_parameters = Update_scanning_parameters;
    services.Update_additional_scanning_parameters = Update_additional_scanning_parameters;
    services.TCPPrinterHasAddress = TCPPrinterHasAddress;
    services.Select_tcp_printer = Select_tcp_printer;
    // While a session closes, the settings reach the scanner only when its
    // module asks for them to be restored.
    services.Is_scanner_reload_pending = [] { return g_pScannerExtensionInterface && Scanner_state().restore_settings; };
}

void Reset_device_config_services() {
    tcp_printer_target = {};
}
