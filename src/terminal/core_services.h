#pragma once
// The seams of the session table, the pending-input queue and the idle loop
// inside the terminal core: the parts that paint, activate and wait. Calls
// into the connection layer, the shell, scripts, web sessions, devices and
// the configuration go through their session ports, and the emulations
// through their emulation ports, which tests swap the same way.
//
// Each entry starts as the core's function; tests replace single entries
// with recording fakes and put them back with Reset_core_services, so one
// idle pass can be driven and observed without sockets, windows or sleeps.
// User-interface thread only.

#include "platform/win_types.h"

struct CoreServices {
    // --- the terminal core
    void (*Start_host_services)(int argument_count, char** arguments);
    void (*Stop_host_services)();
    void (*Display_screen)(bool full);
    void (*RepaintScreen)();
    void (*MoveScreenCursor)(int row, int column);
    void (*Activate_session_state)(int index, bool reload);
    void (*Activate_session)(int index);
    void (*Handle_session_key)(int index, WORD key);
    void (*CheckActivityTimeouts)(int reset);
    int (*ProcessPendingMessages)();
    void (*SleepMilliseconds)(DWORD milliseconds);
    bool (*SelectHostProfileForSession)(int index, int profile_index);
    void (*NotifyVoiceOfScreen)(bool cursor_only);
    void (*Idle_reformat_cursor_check)();
    bool (*Login_options_menu_key)();
    void (*Send_test_strings)(int index);
    // Leaves test mode and hands over to the shell's results screen.
    void (*Show_test_results)();
    // A scan triggered in the scanner's test state (3).
    void (*Trigger_test_scan)();
};

// The table in force.
CoreServices& Core();
// Every entry back to its owner's function.
void Reset_core_services();

// The host profile chosen in the session's connection record (-1 none).
int Chosen_profile_index(int index);
