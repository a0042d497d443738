#include "emulation/ibm5250/typed_keys.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/emulation_port.h"
#include "session/input_state.h"
#include "session/key_trace.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

namespace {

// The key trace is the terminal core's: its level and category.
constexpr DWORD KEY_TRACE_LEVEL = 0;
constexpr DWORD KEY_TRACE_LOG = LOG_CORE;
constexpr BYTE ESC = 0x1B;

// Terminal key codes the translation looks at.
constexpr WORD KEY_LF = 0x0A;
constexpr WORD KEY_CR = 0x0D;
constexpr WORD KEY_LEFT = 0x4B00;
constexpr WORD KEY_RIGHT = 0x4D00;
constexpr WORD KEY_EMULATION_ENTER = 0x1200;

// 5250 key codes of the emulation's key handler.
constexpr WORD KEY_5250_ENTER = 1;
constexpr WORD KEY_5250_FIELD_EXIT = 0xEA;
constexpr WORD KEY_5250_ATTENTION = 0xDC;
constexpr WORD KEY_5250_RESET = 0xDE;
constexpr WORD KEY_5250_SYSTEM_REQUEST = 0xE1;

// After a 5250 key: nothing more, a redraw of the current session, or the
// cursor reported (and a redraw when the view must pan).
enum class After5250 { NOTHING, REDRAW, CURSOR };

struct Key5250 {
    WORD key;
    WORD code;
    After5250 after;
};

// The fixed part of the translation; Enter, New Line, the side arrows, the
// function keys and the characters are decided in Typed_5250_key.
constexpr Key5250 KEYS_5250[] = {
    {0x01, KEY_5250_ATTENTION, After5250::NOTHING},       // Ctrl+A: Attention
    {0x03, 0xC0, After5250::NOTHING},                     // Ctrl+C: Clear
    {0x05, 0xD8, After5250::REDRAW},                      // Ctrl+E: Erase Input
    {0x07, 0xDF, After5250::NOTHING},                     // Ctrl+G: Help
    {0x08, 0xD1, After5250::NOTHING},                     // Backspace: cursor left
    {0x09, 0xD6, After5250::CURSOR},                      // Tab: field advance
    {0x10, 0xCC, After5250::NOTHING},                     // Ctrl+P: Print
    {0x13, KEY_5250_SYSTEM_REQUEST, After5250::REDRAW},   // Ctrl+S: System Request
    {0x1B, KEY_5250_RESET, After5250::REDRAW},            // Esc: Reset
    {0x0F00, 0xD7, After5250::CURSOR},                    // Back-tab: field backspace
    {0x4800, 0xD7, After5250::CURSOR},                    // Up: field backspace
    {0x4700, 0xD4, After5250::REDRAW},                    // Home
    {0x4900, 0x02, After5250::NOTHING},                   // Page Up: Roll Up
    {0x4F00, 0xD9, After5250::REDRAW},                    // End: Dup
    {0x5000, 0xD6, After5250::CURSOR},                    // Down: field advance
    {0x5100, 0x03, After5250::NOTHING},                   // Page Down: Roll Down
    {0x5200, 0xDA, After5250::NOTHING},                   // Insert
    {0x5300, 0xDB, After5250::REDRAW},                    // Delete
    {0x7600, 0xE8, After5250::REDRAW},                    // Ctrl+Page Down: Field-
    {0x8400, 0xE9, After5250::REDRAW},                    // Ctrl+Page Up: Field+
    {0xCE37, 0xAA, After5250::NOTHING},                   // characters of the key maps
    {0xCE38, 0xB3, After5250::NOTHING},
    {0xCE39, 0x9B, After5250::NOTHING},
};

void send(int index, WORD code) { Session_emulation(index).Key(index, code); }

// F1-F10 and F11-F24 (0x3B00-0x4400, 0x5400-0x6100) as the 5250 function
// keys, which the key handler numbers from 4; false for any other key.
bool send_function_key(int index, WORD key) {
    if ((key & 0xFF) != 0) return false;
    const int scan = key >> 8;
    int number = 0;  // F1 = 1
    if (scan >= 0x3B && scan <= 0x44) number = scan - 0x3B + 1;
    else if (scan >= 0x54 && scan <= 0x61) number = scan - 0x54 + 11;
    else return false;
    send(index, static_cast<WORD>(number + 3));
    return true;
}

}  // namespace

void Typed_5250_key(int index, WORD key) {
    if (!Session_host_ready(index)) return;
    EmulationPort& emulation = Session_emulation(index);
    if (LogLevelEnabled(KEY_TRACE_LEVEL)) {
        char text[16];
        LogLine(KEY_TRACE_LEVEL, KEY_TRACE_LOG, "5250 key %s, err st %d, usr %d", Key_trace_text(key, text),
                emulation.Operator_error(index) ? 1 : 0, emulation.Operator_error_code(index));
    }
    const bool swap = pConfig && pConfig->SwapEnterNewLine;
    if ((key == KEY_CR || key == KEY_LF) && pConfig && pConfig->NewLineIsEnter && emulation.Input_inhibited(index))
        key = ESC;
    if (Pan_mode) Terminal().ResumeCursorFollow();
    const bool current = index == Current_session;
    // The emulations' Enter key (a scanned EN command, keypad Enter of a key
    // map) is Enter here as well.
    if (key == KEY_EMULATION_ENTER) {
        send(index, KEY_5250_ENTER);
        return;
    }
    if (key == KEY_CR || key == KEY_LF) {
        // Enter and Field Exit; either way the field's text may change shape.
        const bool enter = (key == KEY_LF) != swap;
        send(index, enter ? KEY_5250_ENTER : KEY_5250_FIELD_EXIT);
        if (!enter) Redisplay_needed = 1;
        return;
    }
    if (key == KEY_LEFT || key == KEY_RIGHT) {
        emulation.Step_cursor(index, key == KEY_LEFT ? -1 : 1);
        return;
    }
    for (const Key5250& k : KEYS_5250) {
        if (k.key != key) continue;
        send(index, k.code);
        if (k.after == After5250::REDRAW && current) {
            Redisplay_needed = 1;
        } else if (k.after == After5250::CURSOR) {
            Screen().Report_session_cursor(index);
            if (current && Screen().Cursor_needs_pan()) Redisplay_needed = 1;
        }
        return;
    }
    if (send_function_key(index, key)) return;
    if (key >= 0x20 && key <= 0x7E) {
        send(index, key);
    } else if (key <= 0xFF) {
        send(index, static_cast<WORD>(0xC000 | key));
    } else {
        Screen().SignalErrorBeep();
    }
}

bool Key_5250_passes_lock(int, WORD key) {
    for (const Key5250& row : KEYS_5250)
        if (row.key == key)
            return row.code == KEY_5250_ATTENTION || row.code == KEY_5250_RESET || row.code == KEY_5250_SYSTEM_REQUEST;
    return false;
}
