#pragma once
// The diagnostics service menu drawn on the terminal screen itself: the
// keyboard test (key codes and macros), the scan/MSR test and the Windows
// keyboard test (virtual-key codes beside the native key), without a host.
// The terminal core starts it on the diagnostics key and runs
// Process_diagnostics_state from its idle loop while the modal state is the
// diagnostics one; the menu's unlisted choice T asks for test mode.
//
// Output goes through the core's screen writers, input comes from the
// pending-input queue. Every line shown is also logged (level 2, mask
// 0x100080), except the data of scans, magnetic-stripe and RFID reads: they
// carry card numbers. User-interface thread only.

#include "platform/win_types.h"

// Diagnostics_state values (the global lives with the shell's values).
constexpr DWORD DIAGNOSTICS_OFF = 0;
constexpr DWORD DIAGNOSTICS_SHOW_MENU = 1;
constexpr DWORD DIAGNOSTICS_MENU = 2;
constexpr DWORD DIAGNOSTICS_KEYBOARD_TEST = 3;
constexpr DWORD DIAGNOSTICS_SCAN_TEST = 4;
constexpr DWORD DIAGNOSTICS_WINDOWS_KEY_TEST = 5;

// Scans shown since the scan test was chosen.
extern int Scan_test_count;

void Enter_diagnostics();
void Exit_diagnostics();
// False while the diagnostics are off; otherwise one step of the state.
bool Process_diagnostics_state();
void Show_diagnostics_menu();
void Show_keyboard_test_header(DWORD state);
void Show_scan_test_header();
// The name of a scan's symbology code ("Unknown Type" for codes not listed).
const char* Symbology_name(int code);
void Show_symbology_name(int code);

// Tests: state off, counters and pacing ticks cleared.
void Reset_diagnostics();
