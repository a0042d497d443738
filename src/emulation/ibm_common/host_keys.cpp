// The terminal core's key codes onto the host key set of the 3270 and 5250
// emulations. Called by each emulation for the keys the keyboard gives it;
// reads the current session's emulation type and keyboard lock through the
// session layer and sends nothing.

#include "emulation/ibm_common/host_keys.h"

#include "foundation/terminal_config.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

namespace {

struct KeyRow {
    WORD pc;
    WORD host;
};

// Keys that mean the same in every session.
constexpr KeyRow COMMON_KEYS[] = {
    {0x0F00, HOST_KEY_BACKTAB},   // Shift+Tab
    {0x1200, HOST_KEY_ENTER},     // the emulations' Enter key (a scanned EN command)
    {0x0001, HOST_KEY_ATTN},      // Ctrl+A
    {0x0005, HOST_KEY_ERASE_INPUT},
    {0x0006, HOST_KEY_FIELD_MARK},
    {0x0007, HOST_KEY_FIELD_MARK},
    {0x0008, HOST_KEY_LEFT},      // Backspace
    {0x0009, HOST_KEY_TAB},
    {0x000E, HOST_KEY_NEW_LINE},  // Ctrl+N
    {0x000F, HOST_KEY_ERASE_EOF}, // Ctrl+O
    {0x0010, HOST_KEY_PRINT_5250},
    {0x0013, HOST_KEY_SYSREQ},    // Ctrl+S
    {0x4700, HOST_KEY_HOME},
    {0x4B00, HOST_KEY_LEFT},
    {0x4D00, HOST_KEY_RIGHT},
    {0x4F00, HOST_KEY_DUP},       // End
    {0x5200, HOST_KEY_INSERT},
    {0x5300, HOST_KEY_DELETE},
    {0x7600, HOST_KEY_FIELD_MINUS_5250},  // Ctrl+PgDn
    {0xCE31, HOST_KEY_PA1},
    {0xCE32, HOST_KEY_PA2},
    {0xCE33, HOST_KEY_PA3},
};

bool map_3270_key(WORD* key) {
    switch (*key) {
        case 3: *key = HOST_KEY_CLEAR; return true;   // Ctrl+C
        case 9: *key = HOST_KEY_TAB; return true;
        case 13: {
            // Enter while the keyboard is locked may stand for Reset.
            const bool as_reset = pConfig && pConfig->NewLineIsEnter && Terminal().Input_is_inhibited(Current_session);
            *key = as_reset ? HOST_KEY_RESET : HOST_KEY_ENTER;
            return true;
        }
        case 18: *key = HOST_KEY_RESET; return true;  // Ctrl+R
        case 27: *key = HOST_KEY_CLEAR; return true;  // Esc
        default: return false;
    }
}

bool map_5250_key(WORD* key) {
    switch (*key) {
        case 3: *key = HOST_KEY_CLEAR; return true;
        case 10: *key = HOST_KEY_ENTER; return true;
        case 27: *key = HOST_KEY_RESET; return true;
        default: return false;
    }
}

}  // namespace

bool Map_pc_key_to_host_key(WORD* key) {
    if (!key) return false;
    const EmulationType type = Session_emulation_type(Current_session);
    if (type == EMULATION_3270 && map_3270_key(key)) return true;
    if (type == EMULATION_5250 && map_5250_key(key)) return true;
    const WORD pc = *key;
    for (const KeyRow& row : COMMON_KEYS) {
        if (row.pc == pc) {
            *key = row.host;
            return true;
        }
    }
    if (pc >= 0x3B00 && pc <= 0x4400 && (pc & 0xFF) == 0) {  // F1-F10
        *key = static_cast<WORD>(HOST_KEY_PF1 + ((pc >> 8) - 0x3B));
        return true;
    }
    if (pc >= 0x5400 && pc <= 0x6100 && (pc & 0xFF) == 0) {  // Shift+F1 on: PF11-PF24
        *key = static_cast<WORD>(HOST_KEY_PF1 + 10 + ((pc >> 8) - 0x54));
        return true;
    }
    if (pc == 0x4800) {  // Up
        *key = Cursor_move_mode ? HOST_KEY_UP : HOST_KEY_BACKTAB;
        return true;
    }
    if (pc == 0x5000) {  // Down
        *key = Cursor_move_mode ? HOST_KEY_DOWN : HOST_KEY_TAB;
        return true;
    }
    if (pc >= 0x20 && pc <= 0x7E) return true;
    if (pc < 0x100) {
        *key = static_cast<WORD>(HOST_KEY_RAW | pc);
        return true;
    }
    return false;
}
