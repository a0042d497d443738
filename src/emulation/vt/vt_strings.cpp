// The command strings ESC R (device commands), ESC X (private strings) and
// ESC ] (operating-system commands). For now each is found whole and skipped.

#include "emulation/vt/vt_internal.h"

namespace {

// Index just past a string's terminator (ST, ESC \, and BEL where allowed)
// searched from `from`, or -1 when the block ends first.
int string_end(int from, bool bel_ends) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    for (int i = from; i < length; ++i) {
        if (data[i] == VT_ST || (bel_ends && data[i] == 0x07)) return i + 1;
        if (data[i] == VT_ESC) {
            if (i + 1 >= length) return -1;
            if (data[i + 1] == '\\') return i + 2;
        }
    }
    return -1;
}

void skip_string(int& position, bool bel_ends) {
    const int end = string_end(position, bel_ends);
    position = end < 0 ? Host_data_block.length : end;
}

}  // namespace

bool Find_string_terminator(VtScreen*, int position) { return string_end(position + 1, false) >= 0; }
void Handle_device_command_string(VtScreen*, int& position) { skip_string(position, false); }
bool Find_sos_terminator(VtScreen*, int position) { return string_end(position + 1, false) >= 0; }
void Handle_private_string_command(VtScreen*, int& position) { skip_string(position, false); }
bool Find_osc_terminator(VtScreen*, int position) { return string_end(position + 1, true) >= 0; }
void Handle_osc_command(VtScreen*, int& position) { skip_string(position, true); }
