#include "emulation/ibm3270/ibm3270_services.h"

#include "session/session_state.h"

#include <new>

Session3270* Sessions_3270[IBM3270_SESSIONS] = {};
BYTE Scanner_off_request_3270 = 0;
BYTE Scanner_forward_request_3270 = 0;

namespace {

bool valid_index(int index) { return index >= 0 && index < IBM3270_SESSIONS; }

// Record mode of a 3270 session (the 5250 record layer tests for 1 and 2).
constexpr int RECORD_MODE_3270 = 3;

}  // namespace

int Init_3270_layer(int, char**) {
    for (Session3270*& session : Sessions_3270) {
        delete session;
        session = nullptr;
    }
    return 0;
}

bool Setup_3270_session(int index) {
    if (!valid_index(index) || !Session_table[index]) return false;
    if (!Sessions_3270[index]) {
        Sessions_3270[index] = new (std::nothrow) Session3270();
        if (!Sessions_3270[index]) return false;
    }
    Session_table[index]->emulation_type = 2;
    Session_table[index]->record_mode = RECORD_MODE_3270;
    return true;
}

void Shutdown_3270_session(int index) {
    if (!valid_index(index)) return;
    delete Sessions_3270[index];
    Sessions_3270[index] = nullptr;
}

Session3270* Get_3270_session(int index) { return valid_index(index) ? Sessions_3270[index] : nullptr; }

void Parse_3270_data_stream(int, const BYTE*, WORD, bool, bool, bool) {}

void Handle_3270_key(int, WORD, int) {}

bool Has_3270_input_field(int index) {
    const Session3270* session = Get_3270_session(index);
    if (!session) return false;
    for (int i = 0; i < IBM3270_BUFFER_SIZE; ++i) {
        // An attribute cell without the protected bit (0x20) starts an input field.
        if ((session->field_flags[i] & 0x80) && !(session->text[i] & 0x20)) return true;
    }
    return false;
}

BYTE Find_3270_attribute_before(int index, WORD* position) {
    const Session3270* session = Get_3270_session(index);
    if (!session || !position) return 0;
    int at = *position % IBM3270_BUFFER_SIZE;
    for (int n = 0; n < IBM3270_BUFFER_SIZE; ++n) {
        if (session->field_flags[at] & 0x80) {
            *position = static_cast<WORD>(at);
            return session->text[at];
        }
        at = at == 0 ? IBM3270_BUFFER_SIZE - 1 : at - 1;
    }
    return 0;
}

bool Is_3270_cursor_in_input_field(int index) {
    const Session3270* session = Get_3270_session(index);
    if (!session) return false;
    WORD position = session->cursor_address;
    const BYTE attribute = Find_3270_attribute_before(index, &position);
    if (!(session->field_flags[position % IBM3270_BUFFER_SIZE] & 0x80)) return false;  // unformatted
    return !(attribute & 0x20);
}

bool Is_3270_input_inhibited(int index) {
    const Session3270* session = Get_3270_session(index);
    return session && session->keyboard_locked;
}

void Set_3270_cursor(int index, int row, int column, int columns) {
    Session3270* session = Get_3270_session(index);
    if (!session || row < 0 || column < 0 || columns <= 0) return;
    const int address = row * columns + column;
    if (address < IBM3270_BUFFER_SIZE) session->cursor_address = static_cast<WORD>(address);
}

void Reset_ibm3270_services() {
    Init_3270_layer(0, nullptr);
    Scanner_off_request_3270 = 0;
    Scanner_forward_request_3270 = 0;
}

bool Get_3270_input_field(int, int, BYTE*, BYTE*, WORD*, WORD*) { return false; }
