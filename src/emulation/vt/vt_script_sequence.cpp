// Private device sequences a script runs outside the data stream (ESC %,
// ESC $ and ESC R), through the script-host port. A VT or HP session uses
// its own screen record; any other session a scratch record that is
// dropped afterwards, so sequences that leave something open or act on the
// record's screen (C0 controls, buttons, the COM pass-through) are refused
// there. Replies go into the caller's buffer, never to the host.
//
// User-interface thread.

#include "emulation/vt/vt_internal.h"
#include "emulation/vthp/vthp_services.h"
#include "session/host_link_record.h"
#include "session/script_host_port.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

static_assert(SCRIPT_ESCAPE_REPLY_SIZE == VT_REPLY_CAPTURE_SIZE);

VtScreen* own_screen(int session) {
    if (session < 0 || session >= VTHP_SESSIONS) return nullptr;
    const TelnetSession* t = Get_telnet_session(session);
    if (!t || !Is_vthp_terminal_type(t->term_type)) return nullptr;
    return Vt_screens[session];
}

bool run_sequence(VtScreen* screen, bool scratch) {
    const BYTE introducer = Host_data_block.data[0];
    int position = 0;
    switch (introducer) {
        case '%': {
            const BYTE final = Find_escape_final_ext(screen, position);
            if (final == 0) return false;
            // The scratch record is dropped afterwards: a C0 control or a
            // button would act on it, and an opened COM pass-through would
            // have nothing left to close it.
            if (scratch && (final == 'C' || final == 'N' || final == 'P')) return false;
            ++position;
            Dispatch_private_sequence(screen, position);
            return true;
        }
        case '$':
            if (Find_escape_final(screen, position) == 0) return false;
            ++position;
            Handle_rfid_sequence(screen, position);
            return true;
        case 'R':
            if (!Find_string_terminator(screen, position)) return false;
            ++position;
            Handle_device_command_string(screen, position);
            return true;
        default: return false;
    }
}

bool run_escape_sequence(int session, const BYTE* text, int length, char* reply) {
    if (!reply) return false;
    std::memset(reply, 0, SCRIPT_ESCAPE_REPLY_SIZE);
    if (!text || length <= 0 || length > 0xFFFF) return false;
    VtScreen* screen = own_screen(session);
    std::unique_ptr<VtScreen> scratch;
    if (!screen) {
        scratch = std::make_unique<VtScreen>();
        scratch->session = static_cast<BYTE>(session);
        scratch->gl = &scratch->g_sets[0];
        scratch->gr = &scratch->g_sets[1];
        screen = scratch.get();
    }
    // The finders may change the block in place: they get a copy.
    std::vector<BYTE> block(text, text + length);
    const HostDataBlock saved = Host_data_block;
    char* const saved_capture = Reply_capture_buffer;
    Host_data_block = HostDataBlock{block.data(), static_cast<WORD>(length)};
    Reply_capture_buffer = reply;
    const bool valid = run_sequence(screen, scratch != nullptr);
    Host_data_block = saved;
    Reply_capture_buffer = saved_capture;
    reply[SCRIPT_ESCAPE_REPLY_SIZE - 1] = 0;
    return valid;
}

}  // namespace

void Bind_vt_script_sequences() {
    ScriptHostPort& port = Script_host();
    port.Run_escape_sequence = run_escape_sequence;
}
