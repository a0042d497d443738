// Choosing a host profile: the no-profile question and the editor, and the
// two selection dialogs.
#include "foundation/ui/host_profile_selection.h"

#include "foundation/config_services.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/shell_windows.h"
#include "foundation/ui/utility_launcher.h"
#include "platform/files.h"
#include "platform/seam_table.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/virtual_keys.h"

namespace {

// The choice belongs to the session on the screen, as the terminal core's
// configuration services report it; a test may put its own function first.
int current_session() {
    // The hook is looked up on each call, so a function put there later takes effect at once.
    const CurrentSessionFunction current = Host_profile_selection_hooks().Current_session;
    const int session = current ? current() : GetConfigServices().Get_current_session();
    // The result indexes SessionProfileIndex, so a session number outside the table falls back to
    // session 0.
    return session >= 0 && session < PROFILE_SESSION_COUNT ? session : 0;
}

// A reference into the table, so callers both read and assign through it. -1 stands for no profile
// chosen. The session is asked for anew on every call.
int& session_index() { return SessionProfileIndex[current_session()]; }

void update_ok_state(HWND dialog) {
    // Both dialogs call this; one that has no such button is left alone.
    if (const HWND ok = GetDlgItem(dialog, PROFILE_LIST_OK)) EnableWindow(ok, session_index() != -1);
}

// ---- no profile: the editor ----

// The profiles of profiles.dat that cannot be used, one line each with why.
std::string refused_lines() {
    std::string lines;
    // Each line begins with its line feed, so the text can follow the colon of the question
    // directly. An empty result tells offer_profile_editor that no profile was refused.
    for (const RefusedProfile& refused : GetRefusedHostProfiles())
        lines += "\n" + refused.alias + ": " + refused.reason + ".";
    return lines;
}

void offer_profile_editor(HWND parent) {
    // Profiles that are there but cannot be used are named with the field
    // that stops them, rather than reported as none at all.
    const std::string refused = refused_lines();
    const std::u16string question =
        refused.empty() ? u"  No Host Profiles have been configured.  Would you like to add a Host Profile?"
                        : Utf8ToUtf16("No Host Profile can be used:" + refused +
                                      "\n\nWould you like to correct them in the Host Profile editor?");
    const int answer = MessageBox(parent, question.c_str(), u"No Host Profile", MB_YESNO);
    // Any other answer leaves without a launch. SelectHostProfile returns -1 in either case, so a
    // profile added in the editor is only seen by a later selection.
    if (answer != IDYES) return;
    const std::string folder = GetUtilityInstallFolder();
    // Installed with or without the ".exe" of its name.
    auto editor = FindFileNoCase(folder, HOST_PROFILE_EDITOR);
    if (!editor) {
        const std::string_view name = HOST_PROFILE_EDITOR;
        // Cuts at the last dot; a name without one is searched for again unchanged, because substr
        // accepts npos as the length.
        editor = FindFileNoCase(folder, name.substr(0, name.rfind('.')));
    }
    if (!editor) {
        const std::u16string text = Utf8ToUtf16("The Host Profile editor \"" + std::string(HOST_PROFILE_EDITOR) +
                                                "\" is not installed in \"" + folder + "\".");
        MessageBox(parent, text.c_str(), u"No Host Profile", MB_OK | MB_ICONERROR);
        return;
    }
    ProcessLaunch command;
    command.program = *editor;
    command.arguments = {GetProfilesFilePath(), "/cfg", "/langlocal", "/s:WINDOWS"};
    command.working_folder = folder;
    LaunchUtility(command, OnOstrelleExited, nullptr, true);
}

// ---- list of icons (45000) ----

// List rows of profiles that cannot be used carry this plus their place
// in GetRefusedHostProfiles as their data (a profile index is below 100).
constexpr LRESULT REFUSED_ROW_DATA = 1000;

// The plain list has room for the reason in the row itself, unlike the icon list, where
// explain_refused gives it.
std::u16string refused_row_text(const RefusedProfile& refused) {
    return Utf8ToUtf16(refused.alias + "  (cannot be used: " + refused.reason + ")");
}

// The box that says why a row of a profile that cannot be used was not taken.
void explain_refused(HWND dialog, std::size_t k) {
    const std::vector<RefusedProfile>& refused = GetRefusedHostProfiles();
    // k comes from a row number or row data, so it is checked before it indexes the vector.
    if (k >= refused.size()) return;
    const std::u16string text = Utf8ToUtf16("The Host Profile \"" + refused[k].alias + "\" cannot be used: " +
                                            refused[k].reason +
                                            ".\n\nCorrect it in Term > Configure > Host Profiles.");
    MessageBox(dialog, text.c_str(), u"Selection Error", MB_OK | MB_ICONERROR);
}

int focused_selected_item(HWND list) {
    // Starting from -1 searches from the first item. An item must be both focused and selected to
    // count; -1 comes back when there is none, and callers rely on that.
    return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED));
}

void fill_icon_list(HWND dialog) {
    RECT area;
    GetWorkArea(&area);
    const int area_w = area.right - area.left;
    const int area_h = area.bottom - area.top;
    // A small screen gets the whole work area.
    const int w = area_w <= 600 ? area_w : area_w / 2;
    const int h = area_w <= 600 ? area_h : area_h / 2;
    RECT now;
    GetWindowRect(dialog, &now);
    MoveWindow(dialog, now.left, now.top, w, h, TRUE);
    const HWND list = GetDlgItem(dialog, PROFILE_ICONS_LIST);
    RECT client;
    GetClientRect(dialog, &client);
    // Leaves 4 pixels free on each side: in a client area 400 wide the list runs from 4 to 396.
    MoveWindow(list, 4, 4, client.right - 8, client.bottom - 8, TRUE);

    const int icon_size = GetSystemMetrics(SM_CXICON);
    const HIMAGELIST images = ImageList_Create(icon_size, icon_size, ILC_COLOR32 | ILC_MASK, HostProfileCount, 0);
    bool icons_ok = images != nullptr;
    for (int i = 0; images && i < HostProfileCount; ++i) {
        const HostProfileData* profile = GetHostProfile(i);
        const HICON icon = CreateProfileIcon(profile ? Utf8ToUtf16(profile->AliasName) : std::u16string(), icon_size);
        // Image i must belong to profile i, because the items below use the profile index as image
        // index. An icon that lands elsewhere is reported as a failure, but the list is still
        // filled.
        if (!icon || ImageList_AddIcon(images, icon) != i) icons_ok = false;
        // The image list holds its own copy of the picture, so the icon is released on each pass.
        if (icon) DestroyIcon(icon);
    }
    if (!list || !images) {
        LogLine(3, LOG_WEB, "Unable to set image list for host profile list view.");
    } else {
        SendMessage(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
        if (!icons_ok) LogLine(3, LOG_WEB, "Unable to insert icons into host profile list view.");
    }
    for (int i = 0; list && i < HostProfileCount; ++i) {
        // A local, modifiable string because pszText is not const; the list view copies the text
        // during the insert message.
        std::u16string name = GetHostProfileDisplayName(i);
        LVITEM item;
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.pszText = name.data();
        item.iImage = i;
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    // Profiles left out of the list are shown after it; they cannot be
    // chosen, and choosing one says why.
    const std::vector<RefusedProfile>& refused = GetRefusedHostProfiles();
    for (std::size_t k = 0; list && k < refused.size(); ++k) {
        // An icon's label is short: the reason comes when it is chosen.
        std::u16string name = Utf8ToUtf16(refused[k].alias + " (cannot be used)");
        LVITEM item;
        item.mask = LVIF_TEXT;
        // Refused profiles are numbered on from the usable ones: with 5 usable, refused entry 2
        // becomes item 7. icon_list_proc subtracts HostProfileCount to get back to entry 2, so
        // both must keep the same order.
        item.iItem = HostProfileCount + static_cast<int>(k);
        item.pszText = name.data();
        item.iImage = -1;
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    // The session's profile, or the first, starts focused and selected:
    // Enter takes it without an arrow key first.
    if (list && HostProfileCount > 0) {
        // The session may hold -1 or an index outside the list; either one starts on item 0.
        const int start = session_index() >= 0 && session_index() < HostProfileCount ? session_index() : 0;
        LVITEM state;
        state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
        state.state = LVIS_FOCUSED | LVIS_SELECTED;
        SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(&state));
    }
    // The handle stays with the dialog so that WM_DESTROY can find the image list and release it.
    SetProp(dialog, u"ProfileImages", images);
    // Comes last because centring needs the final size set above.
    PositionDialog(dialog, nullptr);
}

INT_PTR icon_list_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        fill_icon_list(dialog);
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        // Notifications from other controls are left to the default handling.
        if (!header || header->idFrom != static_cast<UINT_PTR>(PROFILE_ICONS_LIST)) return FALSE;
        if (header->code == LVN_ITEMACTIVATE) {
            const int item = focused_selected_item(header->hwndFrom);
            // Refused items are tested first, since their numbers can also lie below
            // MAX_HOST_PROFILES and would otherwise be stored as a profile index. The dialog stays
            // open after the explanation.
            if (item >= HostProfileCount) {
                explain_refused(dialog, static_cast<std::size_t>(item - HostProfileCount));
                update_ok_state(dialog);
            } else if (item >= 0 && item < MAX_HOST_PROFILES) {
                session_index() = item;
                // SelectHostProfile only compares the dialog's result with -1; the choice itself
                // travels through session_index, which must be set as well.
                EndDialog(dialog, PROFILE_ICONS_LIST);
            } else {
                update_ok_state(dialog);
            }
            return TRUE;
        }
        if (header->code == LVN_ITEMCHANGED) update_ok_state(dialog);
        return FALSE;
    }
    case WM_COMMAND:
        switch (LowWord(static_cast<DWORD>(wparam))) {
        case IDOK: {
            const int item = focused_selected_item(GetDlgItem(dialog, PROFILE_ICONS_LIST));
            if (item >= HostProfileCount) {
                explain_refused(dialog, static_cast<std::size_t>(item - HostProfileCount));
                return TRUE;
            }
            // With nothing selected this stores -1 and still closes, so the caller gets no
            // profile.
            session_index() = item >= 0 && item < MAX_HOST_PROFILES ? item : -1;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            // Cancelling also drops the profile the session had before. EndDialog only marks the
            // dialog for closing, so this line still runs and SelectHostProfile reads the -1.
            session_index() = -1;
            return TRUE;
        default:
            return FALSE;
        }
    case WM_DESTROY:
        // RemoveProp returns the handle and takes the property away in one step, so a second pass
        // finds nothing to destroy.
        if (auto images = static_cast<HIMAGELIST>(RemoveProp(dialog, u"ProfileImages"))) ImageList_Destroy(images);
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- plain list (106) ----

constexpr const char16_t* LIST_BOX_PROC_PROPERTY = u"ProfileListProc";

// Stores the list box's selection (its profile index, -1 for none) as the session's.
void store_selection(HWND dialog, HWND list) {
    const LRESULT row = SendMessage(list, LB_GETCURSEL, 0, 0);
    // The profile index is read from the row's data, not from the row number, because a list box
    // may order its rows differently from the order they were added in.
    const LRESULT data = row == LB_ERR ? -1 : SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
    // A refused row, say data 1002, is stored as -1, and update_ok_state then turns OK off.
    session_index() = data >= REFUSED_ROW_DATA ? -1 : static_cast<int>(data);
    update_ok_state(dialog);
}

void take_selection(HWND dialog) {
    const HWND list = GetDlgItem(dialog, PROFILE_LIST_BOX);
    const LRESULT row = SendMessage(list, LB_GETCURSEL, 0, 0);
    if (row == LB_ERR) {
        MessageBox(dialog, u"Please select a Host Profile.", u"Selection Error", MB_OK);
        return;
    }
    const LRESULT data = SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
    // This test must precede the range check below, which would also catch these rows but give a
    // message without the reason.
    if (data >= REFUSED_ROW_DATA) {
        explain_refused(dialog, static_cast<std::size_t>(data - REFUSED_ROW_DATA));
        return;
    }
    if (data < 0 || data > MAX_HOST_PROFILES - 1) {
        MessageBox(dialog, u"Invalid host index, Please select a different Host Profile.", u"Selection Error", MB_OK);
        return;
    }
    // Only a valid choice reaches this point; each refusal above returns with the dialog still
    // open, so the user can pick again.
    session_index() = static_cast<int>(data);
    EndDialog(dialog, PROFILE_LIST_OK);
}

void take_if_ok_enabled(HWND dialog) {
    const HWND ok = GetDlgItem(dialog, PROFILE_LIST_OK);
    // A profile that cannot be used leaves OK off; taking it says why.
    const HWND list = GetDlgItem(dialog, PROFILE_LIST_BOX);
    const LRESULT row = list ? SendMessage(list, LB_GETCURSEL, 0, 0) : LB_ERR;
    const bool refused =
        row != LB_ERR && SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(row), 0) >= REFUSED_ROW_DATA;
    // Covers Enter, Space and a double click. With OK off and no refused row selected, nothing
    // happens at all, not even the message about selecting a profile.
    if ((ok && IsWindowEnabled(ok)) || refused) take_selection(dialog);
}

LRESULT profile_list_key_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam) {
    // The list box's own procedure, put there by WM_INITDIALOG of list_box_proc. Messages not
    // handled here go on to it, so the property must exist as long as this procedure is installed.
    const auto old = reinterpret_cast<WNDPROC>(GetProp(list, LIST_BOX_PROC_PROPERTY));
    const HWND dialog = GetParent(list);
    if (message == WM_KEYDOWN) {
        const int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
        const int row = static_cast<int>(SendMessage(list, LB_GETCURSEL, 0, 0));
        switch (wparam) {
        case VK_RETURN:
        case VK_SPACE:
            take_if_ok_enabled(dialog);
            return 0;
        case VK_LEFT:
        case VK_UP:
            if (count > 0) {
                // Wraps at the top: of 5 rows, row 0 or no selection goes to row 4, and row 3 goes
                // to row 2.
                SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(row <= 0 ? count - 1 : row - 1), 0);
                // LB_SETCURSEL sends no LBN_SELCHANGE to the dialog, so the new row has to be
                // stored by hand.
                store_selection(dialog, list);
            }
            return 0;
        case VK_RIGHT:
        case VK_DOWN:
            if (count > 0) {
                // The opposite wrap: from row 4 of 5, or from no selection, to row 0.
                SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(row < 0 || row >= count - 1 ? 0 : row + 1), 0);
                store_selection(dialog, list);
            }
            // Returning without the old procedure keeps the list box from moving the selection a
            // second time.
            return 0;
        default:
            break;
        }
    }
    return CallWindowProc(old, list, message, wparam, lparam);
}

// Profiles left out of the list follow it, each with why.
void add_refused_rows(HWND list) {
    const std::vector<RefusedProfile>& refused = GetRefusedHostProfiles();
    for (std::size_t k = 0; list && k < refused.size(); ++k) {
        const std::u16string text = refused_row_text(refused[k]);
        // The message returns the row where the text ended up, and that row must get the data.
        // Refused entry 2 gets 1002, which take_selection turns back into 2.
        const LRESULT row = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (row != LB_ERR)
            SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(row), REFUSED_ROW_DATA + static_cast<LPARAM>(k));
    }
}

INT_PTR list_box_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        const HWND list = GetDlgItem(dialog, PROFILE_LIST_BOX);
        for (int i = 0; list && i < HostProfileCount; ++i) {
            const std::u16string name = GetHostProfileDisplayName(i);
            const LRESULT row = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
            // The profile index goes with the row; store_selection and take_selection depend on
            // it.
            if (row != LB_ERR) SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(row), i);
        }
        add_refused_rows(list);
        // Without a profile of its own the session starts on the first, so
        // that Enter or Space takes it at once.
        if (list && SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(session_index()), 0) == LB_ERR) {
            // LB_SETCURSEL also answers LB_ERR for -1, so both no profile and an index past the
            // rows arrive here. The slot is cleared first, in case row 0 cannot be selected
            // either.
            session_index() = -1;
            if (SendMessage(list, LB_SETCURSEL, 0, 0) != LB_ERR) store_selection(dialog, list);
        }
        update_ok_state(dialog);
        if (list) {
            // The old procedure is saved before the new one is installed, because
            // profile_list_key_proc looks it up on every message, the first one included.
            SetProp(list, LIST_BOX_PROC_PROPERTY, reinterpret_cast<void*>(GetWindowLongPtr(list, GWLP_WNDPROC)));
            SetWindowLongPtr(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(profile_list_key_proc));
        }
        PositionDialog(dialog, GetTerminalWindowHandle());
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LowWord(static_cast<DWORD>(wparam));
        const WORD code = HighWord(static_cast<DWORD>(wparam));
        if (id == PROFILE_LIST_BOX) {
            // A cancelled selection also goes through store_selection, so the slot and the OK
            // button follow what the list box now reports.
            if (code == LBN_SELCHANGE || code == LBN_SELCANCEL) store_selection(dialog, GetDlgItem(dialog, id));
            else if (code == LBN_DBLCLK) take_if_ok_enabled(dialog);
            return TRUE;
        }
        if (id == PROFILE_LIST_OK) {
            take_selection(dialog);
            return TRUE;
        }
        if (id == IDOK) {
            // Closes without reading the list: store_selection has already put the current row's
            // profile, or -1, into the session's slot.
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            session_index() = -1;
            return TRUE;
        }
        return FALSE;
    }
    case WM_DESTROY:
        if (const HWND list = GetDlgItem(dialog, PROFILE_LIST_BOX)) {
            // The children still exist when the dialog gets WM_DESTROY. The old procedure goes
            // back now, since profile_list_key_proc could not pass on the list's last messages
            // once the property is gone.
            if (auto old = reinterpret_cast<LONG_PTR>(RemoveProp(list, LIST_BOX_PROC_PROPERTY)))
                SetWindowLongPtr(list, GWLP_WNDPROC, old);
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

HostProfileSelectionHooks& Host_profile_selection_hooks() { return Seam_table<HostProfileSelectionHooks>(); }

int SelectHostProfile(HWND parent, int preselect, bool use_list_view) {
    // Reloading first makes the count, the refused list and the range checks below describe the
    // same set of profiles.
    LoadHostProfiles();
    const int count = HostProfileCount;
    int& index = session_index();
    if (preselect == -1) {
        // Without a preselection the session keeps its profile if it still exists: index 5 with 3
        // profiles left becomes -1.
        if (index >= count) index = -1;
    } else {
        // Only an existing profile can be preselected.
        index = preselect >= 0 && preselect < count ? preselect : -1;
    }
    // The slot already holds -1 here, since no index passes the checks above with a count of 0.
    if (count == 0) {
        offer_profile_editor(parent);
        return -1;
    }
    // A refused profile beside the only usable one still brings up the dialog, so that the user
    // sees it and its reason.
    if (count == 1 && GetRefusedHostProfiles().empty()) {
        // The only profile is the choice, and it is kept like any other.
        index = 0;
        return 0;
    }
    INT_PTR result = -1;
    if (use_list_view) {
        INITCOMMONCONTROLSEX init;
        init.dwICC = ICC_LISTVIEW_CLASSES;
        // The list view class must be registered before the template is created, or the dialog
        // that contains the control cannot be built.
        InitCommonControlsEx(&init);
        result = DialogBoxParam(GetResourceModule(), PROFILE_ICONS_DIALOG, parent, icon_list_proc, 0);
    } else {
        result = DialogBoxParam(GetResourceModule(), PROFILE_LIST_DIALOG, parent, list_box_proc, 0);
    }
    // DialogBoxParam reports failure as -1, and the dialog procedures here never end with that
    // value. The slot is cleared so that an earlier or preselected profile is not taken for a
    // choice.
    if (result == -1) {
        LogLine(4, LOG_SHELL, "Host profile dialog %u could not be shown",
                use_list_view ? PROFILE_ICONS_DIALOG : PROFILE_LIST_DIALOG);
        session_index() = -1;
    }
    // Both dialogs leave their choice in the slot, so the answer is read from there and not from
    // the dialog's result.
    return session_index();
}
