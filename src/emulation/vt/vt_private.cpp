// The private sequences ESC $ and ESC %, and the HP ESC & sequences met on a
// VT screen. For now: ESC % 5 P and ESC % 4 P turn the COM pass-through on
// and off; every other private sequence is found whole and skipped. ESC &
// goes to the HP emulation's dispatcher (ESC & k 0 \ returns to HP).

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_parsers.h"
#include "session/neighbour_ports.h"

namespace {

// Index of the final of a sequence whose introducer is at position: the
// first byte after it outside `skip_low`-0x3F (0x20-0x2F intermediates, and
// parameter bytes when skip_low is lower), or -1 when the block ends first.
int final_index(int position, BYTE last_skipped) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    for (int i = position + 1; i < length; ++i) {
        if (data[i] < 0x20 || data[i] > last_skipped) return i;
    }
    return -1;
}

}  // namespace

BYTE Find_escape_final(VtScreen*, int position) {
    const int i = final_index(position, 0x2F);
    return i < 0 ? 0 : static_cast<BYTE>(Host_data_block.data[i] ? Host_data_block.data[i] : 0xFF);
}

void Handle_rfid_sequence(VtScreen*, int& position) {
    const int i = final_index(position - 1, 0x2F);
    position = i < 0 ? Host_data_block.length : i + 1;
}

BYTE Find_escape_final_ext(VtScreen*, int position) {
    const int i = final_index(position, 0x3F);
    return i < 0 ? 0 : static_cast<BYTE>(Host_data_block.data[i] ? Host_data_block.data[i] : 0xFF);
}

void Dispatch_private_sequence(VtScreen* screen, int& position) {
    const BYTE* data = Host_data_block.data;
    const int start = position;
    const int i = final_index(position - 1, 0x3F);
    position = i < 0 ? Host_data_block.length : i + 1;
    if (i < 0 || data[i] != 'P' || i != start + 1) return;
    if (data[start] == '5') {
        screen->com_passthrough = 1;
        screen->com_port_open = Devices().Open_com_pass_through();
    } else if (data[start] == '4') {
        screen->com_passthrough = 0;
        screen->com_port_open = 0;
    }
}

BYTE Hp_find_sequence_final(VtScreen*, int position) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    // The final: the first byte 0x40-0x5F, or one followed by a byte outside
    // 0x21-0x7E.
    for (int i = position + 1; i < length; ++i) {
        if ((data[i] >= 0x40 && data[i] <= 0x5F) || (i + 1 < length && (data[i + 1] < 0x21 || data[i + 1] > 0x7E))) {
            return data[i] ? data[i] : 0xFF;
        }
    }
    return 0;
}

void Hp_ampersand_dispatch(VtScreen* screen, int& position) {
    Vthp_parsers().Hp_ampersand(screen, Host_data_block.data, Host_data_block.length, position);
}
