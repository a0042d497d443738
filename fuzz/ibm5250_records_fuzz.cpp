// 5250 host records through the record layer and the data-stream commands, as
// a hostile host would send them. The first byte gives the read size (its low
// six bits + 1); the rest is the host stream, cut into reads of that size, a
// read whose last byte closes a record (at every "12 A0" header's stated
// length, or at the stream's end) marked as the end of a record. Orders,
// Start of Field and Restore Screen data are all within reach.
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "foundation/terminal_config.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/session_modules.h"
#include "terminal/session_table.h"
#include "terminal/terminal_ports.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Bind_terminal_ports();
    Bind_ibm5250_emulation();
    Reset_core_state();
    Session_count = 1;
    Create_session_records();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    Host_link().Send_to_host = [](int, bool, const void*, int length) { return length; };
    Init_dspt_layer(0, nullptr);
    Init_5250_data_stream(0, nullptr);
    Telnet_sessions[0] = new TelnetSession();
    Telnet_sessions[0]->term_type = 3;  // IBM-3179-2
    if (Setup_5250_session(0, EMULATION_5250)) {
        EmulationPort& port = Emulation_port(EMULATION_5250);
        const std::size_t read_size = 1 + (data[0] & 0x3F);
        for (std::size_t at = 1; at < size; at += read_size) {
            const std::size_t n = size - at < read_size ? size - at : read_size;
            port.Host_data(0, data + at, static_cast<WORD>(n), at + n == size, false);
        }
        // The cursor, the error line and every field stay on the screen
        // whatever the host sent, saved screens given back included.
        const Screen5250* screen = Screen5250_table[0];
        if (screen) {
            const int rows = Rows_5250(*screen);
            const int columns = Columns_5250(*screen);
            if (screen->cursor_row < 0 || screen->cursor_row >= rows || screen->cursor_column < 0 ||
                screen->cursor_column >= columns || screen->error_row >= rows || screen->field_count < 0 ||
                screen->field_count > IBM5250_FIELD_LIMIT) {
                std::fprintf(stderr, "ibm5250_records: cursor %d,%d error row %d fields %d\n", screen->cursor_row,
                             screen->cursor_column, screen->error_row, screen->field_count);
                __builtin_trap();
            }
            for (int f = 0; f < screen->field_count; ++f) {
                const Field5250& field = screen->fields[f];
                if (field.row * columns + field.column + field.length > rows * columns) {
                    std::fprintf(stderr, "ibm5250_records: field %d off the screen\n", f + 1);
                    __builtin_trap();
                }
            }
        }
    }
    delete Telnet_sessions[0];
    Telnet_sessions[0] = nullptr;
    Reset_core_state();
    return 0;
}
