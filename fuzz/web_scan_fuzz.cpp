// A scan for a web page: its web-barcode reading, the processing of its text
// with configured affixes, and its bytes as text; then the input's first
// line as a "Scanner_" META name and value. Scans and pages are outside
// input; what matters is that every step stays in bounds.
//
// Input: one byte of symbology identifier, one byte of pass-through prefix
// length (the prefix is the scan's own first bytes), then the scan.
#include "web/browser/scanner_meta.h"
#include "web/web_scan_delivery.h"

#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 0x20000) return 0;
    static TerminalConfig* config = [] {
        SetMessageBoxHandler([](const PlatformMessageBox&) { return IDOK; });
        TerminalConfig* c = EnsureCurrentTerminalConfig();
        c->ScanPrefixOn = 1;
        c->ScanPrefixLength = 2;
        std::memcpy(c->ScanPrefix, "GP", 2);
        c->SymbologyCount = 3;
        const std::uint8_t codes[] = {0x30, 0x31, 0x32};
        for (int i = 0; i < 3; ++i) c->Symbologies[i].DecoderCode = codes[i];
        return c;
    }();
    Current_session = 0;
    const int id = data[0];
    // A length byte past its 20-byte field, as a damaged file may hold.
    config->ScanStripTextLength = data[1];
    const std::size_t strip = std::min<std::size_t>({data[1], sizeof config->ScanStripText, size - 2});
    std::memcpy(config->ScanStripText, data + 2, strip);
    config->ScanSymbologyPrefixLength[2] = data[1];
    config->ScanSymbologySuffixLength[2] = std::uint8_t(data[1] ^ 0xFF);
    const std::string scan(reinterpret_cast<const char*>(data + 2), size - 2);

    ParseWebBarcode(scan);
    const WebScanText processed = ProcessWebScan(scan, id);
    WebScanBytesAsText(processed.text);
    WebScanSymbologyName(id);

    const std::string line = scan.substr(0, scan.find('\n'));
    const std::size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    bool addressed = false;
    for (const bool all : {false, true})
        ApplyScannerMetaSetting(0, name.c_str(), value.c_str(), &addressed, all, all);
    return 0;
}
