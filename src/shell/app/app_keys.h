#pragma once
// The keys' part of the application object: the terminal window's key
// messages (terminal_window.cpp), the program's modifier word with sticky
// keys, caps lock, the key modes and the held-digit conversion
// (keyboard_modifiers.cpp), and the key script a test plays
// (key_script_run.cpp). Owned by CKelvaraCE, whose terminal window procedure
// hands it the key messages.
//
// User-interface thread only.

#include "platform/ui/ui_types.h"

#include <memory>
#include <string>

class CKelvaraCE;
class CKeyPlayer;

class CAppKeys {
public:
    explicit CAppKeys(CKelvaraCE& app);
    ~CAppKeys();
    CAppKeys(const CAppKeys&) = delete;
    CAppKeys& operator=(const CAppKeys&) = delete;

    // The key path of the terminal window.
    LRESULT on_key_down(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_key_up(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_char(UINT message, WPARAM wparam, LPARAM lparam);
    // Runs the current emulator's idle pass at once, outside nested waits.
    void drain_keys();

    WORD GetModifierKeys() const { return m_wModifierKeys; }
    // Clears the modifier bits outside keep (the indicator is the caller's).
    void MaskModifierKeys(WORD keep) { m_wModifierKeys &= keep; }
    // After every key that was used: latches are used up, held modifiers
    // count the key.
    void UpdateModifiers();
    // Shift, Ctrl, Alt and Caps Lock: 0 when handled, negative for any other key.
    int SystemKeyCheck(UINT key, bool up, bool sticky_keys);
    void SetDesiredCapsLock(bool on, bool remember);
    // The caps-lock state last asked for with remember set.
    bool DesiredCaps() const { return m_bDesiredCaps != 0; }
    void SetCapsLockState(bool on);
    // Where the keyboard tells its caps-lock state and the caps-lock mode is
    // to follow it, the caps bit takes that state (each key brings it).
    void SyncCapsLockWithKeyboard();
    void UpdateModifierIndicator();
    // A held-modifier bit (Shift, Ctrl, Alt) set or cleared from outside the
    // keyboard (the voice engine's key requests), with the indicator.
    void SetHeldModifier(WORD bit, bool down);
    // Held digits become F1-F10 (F11-F20 with Shift); true when the key was taken.
    bool ConvertHeldDigit(UINT key, bool key_down);
    // The keyboard hot key (toggles the on-screen keyboard) or a script's key
    // trigger; the RFID reader's hot keys. True when the key was taken.
    bool HandleKeyTriggers(UINT key);
    bool RfidHotKey(UINT key);
    // The key-mode tables' callbacks land here.
    void ToggleMode(WORD mode_bit, bool force_off);
    void ToggleAlpha(bool force_off);
    // The caps-lock check of message 9452.
    void CheckCapsLock();
    // Focus went elsewhere: the key-ups of held modifiers will not come back.
    void ReleaseHeldModifiers();
    // The key-map dialogs start from no modifier: held and latched bits (and
    // the caps bit when asked) cleared, the indicator refreshed.
    void ClearKeymapModifiers(bool caps_too);
    int GetCapsState() const { return m_nCapsState; }

    // KELVARA_KEY_SCRIPT: reads the script at start-up; plays it on its timer.
    void load_key_script();
    void play_key_script();
    bool HasKeyScript() const { return m_pKeyPlayer != nullptr; }
    // A script was read and has steps left.
    bool KeyScriptPending() const;

private:
    // Key-mode tables: true when a mode key or a mode's table took the key.
    bool key_modes_take(DWORD key, HWND hwnd);
    // Sends a key with the given modifiers through the current emulator.
    void send_virtual_key(UINT key, WORD modifiers);

    CKelvaraCE& m_App;
    WORD m_wModifierKeys = 0;
    // Keys typed while each modifier was held under sticky keys.
    int m_iAltKeyPressed = 0;
    int m_iCtrlKeyPressed = 0;
    int m_iShiftKeyPressed = 0;
    // 0 idle, 1 caps wanted off, 2 wanted on (3 and 4: a synthesised press
    // is being confirmed, which virtual caps never does).
    int m_nCapsState = 0;
    int m_bDesiredCaps = 0;
    // The caps bit when Alpha mode was entered.
    bool m_bAlphaSavedCaps = false;
    // Held-digit state: the digit (0 none), its modifiers and press time,
    // whether it was converted, and when.
    UINT m_uHeldDigit = 0;
    WORD m_wHeldDigitModifiers = 0;
    DWORD m_dwHeldDigitTick = 0;
    bool m_bHeldDigitConverted = false;
    DWORD m_dwConversionTick = 0;
    // The caps-lock text the status bar shows (-1: none written yet).
    int m_nCapsTextShown = -1;
    // The keys a test's script plays (none without KELVARA_KEY_SCRIPT), and
    // where its transcript goes.
    std::unique_ptr<CKeyPlayer> m_pKeyPlayer;
    std::string m_KeyTranscriptPath;
    bool m_bPlayingKeys = false;  // play_key_script is on the stack
};
