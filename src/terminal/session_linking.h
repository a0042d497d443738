#pragma once
// Linked test sessions: the state the idle loop reads to send due test
// strings. Until test strings exist, nothing is ever requested.

#include "platform/win_types.h"

struct TestStringRequest {
    bool pending = false;
    DWORD due_tick = 0;  // processor clock (GetTickCount) at which to send
};

extern bool Test_mode_active;
extern bool Sessions_linked;
extern TestStringRequest Test_string_requests[4];

void Send_test_strings(int index);
void Reset_session_linking();
