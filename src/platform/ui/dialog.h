#pragma once
// Dialogs: windows made from a template with a dialog procedure.
//
// The dialog procedure gets WM_INITDIALOG (lParam: the caller's parameter)
// once its controls exist, then WM_COMMAND and WM_NOTIFY from its controls
// and every other message of the dialog window; it returns nonzero for what
// it handled. What it leaves is handled by the dialog manager: WM_CLOSE
// becomes WM_COMMAND IDCANCEL; in IsDialogMessage (which the modal loop
// calls for every message) Enter clicks the focused push button or else the
// default button (BS_DEFPUSHBUTTON, IDOK when there is none) unless it is
// disabled, Escape sends IDCANCEL and Tab / Shift+Tab move the focus between
// the visible, enabled WS_TABSTOP controls. A key message of a dialog that
// a loop dispatches without IsDialogMessage gets the same handling when it
// reaches the dialog or a control that leaves it (so non-blocking dialogs
// work in the program's own loop). Nothing ends a dialog but EndDialog.
//
// An owner that is a child window stands for its top-level window, as a
// dialog belongs to a top-level window.
// A modal dialog (DialogBoxParam) disables its owner while it runs its own
// message loop, which dispatches every message of the thread (timers too);
// a WM_QUIT ends the dialog with IDCANCEL and stays queued for the caller's
// loop. Dialogs live on the GUI thread only; elsewhere these calls fail.
// The dialog window's class is "#32770".

#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"

#include <functional>
#include <string>

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr const char16_t* DIALOG_CLASS = u"#32770";
constexpr int IDC_STATIC = -1;

// Modeless: shown when the template's dialog is (always, for templates from
// .ui files); EndDialog hides it and the caller destroys it. Null when the
// template or the procedure is missing, or off the GUI thread.
HWND CreateDialogParam(HMODULE module, UINT template_id, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParam(const DialogTemplate& dialog_template, HWND owner, DLGPROC proc, LPARAM param);

// Modal: the EndDialog result, -1 when the dialog cannot be made.
INT_PTR DialogBoxParam(HMODULE module, UINT template_id, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParam(const DialogTemplate& dialog_template, HWND owner, DLGPROC proc, LPARAM param);

// Non-blocking and owned by the caller's callback: shown at once; once
// EndDialog has been called and the dialog procedure has returned, the
// dialog is destroyed and `on_end` is called with the result (on the GUI
// thread, from its message loop). Null, and no call, when it cannot be made.
using DialogEndCallback = std::function<void(INT_PTR result)>;
HWND CreateDialogAsync(const DialogTemplate& dialog_template, HWND owner, DLGPROC proc, LPARAM param,
                       DialogEndCallback on_end);
HWND CreateDialogParamAsync(HMODULE module, UINT template_id, HWND owner, DLGPROC proc, LPARAM param,
                            DialogEndCallback on_end);

// Ends the dialog with `result` once its procedure returns. A second call
// before that replaces the result; after the dialog has ended it is refused.
BOOL EndDialog(HWND dialog, INT_PTR result);
// The dialog manager's keys for messages of the dialog and its controls;
// TRUE when it took the message (the caller then must not dispatch it).
BOOL IsDialogMessage(HWND dialog, MSG* msg);

// The id of the template a dialog was made from (0: a built one, or not a dialog).
UINT GetDialogTemplateId(HWND dialog);

HWND GetDlgItem(HWND dialog, int id);
// The control after `control` in the dialog's Tab order (before it with
// `previous`), round to the first; the first (last) without a control; null
// when the dialog has no visible, enabled tab stop.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SetDlgItemText(HWND dialog, int id, const char16_t* text);
// Copies at most size-1 units and a 0; returns the units copied.
UINT GetDlgItemText(HWND dialog, int id, char16_t* buffer, int size);
std::u16string GetDlgItemText(HWND dialog, int id);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

using DialogShownHook = std::function<void(HWND dialog, UINT template_id)>;
struct DialogHooks {
    // Called after each dialog from a template has been initialised and
    // shown (a modal one just before its loop starts), with the template's
    // id (0 for built templates). For tests and for mirroring dialogs;
    // empty: nothing.
    DialogShownHook Shown;
};
DialogHooks& Dialog_hooks();
