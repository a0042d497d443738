/*
 * Holds the panning flag and reads input readiness from the session's record.
 */
#include "session/input_state.h"

#include "session/session_state.h"

bool Pan_mode = false;

bool Session_host_ready(int index) {
    const SessionRecord* record = Session_record(index);
    return record && record->host_state >= 3;
}
