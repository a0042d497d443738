// Verify Screen Contents (234) and Field Data ID (285): what the user picks
// goes into the caller's record on OK; script capture turns it into actions.
// Modal over the terminal window, run from the menu or the capture toolbar's
// commands, never from inside the run loop.

#include "script/ui/capture_dialogs.h"

#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/shell_windows.h"
#include "platform/text.h"
#include "platform/ui/resource_module.h"

#include <cstdio>

namespace {

// The window property under this name is how messages after WM_INITDIALOG find the record. The
// dialog only borrows the pointer, and each procedure removes the property in WM_DESTROY.
constexpr const char16_t* RECORD_PROP = u"CaptureDialogRecord";
// Texts read back from an edit or a list item, in UTF-16 units.
constexpr int ITEM_TEXT_MAX = 4300;

// Asks for the length first and sizes the buffer one unit larger, because LB_GETTEXT also writes a
// terminating zero, which the last resize drops. A failed query or a text longer than
// ITEM_TEXT_MAX gives an empty string, which a caller can't tell from an empty item.
std::u16string item_text(HWND dialog, int list, LRESULT row) {
    const LRESULT length = SendDlgItemMessage(dialog, list, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
    if (length == LB_ERR || length < 0 || length > ITEM_TEXT_MAX) return u"";
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    SendDlgItemMessage(dialog, list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// ---- 234

void verify_update_ok(HWND dialog) {
    const LRESULT selected = SendDlgItemMessage(dialog, VERIFY_PHRASE_LIST, LB_GETSELCOUNT, 0, 0);
    EnableWindow(GetDlgItem(dialog, IDOK), selected != LB_ERR && selected > 0);
}

// Collects the selected rows in a local vector first, so the caller's vector stays untouched on
// every path that ends as Cancel. A missing record skips the loop and ends that way too.
void verify_take(HWND dialog) {
    auto* record = static_cast<VerifyScreenRecord*>(GetProp(dialog, RECORD_PROP));
    const LRESULT count = SendDlgItemMessage(dialog, VERIFY_PHRASE_LIST, LB_GETCOUNT, 0, 0);
    std::vector<int> chosen;
    for (LRESULT row = 0; record && row < count; ++row) {
        // LB_GETSEL is positive for a selected row, 0 for an unselected one and LB_ERR (-1) on
        // failure, so this one test skips the last two.
        if (SendDlgItemMessage(dialog, VERIFY_PHRASE_LIST, LB_GETSEL, static_cast<WPARAM>(row), 0) <= 0) continue;
        chosen.push_back(static_cast<int>(row));
    }
    // An OK that arrives with nothing selected ends as Cancel.
    if (!record || chosen.empty()) {
        EndDialog(dialog, IDCANCEL);
        return;
    }
    *record->selected = std::move(chosen);
    // The answer must be stored before this call, since IDOK is what makes run_verify_screen
    // return true and tells its caller to read the vector.
    EndDialog(dialog, IDOK);
}

}  // namespace

// WM_INITDIALOG gets the record through lparam and stores it as a property. Selection changes then
// only switch the OK button, and verify_take reads the selection once, on IDOK.
INT_PTR Verify_screen_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* record = reinterpret_cast<VerifyScreenRecord*>(lparam);
        // An incomplete record ends the dialog before the property is set, so verify_take never
        // meets a record with null members.
        if (!record || !record->phrases || !record->selected) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        SetProp(dialog, RECORD_PROP, record);
        PositionDialog(dialog, GetTerminalWindowHandle());
        // Nothing is selected at the start, so OK begins disabled; verify_update_ok enables it on
        // the first LBN_SELCHANGE that leaves a row selected.
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
        // Rows are 1-based as the user reads them; the item data keeps the
        // row in the low and the column in the high 16 bits.
        for (const ScreenPhrase& phrase : *record->phrases) {
            char place[32];
            // Two ints take at most 11 characters each, so with the comma, the tab and the zero
            // the text needs 25 bytes at most and fits. Row 5, column 12 gives "5,12" and a tab,
            // ahead of the phrase.
            std::snprintf(place, sizeof place, "%d,%d\t", phrase.row, phrase.column);
            const std::u16string text = Utf8ToUtf16(place) + Utf8ToUtf16(phrase.text);
            const LRESULT row =
                SendDlgItemMessage(dialog, VERIFY_PHRASE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            if (row == LB_ERR) continue;
            // The masks keep either number from spilling into the other half. Row 5, column 12
            // becomes 0x000C0005.
            const LPARAM data = static_cast<LPARAM>((static_cast<DWORD>(phrase.column & 0xFFFF) << 16) |
                                                    static_cast<DWORD>(phrase.row & 0xFFFF));
            SendDlgItemMessage(dialog, VERIFY_PHRASE_LIST, LB_SETITEMDATA, static_cast<WPARAM>(row), data);
        }
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LowWord(static_cast<DWORD>(wparam));
        const WORD code = HighWord(static_cast<DWORD>(wparam));
        if (id == VERIFY_PHRASE_LIST) {
            if (code == LBN_SELCHANGE) verify_update_ok(dialog);
            return TRUE;
        }
        if (id == IDOK) {
            verify_take(dialog);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    case WM_DESTROY:
        RemoveProp(dialog, RECORD_PROP);
        return FALSE;
    default: return FALSE;
    }
}

namespace {

// ---- 285

std::u16string edit_text(HWND dialog, int id) { return GetDlgItemText(dialog, id); }

// Adds the text unless an item already begins with it.
bool add_unless_listed(HWND dialog, int list, const std::u16string& text) {
    // An empty text has to be refused here, because the prefix test below would match it against
    // any item. It is also what combo_selection returns when nothing is chosen.
    if (text.empty()) return false;
    const LRESULT count = SendDlgItemMessage(dialog, list, LB_GETCOUNT, 0, 0);
    // rfind with position 0 can match only at the start of the item. With "ABC" listed, "AB" is
    // refused; with only "AB" listed, "ABC" is still added.
    for (LRESULT row = 0; row < count; ++row)
        if (item_text(dialog, list, row).rfind(text, 0) == 0) return false;
    SendDlgItemMessage(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return true;
}

// Deletes the selected item and selects the one before it (or the first).
void delete_selected(HWND dialog, int list) {
    const LRESULT row = SendDlgItemMessage(dialog, list, LB_GETCURSEL, 0, 0);
    if (row == LB_ERR) return;
    SendDlgItemMessage(dialog, list, LB_DELETESTRING, static_cast<WPARAM>(row), 0);
    const LRESULT count = SendDlgItemMessage(dialog, list, LB_GETCOUNT, 0, 0);
    // After the deletion the index before the removed row is still valid. Deleting row 2 selects
    // row 1, deleting row 0 selects the new row 0, and an emptied list selects nothing.
    if (count > 0) SendDlgItemMessage(dialog, list, LB_SETCURSEL, static_cast<WPARAM>(row > 0 ? row - 1 : 0), 0);
}

// Returns one UTF-8 string per row in list order. A row whose text can't be read yields an empty
// string instead of being left out, and a failed count (-1) yields an empty vector.
std::vector<std::string> list_items(HWND dialog, int list) {
    std::vector<std::string> items;
    const LRESULT count = SendDlgItemMessage(dialog, list, LB_GETCOUNT, 0, 0);
    for (LRESULT row = 0; row < count; ++row) items.push_back(Utf16ToUtf8(item_text(dialog, list, row)));
    return items;
}

// Reads the selected entry the way item_text does, with the combo box's own messages. No
// selection, a failed query or an overlong text all give an empty string, which add_unless_listed
// turns down.
std::u16string combo_selection(HWND dialog) {
    const LRESULT row = SendDlgItemMessage(dialog, FIELD_SYMBOLOGY_COMBO, CB_GETCURSEL, 0, 0);
    if (row == CB_ERR) return u"";
    const LRESULT length = SendDlgItemMessage(dialog, FIELD_SYMBOLOGY_COMBO, CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0);
    if (length == CB_ERR || length < 0 || length > ITEM_TEXT_MAX) return u"";
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    SendDlgItemMessage(dialog, FIELD_SYMBOLOGY_COMBO, CB_GETLBTEXT, static_cast<WPARAM>(row),
                       reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Only BST_CHECKED counts, so an indeterminate box reads as off.
bool checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Copies every control into the caller's answer and then ends with IDOK. Text still in the data ID
// edit travels in data_id_edit, apart from the listed ids, so an id typed but not added isn't
// merged into the list.
void field_take(HWND dialog) {
    auto* record = static_cast<FieldDataIdRecord*>(GetProp(dialog, RECORD_PROP));
    if (!record) {
        EndDialog(dialog, IDCANCEL);
        return;
    }
    // The pointer needs no test here, because WM_INITDIALOG sets the property only for a record
    // with an answer.
    FieldDataIdAnswer& a = *record->answer;
    a.prefix_on = checked(dialog, FIELD_PREFIX_CHECK);
    a.prefix = Utf16ToUtf8(edit_text(dialog, FIELD_PREFIX_EDIT));
    a.com_data_field = checked(dialog, FIELD_COM_DATA_CHECK);
    a.append_scan_data = checked(dialog, FIELD_APPEND_CHECK);
    a.data_id_edit = Utf16ToUtf8(edit_text(dialog, FIELD_DATA_ID_EDIT));
    a.data_ids = list_items(dialog, FIELD_DATA_ID_LIST);
    a.symbology_ids = list_items(dialog, FIELD_SYMBOLOGY_LIST);
    a.and_or_with_data_id = checked(dialog, FIELD_AND_OR_CHECK);
    EndDialog(dialog, IDOK);
}

}  // namespace

// Add and Delete change only the list boxes while the dialog is open. Nothing reaches the caller's
// answer until IDOK runs field_take, so Cancel leaves it as it was.
INT_PTR Field_data_id_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* record = reinterpret_cast<FieldDataIdRecord*>(lparam);
        // A negative field is refused, which includes the record's default of -1.
        if (!record || record->field < 0 || !record->answer) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        SetProp(dialog, RECORD_PROP, record);
        PositionDialog(dialog, GetTerminalWindowHandle());
        SendDlgItemMessage(dialog, FIELD_PREFIX_EDIT, EM_LIMITTEXT, FIELD_PREFIX_MAX, 0);
        // Holds the result of the latest CB_ADDSTRING, so the combo opens on the entry added last.
        // Without choices it stays CB_ERR and nothing is selected.
        LRESULT any = CB_ERR;
        for (const std::string& name : Capture_symbology_choices()) {
            const std::u16string text = Utf8ToUtf16(name);
            any = SendDlgItemMessage(dialog, FIELD_SYMBOLOGY_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        if (any != CB_ERR) SendDlgItemMessage(dialog, FIELD_SYMBOLOGY_COMBO, CB_SETCURSEL, static_cast<WPARAM>(any), 0);
        SetFocus(GetDlgItem(dialog, FIELD_DATA_ID_EDIT));
        return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
        const int id = LowWord(static_cast<DWORD>(wparam));
        const WORD code = HighWord(static_cast<DWORD>(wparam));
        switch (id) {
        case FIELD_DATA_ID_ADD:
            // The edit is cleared only when the text was really added; a refused text stays there
            // for the user to change.
            if (code == BN_CLICKED && add_unless_listed(dialog, FIELD_DATA_ID_LIST, edit_text(dialog, FIELD_DATA_ID_EDIT)))
                SetDlgItemText(dialog, FIELD_DATA_ID_EDIT, u"");
            return TRUE;
        case FIELD_DATA_ID_DELETE:
            if (code == BN_CLICKED) delete_selected(dialog, FIELD_DATA_ID_LIST);
            return TRUE;
        case FIELD_SYMBOLOGY_ADD:
            if (code == BN_CLICKED) add_unless_listed(dialog, FIELD_SYMBOLOGY_LIST, combo_selection(dialog));
            return TRUE;
        case FIELD_SYMBOLOGY_DELETE:
            if (code == BN_CLICKED) delete_selected(dialog, FIELD_SYMBOLOGY_LIST);
            return TRUE;
        case IDOK:
            field_take(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default: return FALSE;
        }
    }
    case WM_DESTROY:
        RemoveProp(dialog, RECORD_PROP);
        return FALSE;
    default: return FALSE;
    }
}

namespace {

// The record can live on this stack frame because DialogBoxParam returns only after the dialog has
// ended. Any result other than IDOK, including a failure to create the dialog, returns false.
bool run_verify_screen(int, const std::vector<ScreenPhrase>& phrases, std::vector<int>* selected) {
    VerifyScreenRecord record{&phrases, selected};
    return DialogBoxParam(GetResourceModule(), VERIFY_SCREEN_DIALOG, GetTerminalWindowHandle(), Verify_screen_dlg_proc,
                          reinterpret_cast<LPARAM>(&record)) == IDOK;
}

// Follows the same pattern as run_verify_screen: the stack record outlives the modal dialog, and
// `answer` is filled only when this returns true.
bool run_field_data_id(int, int field, FieldDataIdAnswer* answer) {
    FieldDataIdRecord record{field, answer};
    return DialogBoxParam(GetResourceModule(), FIELD_DATA_ID_DIALOG, GetTerminalWindowHandle(), Field_data_id_dlg_proc,
                          reinterpret_cast<LPARAM>(&record)) == IDOK;
}

}  // namespace

// Call this before script capture needs either dialog; the two runners are local to this file and
// are reached through these assignments.
void Bind_capture_dialogs() {
    CaptureServices& c = Capture_services();
    c.Verify_screen = run_verify_screen;
    c.Field_data_id = run_field_data_id;
}
