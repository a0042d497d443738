/*
 * Keeps one table of the core's replaceable functions, handed out by reference so that an entry
 * swapped by a caller takes effect for every later Core() call.
 */
#include "terminal/core_services.h"

#include "platform/seam_table.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "terminal/session_table.h"

void Show_test_results_and_leave_test_mode() {
    Main_window().Show_test_results();
    Stop_test_run();
    Redisplay_needed = 1;
}

CoreServices& Core() { return Seam_table<CoreServices>(); }

// A fresh CoreServices takes its entries from the member initialisers.
void Reset_core_services() { Core() = {}; }

int Chosen_profile_index(int index) {
    const TelnetSession* session = Get_telnet_session(index);
    return session ? session->profile_index : -1;
}
