#pragma once
// What a dialog's control may ask of the dialog manager, and dialogs inside
// other windows (property sheet pages).

#include "platform/ui/dialog.h"

// The dialog manager asks the control with the focus before it takes a key
// (wParam: the virtual-key code); DLGC_WANTALLKEYS leaves every key,
// Enter, Escape and Tab included, to the control.
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr int DLGC_WANTALLKEYS = 0x0004;

// A dialog inside `parent` at `at` (client coordinates), created hidden: a
// property sheet's page. The template's title is not shown. Null when the
// parent is not a window.
HWND CreateChildDialog(const DialogTemplate& dialog_template, HWND parent, POINT at, DLGPROC proc, LPARAM param);
