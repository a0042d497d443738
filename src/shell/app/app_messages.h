#pragma once
// Private window messages of the application shell and the fixed values they
// carry. Numbers other programs' code and the program's own threads were
// written against; the registered ones are in app_globals.h.

#include "platform/ui/window_messages.h"
#include "shell/shell_core_services.h"

#include <cstdint>

// The single-instance probe: the main window answers it with KELVARA_PROBE_ANSWER.
constexpr UINT WM_KELVARACE_PROBE = WM_USER + 1;  // 1025
constexpr std::uint32_t KELVARA_PROBE_ANSWER = 0x4B764C72;
// Memory exit (WM_KELVARACE_LOW_MEMORY_EXIT, 2022) and the terminate sequence
// (WM_KELVARACE_TERMINATE, 2023; wParam 1: ask the exit password) are in
// shell_core_services.h, where the connection layer posts them.
// Posted by Run: start the main window's timers (wParam: passes to wait first).
constexpr UINT WM_KELVARACE_START_TIMERS = 9444;
// Thread message of the background worker: wParam is the function to run.
constexpr UINT WM_BACKGROUND_WORKER_CALL = 1246;

// Menu command of a forced exit (the device-management agent's request).
constexpr WPARAM ID_FORCED_EXIT = 176;

// Main-window timers.
constexpr UINT_PTR TIMER_IDLE = 1;        // 50 ms: session idle routines
constexpr UINT_PTR TIMER_BLINK = 2;       // 750 ms: blinking
constexpr UINT TIMER_IDLE_PERIOD = 50;
constexpr UINT TIMER_BLINK_PERIOD = 750;

// Log masks of the shell.
constexpr DWORD SHELL_LOG_MASK = 0x100000;
