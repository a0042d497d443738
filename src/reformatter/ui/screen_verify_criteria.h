#pragma once
// Menu command 40210: the verification criteria of the reformatter screen
// group in effect, shown read-only in dialog 323 of the resource module.
//
// User-interface thread only.

#include "platform/dynamic_library.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui_types.h"

#include <string>

constexpr UINT SCREEN_VERIFY_DIALOG = 323;
constexpr int SCREEN_VERIFY_EDIT = 1377;

// lParam of WM_INITDIALOG: the criteria text (const char16_t*), or null.
INT_PTR ScreenVerifyCriteriaDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Asks the reformatter for the criteria and shows them over `owner` in the
// dialog of `resources` (the resource module the program loaded); when there
// are none, a box says "None".
void ShowScreenVerifyCriteria(HWND owner, HMODULE resources);
