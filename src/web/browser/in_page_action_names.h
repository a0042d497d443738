#pragma once
// The names of the in-page actions ("zum:ZUM_BACK", a URL whose last path
// segment is an action name, a META content) and their codes. 0: the text
// is no action; 1: an unknown name under "zum:" (or in strict mode), which
// carries an error text; 2-49 the actions.

#include <string>

enum InPageActionCode : int {
    ZUM_NONE = 0,
    ZUM_INVALID = 1,
    ZUM_PROGRAM_EXIT = 2,
    ZUM_PROGRAM_EXIT_PROMPT = 3,
    ZUM_WARMBOOT = 4,
    ZUM_WARMBOOT_PROMPT = 5,
    ZUM_COLDBOOT = 6,
    ZUM_COLDBOOT_PROMPT = 7,
    ZUM_SESSION_DISCONNECT = 8,
    ZUM_SESSION_DISCONNECT_PROMPT = 9,
    ZUM_SESSION_PREVIOUS = 10,
    ZUM_SESSION_NEXT = 11,
    ZUM_SIP_SHOW = 12,
    ZUM_SIP_HIDE = 13,
    ZUM_SIP_TOGGLE = 14,
    ZUM_KEYBOARD_WEB = 15,
    ZUM_KEYBOARD_NUM = 16,
    ZUM_KEYBOARD_NONE = 17,
    ZUM_SCAN_ENABLE = 18,
    ZUM_SCAN_DISABLE = 19,
    ZUM_REPRINT = 20,
    ZUM_BACK = 21,
    ZUM_BACK_ENABLE = 22,
    ZUM_BACK_DISABLE = 23,
    ZUM_FORWARD = 24,
    ZUM_FORWARD_ENABLE = 25,
    ZUM_FORWARD_DISABLE = 26,
    ZUM_STOP = 27,
    ZUM_REFRESH = 28,
    ZUM_HOME = 29,
    ZUM_HOME_ENABLE = 30,
    ZUM_HOME_DISABLE = 31,
    ZUM_ZOOM_0 = 32,  // 32-36: levels 0-4
    ZUM_ZOOM_4 = 36,
    ZUM_ZOOM_ENABLE = 37,
    ZUM_ZOOM_DISABLE = 38,
    ZUM_ZOOM_PLUS = 39,
    ZUM_ZOOM_MINUS = 40,
    ZUM_SUSPEND = 41,
    ZUM_SUSPEND_PROMPT = 42,
    ZUM_SESSION_S1 = 43,  // 43-46: sessions 1-4
    ZUM_SESSION_S4 = 46,
    ZUM_SCAN_FORWARD_TRIGGER = 47,
    ZUM_BEEP = 48,
    ZUM_ERROR_BEEP = 49,
};

// The code of a wide text; with code 1 and an error pointer, the error text
// ("The link ... is not supported.") through it, else it is emptied.
int ParseInPageAction(const std::u16string& text, std::u16string* error, bool strict);
// The same for a narrow (UTF-8) text, of which at most 999 characters count.
int ParseInPageActionNarrow(const char* text, std::u16string* error, bool strict);
// The name the log gives an action code ("ZUM_BACK", ...); "" for none.
const char* InPageActionName(int code);
