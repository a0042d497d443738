#pragma once
// The key capture dialog (template 185): the user presses the hot key to
// assign, a virtual-key code with at most one modifier (Shift, Ctrl or Alt),
// and the read-only edit 1135 shows the choice. The local-settings page
// opens it for the key that shows and hides the on-screen keyboard.
//
// One dialog at a time (its state is global); user-interface thread only.

#include "platform/dynamic_library.h"
#include "platform/ui/dialog_keys.h"

#include <string>

constexpr UINT KEY_CAPTURE_DIALOG = 185;
constexpr int KEY_CAPTURE_EDIT = 1135;
// The modifier values are the virtual-key codes of the modifier keys.
constexpr BYTE KEY_CAPTURE_SHIFT = 16;
constexpr BYTE KEY_CAPTURE_CTRL = 17;
constexpr BYTE KEY_CAPTURE_ALT = 18;
// The shown text is cut at this many characters.
constexpr std::size_t KEY_NAME_LIMIT = 99;

// Runs dialog 185 of `module` modally and writes the final key (-1 for none)
// and modifier back, whatever way the dialog ended. Returns 1.
int CaptureKeyDialog(HWND parent, HMODULE module, const char16_t* title, int* key, BYTE* modifier);

// The key's name ("Unassigned" for -1 and for any code outside 0-255),
// framed by the modifier: "<Shift><%s>", "<Ctrl><%s>", "<Alt><%s>".
std::u16string FormatKeyName(int key, BYTE modifier);

// The dialog's procedure and the subclassed edit's.
INT_PTR CaptureKeyDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CaptureKeyEditProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam);

// Which of Shift, Ctrl and Alt are held now. Bits: 1 Shift, 2 Ctrl, 4 Alt.
constexpr unsigned HELD_SHIFT = 1;
constexpr unsigned HELD_CTRL = 2;
constexpr unsigned HELD_ALT = 4;
using HeldModifiersQuery = unsigned (*)();
struct KeyCaptureHooks {
    // Tests replace the query; null: Qt's query of the keyboard.
    HeldModifiersQuery Held_modifiers = nullptr;
};
KeyCaptureHooks& Key_capture_hooks();
