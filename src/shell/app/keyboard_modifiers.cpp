// Keyboard modifiers, sticky keys, caps lock, the key modes and held digits:
// the keys' part of the application object (CAppKeys), on its modifier word. The
// terminal window's key path calls them; the key-mode tables call the mode
// callbacks.
//
// Caps lock is virtual: the program keeps its own caps bit (0x0008) and
// never presses keys on the system keyboard. Where the keyboard reports its
// lock state (X11) and the caps-lock mode says to follow it, the bit is the
// keyboard's: a wish of the host screen for capitals is remembered but does
// not invert what the user types behind an unlit lock light.
#include "shell/app/keyboard_modifiers.h"

#include "foundation/config_services.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/main_window_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_window_messages.h"
#include "shell/app/app_globals.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/key_mode_table.h"
#include "terminal/emulator.h"
#include "terminal/idle_loop.h"
#include "terminal/key_map_files.h"
#include "terminal/key_tables.h"
#include "shell/app/keyboard_window.h"
#include "terminal/keyboard_state.h"
#include "shell/shell_settings.h"
#include "shell/window_layout.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_screen.h"

bool g_bStickyKeys = true;
int g_nVirtCaps = 1;
bool g_bCapsLockOn = false;

namespace {

constexpr DWORD KEY_LOG_MASK = 0x100080;
constexpr int E_FAIL_RESULT = static_cast<int>(0x80004005u);

struct ModifierKey {
    UINT vk;
    WORD held;
    WORD latch;
    BYTE non_sticky;  // its bit in Sticky_key_mask
    const char* incremented;
    const char* reset;
    const char* not_latched;
};

// In the order UpdateModifiers visits them: Alt, Ctrl, Shift.
constexpr ModifierKey kAlt{VK_MENU, MODIFIER_ALT_HELD, MODIFIER_ALT_LATCHED, 0x01,
                           "  m_iAltKeyPressed incremented to %d", "  m_iAltKeyPressed reset to 0",
                           "SystemKeyCheck VK_MENU up: Did not set ALT_STICKY_BIT because m_iAltKeyPressed was %d"};
constexpr ModifierKey kCtrl{VK_CONTROL, MODIFIER_CTRL_HELD, MODIFIER_CTRL_LATCHED, 0x02,
                            "  m_iCtrlKeyPressed incremented to %d", "  m_iCtrlKeyPressed reset to 0",
                            "SystemKeyCheck VK_CONTROL up: Did not set CTRL_STICKY_BIT because m_iCtrlKeyPressed was %d"};
constexpr ModifierKey kShift{VK_SHIFT, MODIFIER_SHIFT_HELD, MODIFIER_SHIFT_LATCHED, 0x04,
                             "  m_iShiftKeyPressed incremented to %d", "  m_iShiftKeyPressed reset to 0",
                             "SystemKeyCheck VK_SHIFT up: Did not set SHIFT_STICKY_BIT because m_iShiftKeyPressed was %d"};

bool is_sticky(const ModifierKey& k, bool sticky_keys) { return sticky_keys && !(Sticky_key_mask & k.non_sticky); }

// The function key a held digit becomes: F1-F9 and F10 for 0; with Shift
// F11-F19 and F20.
UINT held_digit_function_key(UINT digit, bool shift) {
    const UINT n = digit - '0';
    if (!shift) return n == 0 ? VK_F10 : VK_F1 + (n - 1);
    return n == 0 ? VK_F1 + 19 : VK_F1 + 10 + (n - 1);
}

CKelvaraCE* application() { return g_pApplication; }

}  // namespace

int Modifier_code(WORD modifiers) {
    if (modifiers & MODIFIER_ALT_ANY) return 18;
    if (modifiers & MODIFIER_CTRL_ANY) return 17;
    if (modifiers & MODIFIER_SHIFT_ANY) return 16;
    return 0;
}

void ToggleFunctionMode(int force_off) {
    if (CKelvaraCE* app = application()) app->Keys().ToggleMode(MODIFIER_FUNCTION_MODE, force_off != 0);
}

void ToggleCustomMode(int force_off) {
    if (CKelvaraCE* app = application()) app->Keys().ToggleMode(MODIFIER_CUSTOM_MODE, force_off != 0);
}

void ToggleAlphaMode(int force_off) {
    if (CKelvaraCE* app = application()) app->Keys().ToggleAlpha(force_off != 0);
}

void Install_shell_config_services() {
    GetConfigServices().Set_sticky_keys_setting = [](std::uint8_t value) {
        StickyKeysSetting = value;
        g_bStickyKeys = value != 0;
    };
}

void Reset_keyboard_modifier_globals() {
    g_bStickyKeys = true;
    g_nVirtCaps = 1;
    g_bCapsLockOn = false;
}

void CAppKeys::UpdateModifiers() {
    LogLine(0, KEY_LOG_MASK, "UpdateModifiers: m_wModifierKeys 0x%04X", m_wModifierKeys);
    const WORD before = m_wModifierKeys;
    const ModifierKey* keys[] = {&kAlt, &kCtrl, &kShift};
    int* counters[] = {&m_iAltKeyPressed, &m_iCtrlKeyPressed, &m_iShiftKeyPressed};
    for (int i = 0; i < 3; ++i) {
        const ModifierKey& k = *keys[i];
        if (m_wModifierKeys & k.held) {
            if (is_sticky(k, g_bStickyKeys)) {
                ++*counters[i];
                LogLine(0, KEY_LOG_MASK, k.incremented, *counters[i]);
            } else {
                m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~(k.held | k.latch));
            }
        } else if (m_wModifierKeys & k.latch) {
            // The latch is used up by this key.
            m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~(k.held | k.latch));
        }
    }
    if (m_wModifierKeys != before) {
        LogLine(0, KEY_LOG_MASK, "  m_wModifierKeys changed to 0x%04X", m_wModifierKeys);
        UpdateModifierIndicator();
    }
}

int CAppKeys::SystemKeyCheck(UINT key, bool up, bool sticky_keys) {
    char text[16];
    LogLine(0, KEY_LOG_MASK, "SystemKeyCheck(wParam %s, bUP %d, bStickyKeys %d), m_wModifierKeys 0x%04X",
            Virtual_key_trace_text(key, text), up ? 1 : 0, sticky_keys ? 1 : 0, m_wModifierKeys);
    if (key == VK_CAPITAL) {
        if (up) return 0;
        const bool keyboard_caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
        LogLine(0, KEY_LOG_MASK, "VK_CAPITAL %s", keyboard_caps ? "on" : "off");
        // Caps-lock mode 1 follows the keyboard where its key events tell the
        // lock state (X11 gives the state before this press toggles it);
        // otherwise the key toggles the program's caps bit.
        if (CapsLockMode == 1 && KeyboardReportsCapsLock()) SetCapsLockState(!keyboard_caps);
        else SetCapsLockState((m_wModifierKeys & MODIFIER_CAPS_LOCK) == 0);
        UpdateModifiers();
        return 0;
    }
    const ModifierKey* k = key == VK_SHIFT ? &kShift : key == VK_CONTROL ? &kCtrl : key == VK_MENU ? &kAlt : nullptr;
    if (!k) return E_FAIL_RESULT;
    int& counter = k == &kShift ? m_iShiftKeyPressed : k == &kCtrl ? m_iCtrlKeyPressed : m_iAltKeyPressed;
    const WORD before = m_wModifierKeys;
    if (!is_sticky(*k, sticky_keys)) {
        if (up) m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~k->held);
        else m_wModifierKeys |= k->held;
    } else if (!up) {
        // A repeat of a held modifier.
        if (m_wModifierKeys & k->held) return 0;
        counter = 0;
        LogLine(0, KEY_LOG_MASK, k->reset);
        m_wModifierKeys |= k->held;
    } else if (m_wModifierKeys & k->latch) {
        // A second press releases the latch.
        m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~(k->held | k->latch));
    } else if (counter != 0) {
        // Used as a chord: nothing is latched.
        m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~k->held);
        LogLine(2, KEY_LOG_MASK, k->not_latched, counter);
    } else if (m_wModifierKeys & k->held) {
        m_wModifierKeys = static_cast<WORD>((m_wModifierKeys & ~k->held) | k->latch);
    }
    // A key-up whose held bit is gone (taken by a held-digit conversion, or
    // by focus loss) latches nothing.
    if (m_wModifierKeys != before) LogLine(0, KEY_LOG_MASK, "  m_wModifierKeys changed to 0x%04X", m_wModifierKeys);
    UpdateModifierIndicator();
    return 0;
}

bool Caps_lock_follows_keyboard() { return CapsLockMode == 1 && KeyboardReportsCapsLock(); }

void CAppKeys::SyncCapsLockWithKeyboard() {
    if (!Caps_lock_follows_keyboard()) return;
    const bool keyboard_caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
    if (keyboard_caps != ((m_wModifierKeys & MODIFIER_CAPS_LOCK) != 0)) SetCapsLockState(keyboard_caps);
}

void CAppKeys::SetCapsLockState(bool on) {
    if (on) m_wModifierKeys |= MODIFIER_CAPS_LOCK;
    else m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~MODIFIER_CAPS_LOCK);
    g_bCapsLockOn = on;
    // The on-screen keyboard shows the keyboard that matches.
    SetKeyboardCapsLock(on);
    UpdateModifierIndicator();
}

void CAppKeys::SetDesiredCapsLock(bool on, bool remember) {
    if (remember) m_bDesiredCaps = on ? 1 : 0;
    // Only the program in front drives caps lock; leaving and coming back
    // drive it again.
    if (g_bShutdown || !GetFocus()) return;
    LogLine(0, KEY_LOG_MASK, "SetDesiredCapsLock %s", on ? "on" : "off");
    m_App.PumpMessages(false);
    m_nCapsState = on ? 2 : 1;
    if (m_App.m_hTerminalWnd) PostMessage(m_App.m_hTerminalWnd, WM_KELVARACE_CHECK_CAPS, 0, 0);
    m_App.PumpMessages(false);
}

void CAppKeys::CheckCapsLock() {
    Stamp_activity(3);
    const bool current = (m_wModifierKeys & MODIFIER_CAPS_LOCK) != 0;
    LogLine(0, KEY_LOG_MASK, "WM_KELVARACE_CHECK_CAPS: m_wModifierKeys = 0x%x, m_nCapsState = %d, g_nVirtCaps = %d",
            m_wModifierKeys, m_nCapsState, g_nVirtCaps);
    LogLine(0, KEY_LOG_MASK, "WM_KELVARACE_CHECK_CAPS: bCurrentState = %d", current ? 1 : 0);
    if (m_App.m_hTerminalWnd && IsWindowEnabled(m_App.m_hTerminalWnd))
        LogLine(0, KEY_LOG_MASK, "WM_KELVARACE_CHECK_CAPS: Window is enabled");
    if (Caps_lock_follows_keyboard()) {
        // Nothing to drive: the keyboard's own state holds.
        SyncCapsLockWithKeyboard();
        m_nCapsState = 0;
    } else if ((current && m_nCapsState == 2) || (!current && m_nCapsState == 1)) {
        m_nCapsState = 0;
    } else if ((current && m_nCapsState == 1) || (!current && m_nCapsState == 2)) {
        SetCapsLockState(!current);
        m_nCapsState = 0;
    }
    LogLine(0, KEY_LOG_MASK, "WM_KELVARACE_CHECK_CAPS: Final m_nCapsState = %d, m_wModifierKeys = 0x%x", m_nCapsState,
            m_wModifierKeys);
}

void CAppKeys::UpdateModifierIndicator() {
    const WORD m = m_wModifierKeys;
    const bool caps = (m & MODIFIER_CAPS_LOCK) != 0;
    int kind;
    if (m & MODIFIER_FUNCTION_MODE) kind = 7;
    else if (m & MODIFIER_ALT_ANY) kind = 1;
    else if (m & MODIFIER_CTRL_ANY) kind = 2;
    else if (m & MODIFIER_SHIFT_ANY) kind = caps ? 4 : 3;
    else if (m & MODIFIER_CUSTOM_MODE) kind = 11;
    else if (m & MODIFIER_ALPHA_MODE) kind = caps ? 9 : 8;
    else if (!g_AlphaModeTable.IsActive()) kind = caps ? 5 : 0;
    else kind = 6;
    if (m_App.m_pScreen) m_App.m_pScreen->BuildCursorBitmap(kind, false);
    // The status bar says when caps lock is on (written only on a change).
    if (m_App.Menus().GetStatusWindow() && m_nCapsTextShown != (caps ? 1 : 0)) {
        m_nCapsTextShown = caps ? 1 : 0;
        m_App.Menus().SetStatusText(STATUS_CAPS_PART, caps ? u"CAPS" : u"");
    }
}

void CAppKeys::ToggleMode(WORD mode_bit, bool force_off) {
    if (force_off || (m_wModifierKeys & mode_bit)) m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~mode_bit);
    else m_wModifierKeys |= mode_bit;
    UpdateModifierIndicator();
}

void CAppKeys::ToggleAlpha(bool force_off) {
    const bool on = (m_wModifierKeys & MODIFIER_ALPHA_MODE) != 0;
    const bool caps = (m_wModifierKeys & MODIFIER_CAPS_LOCK) != 0;
    if (!force_off && !on) {
        // Off -> lower case.
        m_bAlphaSavedCaps = caps;
        m_wModifierKeys = static_cast<WORD>((m_wModifierKeys | MODIFIER_ALPHA_MODE) & ~MODIFIER_CAPS_LOCK);
    } else if (!force_off && !caps) {
        // Lower case -> upper case.
        m_wModifierKeys |= MODIFIER_CAPS_LOCK;
    } else {
        // Off, with the caps bit as it was before the mode.
        m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~(MODIFIER_ALPHA_MODE | MODIFIER_CAPS_LOCK));
        if (m_bAlphaSavedCaps) m_wModifierKeys |= MODIFIER_CAPS_LOCK;
    }
    g_bCapsLockOn = (m_wModifierKeys & MODIFIER_CAPS_LOCK) != 0;
    UpdateModifierIndicator();
}

void CAppKeys::ReleaseHeldModifiers() {
    if (!(m_wModifierKeys & MODIFIER_HELD_BITS)) return;
    m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~MODIFIER_HELD_BITS);
    LogLine(0, KEY_LOG_MASK, "Focus lost: held modifiers released, m_wModifierKeys 0x%04X", m_wModifierKeys);
    UpdateModifierIndicator();
}

void CAppKeys::ClearKeymapModifiers(bool caps_too) {
    WORD clear = MODIFIER_HELD_BITS | MODIFIER_ALT_LATCHED | MODIFIER_CTRL_LATCHED | MODIFIER_SHIFT_LATCHED;
    if (caps_too) clear |= MODIFIER_CAPS_LOCK;
    m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~clear);
    if (caps_too) g_bCapsLockOn = false;
    UpdateModifierIndicator();
}

void CAppKeys::send_virtual_key(UINT key, WORD modifiers) {
    if (CEmulator* emulator = m_App.GetEmulator(Current_session)) emulator->AddVirtualKey(key, modifiers);
    drain_keys();
}

void CAppKeys::SetHeldModifier(WORD bit, bool down) {
    m_wModifierKeys = static_cast<WORD>(down ? (m_wModifierKeys | bit) : (m_wModifierKeys & ~bit));
    UpdateModifierIndicator();
}

bool CAppKeys::HandleKeyTriggers(UINT key) {
    const int modifier = Modifier_code(m_wModifierKeys);
    bool taken;
    if (pConfig && key == pConfig->HotKey2Vk && modifier == pConfig->HotKey2Modifiers) {
        // The keyboard command with 0 shows or hides the on-screen keyboard.
        Main_window().Post_command(ID_VIEW_KEYBOARD, 0);
        taken = true;
    } else {
        taken = Scripts().Scripts_on_key(Current_session, key, modifier);
    }
    if (taken) UpdateModifiers();
    return taken;
}

bool CAppKeys::RfidHotKey(UINT key) {
    if (!Devices().RfidHandleHotKey(key, Modifier_code(m_wModifierKeys))) return false;
    UpdateModifiers();
    return true;
}

bool CAppKeys::ConvertHeldDigit(UINT key, bool key_down) {
    const DWORD hold_time = Digit_hold_time_ms();
    if (hold_time == 0) return false;
    const DWORD now = GetTickCount();
    const auto convert = [&] {
        const bool shift = (m_wHeldDigitModifiers & MODIFIER_SHIFT_ANY) != 0;
        const UINT function_key = held_digit_function_key(m_uHeldDigit, shift);
        if (shift) {
            m_wModifierKeys = static_cast<WORD>(m_wModifierKeys & ~MODIFIER_SHIFT_ANY);
            UpdateModifierIndicator();
        }
        LogLine(2, KEY_LOG_MASK, "Converting key %c to 0x%04X", static_cast<char>(m_uHeldDigit), function_key);
        send_virtual_key(function_key, 0);
        m_dwConversionTick = now;
        m_bHeldDigitConverted = true;
    };
    // The digit goes as itself; the trace masks it like any typed character.
    const auto send_as_typed = [&](const char* format) {
        LogLine(2, KEY_LOG_MASK, format, '*');
        send_virtual_key(m_uHeldDigit, m_wHeldDigitModifiers);
        UpdateModifiers();
    };
    const auto clear = [&] {
        m_uHeldDigit = 0;
        m_wHeldDigitModifiers = 0;
        m_bHeldDigitConverted = false;
    };
    if (!key_down) {
        if (m_uHeldDigit == 0 || key != m_uHeldDigit) return false;
        if (!m_bHeldDigitConverted) {
            if (now - m_dwHeldDigitTick < hold_time) send_as_typed("Key %c not converted");
            else convert();
        }
        clear();
        return false;
    }
    if (m_uHeldDigit != 0 && key == m_uHeldDigit) {
        if (!m_bHeldDigitConverted) {
            // Repeats of the held digit: converted once its time has passed.
            if (now - m_dwHeldDigitTick >= hold_time) convert();
            return true;
        }
        if (now - m_dwConversionTick < hold_time) return true;
        clear();  // held on past the conversion: a new press of the digit
    }
    if (m_uHeldDigit != 0) {
        if (!m_bHeldDigitConverted) send_as_typed("Key %c not converted (from backup location)");
        clear();
    }
    if (key >= '0' && key <= '9' && !(m_wModifierKeys & MODIFIER_ALT_OR_CTRL)) {
        m_uHeldDigit = key;
        m_wHeldDigitModifiers = m_wModifierKeys;
        m_dwHeldDigitTick = now;
        m_bHeldDigitConverted = false;
        return true;
    }
    return false;
}

bool CAppKeys::key_modes_take(DWORD key, HWND hwnd) {
    const WORD m = m_wModifierKeys;
    const auto matches = [&](const KeyModeTable& table) {
        if (!table.IsActive() || key != table.ModeKey()) return false;
        return table.ModeKeyCtrl() == ((m & MODIFIER_CTRL_ANY) != 0) && table.ModeKeyAlt() == ((m & MODIFIER_ALT_ANY) != 0) &&
               table.ModeKeyShift() == ((m & MODIFIER_SHIFT_ANY) != 0);
    };
    KeyModeTable* tables[] = {&g_CustomModeTable, &g_FunctionModeTable, &g_AlphaModeTable};
    for (KeyModeTable* table : tables) {
        if (!matches(*table)) continue;
        UpdateModifiers();
        table->Reset();
        if (table->Callback()) table->Callback()(0);
        return true;
    }
    KeyModeTable* consulted = nullptr;
    if (m & MODIFIER_CUSTOM_MODE) consulted = &g_CustomModeTable;
    else if (m & MODIFIER_FUNCTION_MODE) consulted = &g_FunctionModeTable;
    else if (m & MODIFIER_ALPHA_MODE) consulted = &g_AlphaModeTable;
    if (!consulted || ((m & MODIFIER_ANY) && !consulted->EvaluateWithModifier())) return false;
    return consulted->ProcessKey(key, hwnd, hwnd, m_App.m_pScreen) == 0;
}
