// The Script Manager dialog. The snapshot is taken on the GUI thread in the
// dialog's one-second timer, so no other thread reads the instance table;
// each row keeps the instance's serial number, so a cancel that comes after
// the slot was freed or reused leaves the new instance alone.
#include "script/ui/script_manager.h"

#include "foundation/log.h"
#include "foundation/ui/shell_windows.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/timers.h"
#include "session/script_port.h"

#include <string>
#include <vector>

namespace {

// Lives on the stack of ShowScriptManager and is reached through GWLP_USERDATA. List index i must
// always mean rows[i], and `refreshing` is true exactly while the timer is meant to run.
struct ScriptManagerState {
    std::vector<ScriptInstanceRow> rows;  // as the list shows them, in order
    bool refreshing = false;
};

struct Column {
    const char16_t* title;
    int width;
};
// The order here fixes the column numbers that fill_rows passes to set_cell: 0 is the item's own
// text, 1 the calling script, up to 6 for the slot.
constexpr Column COLUMNS[] = {{u"Name", 100},       {u"Calling Script", 100}, {u"STT", 50},    {u"Grammar", 100},
                              {u"Wait State", 75}, {u"Session", 55},         {u"Script", 55}};

ScriptManagerState* state_of(HWND dialog) {
    return reinterpret_cast<ScriptManagerState*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
}

HWND list_of(HWND dialog) { return GetDlgItem(dialog, SCRIPT_MANAGER_LIST); }

// The message is handled before SendMessage returns, so a temporary string may be passed. The cast
// only satisfies the structure's type.
void set_cell(HWND list, int row, int column, const std::u16string& text) {
    LVITEM item;
    item.iSubItem = column;
    item.pszText = const_cast<char16_t*>(text.c_str());
    SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::u16string or_na(const std::string& text) { return text.empty() ? u"N/A" : Utf8ToUtf16(text); }

// Rebuilds the whole list from the snapshot and then keeps the snapshot as the state's rows. An
// item-changed notice raised meanwhile finds `refreshing` already set, so start_refresh returns at
// once and doesn't fill the list a second time.
void fill_rows(HWND dialog, std::vector<ScriptInstanceRow> rows) {
    ScriptManagerState* state = state_of(dialog);
    const HWND list = list_of(dialog);
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ScriptInstanceRow& r = rows[i];
        const std::u16string name = Utf8ToUtf16(r.name);
        LVITEM item;
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<char16_t*>(name.c_str());
        item.lParam = static_cast<LPARAM>(i);
        const int at = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
        set_cell(list, at, 1, or_na(r.calling));
        set_cell(list, at, 2, r.speech ? u"Yes" : u"No");
        set_cell(list, at, 3, or_na(r.grammar));
        // Every session's wait flag shows, not only the first session's.
        set_cell(list, at, 4, r.waiting ? u"True" : u"False");
        // Sessions count from 0 inside and from 1 on screen, so session 0 shows as "1"; the slot
        // is shown unchanged.
        set_cell(list, at, 5, Utf8ToUtf16(std::to_string(r.session + 1)));
        set_cell(list, at, 6, Utf8ToUtf16(std::to_string(r.slot)));
    }
    state->rows = std::move(rows);
}

void refresh(HWND dialog) {
    ScriptManagerState* state = state_of(dialog);
    // A WM_TIMER that was already queued when the timer was killed can still arrive. The flag
    // drops it, so it can't wipe the user's selection.
    if (!state || !state->refreshing) return;
    fill_rows(dialog, Scripts().Snapshot_script_instances());
}

void start_refresh(HWND dialog) {
    ScriptManagerState* state = state_of(dialog);
    if (!state || state->refreshing) return;
    // The flag must be set before refresh, which does nothing without it. The direct call fills
    // the list at once instead of after the first period.
    state->refreshing = true;
    SetTimer(dialog, SCRIPT_MANAGER_TIMER, SCRIPT_MANAGER_PERIOD, nullptr);
    refresh(dialog);
}

void stop_refresh(HWND dialog) {
    ScriptManagerState* state = state_of(dialog);
    if (!state || !state->refreshing) return;
    state->refreshing = false;
    KillTimer(dialog, SCRIPT_MANAGER_TIMER);
}

// Switches between two states: with a selection the list is frozen and the cancel button enabled,
// without one the list refreshes and the button is off. Repeated notices do no harm, because
// start_refresh and stop_refresh return when there is nothing to change.
void on_item_changed(HWND dialog) {
    ScriptManagerState* state = state_of(dialog);
    const HWND list = list_of(dialog);
    // A search from -1 finds the first selected row, and a negative result means there is none.
    const bool selection = SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0;
    if (!state->rows.empty() && selection) {
        EnableWindow(GetDlgItem(dialog, SCRIPT_MANAGER_CANCEL), TRUE);
        // The selection stays while the user decides.
        stop_refresh(dialog);
    } else {
        EnableWindow(GetDlgItem(dialog, SCRIPT_MANAGER_CANCEL), FALSE);
        start_refresh(dialog);
    }
}

// Relies on the refresh being stopped while rows are selected, so list indexes still match
// state->rows. Answering No returns early and leaves the selection, the button and the stopped
// refresh as they were.
void cancel_selected(HWND dialog) {
    ScriptManagerState* state = state_of(dialog);
    const HWND owner = GetTerminalWindowHandle();
    if (MessageBox(owner ? owner : dialog, u"Confirm Cancel Script(s)", u"Confirm Cancel", MB_YESNO) != IDYES) return;
    EnableWindow(GetDlgItem(dialog, SCRIPT_MANAGER_CANCEL), FALSE);
    const HWND list = list_of(dialog);
    // Each search starts after the row just handled, so every selected row is visited once, in
    // ascending order, until -1 ends the loop.
    for (int i = static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); i >= 0;
         i = static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
        if (static_cast<std::size_t>(i) >= state->rows.size()) break;
        const ScriptInstanceRow& row = state->rows[static_cast<std::size_t>(i)];
        // A false result is only logged and the loop goes on, so one instance that has already
        // ended doesn't keep the others from being cancelled.
        if (!Scripts().Cancel_script_instance_if(row.session, row.slot, row.serial))
            LogLine(2, LOG_SHELL, "Script %s of session %d slot %d ended before it was cancelled.",
                    row.name.c_str(), row.session + 1, row.slot);
    }
    LVITEM none;
    // The mask with a zero state clears the selection, and item -1 applies it to all rows.
    none.stateMask = LVIS_SELECTED;
    none.state = 0;
    SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    // Does nothing if the notices from clearing the selection have already restarted the refresh.
    start_refresh(dialog);
}

INT_PTR script_manager_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        // Must come first, since the calls below reach the state through this value.
        SetWindowLongPtr(dialog, GWLP_USERDATA, lparam);
        const HWND list = list_of(dialog);
        SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
        for (int i = 0; i < static_cast<int>(std::size(COLUMNS)); ++i) {
            LVCOLUMN column;
            column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
            column.fmt = LVCFMT_CENTER;
            column.cx = COLUMNS[i].width;
            column.pszText = COLUMNS[i].title;
            column.iSubItem = i;
            SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
        }
        start_refresh(dialog);
        return TRUE;
    }
    case WM_TIMER:
        if (wparam == SCRIPT_MANAGER_TIMER) {
            refresh(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        if (header && header->idFrom == SCRIPT_MANAGER_LIST && header->code == LVN_ITEMCHANGED) {
            on_item_changed(dialog);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND:
        switch (wparam & 0xFFFF) {
        case SCRIPT_MANAGER_CANCEL:
            cancel_selected(dialog);
            return TRUE;
        case IDOK:
        case IDCANCEL:
            // The timer is stopped before the dialog ends, because the state it works on
            // disappears when ShowScriptManager returns.
            stop_refresh(dialog);
            EndDialog(dialog, static_cast<INT_PTR>(wparam & 0xFFFF));
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

}  // namespace

void ShowScriptManager(HWND owner) {
    ScriptManagerState state;
    DialogBoxParam(GetProgramResources(), SCRIPT_MANAGER_DIALOG, owner, script_manager_proc,
                   reinterpret_cast<LPARAM>(&state));
}
