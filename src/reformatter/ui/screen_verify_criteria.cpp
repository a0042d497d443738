// The Screen Verify Criteria dialog: the text is for reading, so any command
// of the dialog other than OK or Cancel takes the selection away rather than
// leaving the whole text highlighted.
#include "reformatter/ui/screen_verify_criteria.h"

#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "session/reformatter_port.h"

INT_PTR ScreenVerifyCriteriaDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* text = reinterpret_cast<const char16_t*>(lparam);
        if (!text) {
            EndDialog(dialog, IDCANCEL);
            return 1;
        }
        SetDlgItemText(dialog, SCREEN_VERIFY_EDIT, text);
        return 1;
    }
    case WM_COMMAND: {
        const int id = static_cast<int>(wparam & 0xFFFF);
        if (id == IDOK || id == IDCANCEL) {
            EndDialog(dialog, id);
            return 1;
        }
        const HWND edit = GetDlgItem(dialog, SCREEN_VERIFY_EDIT);
        SendMessage(edit, EM_SETSEL, 0, -1);
        SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);
        return 1;
    }
    default:
        return 0;
    }
}

void ShowScreenVerifyCriteria(HWND owner, HMODULE resources) {
    const std::u16string text = Reformatter().Get_screen_group_info();
    if (text.empty()) {
        MessageBox(owner, u"None", u"Screen Verify Criteria", MB_OK);
        return;
    }
    DialogBoxParam(resources, SCREEN_VERIFY_DIALOG, owner, ScreenVerifyCriteriaDlgProc,
                   reinterpret_cast<LPARAM>(text.c_str()));
}
