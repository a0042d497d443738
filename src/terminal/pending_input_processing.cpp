#include "terminal/pending_input_processing.h"

#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "terminal/core_services.h"
#include "terminal/idle_loop.h"
#include "terminal/session_table.h"

void Handle_session_key(int index, WORD key) {
    const TelnetSession* session = Get_telnet_session(index);
    if (session && session->state == TELNET_NOT_CONNECTED) {
        if (key != 0x0D && key != 0x0A) return;
        Host_link().ConnectSessionOnDemand(index);
        if (Terminal_display_active) Core().Display_screen(true);
        return;
    }
    if (session && session->state != TELNET_CONNECTED) return;
    Send_key_to_emulation(index, key);
}
