/*
 * Turns terminal key codes into strokes, expands strokes into ordered input steps, and times a
 * held button for the web menu. ConvertWebFunctionKey maps one key code to another, so it has to
 * run before TranslateWebKey, whose stroke PlanWebKeyInput then expands. These functions keep no
 * state between keys. LongPress does: Press arms it, and Move, Release and Poll can disarm it,
 * with the caller supplying the pointer's place and the time.
 */
#include "web/browser/page_input.h"

#include "platform/text_kit.h"

#include <cstdio>

namespace {

constexpr std::uint32_t PRINTABLE_FLAGS = 1;
// Repeat count 1 plus bit 24, the extended-key bit. Function keys, Ctrl+digits and the keys in
// SPECIALS share it.
constexpr std::uint32_t KEY_FLAGS = 0x01000001;

constexpr int VK_BACK = 8;
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_PRIOR = 33;
constexpr int VK_NEXT = 34;
constexpr int VK_END = 35;
constexpr int VK_HOME = 36;
constexpr int VK_LEFT = 37;
constexpr int VK_UP = 38;
constexpr int VK_RIGHT = 39;
constexpr int VK_DOWN = 40;
constexpr int VK_INSERT = 45;
constexpr int VK_DELETE = 46;
constexpr int VK_F1 = 112;

struct Symbol {
    char character;
    int virtual_key;
    bool shift;
};

// The punctuation of a US keyboard: the key each sits on.
constexpr Symbol SYMBOLS[] = {
    {'!', '1', true},  {'"', 222, true},  {'#', '3', true},  {'$', '4', true},  {'%', '5', true},
    {'&', '7', true},  {'\'', 222, false}, {'(', '9', true},  {')', '0', true},  {'*', '8', true},
    {'+', 187, true},  {',', 188, false}, {'-', 189, false}, {'.', 190, false}, {'/', 191, false},
    {':', 186, true},  {';', 186, false}, {'<', 188, true},  {'=', 187, false}, {'>', 190, true},
    {'?', 191, true},  {'@', '2', true},  {'[', 219, false}, {'\\', 220, false}, {']', 221, false},
    {'^', '6', true},  {'_', 189, true},  {'`', 192, false}, {'{', 219, true},  {'|', 220, true},
    {'}', 221, true},  {'~', 192, true},  {' ', 32, false},
};

// A zero character means the key goes to the page without a Character step between its down and
// up.
struct Special {
    DWORD key;
    int virtual_key;
    int modifier;
    char16_t character;
};

// Searched by exact code after the range tests in TranslateWebKey, so a code those ranges accept
// never gets here. Two codes may give one key: 0x5400 and 0x8500 are both F11.
constexpr Special SPECIALS[] = {
    {8, VK_BACK, 0, 0},
    {10, VK_RETURN, WEB_VK_CONTROL, 10},
    {13, VK_RETURN, 0, 13},
    {27, VK_ESCAPE, 0, 27},
    {127, VK_BACK, WEB_VK_CONTROL, 0},
    {0x4700, VK_HOME, 0, 0},
    {0x4800, VK_UP, 0, 0},
    {0x4900, VK_PRIOR, 0, 0},
    {0x4B00, VK_LEFT, 0, 0},
    {0x4D00, VK_RIGHT, 0, 0},
    {0x4F00, VK_END, 0, 0},
    {0x5000, VK_DOWN, 0, 0},
    {0x5100, VK_NEXT, 0, 0},
    {0x5200, VK_INSERT, 0, 0},
    {0x5300, VK_DELETE, 0, 0},
    {0x5400, VK_F1 + 10, 0, 0},
    {0x8500, VK_F1 + 10, 0, 0},
    {0x5500, VK_F1 + 11, 0, 0},
    {0x8600, VK_F1 + 11, 0, 0},
    {0x7300, VK_LEFT, WEB_VK_CONTROL, 0},
    {0x7400, VK_RIGHT, WEB_VK_CONTROL, 0},
    {0x7500, VK_END, WEB_VK_CONTROL, 0},
    {0x7600, VK_NEXT, WEB_VK_CONTROL, 0},
    {0x7700, VK_HOME, WEB_VK_CONTROL, 0},
    {0x8400, VK_PRIOR, WEB_VK_CONTROL, 0},
    {0x8D00, VK_UP, WEB_VK_CONTROL, 0},
    {0x9100, VK_DOWN, WEB_VK_CONTROL, 0},
    {0x9200, VK_INSERT, WEB_VK_CONTROL, 0},
    {0x9300, VK_DELETE, WEB_VK_CONTROL, 0},
    {0xCC2E, VK_DELETE, WEB_VK_CONTROL, 0},
    {0xCB08, VK_BACK, WEB_VK_SHIFT, 0},
    {0xCB0D, VK_RETURN, WEB_VK_SHIFT, 13},
    {0xCB1B, VK_ESCAPE, WEB_VK_SHIFT, 0},
    {0xCB21, VK_PRIOR, WEB_VK_SHIFT, 0},
    {0xCB22, VK_NEXT, WEB_VK_SHIFT, 0},
    {0xCB23, VK_END, WEB_VK_SHIFT, 0},
    {0xCB24, VK_HOME, WEB_VK_SHIFT, 0},
    {0xCB25, VK_LEFT, WEB_VK_SHIFT, 0},
    {0xCB26, VK_UP, WEB_VK_SHIFT, 0},
    {0xCB27, VK_RIGHT, WEB_VK_SHIFT, 0},
    {0xCB28, VK_DOWN, WEB_VK_SHIFT, 0},
    {0xCB2D, VK_INSERT, WEB_VK_SHIFT, 0},
    {0xCB2E, VK_DELETE, WEB_VK_SHIFT, 0},
    {0xCC09, VK_TAB, WEB_VK_CONTROL, 0},
    {0xCC1B, VK_ESCAPE, WEB_VK_CONTROL, 0},
};

}  // namespace

WebKeyStroke TranslateWebKey(DWORD key) {
    WebKeyStroke s;
    // The low 16 bits are the character itself. With no virtual key, the plan is a lone Character
    // step.
    if (key >= 0x10000) {
        s.character = static_cast<char16_t>(key & 0xFFFF);
        return s;
    }
    // 127 is left out because SPECIALS maps it to Ctrl+Backspace.
    if (key >= 32 && key <= 255 && key != 127) {
        s.character = static_cast<char16_t>(key);
        s.flags = PRINTABLE_FLAGS;
        if (key >= 128) return s;  // posted as a character only
        // Both letter cases give the same virtual key without Shift; the character alone tells 'a'
        // from 'A'.
        if (key >= 'a' && key <= 'z') s.virtual_key = int(key - 'a' + 'A');
        else if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) s.virtual_key = int(key);
        else
            for (const Symbol& sym : SYMBOLS)
                if (DWORD(static_cast<unsigned char>(sym.character)) == key) {
                    // For example '!' becomes the '1' key with Shift, while ';' is key 186 with no
                    // modifier.
                    s.virtual_key = sym.virtual_key;
                    s.modifier = sym.shift ? WEB_VK_SHIFT : 0;
                }
        return s;
    }
    s.flags = KEY_FLAGS;
    // The high byte counts up from F1: 0x3B00 gives 112 (F1) and 0x4400 gives 112 + 9 = 121 (F10).
    if (key >= 0x3B00 && key <= 0x4400 && (key & 0xFF) == 0) {
        s.virtual_key = VK_F1 + int((key >> 8) - 0x3B);
        return s;
    }
    // The same scheme for F13 to F24: 0x6100 gives 112 + 12 + 11 = 135.
    if (key >= 0x5600 && key <= 0x6100 && (key & 0xFF) == 0) {
        s.virtual_key = VK_F1 + 12 + int((key >> 8) - 0x56);
        return s;
    }
    // Ctrl+0 to Ctrl+9, the codes ConvertWebFunctionKey produces.
    if (key >= 0xCC30 && key <= 0xCC39) {
        s.virtual_key = int(key - 0xCC30 + '0');
        s.modifier = WEB_VK_CONTROL;
        return s;
    }
    for (const Special& sp : SPECIALS)
        if (sp.key == key) {
            s.virtual_key = sp.virtual_key;
            s.modifier = sp.modifier;
            s.character = sp.character;
            return s;
        }
    // An unknown code returns an all-zero stroke, for which PlanWebKeyInput gives no steps.
    s.flags = 0;
    return s;
}

DWORD ConvertWebFunctionKey(DWORD key, int mode, const std::string& main_url) {
    const bool convert = mode == 2 || (mode == 1 && (Ends_no_case(main_url, "/isapi_sapcnsl.dll") ||
                                                     Ends_no_case(main_url, "/webconsole/run")));
    if (!convert || key < 0x3B00 || key > 0x4400 || (key & 0xFF) != 0) return key;
    // F10 needs its own case: the sum below would give 0xCC3A, past the digit codes. F1 gives
    // 0xCC31 and F9 gives 0xCC39.
    if (key == 0x4400) return 0xCC30;
    return 0xCC31 + ((key >> 8) - 0x3B);
}

std::vector<WebInputStep> PlanWebKeyInput(const WebKeyStroke& s, bool type_as_characters) {
    std::vector<WebInputStep> steps;
    if (s.virtual_key == 0) {
        if (s.character) steps.push_back({WebInputKind::Character, 0, s.character, 0, 0});
        return steps;
    }
    // Enter (13) fails the test for 32 and above, so it keeps its key events and its pause even
    // when characters are typed alone.
    if (type_as_characters && s.modifier == 0 && s.character >= 32) {
        steps.push_back({WebInputKind::Character, 0, s.character, 0, 0});
        return steps;
    }
    const int held = s.modifier;
    // The modifier goes down first and comes up last, so the main key's steps all play while it is
    // held.
    if (held) steps.push_back({WebInputKind::KeyDown, held, 0, held, 0});
    steps.push_back({WebInputKind::KeyDown, s.virtual_key, 0, held, 0});
    if (s.character) {
        steps.push_back({WebInputKind::Character, s.virtual_key, s.character, held, 0});
        // Plain Enter alone is stamped and followed by the pause; with Ctrl or Shift it is not.
        // Both steps come before the key's release, so the release waits out the delay too.
        if (s.character == 13 && held == 0) {
            steps.push_back({WebInputKind::MarkEnter, 0, 0, 0, 0});
            steps.push_back({WebInputKind::Pause, 0, 0, 0, WEB_ENTER_DELAY_MS});
        }
    }
    steps.push_back({WebInputKind::KeyUp, s.virtual_key, 0, held, 0});
    if (held) steps.push_back({WebInputKind::KeyUp, held, 0, 0, 0});
    return steps;
}

void LongPress::Press(int x, int y, std::uint64_t now_ms) {
    armed_ = true;
    suppressed_ = false;
    x_ = x;
    y_ = y;
    start_ = now_ms;
}

bool LongPress::Move(int x, int y, bool left_button) {
    if (!armed_) return false;
    suppressed_ = false;
    const long dx = x - x_;
    const long dy = y - y_;
    // Compares squared distances, so no root is needed: a shift of (6, 8) gives exactly 100 and
    // keeps the press, (10, 1) gives 101 and cancels it.
    if (!left_button || dx * dx + dy * dy > SLOP_SQUARED) armed_ = false;
    return armed_;
}

bool LongPress::Poll(int x, int y, std::uint64_t now_ms, int* menu_x, int* menu_y) {
    if (!armed_) return false;
    const long dx = x - x_;
    const long dy = y - y_;
    // Distance is tested again here, since the pointer may have moved without a Move call.
    if (dx * dx + dy * dy > SLOP_SQUARED) {
        armed_ = false;
        return false;
    }
    if (now_ms - start_ < HOLD_MS) return false;
    // Disarmed before the result is decided, so one press opens at most one menu, and a suppressed
    // press ends here as well.
    armed_ = false;
    if (suppressed_) return false;
    // Measured from the pointer's place at this poll, which can be up to 10 pixels from the press.
    // Either output pointer may be null.
    if (menu_x) *menu_x = x + MENU_OFFSET;
    if (menu_y) *menu_y = y + MENU_OFFSET;
    return true;
}

std::string WebKeyLogText(DWORD key, bool password_active) {
    // The key code would reveal what is typed into the password field, so a fixed word replaces
    // it.
    if (password_active) return "hidden";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(key));
    return text;
}
