#pragma once
// The device layer's services to the configuration store.
//
// Until the scanner extension wrapper and the TCP/IP printer link exist:
// no scanner is loaded, so the symbology defaults and settings have nowhere
// to come from or go to; the scanner-parameter items of groups 1 and 10 are
// consumed item by item and kept, in order, for the scanner settings to
// apply; the TCP/IP printer address is kept here.

#include <cstdint>
#include <string>
#include <vector>

struct TerminalConfig;

struct ScannerParameterItem {
    std::uint8_t code;
    std::uint8_t value;
    bool additional;  // group 10
};
// Items consumed from groups 1 and 10, oldest first.
extern std::vector<ScannerParameterItem> PendingScannerParameterItems;

// TCP/IP printer selected by configuration (9/32) or scan data.
extern std::string TcpPrinterAddress;
extern std::uint16_t TcpPrinterPort;
constexpr std::uint16_t TCP_PRINTER_DEFAULT_PORT = 515;
constexpr std::size_t TCP_PRINTER_ADDRESS_LIMIT = 39;

// No scanner extension is loaded: nothing to restore or save.
void Restore_symbology_defaults(TerminalConfig* record);
void Save_symbology_info(TerminalConfig* record);
// Consume (code, value) items of data[0, length) from *position while the
// codes are scanner parameters (60 or more, not an attribute code 150-214
// other than 191); a call at a code below 60 logs it and skips two bytes.
void Update_scanning_parameters(TerminalConfig* record, const std::uint8_t* data, int* position, int length);
// Group 10: consumes one (code, value) item.
void Update_additional_scanning_parameters(TerminalConfig* record, const std::uint8_t* data, int* position,
                                           int length);
bool TCPPrinterHasAddress();
// "address[:port]": more than 39 address characters clear the address.
// Otherwise stores address and port (515 when none) and makes the
// configuration's printer connection the TCP/IP printer (1).
void Select_tcp_printer(const char* text, int length);

void Install_device_config_services();
void Reset_device_config_services();
