// The key-map editor and tester dialogs. Both are modeless, made from the
// resource module's templates 306 and 318, and share the thread with the
// terminal. While one waits for a key, its "Map Key" or "Test Key" button
// hands every keyboard message (0x100-0x10F) to the terminal window, so the
// key takes the same path as a typed one: the editor sees it in
// KeymapCaptureKey, the tester in the model's check of the queued code.

#include "terminal/ui/keymap_dialogs.h"

#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/shell_windows.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/virtual_keys.h"
#include "terminal/host_session_services.h"
#include "terminal/key_map_files.h"
#include "terminal/keymap_editor.h"

#include <algorithm>
#include <cstdio>

// The window handle doubles as the editor's open flag. WM_INITDIALOG sets it and CloseKeymapEditor
// clears it before ending the dialog, so null means closed even while the window itself still
// exists. Code that has let messages run compares its own handle with this one before going on.
HWND Keymap_editor_window = nullptr;
// Kept like the editor's handle: set in WM_INITDIALOG, cleared first thing when the tester closes.
HWND Keymap_tester_window = nullptr;

namespace {

// Window property in which subclass_button keeps a button's former procedure.
constexpr const char16_t* PREV_PROC = u"PrevProc";
// Dialog size limits: made no larger than 480 x 300 (or the main window's
// client area); controls laid out for a width kept within these bounds.
constexpr int DIALOG_MAX_WIDTH = 480;
constexpr int DIALOG_MAX_HEIGHT = 300;
constexpr int EDITOR_MIN_WIDTH = 200, EDITOR_MAX_WIDTH = 500;
constexpr int TESTER_MIN_WIDTH = 200, TESTER_MAX_WIDTH = 400;
constexpr int DIALOG_MIN_HEIGHT = 200;
// Narrower than this, the waiting test button reads "Cancel".
constexpr int CANCEL_TEST_MIN_WIDTH = 83;

// Keys that only accompany another key. KeymapCaptureKey lets them pass without ending the wait:
// for Ctrl+F5 the Ctrl message changes nothing and F5 then makes the mapping.
bool is_modifier_key(UINT key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL || key == VK_PROCESSKEY;
}

// The panel is a static text: line ends as it shows them.
void set_panel(HWND dialog, const std::u16string& text) {
    std::u16string shown;
    shown.reserve(text.size());
    for (char16_t c : text)
        if (c != u'\r') shown += c;
    SetDlgItemText(dialog, KEYMAP_TEXT_PANEL, shown.c_str());
}

// Gives an empty string for a row that does not exist. LB_GETTEXTLEN leaves out the terminator
// that LB_GETTEXT writes, so the buffer is one character longer and is trimmed afterwards.
std::u16string list_text(HWND dialog, int id, LRESULT row) {
    const LRESULT length = SendDlgItemMessage(dialog, id, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
    if (length == LB_ERR || length < 0) return u"";
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    SendDlgItemMessage(dialog, id, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

LRESULT selected_row(HWND dialog) { return SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_GETCURSEL, 0, 0); }

// No selection gives 0, which callers take as "no code". The low 16 bits are the code; tester_skip
// also tests the unmasked value for KEYMAP_GROUP_START, so the mask belongs in the callers and not
// here.
std::uint32_t row_data(HWND dialog, LRESULT row) {
    if (row == LB_ERR) return 0;
    return static_cast<std::uint32_t>(SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_GETITEMDATA,
                                                         static_cast<WPARAM>(row), 0));
}

LRESULT row_count(HWND dialog) { return SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_GETCOUNT, 0, 0); }

// Emptying the list drops the selection too, so callers must select a row afterwards. They do so
// by an item's index in the vector, which means the rows must stay in the order they were added:
// the list box must not sort.
void fill_list(HWND dialog, const std::vector<KeymapListItem>& items) {
    SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_RESETCONTENT, 0, 0);
    for (const KeymapListItem& item : items) {
        const LRESULT row = SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_ADDSTRING, 0,
                                               reinterpret_cast<LPARAM>(item.text.c_str()));
        if (row != LB_ERR)
            SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_SETITEMDATA, static_cast<WPARAM>(row),
                               static_cast<LPARAM>(item.data));
    }
}

// A control absent from the template is passed over. The floor of 10 keeps a cramped layout from
// asking for a zero or negative size.
void place(HWND dialog, int id, int x, int y, int cx, int cy) {
    if (HWND control = GetDlgItem(dialog, id)) MoveWindow(control, x, y, std::max(cx, 10), std::max(cy, 10), TRUE);
}

// Made as wide and high as the main window's client area allows, then placed.
void size_and_place(HWND dialog) {
    RECT client{};
    GetClientRect(Keymap_shell_hooks().Main_window(), &client);
    int width = std::min<int>(client.right - client.left, DIALOG_MAX_WIDTH);
    int height = std::min<int>(client.bottom - client.top, DIALOG_MAX_HEIGHT);
    // A minimized main window has an empty client area; the dialog then gets the full 480 x 300.
    // Otherwise the smaller value wins: a client area of 400 x 700 gives 400 x 300.
    if (width <= 0) width = DIALOG_MAX_WIDTH;
    if (height <= 0) height = DIALOG_MAX_HEIGHT;
    SetWindowPos(dialog, HWND_TOP, 0, 0, width, height, SWP_NOZORDER);
    PositionDialog(dialog, Keymap_shell_hooks().Main_window());
}

// ---- the "Map Key" / "Test Key" subclass

LRESULT capture_button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto previous = reinterpret_cast<WNDPROC>(GetProp(button, PREV_PROC));
    // Only the button with the focus receives keys, so this works only while editor_labels or
    // tester_labels has put the focus here. With no terminal window the key is swallowed; passed
    // on, Enter or Space would press the button in the middle of a wait.
    if (message >= 0x100 && message <= 0x10F && Keymap_capture_active()) {
        if (HWND terminal = Keymap_shell_hooks().Terminal_window()) return SendMessage(terminal, message, wparam, lparam);
        return 0;
    }
    // The property has to go before the window does. The former procedure was read at the top, so
    // it still gets this WM_DESTROY through the call below.
    if (message == WM_DESTROY && previous) {
        SetWindowLongPtr(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemoveProp(button, PREV_PROC);
    }
    return previous ? CallWindowProc(previous, button, message, wparam, lparam) : 0;
}

// Call it once per button. A second call would save capture_button_proc as its own predecessor,
// and the first forwarded message would recurse without end. The property is set before the
// procedure is swapped, so the new procedure finds it from its first message.
void subclass_button(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) return;
    const LONG_PTR previous = GetWindowLongPtr(button, GWLP_WNDPROC);
    SetProp(button, PREV_PROC, reinterpret_cast<void*>(previous));
    SetWindowLongPtr(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&capture_button_proc));
}

// ---- editor

int selected_emulation(HWND dialog) {
    const LRESULT row = SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_GETCURSEL, 0, 0);
    // The item data is the key set's number, stored with each name in WM_INITDIALOG; the row
    // number is not the set number.
    if (row == CB_ERR) return KEY_KIND_DEFAULT;
    return static_cast<int>(SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_GETITEMDATA,
                                               static_cast<WPARAM>(row), 0));
}

// 0 when no row is selected.
WORD selected_code(HWND dialog) { return static_cast<WORD>(row_data(dialog, selected_row(dialog)) & 0xFFFF); }

// Switches the captions between waiting and idle. The waiting ones have no ampersand, so the
// dialog offers no Alt shortcuts while Alt combinations belong to the key being mapped.
void editor_labels(HWND dialog, bool waiting) {
    if (waiting) {
        SetDlgItemText(dialog, KEYMAP_EMULATION_LABEL, u"Emulation Type:");
        SetDlgItemText(dialog, KEYMAP_LIST_LABEL, u"Key to Map:");
        SetDlgItemText(dialog, KEYMAP_MAP_BUTTON, u"Map Key");
        SetDlgItemText(dialog, KEYMAP_UNDO_BUTTON, u"Undo");
        SetDlgItemText(dialog, KEYMAP_SHOW_ALL, u"Show All Keys");
        Keymap_shell_hooks().Clear_modifiers(false);
        // The focus must be on the subclassed button, because its procedure is what passes the
        // keys on to the terminal.
        SetFocus(GetDlgItem(dialog, KEYMAP_MAP_BUTTON));
    } else {
        SetDlgItemText(dialog, KEYMAP_EMULATION_LABEL, u"&Emulation Type:");
        SetDlgItemText(dialog, KEYMAP_LIST_LABEL, u"&Key to Map:");
        SetDlgItemText(dialog, KEYMAP_MAP_BUTTON, u"Map Key");
        SetDlgItemText(dialog, KEYMAP_UNDO_BUTTON, u"&Undo");
        SetDlgItemText(dialog, KEYMAP_SHOW_ALL, u"&Show All Keys");
    }
}

void editor_layout(HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    // Two columns with the button row below. A client area 480 wide gives columns of 228 at x = 8
    // and x = 244. Below the minimum the controls keep the minimum layout and are cut off at the
    // edge rather than overlapping.
    const int w = std::clamp<int>(client.right - client.left, EDITOR_MIN_WIDTH, EDITOR_MAX_WIDTH);
    const int h = std::max<int>(client.bottom - client.top, DIALOG_MIN_HEIGHT);
    const int half = (w - 24) / 2;
    const int right = 16 + half;
    place(dialog, KEYMAP_EMULATION_LABEL, 8, 6, half, 18);
    place(dialog, KEYMAP_EMULATION_LIST, 8, 26, half, 26);
    place(dialog, KEYMAP_LIST_LABEL, 8, 58, half, 18);
    place(dialog, KEYMAP_FUNCTION_LIST, 8, 78, half, h - 78 - 44);
    place(dialog, KEYMAP_TEXT_PANEL, right, 6, half, h - 6 - 72);
    place(dialog, KEYMAP_SHOW_ALL, right, h - 64, half, 20);
    // Four buttons with three gaps of 6 between margins of 8. At width 480 each is (480 - 16 - 18)
    // / 4 = 111 wide, at x = 8, 125, 242 and 359.
    const int button = (w - 16 - 3 * 6) / 4;
    const int y = h - 36;
    place(dialog, KEYMAP_MAP_BUTTON, 8, y, button, 28);
    place(dialog, KEYMAP_UNDO_BUTTON, 8 + (button + 6), y, button, 28);
    place(dialog, IDOK, 8 + 2 * (button + 6), y, button, 28);
    place(dialog, IDCANCEL, 8 + 3 * (button + 6), y, button, 28);
}

// Rebuilds the list and picks a row in this order: the row with the given code, the row with the
// text selected before, the first row. A code of 0 asks for no particular row, so a change of
// emulation or of "Show All Keys" stays on the same function if the new list has it.
void editor_refill(HWND dialog, WORD code) {
    const LRESULT old_row = selected_row(dialog);
    // Read before fill_list, which empties the list and with it the selection.
    const std::u16string old_text = old_row == LB_ERR ? u"" : list_text(dialog, KEYMAP_FUNCTION_LIST, old_row);
    const bool show_all = IsDlgButtonChecked(dialog, KEYMAP_SHOW_ALL) == BST_CHECKED;
    const std::vector<KeymapListItem> items = Keymap_function_list(selected_emulation(dialog), show_all);
    fill_list(dialog, items);
    LRESULT pick = -1;
    for (std::size_t i = 0; code != 0 && pick < 0 && i < items.size(); ++i)
        if (items[i].data == code) pick = static_cast<LRESULT>(i);
    for (std::size_t i = 0; pick < 0 && !old_text.empty() && i < items.size(); ++i)
        if (items[i].text == old_text) pick = static_cast<LRESULT>(i);
    if (pick < 0 && !items.empty()) pick = 0;
    if (pick >= 0) SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_SETCURSEL, static_cast<WPARAM>(pick), 0);
    // LB_SETCURSEL sends no LBN_SELCHANGE, so the panel has to be refreshed explicitly.
    PostMessage(dialog, WM_KEYMAP_DESCRIBE, 0, 0);
}

void editor_describe(HWND dialog, std::u16string text = u"") {
    Describe_value_mappings(selected_code(dialog), text);
    set_panel(dialog, text);
}

void editor_map_key(HWND dialog) {
    // What is queued (the click's own key-up) is handled before the wait.
    ProcessPendingMessages();
    // The messages just handled may have closed the editor; its controls must then be left alone.
    // The selected code is read only after this point, since those messages may also have moved
    // the selection.
    if (Keymap_editor_window != dialog) return;
    const WORD code = selected_code(dialog);
    editor_labels(dialog, true);
    // For these three codes the low byte is the virtual key itself: 0xFF11 & 0xFF = 0x11, which is
    // VK_CONTROL. They are probed rather than mapped. The target of -1 lets modifier keys get past
    // the early return in KeymapCaptureKey and reach the probe.
    if (code >= 0xFF10 && code <= 0xFF12) {
        Keymap_map_target = -1;
        Keymap_start_sticky_probe(static_cast<UINT>(code & 0xFF));
        const char16_t* name = code == 0xFF11 ? u"Ctrl" : code == 0xFF12 ? u"Alt" : u"Shift";
        set_panel(dialog, std::u16string(u"Press and release the ") + name + u" key, followed by the Enter key.");
    } else {
        // A probe left over from before would send KeymapCaptureKey down its probe branch, and the
        // key would never be stored as a mapping.
        Keymap_clear_sticky_probe();
        Keymap_map_target = selected_emulation(dialog);
        set_panel(dialog, u"Press the key combination desired....");
    }
}

// Ends the wait without storing anything; the dialog stays open and goes back to its idle
// captions.
void editor_cancel_wait(HWND dialog) {
    Keymap_stop_waiting();
    editor_labels(dialog, false);
    editor_describe(dialog, u"Key detection cancelled!\r\n\r\n");
}

// Cancel works in stages. During a wait it ends only the wait; with no changes it closes at once;
// otherwise it asks. Cancel in that question leaves the editor open with its changes, and so does
// Yes when the file cannot be saved.
void editor_close_request(HWND dialog) {
    if (Keymap_waiting()) {
        editor_cancel_wait(dialog);
        return;
    }
    if (!KeymapChanged()) {
        CloseKeymapEditor(false);
        return;
    }
    const int answer = MessageBox(dialog, u"Do you want to save your changes?", u"Keymap Editor", MB_YESNOCANCEL);
    if (answer == IDYES) CloseKeymapEditor(true);
    else if (answer == IDNO) CloseKeymapEditor(false);
}

INT_PTR editor_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        // Recorded here because OpenKeymapEditor never stores the handle of a new window.
        Keymap_editor_window = dialog;
        const auto param = static_cast<std::uint32_t>(lparam);
        // Unpacks what OpenKeymapEditor packed: the key set in the top byte, the code in the low
        // 16 bits. 0x0300FF11 is set 3, code 0xFF11.
        const int index = param == 0 ? 0 : static_cast<int>(param >> 24);
        const WORD code = static_cast<WORD>(param & 0xFFFF);
        // Row 0 stays chosen if no entry has the requested set.
        LRESULT pick = 0;
        for (int i = 0; i < KEYMAP_EMULATION_COUNT; ++i) {
            const LRESULT row = SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_ADDSTRING, 0,
                                                   reinterpret_cast<LPARAM>(Keymap_emulation_names[i]));
            if (row == CB_ERR) continue;
            SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_SETITEMDATA, static_cast<WPARAM>(row),
                               Keymap_emulation_sets[i]);
            if (Keymap_emulation_sets[i] == index) pick = row;
        }
        SendDlgItemMessage(dialog, KEYMAP_EMULATION_LIST, CB_SETCURSEL, static_cast<WPARAM>(pick), 0);
        // With a code given, the refill should look for it in the full list, since the short one
        // may leave it out.
        if (code != 0) CheckDlgButton(dialog, KEYMAP_SHOW_ALL, BST_CHECKED);
        subclass_button(dialog, KEYMAP_MAP_BUTTON);
        editor_labels(dialog, false);
        // Posted so that it runs after this setup. editor_refill reads the emulation box and the
        // check box, so both must be set by then.
        PostMessage(dialog, WM_KEYMAP_REFILL, code, 0);
        EnableWindow(GetDlgItem(dialog, KEYMAP_UNDO_BUTTON), FALSE);
        size_and_place(dialog);
        editor_layout(dialog);
        return TRUE;
    }
    case WM_SIZE:
        editor_layout(dialog);
        return TRUE;
    case WM_KEYMAP_REFILL:
        editor_refill(dialog, static_cast<WORD>(wparam));
        return TRUE;
    case WM_KEYMAP_DESCRIBE:
        editor_describe(dialog);
        return TRUE;
    // Sent by KeymapCaptureKey when a key other than a modifier goes down during a probe. Undo is
    // offered only if the probe left a sticky setting different from the one Undo would bring
    // back.
    case WM_KEYMAP_END_PROBE: {
        const std::u16string text = Keymap_end_sticky_probe();
        set_panel(dialog, text);
        EnableWindow(GetDlgItem(dialog, KEYMAP_UNDO_BUTTON), Keymap_edit_sticky != Keymap_undo_sticky);
        editor_labels(dialog, false);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LowWord(static_cast<DWORD>(wparam));
        const WORD code = HighWord(static_cast<DWORD>(wparam));
        switch (id) {
        case KEYMAP_EMULATION_LIST:
            // Code 0: keep the same function by its text if the other key set lists it.
            if (code == CBN_SELCHANGE) PostMessage(dialog, WM_KEYMAP_REFILL, 0, 0);
            return TRUE;
        case KEYMAP_FUNCTION_LIST:
            if (code == LBN_SELCHANGE) PostMessage(dialog, WM_KEYMAP_DESCRIBE, 0, 0);
            return TRUE;
        case KEYMAP_SHOW_ALL:
            if (code == BN_CLICKED) PostMessage(dialog, WM_KEYMAP_REFILL, 0, 0);
            return TRUE;
        case KEYMAP_MAP_BUTTON:
            // Keys cannot press the button during a wait, but the mouse can; such a click is
            // ignored here, whereas the tester's button takes it as a cancel.
            if (code == BN_CLICKED && !Keymap_waiting()) editor_map_key(dialog);
            return TRUE;
        case KEYMAP_UNDO_BUTTON:
            Keymap_undo();
            EnableWindow(GetDlgItem(dialog, KEYMAP_UNDO_BUTTON), FALSE);
            // The button just disabled may have held the focus, and a disabled window receives no
            // keys, so the focus moves to a button that is enabled.
            SetFocus(GetDlgItem(dialog, KEYMAP_MAP_BUTTON));
            PostMessage(dialog, WM_KEYMAP_DESCRIBE, 0, 0);
            return TRUE;
        case IDOK:
            // During a wait OK means the same as Cancel, so the editor does not save and close
            // with a mapping half made.
            if (Keymap_waiting()) editor_cancel_wait(dialog);
            else CloseKeymapEditor(true);
            return TRUE;
        case IDCANCEL:
            editor_close_request(dialog);
            return TRUE;
        default: return FALSE;
        }
    }
    default: return FALSE;
    }
}

// ---- tester

std::u16string tester_item_text(HWND dialog) {
    const LRESULT row = selected_row(dialog);
    return row == LB_ERR ? u"" : list_text(dialog, KEYMAP_FUNCTION_LIST, row);
}

// The last row only marks the end of the run: "Test Key" and "Skip Key" are disabled on it. In a
// list of 10 rows, rows 0 to 8 can be tested. An empty list counts as being at its end.
bool on_last_item(HWND dialog) {
    const LRESULT count = row_count(dialog);
    return count <= 0 || selected_row(dialog) >= count - 1;
}

void tester_labels(HWND dialog, bool waiting) {
    if (waiting) {
        Keymap_shell_hooks().Clear_modifiers(false);
        SetDlgItemText(dialog, KEYMAP_LIST_LABEL, u"Key to Test:");
        SetDlgItemText(dialog, KEYMAP_SKIP_BUTTON, u"Skip Key");
        SetDlgItemText(dialog, KEYMAP_MAP_BUTTON, u"Map Key");
        HWND test = GetDlgItem(dialog, KEYMAP_TEST_BUTTON);
        // The caption depends on the width tester_layout gave the button. A layout 400 wide makes
        // it (400 - 28) / 3 = 124, room for "Cancel Test"; one 200 wide makes it 57, which is
        // under 83 and gives "Cancel".
        RECT r{};
        GetClientRect(test, &r);
        SetDlgItemText(dialog, KEYMAP_TEST_BUTTON,
                       r.right - r.left < CANCEL_TEST_MIN_WIDTH ? u"Cancel" : u"Cancel Test");
        SetFocus(test);
    } else {
        SetDlgItemText(dialog, KEYMAP_LIST_LABEL, u"&Key to Test:");
        SetDlgItemText(dialog, KEYMAP_TEST_BUTTON, u"Test Key");
        SetDlgItemText(dialog, KEYMAP_SKIP_BUTTON, u"&Skip Key");
        SetDlgItemText(dialog, KEYMAP_MAP_BUTTON, u"&Map Key");
    }
}

void tester_layout(HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    // List on the left, panel on the right and three buttons below, within 200 to 400 pixels of
    // width; a wider window leaves the rest empty.
    const int w = std::clamp<int>(client.right - client.left, TESTER_MIN_WIDTH, TESTER_MAX_WIDTH);
    const int h = std::max<int>(client.bottom - client.top, DIALOG_MIN_HEIGHT);
    const int half = (w - 24) / 2;
    place(dialog, KEYMAP_LIST_LABEL, 8, 6, half, 18);
    place(dialog, KEYMAP_FUNCTION_LIST, 8, 26, half, h - 26 - 44);
    place(dialog, KEYMAP_TEXT_PANEL, 16 + half, 6, half, h - 6 - 44);
    const int button = (w - 16 - 2 * 6) / 3;
    const int y = h - 36;
    place(dialog, KEYMAP_TEST_BUTTON, 8, y, button, 28);
    place(dialog, KEYMAP_SKIP_BUTTON, 8 + (button + 6), y, button, 28);
    place(dialog, KEYMAP_MAP_BUTTON, 8 + 2 * (button + 6), y, button, 28);
}

void tester_describe(HWND dialog, std::u16string text = u"") {
    const std::u16string item = tester_item_text(dialog);
    Describe_test_mappings(item, static_cast<WORD>(row_data(dialog, selected_row(dialog)) & 0xFFFF), text);
    set_panel(dialog, text);
}

void tester_enable_buttons(HWND dialog) {
    const BOOL more = on_last_item(dialog) ? FALSE : TRUE;
    EnableWindow(GetDlgItem(dialog, KEYMAP_TEST_BUTTON), more);
    EnableWindow(GetDlgItem(dialog, KEYMAP_SKIP_BUTTON), more);
}

// Sets what the model compares the next key with. A nonzero Keymap_test_expected is itself the
// waiting state, so a row whose code is 0 starts no wait and leaves captions and panel as they
// were. Callers therefore put the idle captions back first.
void tester_start_step(HWND dialog, const std::u16string& text) {
    const std::u16string item = tester_item_text(dialog);
    Keymap_item_test_type(item, &Keymap_test_type, &Keymap_test_hp);
    Keymap_test_expected = static_cast<WORD>(row_data(dialog, selected_row(dialog)) & 0xFFFF);
    if (Keymap_test_expected == 0) return;
    tester_labels(dialog, true);
    set_panel(dialog, text);
}

void tester_test_key(HWND dialog) {
    // The same button starts and cancels: a nonzero expected code means a test is running, and the
    // click ends it.
    if (Keymap_test_expected != 0) {
        Keymap_test_expected = 0;
        tester_labels(dialog, false);
        set_panel(dialog, u"Test cancelled.\r\n");
        return;
    }
    ProcessPendingMessages();
    // As in the editor, the pending messages may have closed the dialog.
    if (Keymap_tester_window != dialog) return;
    tester_start_step(dialog, u"Waiting for key combination....\r\n");
}

// The selection moved (by "Skip Key" or by hand): a waiting step ends and,
// when one was waiting, the next starts.
void tester_moved(HWND dialog, bool was_waiting) {
    // Callers must set Keymap_test_expected to 0 first and pass on whether a test was running.
    // Were it still set, tester_test_key would take the call as a cancel and not start the next
    // step.
    tester_enable_buttons(dialog);
    tester_labels(dialog, false);
    tester_describe(dialog);
    if (was_waiting && !on_last_item(dialog)) tester_test_key(dialog);
}

// Moves to the next row marked as the start of a group, or to the last row. From row 3 with groups
// starting at 0 and 6, it passes rows 4 and 5 and stops at 6. A test in progress goes on with the
// new row.
void tester_skip(HWND dialog) {
    const bool was_waiting = Keymap_test_expected != 0;
    Keymap_test_expected = 0;
    const LRESULT count = row_count(dialog);
    LRESULT row = selected_row(dialog) + 1;
    while (row < count - 1 && !(row_data(dialog, row) & KEYMAP_GROUP_START)) ++row;
    // Skipping from the last row would step past the end; this keeps the selection there.
    row = std::min<LRESULT>(row, count - 1);
    SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
    // A selection set by message raises no LBN_SELCHANGE, so the follow-up is called directly.
    tester_moved(dialog, was_waiting);
}

// Hands the selected key over to the editor. The item is noted after the tester closes, because
// CloseKeymapTester clears it. Being non-empty, it later makes CloseKeymapEditor open the tester
// again, on this same row.
void tester_map_key(HWND dialog) {
    const std::u16string item = tester_item_text(dialog);
    const WORD code = static_cast<WORD>(row_data(dialog, selected_row(dialog)) & 0xFFFF);
    CloseKeymapTester();
    Keymap_tester_item = item;
    OpenKeymapEditor(Keymap_item_set(item), code);
}

INT_PTR tester_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        Keymap_tester_window = dialog;
        const std::vector<KeymapListItem> items = Keymap_tester_list();
        fill_list(dialog, items);
        LRESULT pick = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!Keymap_tester_item.empty() && items[i].text == Keymap_tester_item) pick = static_cast<LRESULT>(i);
        SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_SETCURSEL, static_cast<WPARAM>(pick), 0);
        // Used up here. Left in place, it would make any later closing of the editor open the
        // tester.
        Keymap_tester_item.clear();
        subclass_button(dialog, KEYMAP_TEST_BUTTON);
        tester_labels(dialog, false);
        size_and_place(dialog);
        tester_layout(dialog);
        tester_enable_buttons(dialog);
        PostMessage(dialog, WM_KEYMAP_DESCRIBE, 0, 0);
        SetFocus(GetDlgItem(dialog, KEYMAP_TEST_BUTTON));
        return TRUE;
    }
    case WM_SIZE:
        tester_layout(dialog);
        return TRUE;
    case WM_KEYMAP_DESCRIBE:
        tester_describe(dialog);
        return TRUE;
    case WM_COMMAND: {
        const int id = LowWord(static_cast<DWORD>(wparam));
        const WORD code = HighWord(static_cast<DWORD>(wparam));
        switch (id) {
        case KEYMAP_FUNCTION_LIST:
            if (code == LBN_SELCHANGE) {
                // The old step ends before tester_moved runs, which starts a new one if a test was
                // under way.
                const bool was_waiting = Keymap_test_expected != 0;
                Keymap_test_expected = 0;
                tester_moved(dialog, was_waiting);
            }
            return TRUE;
        case KEYMAP_TEST_BUTTON:
            if (code == BN_CLICKED) tester_test_key(dialog);
            return TRUE;
        case KEYMAP_SKIP_BUTTON:
            if (code == BN_CLICKED) tester_skip(dialog);
            return TRUE;
        case KEYMAP_MAP_BUTTON:
            if (code == BN_CLICKED) tester_map_key(dialog);
            return TRUE;
        case IDOK:
        case IDCANCEL:
            CloseKeymapTester();
            return TRUE;
        default: return FALSE;
        }
    }
    default: return FALSE;
    }
}

// The model's view of the tester.
bool tester_open() { return Keymap_tester_window != nullptr; }

// Only the panel changes; the captions stay as they are for a wait, so another key can be tried.
void tester_failed(const std::u16string& text) {
    if (Keymap_tester_window) set_panel(Keymap_tester_window, text);
}

// Moves one row on, not one group as "Skip Key" does, and waits for the next key at once. The run
// ends at the last row, which is only described, or at a row without a code.
void tester_succeeded() {
    HWND dialog = Keymap_tester_window;
    if (!dialog) return;
    tester_labels(dialog, false);
    const LRESULT count = row_count(dialog);
    const LRESULT next = std::min<LRESULT>(selected_row(dialog) + 1, count - 1);
    SendDlgItemMessage(dialog, KEYMAP_FUNCTION_LIST, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
    tester_enable_buttons(dialog);
    if (on_last_item(dialog)) tester_describe(dialog);
    else tester_start_step(dialog, u"Test Succeeded!\r\nWaiting for key combination....\r\n");
}

void destroy_later(HWND dialog) {
    // Ended from inside its own procedure: the dialog manager destroys it
    // once that returns.
    if (dialog && IsWindow(dialog)) EndDialog(dialog, IDCANCEL);
}

}  // namespace

KeymapShellHooks& Keymap_shell_hooks() { return Seam_table<KeymapShellHooks>(); }

// One editor at a time: when it is already open it only gets the focus, and the index and code are
// ignored. A negative index opens it on key set 0 with no code selected.
void OpenKeymapEditor(int index, WORD code) {
    if (Keymap_editor_window) {
        SetFocus(Keymap_editor_window);
        return;
    }
    // Comes before the window is made, because the dialog's own procedure already works on the
    // edit that this starts.
    Keymap_begin_edit();
    // Set 3 with code 0xFF11 becomes 0x0300FF11. The set has one byte, so it must stay below 256.
    const LPARAM param = index < 0 ? 0 : static_cast<LPARAM>(code) + (static_cast<LPARAM>(index) << 24);
    HWND dialog = CreateDialogParamAsync(GetResourceModule(), KEYMAP_EDITOR_DIALOG, Keymap_shell_hooks().Main_window(),
                                         editor_proc, param, [](INT_PTR) {});
    if (!dialog) {
        Keymap_editor_window = nullptr;
        // Ends the edit just begun and, if the tester had sent the user here, opens the tester
        // again.
        CloseKeymapEditor(false);
        return;
    }
    ShowWindow(dialog, SW_SHOW);
    Keymap_shell_hooks().Caps_lock_off();
    Keymap_shell_hooks().Clear_modifiers(true);
}

// Returns false only when saving failed; the editor then stays open with the changes still in it.
// The file is written before the edit is applied, so the map in use does not change unless the
// file was saved.
bool CloseKeymapEditor(bool save) {
    if (save && KeymapChanged()) {
        if (!SaveKeyMap(Keymap_file_path)) return false;
        Keymap_apply_edit();
    }
    Keymap_stop_waiting();
    HWND dialog = Keymap_editor_window;
    // Cleared before the window is touched, so that anything running meanwhile already finds the
    // editor closed; the rest uses the local handle.
    Keymap_editor_window = nullptr;
    if (dialog) {
        editor_labels(dialog, false);
        destroy_later(dialog);
    }
    Keymap_shell_hooks().Clear_modifiers(false);
    // An item is noted only when "Map Key" in the tester led here; the tester then comes back on
    // that row.
    if (!Keymap_tester_item.empty()) OpenKeymapTester();
    return true;
}

// Selects the row whose text is Keymap_tester_item, or the first row when that is empty, so a
// caller wanting a certain row must set it before the call.
void OpenKeymapTester() {
    if (Keymap_tester_window) {
        SetFocus(Keymap_tester_window);
        return;
    }
    HWND dialog = CreateDialogParamAsync(GetResourceModule(), KEYMAP_TESTER_DIALOG, Keymap_shell_hooks().Main_window(),
                                         tester_proc, 0, [](INT_PTR) {});
    if (!dialog) {
        Keymap_tester_window = nullptr;
        CloseKeymapTester();
        return;
    }
    ShowWindow(dialog, SW_SHOW);
    Keymap_shell_hooks().Caps_lock_off();
    Keymap_shell_hooks().Clear_modifiers(true);
}

void CloseKeymapTester() {
    // Ending the wait first stops the diversion of keys at once, though the window may exist a
    // little longer.
    Keymap_test_expected = 0;
    Keymap_tester_item.clear();
    HWND dialog = Keymap_tester_window;
    Keymap_tester_window = nullptr;
    destroy_later(dialog);
    Keymap_shell_hooks().Clear_modifiers(false);
}

// Called with the terminal's keys. True means the editor has used the key and it must go no
// further; false means the terminal handles it as usual. A modifier gives false and the wait goes
// on, except that a key-up of an ordinary key is used up without ending the wait.
bool KeymapCaptureKey(UINT key, WORD modifiers, bool key_up) {
    HWND dialog = Keymap_editor_window;
    if (!Keymap_waiting() || !dialog) return false;
    // Key 0 stands for no usable key: it is swallowed and the wait continues.
    if (key == 0) return true;
    if (Keymap_map_target >= 0 && is_modifier_key(key)) return false;
    // Checked before anything is stored, since the key has to lie inside the key table. The wait
    // ends before the message box opens, because the box runs a message loop of its own and keys
    // could come back in here.
    if (key >= KEY_TABLE_SIZE) {
        Keymap_stop_waiting();
        editor_labels(dialog, false);
        PostMessage(dialog, WM_KEYMAP_DESCRIBE, 0, 0);
        char text[96];
        std::snprintf(text, sizeof text, "The key value %u is too large.  Try again with a different key.", key);
        MessageBox(dialog, Utf8ToUtf16(text).c_str(), u"Keymap Error", MB_OK | MB_ICONWARNING);
        return true;
    }
    // The probe sees key-downs and key-ups alike. Modifiers are noted and still passed on to the
    // terminal; the first other key to go down ends the probe, whether or not it is Enter.
    if (Keymap_sticky_probing()) {
        Keymap_note_probe_key(key, key_up);
        if (is_modifier_key(key)) return false;
        if (!key_up) SendMessage(dialog, WM_KEYMAP_END_PROBE, 0, 0);
        return true;
    }
    // The key-up of the key that started the wait (Enter or Space on "Map
    // Key") must not become the mapping: only a key-down maps.
    if (key_up) return true;
    // Uses the target and the selected function as they stand, so it has to come before the wait
    // is ended.
    const std::u16string text = Keymap_store_mapping(Keymap_map_target, key, modifiers, selected_code(dialog));
    set_panel(dialog, text);
    EnableWindow(GetDlgItem(dialog, KEYMAP_UNDO_BUTTON), KeymapUndoAvailable());
    Keymap_stop_waiting();
    editor_labels(dialog, false);
    return true;
}

// Both capture_button_proc and Keymap_dialog_message rely on this one test. If they disagreed, a
// key could be taken by dialog navigation before it reached the button.
bool Keymap_capture_active() {
    return (Keymap_editor_window && Keymap_waiting()) || (Keymap_tester_window && Keymap_test_expected != 0);
}

// For the message loop: true means the message has been dealt with and must not be dispatched
// again. If both windows are open, the editor is served first.
bool Keymap_dialog_message(MSG* msg) {
    if (!msg) return false;
    HWND dialog = Keymap_editor_window ? Keymap_editor_window : Keymap_tester_window;
    if (!dialog) return false;
    // While waiting, the keys go to the waiting button, which asks for all.
    if (msg->message >= 0x100 && msg->message <= 0x10F && Keymap_capture_active()) return false;
    // This is what gives a modeless dialog its Tab, arrow, Enter and Escape keys.
    return IsDialogMessage(dialog, msg) != FALSE;
}

// Lets the model ask whether the tester is open and report failure or success to it. The order
// must match the fields of the view.
void Bind_keymap_dialogs() { Keymap_tester_view() = {tester_open, tester_failed, tester_succeeded}; }

// Destroys the windows directly and not through the Close functions, which could open the tester
// again and need the shell hooks. The hooks are cleared only after the windows are gone, as the
// button procedure uses them.
void Reset_keymap_dialogs() {
    if (Keymap_editor_window && IsWindow(Keymap_editor_window)) DestroyWindow(Keymap_editor_window);
    if (Keymap_tester_window && IsWindow(Keymap_tester_window)) DestroyWindow(Keymap_tester_window);
    Keymap_editor_window = nullptr;
    Keymap_tester_window = nullptr;
    Keymap_shell_hooks() = {};
    Reset_keymap_editor();
}
