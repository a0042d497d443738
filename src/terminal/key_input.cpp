// Key input services (see key_input.h). Keys reach the queue only through
// PutKey, which stamps user activity, drops keys while a session-monitor
// console has remote control and records typed keys for script capture.
#include "terminal/key_input.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "platform/text.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "terminal/idle_loop.h"
#include "terminal/key_tables.h"
#include "terminal/keymap_editor.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/sounds.h"
#include "terminal/terminal_display.h"

#include <algorithm>
#include <cstring>
#include <string>

char Wedge_buffer[WEDGE_BUFFER_SIZE];

namespace {

KeyInputState key_input_state;

constexpr DWORD KEY_LOG_MASK = 0x100080;
// Keys that may wait while the host keeps the keyboard locked. A fast
// typist enters about ten keys a second, so this is well over a minute and a
// half typed ahead, more than the input fields of any screen take; past it a
// key is refused with the error beep, so a host that never unlocks cannot
// grow the queue (nor the drain at the unlock) without end.
constexpr DWORD HELD_INPUT_LIMIT = 1000;
constexpr DWORD WEDGE_LOG_MASK = 0x100000;
// A wedge scan without an AIM identifier.
constexpr int WEDGE_DEFAULT_SYMBOLOGY = 242;
constexpr const char* WEDGE_TOO_LONG = "   Scan TOO Long    ";
constexpr int WEDGE_MESSAGE_SECONDS = 2;
// QueueKeyText keeps this many bytes of its text.
constexpr std::size_t KEY_TEXT_LIMIT = 41;

// F1-F10, Shift+F1-F10 and Ctrl+F1-F4 by prefix count (1-3) and digit 1-9, 0.
WORD prefixed_function_key(int prefixes, int digit, bool vthp) {
    const int n = digit == 0 ? 10 : digit;  // 1-10
    switch (prefixes) {
    case 1: return static_cast<WORD>(0x3B00 + (n - 1) * 0x100);
    case 2: return static_cast<WORD>(0x5400 + (n - 1) * 0x100);
    case 3: return (!vthp && n <= 4) ? static_cast<WORD>(0x5E00 + (n - 1) * 0x100) : 0;
    default: return 0;
    }
}

// The symbology an AIM identifier's letter and modifier digit stand for.
int aim_symbology(char letter, char digit) {
    switch (letter) {
    case 'A': LogLine(0, WEDGE_LOG_MASK, "  setting symbology to QVSYM_CODE39"); return 55;
    case 'C': return digit == '1' ? 63 : 60;
    case 'E': return digit == '4' ? 52 : 241;
    case 'F': return 54;
    case 'G': return 59;
    case 'H': return 58;
    case 'I': return 57;
    case 'M': return 51;
    case 'S': return 56;
    case 'X': return 66;
    case 'e': return 76;
    default: return WEDGE_DEFAULT_SYMBOLOGY;
    }
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end key: the collected characters become one scan.
void end_wedge_scan() {
    key_input_state.Wedge_mode = 0;
    Wedge_buffer[key_input_state.Wedge_count] = 0;
    LogScanData(0, WEDGE_LOG_MASK, "End of HID scan detected:", WEDGE_DEFAULT_SYMBOLOGY,
                static_cast<std::size_t>(key_input_state.Wedge_count));
    if (key_input_state.wedge_dropped > 0) {
        // A cut scan would reach the host as a different code: refused whole.
        LogLine(2, WEDGE_LOG_MASK, "HID scan refused: %d characters past the %d the buffer holds",
                key_input_state.wedge_dropped, WEDGE_BUFFER_SIZE - 1);
        key_input_state.wedge_dropped = 0;
        key_input_state.Wedge_count = 0;
        Display_zoq_message(WEDGE_TOO_LONG, nullptr, nullptr, nullptr, WEDGE_MESSAGE_SECONDS);
        SignalErrorBeep();
        return;
    }
    if (Main_window().Caps_lock_on()) {
        // The scanner typed with the keyboard's caps lock applied to it.
        for (int i = 0; i < key_input_state.Wedge_count; ++i) {
            const char c = Wedge_buffer[i];
            if (c >= 'a' && c <= 'z') Wedge_buffer[i] = static_cast<char>(c - 0x20);
            else if (c >= 'A' && c <= 'Z') Wedge_buffer[i] = static_cast<char>(c + 0x20);
        }
        LogScanData(0, WEDGE_LOG_MASK, "Scan data after case conversion:", WEDGE_DEFAULT_SYMBOLOGY,
                    static_cast<std::size_t>(key_input_state.Wedge_count));
    }
    int symbology = WEDGE_DEFAULT_SYMBOLOGY;
    const char* data = Wedge_buffer;
    int length = key_input_state.Wedge_count;
    if (length > 3 && data[0] == ']' && is_letter(data[1]) && data[2] >= '0' && data[2] <= '9') {
        LogLine(0, WEDGE_LOG_MASK, "AIM detected");
        symbology = aim_symbology(data[1], data[2]);
        data += 3;
        length -= 3;
        LogScanData(0, WEDGE_LOG_MASK, "Scan data after AIM:", symbology, static_cast<std::size_t>(length));
    }
    key_input_state.Wedge_count = 0;
    Devices().ProcessScanData(data, length, symbology);
}

}  // namespace

WORD MapPrefixedDigitToFunctionKey(WORD key) {
    if (key < '0' || key > '9') {
        key_input_state.Function_prefix_count = 0;
        return key;
    }
    const int prefixes = key_input_state.Function_prefix_count;
    key_input_state.Function_prefix_count = 0;
    return prefixed_function_key(prefixes, key - '0', Session_emulation_type(Current_session) == EMULATION_VTHP);
}

bool AddKey(WORD key) {
    char text[16];
    LogLine(0, KEY_LOG_MASK, "AddKey(%s)", Key_trace_text(key, text));
    const BYTE start_key = pConfig ? pConfig->WedgeStartKey : 0;
    const BYTE end_key = pConfig ? pConfig->WedgeEndKey : 0;
    if (key_input_state.Wedge_mode) {
        if (key == end_key) {
            end_wedge_scan();
            return true;
        }
        const char character = static_cast<char>(key & 0xFF);
        // Scan data are secret: the character itself is never logged.
        LogLine(0, WEDGE_LOG_MASK, "Adding character to HID data: %s", LOG_MASKED_SECRET);
        // One byte stays for the terminator.
        if (key_input_state.Wedge_count < WEDGE_BUFFER_SIZE - 1)
            Wedge_buffer[key_input_state.Wedge_count++] = character;
        else
            ++key_input_state.wedge_dropped;
        return true;
    }
    if (start_key != 0 && key == start_key) {
        LogLine(0, WEDGE_LOG_MASK, "Start of HID scan detected");
        key_input_state.Wedge_mode = 1;
        key_input_state.Wedge_count = 0;
        key_input_state.wedge_dropped = 0;
        return true;
    }
    if (key == KEY_NEW_LINE) key = Session_emulation_type(Current_session) == EMULATION_5250 ? 10 : 13;
    if (key == KEY_FUNCTION_PREFIX) {
        ++key_input_state.Function_prefix_count;
        return true;
    }
    if (key == KEY_IGNORED) return true;
    if (key_input_state.Function_prefix_count > 0) key = MapPrefixedDigitToFunctionKey(key);
    PutKeyboardKey(key);
    return true;
}

bool AddUnicodeKey(WORD character) {
    LogLine(0, KEY_LOG_MASK, "AddUnicodeKey(%s)", character >= 0x20 ? "**" : "0x00");
    if (character < 0x80) return AddKey(character);
    // A waiting key-map test step takes the character instead of the session.
    if (Keymap_test_check(character, KEYMAP_TEST_UNICODE)) return true;
    const EmulationType type = Session_emulation_type(Current_session);
    if (Is_web_session(Current_session)) return PutWebUnicodeKey(character);
    const char16_t text[2] = {static_cast<char16_t>(character), 0};
    char bytes[8] = {};
    int count = 0;
    if (type == EMULATION_VTHP) {
        if (g_GlobalTranslator.IsUtf8Mode()) {
            const std::string utf8 = Utf16ToUtf8(std::u16string_view(text, 1));
            count = static_cast<int>(std::min(utf8.size(), sizeof bytes - 1));
            std::memcpy(bytes, utf8.data(), static_cast<std::size_t>(count));
        } else {
            count = g_GlobalTranslator.WideToServer(bytes, sizeof bytes, text, 1, false);
        }
    }
    // No host form (or an IBM session, whose keys are typed in the display
    // code page): the display code page's bytes.
    if (count <= 0) count = g_GlobalTranslator.WideToDisplay(bytes, sizeof bytes, text, 1);
    for (int i = 0; i < count && i < static_cast<int>(sizeof bytes) && bytes[i] != 0; ++i)
        AddKey(static_cast<BYTE>(bytes[i]));
    return true;
}

bool PutKey(WORD key, BYTE type) {
    char text[16];
    LogLine(0, KEY_LOG_MASK, "PutKey(%s)", Key_trace_text(key, text));
    Stamp_activity(3);
    if (Keymap_test_check(key, type)) return true;
    if (type != KEY_TYPE_SWAP_CR_LF && Host_link().SM_is_remote_control_active()) return true;
    // Only keys the user typed are captured; keys of scripts (type 6) are not.
    const bool typed_by_user = type == INPUT_KEY;
    if (type == KEY_TYPE_SWAP_CR_LF) {
        if (pConfig && pConfig->SwapEnterNewLine && Session_emulation_type(Current_session) == EMULATION_5250) {
            if (key == 10) key = 13;
            else if (key == 13) key = 10;
        }
        type = INPUT_KEY;
    }
    if (typed_by_user) Scripts().Capture_key_input(Current_session, key);
    if (Input_waits_for_host()) {
        if (Key_passes_lock(Current_session, key)) {
            Prepend_key(key, type, 0);
            return true;
        }
        if (Pending_input_queue().count >= HELD_INPUT_LIMIT) {
            if (key_input_state.held_keys_refused++ == 0)
                LogLine(2, KEY_LOG_MASK, "%u keys wait for the host; further keys are refused", HELD_INPUT_LIMIT);
            SignalErrorBeep();
            return true;
        }
    }
    if (key_input_state.held_keys_refused != 0) {
        LogLine(2, KEY_LOG_MASK, "%u keys were refused while keys waited for the host",
                key_input_state.held_keys_refused);
        key_input_state.held_keys_refused = 0;
    }
    Append_key(key, type, 0);
    return true;
}

bool PutKeyboardKey(WORD key) {
    if (key == 0) return false;
    return PutKey(key, INPUT_KEY);
}

bool PutWebUnicodeKey(WORD character) {
    LogLine(0, KEY_LOG_MASK, "PutWebUnicodeKey(%s)", character >= 0x20 ? "**" : "0x00");
    if (character == 0) return false;
    return PutKey(character, INPUT_WEB_KEY);
}

bool QueueKeyText(const char16_t* text, BYTE type) {
    if (!text) return false;
    char narrow[KEY_TEXT_LIMIT + 1] = {};
    const int length = g_GlobalTranslator.WideToDisplay(narrow, sizeof narrow, text, -1);
    const int kept = std::min<int>(length, static_cast<int>(KEY_TEXT_LIMIT));
    if (kept > 0) Append_key_sequence(static_cast<WORD>(kept), reinterpret_cast<const BYTE*>(narrow), type, 0);
    return true;
}

void QueueMonitorKey(WORD key, BYTE type) { Append_key(key, type, 0); }

bool QueueMonitorBytes(const BYTE* bytes, int count) {
    // One text entry for the whole text: a text is typed with one Enter after
    // it, and an entry per byte sent an Enter after every byte.
    if (bytes && count > 0) Append_key_sequence(static_cast<WORD>(std::min(count, 0xFFFF)), bytes, INPUT_TEXT, 0);
    return true;
}

const KeyInputState& Key_input() { return key_input_state; }

void Reset_key_input() { key_input_state = {}; }
