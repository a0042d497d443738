#include "terminal/session_activation.h"

#include "terminal/core_services.h"
#include "terminal/session_table.h"

void Activate_session_state(int index, bool reload) {
    if (index < 0 || index >= Session_count) return;
    Current_session = index;
    if (reload) Core().Load_host_config(index, Chosen_profile_index(index), 1, true);
}

void Activate_session(int index) { Activate_session_state(index, true); }
