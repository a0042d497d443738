#include "emulation/ibm5250/ibm5250_services.h"

#include "session/session_state.h"

#include <cstring>
#include <new>

Screen5250* Screen5250_table[IBM5250_SESSIONS] = {};
DsptSession* Dspt_sessions[IBM5250_SESSIONS] = {};
DataStream5250* Data_streams_5250[IBM5250_SESSIONS] = {};
BYTE First_5250_attribute = 0xE0;
BYTE Last_5250_attribute = 0xFF;
BYTE Scanner_off_request_5250 = 0;
BYTE Scanner_forward_request_5250 = 0;

namespace {

bool valid_index(int index) { return index >= 0 && index < IBM5250_SESSIONS; }

}  // namespace

void Set_5250_attribute_range(BYTE first_display_byte) {
    First_5250_attribute = first_display_byte;
    Last_5250_attribute = static_cast<BYTE>(first_display_byte + 31);
}

int Init_dspt_layer(int, char**) {
    for (int i = 0; i < IBM5250_SESSIONS && i < Session_count; ++i) {
        if (!Dspt_sessions[i]) Dspt_sessions[i] = new (std::nothrow) DsptSession();
    }
    return 0;
}

int Init_5250_data_stream(int, char**) {
    for (int i = 0; i < IBM5250_SESSIONS && i < Session_count; ++i) {
        if (!Data_streams_5250[i]) Data_streams_5250[i] = new (std::nothrow) DataStream5250();
    }
    return 0;
}

void Init_5250_screens() {
    for (Screen5250*& screen : Screen5250_table) {
        delete screen;
        screen = nullptr;
    }
}

void Shutdown_dspt_layer() {
    for (DsptSession*& session : Dspt_sessions) {
        delete session;
        session = nullptr;
    }
}

void Shutdown_5250_data_stream() {
    for (DataStream5250*& stream : Data_streams_5250) {
        delete stream;
        stream = nullptr;
    }
}

bool Setup_5250_session(int index, int type) {
    if (!valid_index(index) || !Session_table[index]) return false;
    if (!Screen5250_table[index]) {
        Screen5250_table[index] = new (std::nothrow) Screen5250();
        if (!Screen5250_table[index]) return false;
    }
    Session_table[index]->emulation_type = type;
    return true;
}

void Free_5250_screen(int index) {
    if (!valid_index(index)) return;
    delete Screen5250_table[index];
    Screen5250_table[index] = nullptr;
}

void Handle_dspt_parcel(int, const BYTE*, WORD) {}

void Handle_5250_key(int, WORD, int) {}

void Process_5250_typeahead() {}

void Clear_5250_field_data_ids() {}

void Clear_5250_field_prefixes() {}

void Reset_ibm5250_services() {
    Init_5250_screens();
    Shutdown_dspt_layer();
    Shutdown_5250_data_stream();
    Set_5250_attribute_range(0xE0);
    Scanner_off_request_5250 = 0;
    Scanner_forward_request_5250 = 0;
}

void Locate_5250_cursor_field(int index) {
    if (index < 0 || index >= IBM5250_SESSIONS || !Screen5250_table[index]) return;
    Screen5250& screen = *Screen5250_table[index];
    const int count = screen.field_count < IBM5250_FIELD_LIMIT ? screen.field_count : IBM5250_FIELD_LIMIT;
    const int width = screen.rows27 ? 132 : 80;
    const int cursor = screen.cursor_row * width + screen.cursor_column;
    screen.cursor_in_input_field = 0;
    for (int n = 0; n < count; ++n) {
        const Field5250& field = screen.fields[n];
        const int start = field.row * width + field.column;
        if (cursor >= start && cursor < start + field.length) {
            screen.current_field = static_cast<WORD>(n);
            screen.cursor_in_input_field = 1;
            return;
        }
    }
}

void Reset_5250_field_settings(int) {}
