#pragma once
// The main window's private messages, each number defined once here: the
// shell's own, and those the core, the devices, the speech engines and the
// web engine post or send to it. A window message whose number is another
// window's (the terminal window's) is in that window's header.
//
// The numbers are fixed: extension modules are handed some at
// initialisation (the scanner's), and other programs' code was written
// against others (the probe, the terminate sequence). A number added here
// also goes into MAIN_WINDOW_MESSAGE_NUMBERS below, whose check fails the
// build on a number the window already has.

#include "platform/number_ranges.h"
#include "platform/win_types.h"

// The single-instance probe (WM_USER + 1): answered with the shell's probe value.
constexpr UINT WM_KELVARACE_PROBE = 1025;
// Memory exit (the activity watchdog, the connection layer): the terminate
// sequence follows without the exit password.
constexpr UINT WM_KELVARACE_LOW_MEMORY_EXIT = 2022;
// The terminate sequence; wParam 1 asks the exit password, 0 does not.
constexpr UINT WM_KELVARACE_TERMINATE = 2023;
// Asks the device module to write its registry file (nothing without one).
constexpr UINT WM_KELVARACE_CREATE_REGISTRY_FILE = 2024;
constexpr UINT WM_KELVARACE_IGNORED = 9220;      // answered 0
constexpr UINT WM_KELVARACE_REPAINT = 9226;      // invalidate and update the main window
constexpr UINT WM_KELVARACE_SET_SESSION = 9235;  // wParam 0: next session; else lParam is the session
// The emulator's keyboard layout for the on-screen keyboard, sent: wParam
// the display name, lParam the full path (both char16_t text, valid while
// the message is handled). The layout is loaded when its path changed
// (LAYOUT) or in any case (RELOAD, after the files were rewritten).
constexpr UINT WM_KELVARACE_KEYBOARD_LAYOUT = 9237;
constexpr UINT WM_KELVARACE_KEYBOARD_RELOAD = 9238;
// The scanner's messages, handed to the scanner module at initialisation.
constexpr UINT WM_KELVARACE_RESTART_SCANNER = 9243;  // unload and reload the scanner
constexpr UINT WM_KELVARACE_SCAN_DATA = 9244;        // + scanner index 0-99: a scan is ready
constexpr UINT WM_KELVARACE_SCAN_EVENT = 9344;       // + scanner index 0-99: an event
constexpr UINT SCANNER_MESSAGE_BLOCK = 100;          // numbers in each of the two blocks above
constexpr UINT WM_KELVARACE_SWITCH_SCANNER = 9461;   // wParam: the scanner to switch to (also the terminal window's)
// Posted by Run: start the timers (wParam: passes of the queue to wait first).
constexpr UINT WM_KELVARACE_START_TIMERS = 9444;
// The local menu key: the main window opens its menu from the keyboard.
constexpr UINT WM_KELVARACE_OPEN_MENU = 9459;
// Posted once at start-up when a text-to-speech engine loaded: says that
// speech is available, in an English voice only.
constexpr UINT WM_KELVARACE_ANNOUNCE_SPEECH = 9462;
// The recogniser's (and the reformatter's) speak request, sent with its
// address in lParam; the answer is the request's result.
constexpr UINT WM_KELVARACE_SPEAK_REQUEST = 9464;
// Posted after each recognition: wParam the session, lParam the engine's result.
constexpr UINT WM_KELVARACE_SPEECH_CONFIDENCE = 9465;
// Sent by the web engine's pool threads before each request: 0 while web
// requests are to wait for a wireless association, else 1.
constexpr UINT WM_KELVARACE_NETWORK_CHECK = 9467;
constexpr UINT WM_KELVARACE_RESTART_BLINK = 9468;   // timer 2 set again
constexpr UINT WM_KELVARACE_SPEECH_RESULTS = 9471;  // the recogniser's worker has results to hand over
// Sent by a web pool thread whose upstream proxy refused the configured
// login: lParam is a ProxyLoginRequest, the answer 1 for OK, 0 for Cancel.
constexpr UINT WM_KELVARACE_PROXY_LOGIN = 9472;
constexpr UINT WM_KELVARACE_SPEECH_FAILED = 9473;   // a speech engine could not speak or listen (Take_speech_failure)
// Lay out the size host data asked for (RequestScreenSize). Its number is
// the main window's own: 9469 is the terminal window's stylus message.
constexpr UINT WM_KELVARACE_APPLY_SCREEN_SIZE = 9474;

inline constexpr NumberRange MAIN_WINDOW_MESSAGE_NUMBERS[] = {
    Single_number(WM_KELVARACE_PROBE),
    Single_number(WM_KELVARACE_LOW_MEMORY_EXIT),
    Single_number(WM_KELVARACE_TERMINATE),
    Single_number(WM_KELVARACE_CREATE_REGISTRY_FILE),
    Single_number(WM_KELVARACE_IGNORED),
    Single_number(WM_KELVARACE_REPAINT),
    Single_number(WM_KELVARACE_SET_SESSION),
    Single_number(WM_KELVARACE_KEYBOARD_LAYOUT),
    Single_number(WM_KELVARACE_KEYBOARD_RELOAD),
    Single_number(WM_KELVARACE_RESTART_SCANNER),
    {WM_KELVARACE_SCAN_DATA, WM_KELVARACE_SCAN_DATA + SCANNER_MESSAGE_BLOCK - 1},
    {WM_KELVARACE_SCAN_EVENT, WM_KELVARACE_SCAN_EVENT + SCANNER_MESSAGE_BLOCK - 1},
    Single_number(WM_KELVARACE_SWITCH_SCANNER),
    Single_number(WM_KELVARACE_START_TIMERS),
    Single_number(WM_KELVARACE_OPEN_MENU),
    Single_number(WM_KELVARACE_ANNOUNCE_SPEECH),
    Single_number(WM_KELVARACE_SPEAK_REQUEST),
    Single_number(WM_KELVARACE_SPEECH_CONFIDENCE),
    Single_number(WM_KELVARACE_NETWORK_CHECK),
    Single_number(WM_KELVARACE_RESTART_BLINK),
    Single_number(WM_KELVARACE_SPEECH_RESULTS),
    Single_number(WM_KELVARACE_PROXY_LOGIN),
    Single_number(WM_KELVARACE_SPEECH_FAILED),
    Single_number(WM_KELVARACE_APPLY_SCREEN_SIZE),
};
static_assert(Ranges_are_disjoint(MAIN_WINDOW_MESSAGE_NUMBERS), "a main-window message number is defined twice");
