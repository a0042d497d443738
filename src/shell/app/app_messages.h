#pragma once
// The fixed values of the application shell's window messages and timers:
// the probe's answer, the main window's timers and the shell's log masks.
// The message numbers are in session/main_window_messages.h and
// session/terminal_window_messages.h; the registered ones in app_globals.h.

#include "devices/scanner_messages.h"
#include "platform/ui/window_messages.h"
#include "session/session_state.h"

#include <cstdint>

// The main window answers the single-instance probe (WM_KELVARACE_PROBE) with this.
constexpr std::uint32_t KELVARA_PROBE_ANSWER = 0x4B764C72;

// Main-window timers.
constexpr UINT_PTR TIMER_IDLE = 1;        // 50 ms: session idle routines
constexpr UINT_PTR TIMER_BLINK = 2;       // 750 ms: blinking, power events
constexpr UINT_PTR TIMER_NETWORK = 3;     // 2500 ms: retry loading the network extension
constexpr UINT_PTR TIMER_POWER = 4;       // 2000 ms: battery and signal indicators
constexpr UINT_PTR TIMER_MEMORY = 20;     // 60 s: memory report while logging
constexpr UINT_PTR TIMER_SCREENSHOT = 21; // 250 ms: first-screen picture (first_screen_capture.h)
constexpr UINT_PTR TIMER_KEY_SCRIPT = 22; // 50 ms: keys played by a test's script (key_player.h)
constexpr UINT TIMER_IDLE_PERIOD = 50;
constexpr UINT TIMER_IDLE_QUIET_PERIOD = 250;  // while the core has nothing to do but what it polls
// While nothing is polled either: host data, input messages, deadlines and
// the passes' own timers start the next pass.
constexpr UINT TIMER_IDLE_REST_PERIOD = 0x7FFFFFFF;
constexpr UINT TIMER_BLINK_PERIOD = 750;
constexpr UINT TIMER_NETWORK_PERIOD = 2500;
constexpr UINT TIMER_POWER_PERIOD = 2000;
// The machine's own supply is read on its kernel events; this period only
// catches a driver that changes its charge without telling.
constexpr UINT TIMER_POWER_EVENT_FALLBACK_PERIOD = 60000;
constexpr UINT TIMER_MEMORY_PERIOD = 60000;
constexpr UINT TIMER_SCREENSHOT_PERIOD = 250;
constexpr UINT TIMER_KEY_SCRIPT_PERIOD = 50;

// Log masks of the shell.
constexpr DWORD SHELL_LOG_MASK = 0x100000;
constexpr DWORD SHELL_TIMER_LOG_MASK = 0x100004;     // the timer counter
constexpr DWORD SHELL_MEMORY_LOG_MASK = 0x100008;    // the memory report
constexpr DWORD NETWORK_RETRY_LOG_MASK = 0x500000;   // network-extension retries
