// The key capture dialog (see the header).
#include "foundation/ui/key_capture.h"

#include "foundation/ui/dialog_helpers.h"
#include "platform/seam_table.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"

#include <QGuiApplication>

#include <array>
#include <cstdio>

namespace {

// The dialog's state; one dialog at a time.
int g_key = -1;
// Zero or one of the KEY_CAPTURE_ values. A single slot is what limits the choice to one modifier.
BYTE g_modifier = 0;
// Borrowed from the caller of CaptureKeyDialog and cleared once the dialog has ended.
const char16_t* g_title = nullptr;
// The edit's own procedure, kept so that CaptureKeyEditProc can pass on what it does not handle.
// Null means that no edit has been subclassed.
WNDPROC g_previous_edit_proc = nullptr;

unsigned held_now() {
    // A hook, when set, replaces the keyboard query entirely; its result must use the HELD_ bits.
    if (const HeldModifiersQuery query = Key_capture_hooks().Held_modifiers) return query();
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return (held & Qt::ShiftModifier ? HELD_SHIFT : 0) | (held & Qt::ControlModifier ? HELD_CTRL : 0) |
           (held & Qt::AltModifier ? HELD_ALT : 0);
}

// Built on the first call and then shared. Each code first gets a hexadecimal name, which the
// later steps overwrite where a better one exists, so the order matters: code 7 stays "0x07" while
// code 8 becomes "BACK".
const std::array<std::u16string, 256>& key_names() {
    static const std::array<std::u16string, 256> names = [] {
        std::array<std::u16string, 256> t;
        for (int i = 0; i < 256; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", i);
            t[i] = std::u16string(hex, hex + 4);
        }
        t[0] = u"Key 0x00";
        const std::pair<int, const char16_t*> named[] = {
            {1, u"LBUTTON"}, {2, u"RBUTTON"}, {3, u"CANCEL"}, {4, u"MBUTTON"}, {8, u"BACK"}, {9, u"TAB"},
            {12, u"CLEAR"}, {13, u"RETURN"}, {16, u"SHIFT"}, {17, u"CONTROL"}, {18, u"MENU"}, {19, u"PAUSE"},
            {20, u"CAPITAL"}, {21, u"KANA"}, {23, u"JUNJA"}, {24, u"FINAL"}, {25, u"KANJI"}, {27, u"ESCAPE"},
            {28, u"CONVERT"}, {29, u"NOCONVERT"}, {32, u"SPACE"}, {33, u"PRIOR"}, {34, u"NEXT"}, {35, u"END"},
            {36, u"HOME"}, {37, u"LEFT"}, {38, u"UP"}, {39, u"RIGHT"}, {40, u"DOWN"}, {41, u"SELECT"},
            {42, u"PRINT"}, {43, u"EXECUTE"}, {44, u"SNAPSHOT"}, {45, u"INSERT"}, {46, u"DELETE"}, {47, u"HELP"},
            {91, u"LWIN"}, {92, u"RWIN"}, {93, u"APPS"}, {106, u"MULTIPLY"}, {107, u"ADD"}, {108, u"SEPARATOR"},
            {109, u"SUBTRACT"}, {110, u"DECIMAL"}, {111, u"DIVIDE"}, {144, u"NUMLOCK"}, {145, u"SCROLL"},
            {160, u"LSHIFT"}, {161, u"RSHIFT"}, {162, u"LCONTROL"}, {163, u"RCONTROL"}, {164, u"LMENU"},
            {165, u"RMENU"}, {186, u"SEMICOLON"}, {187, u"EQUAL"}, {188, u"COMMA"}, {189, u"HYPHEN"},
            {190, u"PERIOD"}, {191, u"SLASH"}, {192, u"BACKQUOTE"}, {219, u"LBRACKET"}, {220, u"BACKSLASH"},
            {221, u"RBRACKET"}, {222, u"APOSTROPHE"}, {223, u"OFF"}, {226, u"EXTEND_BSLASH"}, {229, u"PROCESSKEY"},
            {246, u"ATTN"}, {247, u"CRSEL"}, {248, u"EXSEL"}, {249, u"EREOF"}, {250, u"PLAY"}, {251, u"ZOOM"},
            {252, u"NONAME"}, {253, u"PA1"}, {254, u"OEM_CLEAR"},
        };
        for (const auto& [code, name] : named) t[code] = name;
        for (int d = 0; d <= 9; ++d) t[48 + d] = std::u16string(1, static_cast<char16_t>(u'0' + d));
        for (int l = 0; l < 26; ++l) t[65 + l] = std::u16string(1, static_cast<char16_t>(u'A' + l));
        for (int n = 0; n <= 9; ++n) t[96 + n] = u"NUMPAD" + std::u16string(1, static_cast<char16_t>(u'0' + n));
        for (int f = 1; f <= 24; ++f) {
            char name[8];
            std::snprintf(name, sizeof name, "F%d", f);
            // F1 lands on code 112 and F24 on 135.
            t[111 + f] = std::u16string(name, name + std::char_traits<char>::length(name));
        }
        return t;
    }();
    return names;
}

void show_captured_key(HWND dialog) {
    SetDlgItemText(dialog, KEY_CAPTURE_EDIT, FormatKeyName(g_key, g_modifier).c_str());
    // Takes the focus back to the dialog so that the next key press reaches its procedure.
    SetFocus(dialog);
}

void toggle(HWND dialog, BYTE which) {
    // Pressing the same modifier again clears it and another one replaces it: Shift, Alt, Alt
    // gives 16, 18, 0.
    g_modifier = g_modifier == which ? 0 : which;
    show_captured_key(dialog);
}

void modifier_press(HWND dialog, UINT vk) {
    const unsigned held = held_now();
    // Holding all three modifiers together is the way to unassign: key and modifier are both
    // cleared.
    if ((held & (HELD_SHIFT | HELD_CTRL | HELD_ALT)) == (HELD_SHIFT | HELD_CTRL | HELD_ALT)) {
        g_key = -1;
        g_modifier = 0;
        show_captured_key(dialog);
        return;
    }
    // Alt outranks Ctrl and Ctrl outranks Shift. Shift pressed while Ctrl is held changes nothing,
    // but Ctrl pressed while Shift is held replaces it.
    switch (vk) {
    case VK_SHIFT:
        if (!(held & (HELD_ALT | HELD_CTRL))) toggle(dialog, KEY_CAPTURE_SHIFT);
        break;
    case VK_CONTROL:
        if (!(held & HELD_ALT)) toggle(dialog, KEY_CAPTURE_CTRL);
        break;
    case VK_MENU:
        toggle(dialog, KEY_CAPTURE_ALT);
        break;
    default:
        break;
    }
}

void key_press(HWND dialog, UINT vk, LPARAM data) {
    // Bit 30 is set when the key was already down. Without this test a held modifier would switch
    // on and off with each repeat.
    if (data & (1 << 30)) return;  // auto-repeat
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
        modifier_press(dialog, vk);
        return;
    }
    // Caps Lock cannot be assigned; pressing it leaves the current choice alone.
    if (vk == VK_CAPITAL) return;
    // The mask keeps the code inside the 256-entry name table.
    g_key = static_cast<int>(vk & 0xFF);
    show_captured_key(dialog);
}

void key_release(HWND dialog, UINT vk) {
    const unsigned held = held_now();
    switch (vk) {
    case VK_TAB:
    case VK_RETURN:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        // These keys serve dialog navigation, so their press may not get here; the release assigns
        // them as well. When both arrive, the second sets the same value again.
        g_key = static_cast<int>(vk);
        show_captured_key(dialog);
        break;
    case VK_CONTROL:
        // Releasing Ctrl hands the choice to a Shift still held. Shift down gives 16, Ctrl down
        // 17, and Ctrl up brings back 16.
        if (g_modifier && (held & HELD_SHIFT)) toggle(dialog, KEY_CAPTURE_SHIFT);
        break;
    case VK_MENU:
        // With no modifier chosen, a release must not bring one back. This keeps the all-three
        // reset in force while the keys come up one by one.
        if (!g_modifier) break;
        // Ctrl is tried before Shift, the same ranking as on a press.
        if (held & HELD_CTRL) toggle(dialog, KEY_CAPTURE_CTRL);
        else if (held & HELD_SHIFT) toggle(dialog, KEY_CAPTURE_SHIFT);
        break;
    default:
        break;
    }
}

}  // namespace

std::u16string FormatKeyName(int key, BYTE modifier) {
    // A configured key outside the table (the configuration is outside input)
    // reads as unassigned instead of indexing past it.
    const std::u16string name = key >= 0 && key <= 255 ? key_names()[static_cast<std::size_t>(key)] : u"Unassigned";
    std::u16string text;
    switch (modifier) {
    case KEY_CAPTURE_SHIFT: text = u"<Shift><" + name + u">"; break;
    case KEY_CAPTURE_CTRL: text = u"<Ctrl><" + name + u">"; break;
    case KEY_CAPTURE_ALT: text = u"<Alt><" + name + u">"; break;
    // Any other modifier value is ignored and the bare key name is shown.
    default: text = name; break;
    }
    if (text.size() > KEY_NAME_LIMIT) text.resize(KEY_NAME_LIMIT);
    return text;
}

// The edit's replacement procedure. Messages from WM_KEYDOWN to 0x010F, which include releases and
// characters, are sent to the parent dialog; the rest goes to the edit's former procedure.
LRESULT CaptureKeyEditProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
    // Asks the dialog manager to deliver Tab, Enter and the arrow keys instead of using them for
    // navigation, so they can be captured too.
    if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
    // Keys go to the dialog: the edit never takes typing.
    if (message >= WM_KEYDOWN && message <= 0x010F) return SendMessage(GetParent(edit), message, wparam, lparam);
    if (g_previous_edit_proc) return CallWindowProc(g_previous_edit_proc, edit, message, wparam, lparam);
    return DefWindowProc(edit, message, wparam, lparam);
}

INT_PTR CaptureKeyDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        if (g_title) SetWindowText(dialog, g_title);
        show_captured_key(dialog);
        if (const HWND edit = GetDlgItem(dialog, KEY_CAPTURE_EDIT)) {
            // The former procedure is saved by the same call that installs the new one.
            g_previous_edit_proc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CaptureKeyEditProc)));
            // Comes after show_captured_key, which puts the focus on the dialog. Keys typed in the
            // edit still reach the dialog through the subclass.
            SetFocus(edit);
        }
        PositionDialog(dialog, nullptr);
        return 0;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        key_press(dialog, static_cast<UINT>(wparam), lparam);
        return 1;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        key_release(dialog, static_cast<UINT>(wparam));
        return 1;
    case WM_CHAR:
        // Device keys that arrive only as a character.
        if (wparam >= 0xC1 && wparam <= 0xC4) {
            g_key = static_cast<int>(wparam);
            show_captured_key(dialog);
            return 1;
        }
        return 0;
    case WM_COMMAND:
        // A clicked button would keep the focus and with it the next keys, so any command returns
        // the focus to the dialog.
        SetFocus(dialog);
        if ((wparam & 0xFFFF) == IDCANCEL) {
            // Ending does not undo anything: the caller ignores this result and takes whatever key
            // and modifier are set at that moment.
            EndDialog(dialog, IDOK);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

int CaptureKeyDialog(HWND parent, HMODULE module, const char16_t* title, int* key, BYTE* modifier) {
    // The caller's values seed the dialog, so closing it without a key press returns them
    // unchanged. Either pointer may be null; that part then starts unassigned and is not written
    // back.
    g_key = key ? *key : -1;
    g_modifier = modifier ? *modifier : 0;
    g_title = title;
    // Cleared so that a procedure saved from an earlier dialog's edit cannot be called for this
    // one.
    g_previous_edit_proc = nullptr;
    DialogBoxParam(module, KEY_CAPTURE_DIALOG, parent, CaptureKeyDialogProc, 0);
    if (key) *key = g_key;
    if (modifier) *modifier = g_modifier;
    g_title = nullptr;
    g_previous_edit_proc = nullptr;
    return 1;
}

KeyCaptureHooks& Key_capture_hooks() { return Seam_table<KeyCaptureHooks>(); }
