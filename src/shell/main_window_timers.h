#pragma once
// The decisions behind the main window's timers, free of windows so they
// can be tested on their own: which background session gets idle time on a
// tick, the battery and signal indicator levels, when to warn of a low
// battery, and how long the network extension is retried.
//
// User-interface thread only.

#include "platform/win_types.h"

// Timer 1: the background session to run this tick, or -1. `cursor` is the
// next candidate (0 to last); it moves past the session found, wrapping to 0
// after `last`. A wrap while searching ends the search for this tick, so one
// tick never serves a session twice. `has_emulator(i)` tells the sessions
// that can run.
int Next_background_session(int& cursor, int current, int last, bool (*has_emulator)(int session, void* user),
                            void* user);

// Timer 4: the battery indicator for a power state (power_supply.h) and a
// percent (255 unknown); -1 hides it.
int Battery_level_for(int state, int percent);
// A low battery (states 2-4 only) for the configured threshold (1-255; 0 off).
bool Low_battery_warning_wanted(int state, int percent, int threshold);
// The signal indicator for adapter status (0 associated, 1 not) and quality.
int Signal_level_for(int status, int quality);

// The low-battery warning is shown at most once a minute.
constexpr DWORD LOW_BATTERY_WARNING_GAP_MS = 60000;
// True (and remembered) when a warning may be shown at tick count `now`.
bool Take_low_battery_warning(DWORD now);

// Timer 3: the network extension is given up after this many attempts.
constexpr int NETWORK_EXTENSION_ATTEMPTS = 4;

// Tests: the remembered warning time forgotten.
void Reset_main_window_timers();
