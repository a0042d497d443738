#pragma once
// Private window messages of the application shell and the fixed values they
// carry. Numbers other programs' code and the program's own threads were
// written against; the registered ones are in app_globals.h.

#include "devices/scanner_messages.h"
#include "platform/ui/window_messages.h"
#include "session/session_state.h"

#include <cstdint>

// The single-instance probe: the main window answers it with KELVARA_PROBE_ANSWER.
constexpr UINT WM_KELVARACE_PROBE = WM_USER + 1;  // 1025
constexpr std::uint32_t KELVARA_PROBE_ANSWER = 0x4B764C72;
// Memory exit (WM_KELVARACE_LOW_MEMORY_EXIT, 2022) and the terminate sequence
// (WM_KELVARACE_TERMINATE, 2023; wParam 1: ask the exit password) are in
// session/main_window_port.h, where the connection layer posts them.
// Posted by Run: start the main window's timers (wParam: passes to wait first).
constexpr UINT WM_KELVARACE_START_TIMERS = 9444;
// Thread message of the background worker: wParam is the function to run.
constexpr UINT WM_BACKGROUND_WORKER_CALL = 1246;

// Menu command of a forced exit (the device-management agent's request).
constexpr WPARAM ID_FORCED_EXIT = 176;

// The scanner's messages (WM_KELVARACE_RESTART_SCANNER 9243, scan data
// 9244 + n, events 9344 + n, WM_KELVARACE_SWITCH_SCANNER 9461) and the
// terminal window's WM_KELVARACE_POSTED_SCAN (9463) are in
// devices/scanner_module.h and devices/scanner_messages.h.

// The web engine's questions to the main window (WM_KELVARACE_NETWORK_CHECK
// 9467, WM_KELVARACE_PROXY_LOGIN 9472) are in web/ui/web_browser_host.h.

// Other private messages of the main window.
constexpr UINT WM_KELVARACE_IGNORED = 9220;         // answered 0
constexpr UINT WM_KELVARACE_REPAINT = 9226;         // invalidate and update the main window
constexpr UINT WM_KELVARACE_SET_SESSION = 9235;     // wParam 0: next session; else lParam is the session
constexpr UINT WM_KELVARACE_RESTART_BLINK = 9468;   // timer 2 set again
constexpr UINT WM_KELVARACE_APPLY_SCREEN_SIZE = 9469;  // lay out the size host data asked for (RequestScreenSize)
constexpr UINT WM_KELVARACE_SPEECH_RESULTS = 9471;  // the recogniser's worker has results to hand over
constexpr UINT WM_KELVARACE_SPEECH_FAILED = 9473;   // a speech engine could not speak or listen (Take_speech_failure)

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
