#include "emulation/vthp/vthp_parsers.h"

#include "emulation/vthp/vt_screen.h"
#include "emulation/vthp/vthp_services.h"
#include "platform/seam_table.h"

namespace {

VthpParsers defaults() {
    VthpParsers p{};
    p.Parse_vt = [](VtScreen*, BYTE*, int) {};
    p.Parse_hp = [](VtScreen*, BYTE*, int) {};
    p.Vt_hard_reset = [](VtScreen*, bool) {};
    p.Reset_hp_terminal = [](VtScreen*, bool) {};
    p.Vt_count_fields = [](VtScreen*) {};
    p.Vt_key = Vthp_send_plain_key;
    p.Hp_key = Vthp_send_plain_key;
    p.Hp_ampersand = [](VtScreen*, BYTE* data, int length, int& position) {
        for (int i = position; i < length; ++i) {
            // A byte from 0x40 to 0x5F ends the sequence, as does one followed by a space, control
            // or upper byte, which stays for the caller: "k0\" moves position by 3, "k0" before an
            // ESC by 2.
            if ((data[i] >= 0x40 && data[i] <= 0x5F) || (i + 1 < length && (data[i + 1] < 0x21 || data[i + 1] > 0x7E))) {
                position = i + 1;
                return;
            }
        }
        position = length;
    };
    p.Idle = [] {};
    p.Draw_hp_modes_screen = [](VtScreen*) {};
    p.Draw_hp_softkey_screen = [](VtScreen*) {};
    p.Show_hp_message_row = [](VtScreen* screen) {
        // Clearing the flag keeps restore_message_line from asking again for the same message.
        if (screen) screen->message_pending = 0;
    };
    p.Input_field = [](int, int, BYTE*, BYTE*, WORD*) { return false; };
    p.Clear_field_at = [](int, int, int, bool) { return false; };
    p.Vt_block_transfer = [](VtScreen*) {};
    p.Device_sequence = [](VtScreen*, BYTE* data, int length, int& position) {
        for (int i = position + 1; i < length; ++i) {
            if (data[i] >= 0x40) {
                position = i + 1;
                return true;
            }
        }
        // position stays where it was, so the caller can still hold the sequence from its start.
        return false;
    };
    p.Hp_cursor_at_field_start = [](VtScreen*) { return true; };
    p.Hp_control = [](VtScreen*, BYTE) {};
    p.Hp_buffers_image = [](const VtScreen*, std::vector<BYTE>*) { return false; };
    return p;
}

}  // namespace

VthpParsers VthpParsers::Defaults() { return defaults(); }

VthpParsers& Vthp_parsers() { return Seam_table<VthpParsers>(); }

void Reset_vthp_parsers() { Vthp_parsers() = defaults(); }
