// The Script Manager on a fake instance table: its rows and columns, the
// refresh that stops while a row is selected, and a cancel that leaves a
// slot alone once another instance took it.
#include "app_window_fixture.h"

#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/system_metrics.h"
#include "script/ui/script_manager.h"
#include "session/script_port.h"

#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The instance table the dialog reads through the fake snapshot. The test changes it between
// refreshes to play instances that start and end.
std::vector<ScriptInstanceRow> g_table;
// Cancel requests as "session/slot/serial", logged whether or not an instance matched.
std::vector<std::string> g_cancels;

ScriptInstanceRow row(int session, int slot, std::uint64_t serial, const char* name, bool waiting) {
    ScriptInstanceRow r;
    r.session = session;
    r.slot = slot;
    r.serial = serial;
    r.name = name;
    r.waiting = waiting;
    return r;
}

// Reads a cell back from the list control, so the test sees what is shown. The buffer starts as
// zeros, so a cell without text gives an empty string.
std::string cell(HWND list, int item, int column) {
    char16_t buffer[64] = {};
    LVITEM lv;
    lv.iSubItem = column;
    lv.pszText = buffer;
    lv.cchTextMax = 64;
    SendMessage(list, LVM_GETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    return Utf16ToUtf8(buffer);
}

class ScriptManagerTest : public AppWindowTest {};

TEST_F(ScriptManagerTest, RowsRefreshStopsOnASelectionAndAReusedSlotIsNotCancelled) {
    // The ports are global and outlive this test, so both are kept here and put back at the end.
    auto saved_snapshot = Scripts().Snapshot_script_instances;
    auto saved_cancel = Scripts().Cancel_script_instance_if;
    Scripts().Snapshot_script_instances = [] { return g_table; };
    Scripts().Cancel_script_instance_if = [](int session, int slot, std::uint64_t serial) {
        g_cancels.push_back(std::to_string(session) + "/" + std::to_string(slot) + "/" + std::to_string(serial));
        // All three numbers must match. A slot taken by a newer instance has another serial, so
        // the request finds nothing and answers false.
        for (const ScriptInstanceRow& r : g_table)
            if (r.session == session && r.slot == slot && r.serial == serial) return true;
        return false;
    };
    g_table = {row(0, 0, 11, "Logon", false), row(2, 3, 12, "Print", true)};
    g_table[1].calling = "Main";
    g_table[1].speech = true;
    // Answers Yes to any message box, so none can hold up the test.
    SetBoxInterceptor([](const BoxRequest&) -> std::optional<BoxAnswer> { return BoxAnswer{IDYES, {}}; });

    std::vector<std::string> rows_seen;
    int count_after_refresh = 0, count_while_selected = 0;
    bool cancel_enabled = false;
    const std::string shots = GetExecutableFolder() + "/../screenshots";
    std::filesystem::create_directories(shots);
    Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
        if (id != SCRIPT_MANAGER_DIALOG) return;
        // The steps are queued to run in the dialog's own message loop, once it is shown. The
        // handle is captured by value, because the hook's parameter is gone by then.
        QTimer::singleShot(0, [&, dialog] {
            const HWND list = GetDlgItem(dialog, SCRIPT_MANAGER_LIST);
            for (int i = 0; i < 2; ++i) {
                std::string line;
                for (int c = 0; c < 7; ++c) line += (c ? "|" : "") + cell(list, i, c);
                rows_seen.push_back(line);
            }
            SaveWindowSnapshot(dialog, shots + "/script_manager.png");
            g_table.push_back(row(1, 0, 13, "Scan", false));
            // The timer message is sent directly, so the refresh happens now and not when the
            // clock gets there.
            SendMessage(dialog, WM_TIMER, SCRIPT_MANAGER_TIMER, 0);
            count_after_refresh = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
            LVITEM select;
            select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            select.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
            cancel_enabled = IsWindowEnabled(GetDlgItem(dialog, SCRIPT_MANAGER_CANCEL)) != 0;
            // Logon ended and its slot went to another instance meanwhile.
            g_table[0] = row(0, 0, 99, "Other", false);
            // The table drops from three rows to two. A refresh would show two, so a count that
            // stays at three proves the list was left alone.
            g_table.pop_back();
            SendMessage(dialog, WM_TIMER, SCRIPT_MANAGER_TIMER, 0);
            count_while_selected = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
            // The selected row still stands for serial 11, while slot 0 of session 0 now holds
            // serial 99.
            SendMessage(dialog, WM_COMMAND, SCRIPT_MANAGER_CANCEL, 0);
            // Closes the dialog, so that ShowScriptManager returns and the checks below can run.
            SendMessage(dialog, WM_COMMAND, IDOK, 0);
        });
    };
    ShowScriptManager(application_->GetMainWindow());
    // The hook refers to locals of this test and must not outlive them.
    Dialog_hooks().Shown = nullptr;
    SetBoxInterceptor(nullptr);
    Scripts().Snapshot_script_instances = saved_snapshot;
    Scripts().Cancel_script_instance_if = saved_cancel;

    // The last two columns are the session counted from 1 and the slot counted from 0: session 2,
    // slot 3 reads 3|3, and session 0, slot 0 reads 1|0.
    EXPECT_EQ(rows_seen, (std::vector<std::string>{"Logon|N/A|No|N/A|False|1|0", "Print|Main|Yes|N/A|True|3|3"}));
    EXPECT_EQ(count_after_refresh, 3);
    EXPECT_TRUE(cancel_enabled);
    EXPECT_EQ(count_while_selected, 3) << "no refresh while a row is selected";
    // The row's own serial went with the cancel; the new instance in the slot stayed.
    EXPECT_EQ(g_cancels, (std::vector<std::string>{"0/0/11"}));
    EXPECT_EQ(g_table[0].serial, 99u);
}

}  // namespace
