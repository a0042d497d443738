// Qt key events to key messages: the translation table from Qt keys to
// virtual keys and PC scan codes, the lParam bits, the choice between the
// plain and the Alt ("system") key messages, and the characters that
// TranslateMessage will give a key-down. Also MapVirtualKey over the same
// table.
//
// Virtual keys follow a US keyboard: a shifted symbol gives the virtual key
// of the key it is on ('!' is '1', '?' is VK_OEM_2). A key that has no
// virtual key but types text (a letter of another layout, a composed
// character) is key 0 with lParam 1 followed by its characters, which is how
// the program's key path recognises characters from elsewhere.
#include "platform/ui/ui_internal.h"

#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_messages.h"

#include <Qt>

namespace {

// What a key-down types, beyond the text Qt reports.
enum class CharRule {
    text,       // Qt's text; Ctrl+letter gives the control character when Qt gives none
    none,       // function, cursor, editing and modifier keys type nothing
    enter,      // CR, or LF with Ctrl
    backspace,  // BS, or DEL with Ctrl
    tab,        // HT; nothing with Ctrl
    escape,     // ESC
};

struct KeyRow {
    int qt_key;
    UINT vk;
    BYTE scan;  // PC set-1 scan code
    bool extended;
    CharRule rule;
};

// Keys of the main block and the function, cursor and editing keys.
constexpr KeyRow kKeys[] = {
    {Qt::Key_Escape, VK_ESCAPE, 0x01, false, CharRule::escape},
    {Qt::Key_Tab, VK_TAB, 0x0F, false, CharRule::tab},
    {Qt::Key_Backtab, VK_TAB, 0x0F, false, CharRule::tab},
    {Qt::Key_Backspace, VK_BACK, 0x0E, false, CharRule::backspace},
    {Qt::Key_Return, VK_RETURN, 0x1C, false, CharRule::enter},
    {Qt::Key_Enter, VK_RETURN, 0x1C, true, CharRule::enter},  // the keypad's Enter
    {Qt::Key_Insert, VK_INSERT, 0x52, true, CharRule::none},
    {Qt::Key_Delete, VK_DELETE, 0x53, true, CharRule::none},
    {Qt::Key_Pause, VK_PAUSE, 0x45, false, CharRule::none},
    {Qt::Key_Print, VK_SNAPSHOT, 0x37, true, CharRule::none},
    {Qt::Key_Clear, VK_CLEAR, 0x4C, false, CharRule::none},
    {Qt::Key_Home, VK_HOME, 0x47, true, CharRule::none},
    {Qt::Key_End, VK_END, 0x4F, true, CharRule::none},
    {Qt::Key_Left, VK_LEFT, 0x4B, true, CharRule::none},
    {Qt::Key_Up, VK_UP, 0x48, true, CharRule::none},
    {Qt::Key_Right, VK_RIGHT, 0x4D, true, CharRule::none},
    {Qt::Key_Down, VK_DOWN, 0x50, true, CharRule::none},
    {Qt::Key_PageUp, VK_PRIOR, 0x49, true, CharRule::none},
    {Qt::Key_PageDown, VK_NEXT, 0x51, true, CharRule::none},
    {Qt::Key_Shift, VK_SHIFT, 0x2A, false, CharRule::none},
    {Qt::Key_Control, VK_CONTROL, 0x1D, false, CharRule::none},
    {Qt::Key_Alt, VK_MENU, 0x38, false, CharRule::none},
    {Qt::Key_AltGr, VK_MENU, 0x38, true, CharRule::none},
    {Qt::Key_Meta, VK_LWIN, 0x5B, true, CharRule::none},
    {Qt::Key_Super_L, VK_LWIN, 0x5B, true, CharRule::none},
    {Qt::Key_Super_R, VK_RWIN, 0x5C, true, CharRule::none},
    {Qt::Key_Menu, VK_APPS, 0x5D, true, CharRule::none},
    {Qt::Key_CapsLock, VK_CAPITAL, 0x3A, false, CharRule::none},
    {Qt::Key_NumLock, VK_NUMLOCK, 0x45, true, CharRule::none},
    {Qt::Key_ScrollLock, VK_SCROLL, 0x46, false, CharRule::none},
    {Qt::Key_Help, VK_HELP, 0x00, false, CharRule::none},
    {Qt::Key_Select, VK_SELECT, 0x00, false, CharRule::none},
    {Qt::Key_Execute, VK_EXECUTE, 0x00, false, CharRule::none},
    {Qt::Key_Printer, VK_PRINT, 0x00, false, CharRule::none},
    {Qt::Key_Cancel, VK_CANCEL, 0x46, true, CharRule::none},
    {Qt::Key_Space, VK_SPACE, 0x39, false, CharRule::text},
    // Unshifted and shifted symbols of a US keyboard.
    {Qt::Key_Minus, VK_OEM_MINUS, 0x0C, false, CharRule::text},
    {Qt::Key_Underscore, VK_OEM_MINUS, 0x0C, false, CharRule::text},
    {Qt::Key_Equal, VK_OEM_PLUS, 0x0D, false, CharRule::text},
    {Qt::Key_Plus, VK_OEM_PLUS, 0x0D, false, CharRule::text},
    {Qt::Key_BracketLeft, VK_OEM_4, 0x1A, false, CharRule::text},
    {Qt::Key_BraceLeft, VK_OEM_4, 0x1A, false, CharRule::text},
    {Qt::Key_BracketRight, VK_OEM_6, 0x1B, false, CharRule::text},
    {Qt::Key_BraceRight, VK_OEM_6, 0x1B, false, CharRule::text},
    {Qt::Key_Semicolon, VK_OEM_1, 0x27, false, CharRule::text},
    {Qt::Key_Colon, VK_OEM_1, 0x27, false, CharRule::text},
    {Qt::Key_Apostrophe, VK_OEM_7, 0x28, false, CharRule::text},
    {Qt::Key_QuoteDbl, VK_OEM_7, 0x28, false, CharRule::text},
    {Qt::Key_QuoteLeft, VK_OEM_3, 0x29, false, CharRule::text},
    {Qt::Key_AsciiTilde, VK_OEM_3, 0x29, false, CharRule::text},
    {Qt::Key_Backslash, VK_OEM_5, 0x2B, false, CharRule::text},
    {Qt::Key_Bar, VK_OEM_5, 0x2B, false, CharRule::text},
    {Qt::Key_Comma, VK_OEM_COMMA, 0x33, false, CharRule::text},
    {Qt::Key_Less, VK_OEM_COMMA, 0x33, false, CharRule::text},
    {Qt::Key_Period, VK_OEM_PERIOD, 0x34, false, CharRule::text},
    {Qt::Key_Greater, VK_OEM_PERIOD, 0x34, false, CharRule::text},
    {Qt::Key_Slash, VK_OEM_2, 0x35, false, CharRule::text},
    {Qt::Key_Question, VK_OEM_2, 0x35, false, CharRule::text},
    {Qt::Key_Exclam, '1', 0x02, false, CharRule::text},
    {Qt::Key_At, '2', 0x03, false, CharRule::text},
    {Qt::Key_NumberSign, '3', 0x04, false, CharRule::text},
    {Qt::Key_Dollar, '4', 0x05, false, CharRule::text},
    {Qt::Key_Percent, '5', 0x06, false, CharRule::text},
    {Qt::Key_AsciiCircum, '6', 0x07, false, CharRule::text},
    {Qt::Key_Ampersand, '7', 0x08, false, CharRule::text},
    {Qt::Key_Asterisk, '8', 0x09, false, CharRule::text},
    {Qt::Key_ParenLeft, '9', 0x0A, false, CharRule::text},
    {Qt::Key_ParenRight, '0', 0x0B, false, CharRule::text},
};

// Qt keys of the main block's symbols and digits, with whether a US
// keyboard needs Shift to type them. A layout that types the character with
// the other Shift state is told by the lParam's layout bits.
struct SymbolShift {
    int qt_key;
    bool us_shifted;
};
constexpr SymbolShift kSymbolShift[] = {
    {Qt::Key_Minus, false},      {Qt::Key_Underscore, true},  {Qt::Key_Equal, false},      {Qt::Key_Plus, true},
    {Qt::Key_BracketLeft, false}, {Qt::Key_BraceLeft, true},  {Qt::Key_BracketRight, false}, {Qt::Key_BraceRight, true},
    {Qt::Key_Semicolon, false},  {Qt::Key_Colon, true},       {Qt::Key_Apostrophe, false}, {Qt::Key_QuoteDbl, true},
    {Qt::Key_QuoteLeft, false},  {Qt::Key_AsciiTilde, true},  {Qt::Key_Backslash, false},  {Qt::Key_Bar, true},
    {Qt::Key_Comma, false},      {Qt::Key_Less, true},        {Qt::Key_Period, false},     {Qt::Key_Greater, true},
    {Qt::Key_Slash, false},      {Qt::Key_Question, true},    {Qt::Key_Exclam, true},      {Qt::Key_At, true},
    {Qt::Key_NumberSign, true},  {Qt::Key_Dollar, true},      {Qt::Key_Percent, true},     {Qt::Key_AsciiCircum, true},
    {Qt::Key_Ampersand, true},   {Qt::Key_Asterisk, true},    {Qt::Key_ParenLeft, true},   {Qt::Key_ParenRight, true},
};

// The layout bits for a key-down of the main block: 0 when the layout and a
// US keyboard agree (letters and keys that type nothing always do).
DWORD layout_shift_bits(int key, bool keypad, bool layout_shift) {
    if (keypad) return 0;
    bool us_shifted = false;
    bool found = key >= Qt::Key_0 && key <= Qt::Key_9;
    for (const SymbolShift& s : kSymbolShift)
        if (s.qt_key == key) {
            us_shifted = s.us_shifted;
            found = true;
            break;
        }
    if (!found || us_shifted == layout_shift) return 0;
    return layout_shift ? KEY_LPARAM_US_UNSHIFTED : KEY_LPARAM_US_SHIFTED;
}

// Keys that Qt marks with the keypad modifier. Without Num Lock the digit
// keys arrive as cursor keys, which then are not extended.
constexpr KeyRow kKeypad[] = {
    {Qt::Key_0, VK_NUMPAD0 + 0, 0x52, false, CharRule::text},
    {Qt::Key_1, VK_NUMPAD0 + 1, 0x4F, false, CharRule::text},
    {Qt::Key_2, VK_NUMPAD0 + 2, 0x50, false, CharRule::text},
    {Qt::Key_3, VK_NUMPAD0 + 3, 0x51, false, CharRule::text},
    {Qt::Key_4, VK_NUMPAD0 + 4, 0x4B, false, CharRule::text},
    {Qt::Key_5, VK_NUMPAD0 + 5, 0x4C, false, CharRule::text},
    {Qt::Key_6, VK_NUMPAD0 + 6, 0x4D, false, CharRule::text},
    {Qt::Key_7, VK_NUMPAD0 + 7, 0x47, false, CharRule::text},
    {Qt::Key_8, VK_NUMPAD0 + 8, 0x48, false, CharRule::text},
    {Qt::Key_9, VK_NUMPAD0 + 9, 0x49, false, CharRule::text},
    {Qt::Key_Asterisk, VK_MULTIPLY, 0x37, false, CharRule::text},
    {Qt::Key_Plus, VK_ADD, 0x4E, false, CharRule::text},
    {Qt::Key_Minus, VK_SUBTRACT, 0x4A, false, CharRule::text},
    {Qt::Key_Period, VK_DECIMAL, 0x53, false, CharRule::text},
    {Qt::Key_Comma, VK_DECIMAL, 0x53, false, CharRule::text},
    {Qt::Key_Slash, VK_DIVIDE, 0x35, true, CharRule::text},
    {Qt::Key_Enter, VK_RETURN, 0x1C, true, CharRule::enter},
    {Qt::Key_Return, VK_RETURN, 0x1C, true, CharRule::enter},
    {Qt::Key_Insert, VK_INSERT, 0x52, false, CharRule::none},
    {Qt::Key_Delete, VK_DELETE, 0x53, false, CharRule::none},
    {Qt::Key_Home, VK_HOME, 0x47, false, CharRule::none},
    {Qt::Key_End, VK_END, 0x4F, false, CharRule::none},
    {Qt::Key_Left, VK_LEFT, 0x4B, false, CharRule::none},
    {Qt::Key_Up, VK_UP, 0x48, false, CharRule::none},
    {Qt::Key_Right, VK_RIGHT, 0x4D, false, CharRule::none},
    {Qt::Key_Down, VK_DOWN, 0x50, false, CharRule::none},
    {Qt::Key_PageUp, VK_PRIOR, 0x49, false, CharRule::none},
    {Qt::Key_PageDown, VK_NEXT, 0x51, false, CharRule::none},
    {Qt::Key_Clear, VK_CLEAR, 0x4C, false, CharRule::none},
};

// Scan codes of the letter keys A-Z and of the digit row 0-9.
constexpr BYTE kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                  0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr BYTE kDigitScan[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
// F1-F24.
constexpr BYTE kFunctionScan[24] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,
                                    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};

// Key symbols of the right-hand modifier keys as the X11 platform reports
// them in the native virtual key (0 elsewhere, where left is assumed).
constexpr unsigned kNativeShiftR = 0xFFE2;
constexpr unsigned kNativeControlR = 0xFFE4;
constexpr unsigned kNativeAltR = 0xFFEA;
constexpr unsigned kNativeSuperR = 0xFFEC;

bool lookup(int key, bool keypad, KeyRow& out) {
    if (keypad) {
        for (const KeyRow& r : kKeypad)
            if (r.qt_key == key) {
                out = r;
                return true;
            }
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const int i = key - Qt::Key_A;
        out = KeyRow{key, static_cast<UINT>('A' + i), kLetterScan[i], false, CharRule::text};
        return true;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int i = key - Qt::Key_0;
        out = KeyRow{key, static_cast<UINT>('0' + i), kDigitScan[i], false, CharRule::text};
        return true;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        const int i = key - Qt::Key_F1;
        out = KeyRow{key, VK_F1 + static_cast<UINT>(i), kFunctionScan[i], false, CharRule::none};
        return true;
    }
    for (const KeyRow& r : kKeys)
        if (r.qt_key == key) {
            out = r;
            return true;
        }
    return false;
}

// Right-hand modifier keys: same virtual key, other scan code or extended bit.
void apply_native_side(KeyRow& row, unsigned native_key) {
    switch (native_key) {
    case kNativeShiftR:
        if (row.vk == VK_SHIFT) row.scan = 0x36;
        break;
    case kNativeControlR:
        if (row.vk == VK_CONTROL) row.extended = true;
        break;
    case kNativeAltR:
        if (row.vk == VK_MENU) row.extended = true;
        break;
    case kNativeSuperR:
        if (row.vk == VK_LWIN) {
            row.vk = VK_RWIN;
            row.scan = 0x5C;
        }
        break;
    default:
        break;
    }
}

std::u16string chars_for(const KeyRow& row, bool ctrl, const QString& text) {
    switch (row.rule) {
    case CharRule::none:
        return {};
    case CharRule::enter:
        return std::u16string(1, ctrl ? u'\n' : u'\r');
    case CharRule::backspace:
        return std::u16string(1, ctrl ? char16_t(0x7F) : u'\b');
    case CharRule::tab:
        return ctrl ? std::u16string() : std::u16string(1, u'\t');
    case CharRule::escape:
        return std::u16string(1, char16_t(0x1B));
    case CharRule::text:
        break;
    }
    if (!text.isEmpty()) return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
    if (ctrl && row.vk >= 'A' && row.vk <= 'Z') return std::u16string(1, static_cast<char16_t>(row.vk - 'A' + 1));
    return {};
}

}  // namespace

TranslatedKey translate_qt_key(int key, unsigned modifiers, unsigned native_key, bool release, bool auto_repeat,
                               const QString& text) {
    const bool ctrl = (modifiers & Qt::ControlModifier) != 0;
    const bool alt = (modifiers & Qt::AltModifier) != 0;
    const bool keypad = (modifiers & Qt::KeypadModifier) != 0;

    TranslatedKey out;
    // AltGr picks the layout's third level: the key it modifies arrives as
    // the character it types, so AltGr itself is no key for the program
    // (as Alt it would send every such key through the Alt table).
    if (key == Qt::Key_AltGr) return out;
    KeyRow row{};
    if (!lookup(key, keypad, row)) {
        // No virtual key: only a key that types something becomes a message.
        if (text.isEmpty() || text.at(0).unicode() < 0x20) return out;
        out.message = release ? WM_KEYUP : WM_KEYDOWN;
        out.vk = 0;
        out.lparam = release ? static_cast<LPARAM>(1u | KEY_LPARAM_WAS_DOWN | KEY_LPARAM_RELEASED) : 1;
        if (!release) out.chars.assign(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
        return out;
    }
    apply_native_side(row, native_key);

    // Alt without Ctrl makes the "system" messages (Ctrl+Alt is how AltGr
    // arrives and types normally); F10 is a system key on its own.
    const bool system = (alt && !ctrl) || row.vk == VK_F10 || (row.vk == VK_MENU && !ctrl);
    out.vk = row.vk;
    DWORD lparam = 1u | (static_cast<DWORD>(row.scan) << 16);
    if (row.extended) lparam |= KEY_LPARAM_EXTENDED;
    if (alt) lparam |= KEY_LPARAM_ALT_DOWN;
    if (release) {
        lparam |= KEY_LPARAM_WAS_DOWN | KEY_LPARAM_RELEASED;
        out.message = system ? WM_SYSKEYUP : WM_KEYUP;
    } else {
        if (auto_repeat) lparam |= KEY_LPARAM_WAS_DOWN;
        if (row.rule == CharRule::text && !text.isEmpty())
            lparam |= layout_shift_bits(key, keypad, (modifiers & Qt::ShiftModifier) != 0);
        out.message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
        out.chars = chars_for(row, ctrl, text);
    }
    out.lparam = static_cast<LPARAM>(lparam);
    return out;
}

bool caps_lock_from_native(const QString& platform, quint32 native_modifiers) {
    // X11's LockMask.
    constexpr quint32 X11_LOCK_MASK = 0x2;
    return platform == QStringLiteral("xcb") && (native_modifiers & X11_LOCK_MASK) != 0;
}

UINT MapVirtualKey(UINT code, UINT map_type) {
    if (code > 0xFF) return 0;
    if (map_type == MAPVK_VK_TO_CHAR) {
        if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return code;
        if (code >= VK_NUMPAD0 && code <= VK_NUMPAD9) return '0' + (code - VK_NUMPAD0);
        switch (code) {
        case VK_SPACE: return ' ';
        case VK_RETURN: return '\r';
        case VK_TAB: return '\t';
        case VK_BACK: return '\b';
        case VK_ESCAPE: return 0x1B;
        case VK_MULTIPLY: return '*';
        case VK_ADD: return '+';
        case VK_SUBTRACT: return '-';
        case VK_DECIMAL: return '.';
        case VK_DIVIDE: return '/';
        case VK_OEM_1: return ';';
        case VK_OEM_PLUS: return '=';
        case VK_OEM_COMMA: return ',';
        case VK_OEM_MINUS: return '-';
        case VK_OEM_PERIOD: return '.';
        case VK_OEM_2: return '/';
        case VK_OEM_3: return '`';
        case VK_OEM_4: return '[';
        case VK_OEM_5: return '\\';
        case VK_OEM_6: return ']';
        case VK_OEM_7: return '\'';
        default: return 0;
        }
    }
    if (map_type == MAPVK_VK_TO_VSC) {
        if (code >= 'A' && code <= 'Z') return kLetterScan[code - 'A'];
        if (code >= '0' && code <= '9') return kDigitScan[code - '0'];
        if (code >= VK_F1 && code <= VK_F24) return kFunctionScan[code - VK_F1];
        for (const KeyRow& r : kKeys)
            if (r.vk == code) return r.scan;
        for (const KeyRow& r : kKeypad)
            if (r.vk == code) return r.scan;
        if (code == VK_LSHIFT) return 0x2A;
        if (code == VK_RSHIFT) return 0x36;
        if (code == VK_LCONTROL || code == VK_RCONTROL) return 0x1D;
        if (code == VK_LMENU || code == VK_RMENU) return 0x38;
        return 0;
    }
    return 0;
}
