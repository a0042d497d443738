// What the 3270 emulation sends to the host and the step after each complete
// host record. Until the inbound data stream and the keyboard are built, the
// read replies, query replies and keys are logged and not answered; the
// completion step marks the new screen for display.

#include "emulation/ibm3270/ibm3270_services.h"

#include "foundation/log.h"
#include "session/session_state.h"

void Send_3270_buffer(int index, int mode) {
    LogLine(2, LOG_3270, "3270: read reply (mode %d) not sent yet, sess %d", mode, index);
}

void Send_3270_query_reply(int index, const BYTE* qcodes, int count) {
    if (qcodes) Note_3270_feature_hit(20);
    LogLine(2, LOG_3270, "3270: query reply (%d codes listed) not sent yet, sess %d", count, index);
}

void Complete_3270_screen(int index) {
    Session3270* s = Get_3270_session(index);
    if (!s) return;
    s->input_start = s->buffer_address;
    LogLine(0, LOG_3270, "^  Complete 3270 Screen, sess %u, home %u, curs %u", static_cast<unsigned>(index),
            static_cast<unsigned>(s->input_start), static_cast<unsigned>(s->cursor));
    if (!(s->state_flags & SF3270_COMPLETION_PENDING)) return;
    s->state_flags &= static_cast<WORD>(~SF3270_COMPLETION_PENDING);
    if (index == Current_session) Redisplay_needed = 1;
}

bool Handle_3270_key(int index, WORD key, int) {
    if (Session3270* s = Get_3270_session(index)) s->last_key = static_cast<BYTE>(key);
    LogLine(2, LOG_3270, "3270: key %04Xh not handled yet, sess %d", key, index);
    return false;
}
