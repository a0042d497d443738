// Scan data through a VT/HP session's scan path, as any printed bar code can
// carry them. Byte 0 picks the session (bits 0-1: HP, VT100, VT220, VT220 in
// edit mode; bit 2 a strip text; bit 3 affix lengths past their fields, as a
// damaged configuration holds them), byte 1 the symbology, the rest is the
// scan. What is sent may exceed the scan only by its four affixes, and in
// edit mode by one block of the screen for each CR the scan holds, and for
// each ESC 5 (edit mode takes a scan as typed, and ESC 5 there is transmit).
#include "emulation/vthp/vthp_scan.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/terminal_config.h"
#include "headless_vt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size - 2 > 0xFFFF) return 0;
    static const int LEVELS[] = {0, 1, 2, 2};
    HeadlessVtOptions options;
    options.level = LEVELS[data[0] & 3];
    HeadlessVtSession session(options);
    if (!session.ok()) return 0;
    VtScreen* screen = Vthp_screen(0);
    if (!screen) return 0;
    if ((data[0] & 3) == 3) screen->edit_mode = 1;
    const int symbology = data[1];
    const std::uint8_t length_byte = (data[0] & 8) ? 255 : 20;
    std::memset(pConfig->ScanPrefix, 'g', sizeof pConfig->ScanPrefix);
    pConfig->ScanPrefixLength = length_byte;
    pConfig->ScanPrefixOn = 1;
    if (symbology < 59) {
        std::memset(pConfig->ScanSymbologyPrefix[symbology], 'p', 20);
        std::memset(pConfig->ScanSymbologySuffix[symbology], 's', 20);
        pConfig->ScanSymbologyPrefixLength[symbology] = length_byte;
        pConfig->ScanSymbologySuffixLength[symbology] = length_byte;
    }
    if (data[0] & 4) {
        std::memcpy(pConfig->ScanStripText, "AB", 2);
        pConfig->ScanStripTextLength = 2;
    }
    std::memset(screen->scan_terminator, 't', sizeof screen->scan_terminator);
    screen->scan_terminator_len = length_byte;
    const std::size_t scan_length = size - 2;
    // An exact-size copy, so a read past the scan is seen by the sanitizer.
    std::unique_ptr<BYTE[]> scan(new BYTE[scan_length == 0 ? 1 : scan_length]);
    if (scan_length) std::memcpy(scan.get(), data + 2, scan_length);
    // Taken before the scan: a scanned ESC c resets the screen, edit mode with it.
    const bool edit_mode = screen->edit_mode != 0;
    const std::size_t before = session.Replies().size();
    Handle_vthp_scan_port_data(0, scan.get(), static_cast<DWORD>(symbology), static_cast<WORD>(scan_length));
    const std::size_t sent = session.Replies().size() - before;
    // Tabs after the scan in edit or format mode add one byte; a block holds
    // at most every cell with a separator after it, and its terminator.
    std::size_t limit = scan_length + 4 * 20 + 1;
    if (edit_mode) {
        std::size_t crs = static_cast<std::size_t>(std::count(data + 2, data + size, '\r')) + 1;
        for (std::size_t i = 2; i + 1 < size; ++i) crs += data[i] == 0x1B && data[i + 1] == '5';
        limit += crs * (2 * static_cast<std::size_t>(VTHP_SCREEN_CELLS) + 16);
    }
    if (sent > limit) {
        std::fprintf(stderr, "vthp_scan: %zu bytes sent for a scan of %zu\n", sent, scan_length);
        __builtin_trap();
    }
    return 0;
}
