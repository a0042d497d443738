// 3270 scan input over a host screen, both outside input: byte 0 gives the
// length of the host record that follows (times 4), byte 1 the symbology
// code, byte 2 the settings (bits 0-1 the overflow action, bit 2 auto-enter
// after every scan, bit 3 scan at the cursor, bit 4 tab after the scan, bit 5
// Erase EOF before that tab, bit 6 Enter before a field beginning with "*");
// the rest is the scan, typed as keys with "~" as the escape character.
// The cursor must stay on the screen and screen output be back on.
#include "emulation/ibm3270/scan_input.h"
#include "foundation/terminal_config.h"
#include "fuzz_sound_sink.h"
#include "headless_3270.h"
#include "session/emulation_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    Headless3270Session session(false);
    if (!session.ok() || !pConfig) return 0;
    fuzz::Use_fuzz_sound_sink();
    pConfig->ScanCommandChar = '~';
    pConfig->ScanFullFieldAction = static_cast<std::int16_t>(data[2] & 3);
    pConfig->ScanFullFieldBeep = 1;
    pConfig->AutoEnterMode = (data[2] & 4) ? 1 : 0;
    pConfig->ScanFieldMode = (data[2] >> 3) & 1;
    pConfig->ScanEndKey3270 = (data[2] >> 4) & 1;
    pConfig->ScanExtraKey3270 = (data[2] >> 5) & 1;
    pConfig->ScanKeyMapping3270 = (data[2] >> 6) & 1;
    const std::size_t host_length = std::min<std::size_t>(static_cast<std::size_t>(data[0]) * 4, size - 3);
    if (host_length > 0) session.Feed_record(data + 3, host_length);
    Current_session = 0;
    Terminal_display_active = 1;
    std::vector<BYTE> scan(data + 3 + host_length, data + size);
    const WORD length = static_cast<WORD>(std::min<std::size_t>(scan.size(), SCAN_WORK_CAPACITY_3270));
    scan.push_back(0);
    Emulation_port(EMULATION_3270).Scan_data(0, scan.data(), data[1], length);
    const auto rows = session.Rows();
    if (Terminal_display_active != 1 || rows.empty() || session.CursorRow() < 0 ||
        session.CursorRow() >= static_cast<int>(rows.size()) || session.CursorColumn() < 0 ||
        session.CursorColumn() >= 132) {
        std::fprintf(stderr, "ibm3270_scan: cursor %d,%d on %zu rows, output %d\n", session.CursorRow(),
                     session.CursorColumn(), rows.size(), Terminal_display_active);
        __builtin_trap();
    }
    fuzz::Finish_fuzz_sounds();
    return 0;
}
