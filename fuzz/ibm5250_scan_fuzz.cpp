// 5250 scan input over a host screen, both outside input: byte 0 gives the
// length of the host record that follows (times 4), byte 1 the symbology
// code, byte 2 the settings (bit 0 field settings on, bits 1-2 the overflow
// mode, bit 3 auto-enter after every scan, bit 4 append); the rest is the
// scan. The host record's fields and annotations pick where the scan goes;
// the cursor and every field must stay on the screen, the cells outside the
// input fields as the host wrote them, save one: a scan holding Reset while
// the keyboard is locked (0x0C, or the scan escape and '2') ends the host's
// error text, and the error row then shows the line saved under that text.
#include "emulation/ibm5250/ds5250_commands.h"
#include "emulation/ibm5250/field_settings.h"
#include "emulation/ibm5250/scan_input.h"
#include "session/emulation_port.h"
#include "ibm5250_fuzz_session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    Fuzz_5250_prepare();
    pConfig->FieldScanAttributes5250 = data[2] & 1;
    pConfig->ScanFullFieldAction = static_cast<std::int16_t>((data[2] >> 1) & 3);
    pConfig->AutoEnterMode = (data[2] & 8) ? 1 : 0;
    pConfig->ScanFieldMode = (data[2] >> 4) & 1;
    if (Setup_5250_session(0, EMULATION_5250)) {
        Current_session = 0;
        Session_table[0]->host_state = 3;
        const std::size_t host_length = std::min<std::size_t>(static_cast<std::size_t>(data[0]) * 4, size - 3);
        EmulationPort& port = Emulation_port(EMULATION_5250);
        if (host_length > 0) port.Host_data(0, data + 3, static_cast<WORD>(host_length), true, false);
        Reset_5250_field_settings(0);
        const Screen5250* screen = Screen5250_table[0];
        std::vector<BYTE> before(screen->presentation_space, screen->presentation_space + IBM5250_SCREEN_CELLS);
        const bool error_shown = screen->error_state != 0;
        const std::vector<BYTE> line_under_error(screen->saved_line, screen->saved_line + IBM5250_MAX_COLUMNS);
        Dspt_sessions[0]->response_expected = 1;
        const std::size_t scan_length = size - 3 - host_length;
        std::vector<BYTE> scan(data + 3 + host_length, data + size);
        scan.push_back(0);
        port.Scan_data(0, scan.data(), data[1], static_cast<WORD>(scan_length));
        screen = Screen5250_table[0];
        Fuzz_5250_check_screen("ibm5250_scan", *screen);
        // Only input fields' cells may change: the screen before with every
        // field's cells taken from the screen after must be the screen after.
        // Whole ranges are copied and compared, not cell by cell, so the
        // check costs little beside the scan.
        const int columns = Columns_5250(*screen);
        std::vector<BYTE> expected = before;
        if (error_shown && screen->error_state == 0) {
            const int start = Error_row_5250(*screen) * columns;
            if (start >= 0 && start + columns <= IBM5250_SCREEN_CELLS)
                std::memcpy(expected.data() + start, line_under_error.data(), static_cast<std::size_t>(columns));
        }
        for (int f = 0; f < screen->field_count; ++f) {
            const Field5250& field = screen->fields[f];
            const int start = field.row * columns + field.column;
            if (start < 0 || start >= IBM5250_SCREEN_CELLS || field.length <= 0) continue;
            const int length = std::min<int>(field.length, IBM5250_SCREEN_CELLS - start);
            std::memcpy(expected.data() + start, screen->presentation_space + start, static_cast<std::size_t>(length));
        }
        if (std::memcmp(expected.data(), screen->presentation_space, IBM5250_SCREEN_CELLS) != 0) {
            int cell = 0;
            while (expected[cell] == screen->presentation_space[cell]) ++cell;
            std::fprintf(stderr, "ibm5250_scan: cell %d outside the fields changed\n", cell);
            __builtin_trap();
        }
    }
    Fuzz_5250_finish();
    return 0;
}
