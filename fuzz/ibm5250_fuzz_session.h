#pragma once
// The one-session 5250 core the 5250 fuzz targets drive: started before the
// input is fed, its screen checked and the session torn down after.
#include "emulation/ibm5250/dspt_record.h"
#include "fuzz_sound_sink.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "foundation/terminal_config.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/session_modules.h"
#include "terminal/session_table.h"
#include "terminal/terminal_ports.h"

#include <cstdio>

// Session 0 as an IBM-3179-2 with its configuration reset; the caller sets
// what it fuzzes in pConfig, then calls Setup_5250_session.
inline void Fuzz_5250_prepare() {
    Bind_terminal_ports();
    Bind_ibm5250_emulation();
    Reset_core_state();
    Session_count = 1;
    Create_session_records();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    Host_link().Send_to_host = [](int, bool, const void*, int length) { return length; };
    // Pauses the screen would show (the auto-enter delay) cost wall-clock
    // time and no coverage: they are not waited for.
    Main_window().Pause = [](unsigned) {};
    fuzz::Use_fuzz_sound_sink();
    Init_dspt_layer(0, nullptr);
    Init_5250_data_stream(0, nullptr);
    Telnet_sessions[0] = new TelnetSession();
    Telnet_sessions[0]->term_type = 3;  // IBM-3179-2
}

// The cursor, the error line and every field stay on the screen whatever
// the input was.
inline void Fuzz_5250_check_screen(const char* target, const Screen5250& screen) {
    const int rows = Rows_5250(screen);
    const int columns = Columns_5250(screen);
    if (screen.cursor_row < 0 || screen.cursor_row >= rows || screen.cursor_column < 0 ||
        screen.cursor_column >= columns || screen.error_row >= rows || screen.field_count < 0 ||
        screen.field_count > IBM5250_FIELD_LIMIT) {
        std::fprintf(stderr, "%s: cursor %d,%d error row %d fields %d\n", target, screen.cursor_row,
                     screen.cursor_column, screen.error_row, screen.field_count);
        __builtin_trap();
    }
    for (int f = 0; f < screen.field_count; ++f) {
        const Field5250& field = screen.fields[f];
        if (field.row * columns + field.column + field.length > rows * columns) {
            std::fprintf(stderr, "%s: field %d off the screen\n", target, f + 1);
            __builtin_trap();
        }
    }
}

inline void Fuzz_5250_finish() {
    fuzz::Finish_fuzz_sounds();
    delete Telnet_sessions[0];
    Telnet_sessions[0] = nullptr;
    Reset_core_state();
}
