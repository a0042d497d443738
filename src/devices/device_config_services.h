#pragma once
// The device layer's services to the configuration store: the scanner's
// symbology settings and command sets (scanner_symbology.h), and the TCP/IP
// printer address, kept here until the TCP/IP printer link exists.

#include <cstdint>
#include <string>
#include <vector>

struct TerminalConfig;

constexpr std::uint16_t TCP_PRINTER_DEFAULT_PORT = 515;
constexpr std::size_t TCP_PRINTER_ADDRESS_LIMIT = 39;

// TCP/IP printer selected by configuration (9/32) or scan data;
// Reset_device_config_services puts it back whole.
struct TcpPrinterTarget {
    std::string address;
    std::uint16_t port = TCP_PRINTER_DEFAULT_PORT;
};
// The selected printer, to read (private to device_config_services.cpp).
const TcpPrinterTarget& Tcp_printer();

bool TCPPrinterHasAddress();
// "address[:port]": more than 39 address characters clear the address.
// Otherwise stores address and port (515 when none) and makes the
// configuration's printer connection the TCP/IP printer (1).
void Select_tcp_printer(const char* text, int length);

void Install_device_config_services();
void Reset_device_config_services();
