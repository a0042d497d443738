#pragma once
// The terminal window's private messages, each number defined once here:
// keys (the on-screen keyboard's, injected ones, those entering after the
// key-mode tables), the reader modules' data, posted scans and the web
// layer's requests. The scanner switch (WM_KELVARACE_SWITCH_SCANNER) is
// taken by both windows and defined with the main window's.
//
// A number added here also goes into TERMINAL_WINDOW_MESSAGE_NUMBERS below,
// whose check fails the build on a number the window already has.

#include "platform/number_ranges.h"
#include "platform/win_types.h"
#include "session/main_window_messages.h"

// The on-screen keyboard dialog's messages.
constexpr UINT WM_KELVARACE_KB_KEY = 9239;  // wParam key code
constexpr UINT WM_KELVARACE_KB_SIZED = 9241;
constexpr UINT WM_KELVARACE_KB_HIDE = 9242;
// The magnetic-stripe module's, handed to it at initialisation: lParam the
// swipe text; wParam the reader event (0 detected, 1 removed, 2 enabling,
// 3 enabled, 4 timed out).
constexpr UINT WM_KELVARACE_MSR_DATA = 9447;
constexpr UINT WM_KELVARACE_MSR_EVENT = 9448;
constexpr UINT WM_KELVARACE_CHECK_CAPS = 9452;  // the caps-lock check
// An injected key press and release (the key-mode tables, input-method
// results, the voice bridge, typed characters; lParam 1): they take the
// road of the user's keys.
constexpr UINT WM_KELVARACE_INJECT_KEY_DOWN = 9453;
constexpr UINT WM_KELVARACE_INJECT_KEY_UP = 9454;
// The RFID module's, handed to it at initialisation: lParam a tag record;
// wParam a status code (0-12), lParam a tag count (status 12).
constexpr UINT WM_KELVARACE_RFID_TAG = 9455;
constexpr UINT WM_KELVARACE_RFID_STATUS = 9456;
// A key entering after the key-mode tables.
constexpr UINT WM_KELVARACE_KEY_DOWN = 9457;
constexpr UINT WM_KELVARACE_KEY_UP = 9458;
// The status indicators and the on-screen buttons are drawn again over a
// web page (wParam the phase: 0 lets the page paint first, 1 draws them).
constexpr UINT WM_KELVARACE_BUTTONS_UPDATE = 9460;
// A posted scan (lParam: a ScanDataRecord whose bytes follow it in the same
// malloc'ed block, then a zero byte; the receiver frees it).
constexpr UINT WM_KELVARACE_POSTED_SCAN = 9463;
// A page's META asks that the stylus be disabled; the window takes no action on it.
constexpr UINT WM_KELVARACE_STYLUS_DISABLED = 9469;

inline constexpr NumberRange TERMINAL_WINDOW_MESSAGE_NUMBERS[] = {
    Single_number(WM_KELVARACE_KB_KEY),
    Single_number(WM_KELVARACE_KB_SIZED),
    Single_number(WM_KELVARACE_KB_HIDE),
    Single_number(WM_KELVARACE_MSR_DATA),
    Single_number(WM_KELVARACE_MSR_EVENT),
    Single_number(WM_KELVARACE_CHECK_CAPS),
    Single_number(WM_KELVARACE_INJECT_KEY_DOWN),
    Single_number(WM_KELVARACE_INJECT_KEY_UP),
    Single_number(WM_KELVARACE_RFID_TAG),
    Single_number(WM_KELVARACE_RFID_STATUS),
    Single_number(WM_KELVARACE_KEY_DOWN),
    Single_number(WM_KELVARACE_KEY_UP),
    Single_number(WM_KELVARACE_BUTTONS_UPDATE),
    Single_number(WM_KELVARACE_SWITCH_SCANNER),
    Single_number(WM_KELVARACE_POSTED_SCAN),
    Single_number(WM_KELVARACE_STYLUS_DISABLED),
};
static_assert(Ranges_are_disjoint(TERMINAL_WINDOW_MESSAGE_NUMBERS), "a terminal-window message number is defined twice");
