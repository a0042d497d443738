#pragma once
// The seams of the session table, the pending-input queue and the idle loop
// inside the terminal core: the parts that paint, activate and wait. Calls
// into the connection layer, the shell, scripts, web sessions, devices and
// the configuration go through their session ports, and the emulations
// through their emulation ports, which tests swap the same way.
//
// Each entry starts as the core's function, declared beside it; tests
// replace single entries with recording fakes and put them back with
// Reset_core_services, so one idle pass can be driven and observed without
// sockets, windows or sleeps. User-interface thread only.

#include "platform/win_types.h"
#include "terminal/activity_timeouts.h"
#include "terminal/display_update.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/login_options.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_activation.h"
#include "terminal/session_linking.h"
#include "terminal/terminal_display.h"

// The shell's results screen for the running test; test mode is over
// afterwards whatever the shell's results did.
void Show_test_results_and_leave_test_mode();

struct CoreServices {
    // --- the terminal core
    void (*Start_host_services)(int argument_count, char** arguments) = ::Start_host_services;
    void (*Stop_host_services)() = ::Stop_host_services;
    void (*Display_screen)(bool full) = ::Display_screen;
    void (*RepaintScreen)() = ::RepaintScreen;
    void (*MoveScreenCursor)(int row, int column) = ::MoveScreenCursor;
    void (*Activate_session_state)(int index, bool reload) = ::Activate_session_state;
    void (*Activate_session)(int index) = ::Activate_session;
    void (*Handle_session_key)(int index, WORD key) = ::Handle_session_key;
    void (*CheckActivityTimeouts)(int reset) = ::CheckActivityTimeouts;
    int (*ProcessPendingMessages)() = ::ProcessPendingMessages;
    void (*SleepMilliseconds)(DWORD milliseconds) = ::SleepMilliseconds;
    bool (*SelectHostProfileForSession)(int index, int profile_index) = ::SelectHostProfileForSession;
    void (*NotifyVoiceOfScreen)(bool cursor_only) = ::NotifyVoiceOfScreen;
    void (*Idle_reformat_cursor_check)() = ::Idle_reformat_cursor_check;
    bool (*Login_options_menu_key)() = ::Login_options_menu_key;
    void (*Send_test_strings)(int index) = ::Send_test_strings;
    // Leaves test mode and hands over to the shell's results screen.
    void (*Show_test_results)() = Show_test_results_and_leave_test_mode;
    // A scan triggered in the scanner's test state (3).
    void (*Trigger_test_scan)() = ::Trigger_test_scan;
};

// The table in force.
CoreServices& Core();
// Every entry back to its owner's function.
void Reset_core_services();

// The host profile chosen in the session's connection record (-1 none).
int Chosen_profile_index(int index);
