// Stand-in of the session-monitor server: no console is ever attached.
#include "connection/session_monitor.h"

void SM_poll() {}

DWORD SM_get_traffic_trace() { return 0; }

int SM_send_message(DWORD /*type*/, int /*session*/, const void* /*body*/, int /*length*/) { return 0; }

int SM_send_value(DWORD /*type*/, int /*session*/, DWORD /*value*/, const void* /*data*/, int /*length*/) {
    return 0;
}

bool SM_is_remote_control_active() { return false; }
