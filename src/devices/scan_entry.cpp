#include "devices/scan_entry.h"

#include "foundation/log.h"
#include "session/terminal_port.h"

namespace {

constexpr DWORD SCAN_LOG_MASK = 0x200000;
// A queue entry's length is 16 bits.
constexpr int SCAN_LENGTH_LIMIT = 0xFFFF;

}  // namespace

void ProcessScanData(const char* text, int length, int symbology) {
    if (!text || length <= 0 || length > SCAN_LENGTH_LIMIT || symbology < 0 || symbology > 0xFF) {
        LogLine(3, SCAN_LOG_MASK, "ProcessScanData: refused (length %d, symbology %d)", length, symbology);
        return;
    }
    LogLine(0, SCAN_LOG_MASK, "ProcessScanData: %d bytes, symbology %d", length, symbology);
    if (!Terminal().Queue_scan_data(reinterpret_cast<const BYTE*>(text), static_cast<WORD>(length),
                                    static_cast<BYTE>(symbology)))
        LogLine(3, SCAN_LOG_MASK, "ProcessScanData: the scan could not be queued");
}
