// The select-script dialog (template 229): the session's menu scripts in
// list 1209, the remembered choice selected, OK only with a selection and a
// double-click acting as OK. Modal over the terminal window; it runs from
// the menu command, never from inside the run loop.

#include "script/ui/script_boxes_ui.h"

#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/shell_windows.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "script/script_authoring_services.h"
#include "script/script_engine.h"

namespace {

// Shows a list of scripts in a modal dialog and returns the one picked, or null. select_script
// puts a SelectRecord on its stack and passes it to the dialog, which keeps the pointer as a
// window property; filling the list, take_choice and the return value all work on that one record.
// Bind_script_select_dialog has to run first, since it stores select_script in the hook through
// which callers reach it.
constexpr UINT SELECT_SCRIPT_DIALOG = 229;
constexpr int SCRIPT_LIST = 1209;
// Names in the list are cut to this many characters.
constexpr std::size_t LIST_NAME_MAX = 199;

struct SelectRecord {
    // Borrowed from the caller of select_script, which must keep the vector alive and unchanged
    // while the dialog is open, because rows refer to it by index.
    const std::vector<ScriptRecord*>* scripts = nullptr;
    ScriptRecord* remembered = nullptr;
    ScriptRecord* chosen = nullptr;
};

void update_ok(HWND dialog) {
    const LRESULT row = SendDlgItemMessage(dialog, SCRIPT_LIST, LB_GETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(dialog, IDOK), row != LB_ERR);
}

// Reads the selected row's item data as an index into scripts. Without a record, a selection or a
// valid index it returns with the dialog still open.
void take_choice(HWND dialog) {
    auto* record = static_cast<SelectRecord*>(GetProp(dialog, u"QV_Macro_Pointer"));
    const LRESULT row = SendDlgItemMessage(dialog, SCRIPT_LIST, LB_GETCURSEL, 0, 0);
    if (!record || row == LB_ERR) return;
    const LRESULT index = SendDlgItemMessage(dialog, SCRIPT_LIST, LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
    if (index < 0 || static_cast<std::size_t>(index) >= record->scripts->size()) return;
    record->chosen = (*record->scripts)[static_cast<std::size_t>(index)];
    EndDialog(dialog, IDOK);
}

INT_PTR select_script_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* record = reinterpret_cast<SelectRecord*>(lparam);
            SetProp(dialog, u"QV_Macro_Pointer", record);
            const HWND list = GetDlgItem(dialog, SCRIPT_LIST);
            for (std::size_t i = 0; list && i < record->scripts->size(); ++i) {
                std::u16string name = Utf8ToUtf16((*record->scripts)[i]->name);
                Cut_wide_text(name, LIST_NAME_MAX);
                const LRESULT row = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
                if (row == LB_ERR) continue;
                // The index travels with the row because a sorting list box may place a name
                // elsewhere than at position i, and equal or cut names could not be told apart by
                // their text.
                SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(row), static_cast<LPARAM>(i));
                if ((*record->scripts)[i] == record->remembered) SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
            }
            // Called after filling, so a remembered script enables OK at once and a missing one
            // leaves it disabled.
            update_ok(dialog);
            PositionDialog(dialog, GetTerminalWindowHandle());
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LowWord(static_cast<DWORD>(wparam));
            const WORD code = HighWord(static_cast<DWORD>(wparam));
            if (id == SCRIPT_LIST) {
                if (code == LBN_SELCHANGE || code == LBN_SELCANCEL) update_ok(dialog);
                else if (code == LBN_DBLCLK && IsWindowEnabled(GetDlgItem(dialog, IDOK))) take_choice(dialog);
                return TRUE;
            }
            if (id == IDOK) {
                take_choice(dialog);
                return TRUE;
            }
            if (id == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY:
            RemoveProp(dialog, u"QV_Macro_Pointer");
            return FALSE;
        default: return FALSE;
    }
}

ScriptRecord* select_script(int, const std::vector<ScriptRecord*>& scripts, ScriptRecord* remembered) {
    SelectRecord record;
    record.scripts = &scripts;
    record.remembered = remembered;
    const INT_PTR result = DialogBoxParam(GetResourceModule(), SELECT_SCRIPT_DIALOG, GetTerminalWindowHandle(),
                                          select_script_dlg_proc, reinterpret_cast<LPARAM>(&record));
    // chosen is set just before EndDialog with IDOK; a cancel or a dialog that could not be
    // created gives null.
    return result == IDOK ? record.chosen : nullptr;
}

}  // namespace

void Bind_script_select_dialog() { Script_dialogs().Select_dialog = select_script; }
