// The Edit Scripts dialog and the command around it.

#include "script_editor/ui/edit_scripts_dialog.h"

#include "foundation/log.h"
#include "foundation/ui/dialog_helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/virtual_keys.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/ui/script_editor_ui_internal.h"
#include "script_editor/ui/script_group_tree.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace ids = edit_scripts_ids;
using script_editor_ui::box;
using script_editor_ui::Fill_script_list;

constexpr char16_t CHANGED[] = u"Changed";

// While a group name is edited in the tree: the edit's own procedure.
WNDPROC label_edit_base = nullptr;
bool label_editing = false;
// The tree's own procedure under the multiple-selection subclass, and the
// anchor of a Shift range.
WNDPROC tree_base = nullptr;
HTREEITEM range_anchor = nullptr;

HWND tree_of(HWND dialog) { return GetDlgItem(dialog, ids::TREE); }
HWND list_of(HWND dialog) { return GetDlgItem(dialog, ids::LIST); }
void set_changed(HWND dialog) { SetProp(dialog, CHANGED, reinterpret_cast<void*>(1)); }
bool changed(HWND dialog) { return GetProp(dialog, CHANGED) != nullptr; }

HTREEITEM tree_next(HWND tree, WPARAM how, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}
UINT tree_state(HWND tree, HTREEITEM item) {
    TVITEM tv;
    tv.mask = TVIF_STATE;
    tv.hItem = item;
    tv.stateMask = TVIS_SELECTED;
    SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    return tv.state;
}
void mark(HWND tree, HTREEITEM item, bool selected) {
    TVITEM tv;
    tv.mask = TVIF_STATE;
    tv.hItem = item;
    tv.stateMask = TVIS_SELECTED;
    tv.state = selected ? TVIS_SELECTED : 0;
    SendMessage(tree, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&tv));
}
std::vector<HTREEITEM> visible_items(HWND tree) {
    std::vector<HTREEITEM> out;
    for (HTREEITEM x = tree_next(tree, TVGN_FIRSTVISIBLE, nullptr); x; x = tree_next(tree, TVGN_NEXTVISIBLE, x))
        out.push_back(x);
    return out;
}
void clear_marks(HWND tree) {
    for (HTREEITEM x : visible_items(tree))
        if (tree_state(tree, x) & TVIS_SELECTED) mark(tree, x, false);
}

// Multiple selection on the tree: Ctrl toggles one item, Shift marks the
// visible range from the anchor, a plain click selects one item.
LRESULT script_tree_wnd_proc(HWND tree, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_LBUTTONDOWN) return CallWindowProc(tree_base, tree, message, wparam, lparam);
    LogLine(2, 0xFFFFFFFF, "WM_LBUTTONDOWN");
    const HWND dialog = GetParent(tree);
    TVHITTESTINFO hit;
    hit.pt = POINT{static_cast<LONG>(static_cast<short>(lparam & 0xFFFF)),
                   static_cast<LONG>(static_cast<short>((lparam >> 16) & 0xFFFF))};
    const HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    const HTREEITEM caret = tree_next(tree, TVGN_CARET, nullptr);
    LRESULT result = 0;
    if ((wparam & MK_CONTROL) && !item) {
        // Beside every item: the tree's own click, marks untouched.
        result = CallWindowProc(tree_base, tree, message, wparam, lparam);
    } else if ((wparam & MK_CONTROL) && item) {
        mark(tree, item, !(tree_state(tree, item) & TVIS_SELECTED));
        PostMessage(dialog, WM_EDIT_SCRIPTS_LIST_SYNC, 0, 0);
    } else if ((wparam & MK_SHIFT) && item) {
        if (!range_anchor) range_anchor = caret;
        if (item == caret && caret) mark(tree, caret, false);
        result = CallWindowProc(tree_base, tree, message, wparam, lparam);
        const std::vector<HTREEITEM> shown = visible_items(tree);
        const auto a = std::find(shown.begin(), shown.end(), range_anchor);
        const auto b = std::find(shown.begin(), shown.end(), item);
        const auto first = std::min(a, b), last = std::max(a, b);
        for (auto it = shown.begin(); it != shown.end(); ++it)
            mark(tree, *it, a != shown.end() && b != shown.end() && it >= first && it <= last);
        PostMessage(dialog, WM_EDIT_SCRIPTS_LIST_SYNC, 0, 0);
    } else {
        range_anchor = nullptr;
        if (item != caret) clear_marks(tree);
        result = CallWindowProc(tree_base, tree, message, wparam, lparam);
    }
    PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
    return result;
}

// The label editor: Return keeps the name, Escape drops it; the dialog
// never sees either as its OK or Cancel.
LRESULT tree_label_edit_wnd_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN && (wparam == VK_RETURN || wparam == VK_ESCAPE)) {
        SendMessage(GetParent(edit), TVM_ENDEDITLABELNOW, wparam == VK_ESCAPE ? TRUE : FALSE, 0);
        return 0;
    }
    return CallWindowProc(label_edit_base, edit, message, wparam, lparam);
}

// The scripts of the tree's selection: those of the selected script items
// alone, or with every script inside a selected group.
std::vector<ScriptRecord*> selected_scripts(bool with_groups) {
    std::vector<ScriptRecord*> out;
    if (with_groups) {
        Get_selected_scripts(&out);
        return out;
    }
    std::vector<HTREEITEM> scripts;
    Get_selected_group_items(&scripts, nullptr);
    for (HTREEITEM item : scripts)
        if (ScriptRecord* s = Group_item_script(item); s && std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(s);
    return out;
}

void refill_list(HWND dialog, const ScriptRecord* select) {
    Fill_script_list(list_of(dialog), select ? select : Script_store().script_list, nullptr);
}

void enable(HWND dialog) {
    std::vector<HTREEITEM> scripts, groups;
    Get_selected_group_items(&scripts, &groups);
    const std::size_t s = scripts.size(), g = groups.size();
    const bool one = s + g == 1, any = s + g > 0;
    const bool one_script = s == 1 && g == 0, one_group = g == 1 && s == 0;
    bool main_selected = false;
    for (HTREEITEM x : groups) main_selected |= Group_tree_item_text(x) == u"Main";
    std::vector<HTREEITEM> targets;
    if (one_group) Get_target_groups(groups[0], &targets);
    // Copy and Move Script work on the scripts of the selection, those inside
    // a selected group included: with none there (an empty group) they
    // would do nothing. Move Script also takes its scripts from a script
    // item: on a group (the item last clicked) its dialog has nothing to
    // move and ends at once.
    std::vector<ScriptRecord*> chosen;
    Get_selected_scripts(&chosen);
    const bool scripts_chosen = !chosen.empty();
    const bool scripts_movable = scripts_chosen && !Script_group_selected();
    const struct {
        int id;
        bool on;
    } rules[] = {
        {ids::NEW, one},           {ids::EDIT, one_script},        {ids::DELETE, !main_selected},
        {ids::IMPORT, one},        {ids::SAVE_TEXT, any},          {ids::EDIT_TEXT, one_script},
        {ids::NEW_TEXT, one},      {ids::IMPORT_TEXT, one},        {ids::ADD_GROUP, one},
        {ids::RENAME_GROUP, one_group}, {ids::MOVE_GROUP, one_group && !targets.empty()},
        {ids::MOVE_SCRIPT, scripts_movable}, {ids::COPY, scripts_chosen},
    };
    for (const auto& r : rules) EnableWindow(GetDlgItem(dialog, r.id), r.on ? TRUE : FALSE);
}

void sync_list(HWND dialog) {
    const HWND list = list_of(dialog);
    const std::vector<ScriptRecord*> chosen = selected_scripts(false);
    const int count = static_cast<int>(SendMessage(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        ScriptRecord* s = script_editor_ui::Get_listed_script(list, i, nullptr);
        const bool on = s && std::find(chosen.begin(), chosen.end(), s) != chosen.end();
        SendMessage(list, LB_SETSEL, on ? TRUE : FALSE, i);
    }
}

INT_PTR copy_name_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* name = reinterpret_cast<std::u16string*>(lparam);
        SetProp(dialog, u"ScriptNamePtr", name);
        SetWindowText(dialog, (u"Copy " + *name).c_str());
        SetDlgItemText(dialog, ids::COPY_NAME, u"");
        SendDlgItemMessage(dialog, ids::COPY_NAME, EM_LIMITTEXT, SCRIPT_NAME_MAX, 0);
        PositionDialog(dialog, GetParent(dialog));
        return TRUE;
    }
    case WM_COMMAND: {
        const WORD id = LowWord(static_cast<DWORD>(wparam));
        if (id == IDOK) {
            auto* name = static_cast<std::u16string*>(GetProp(dialog, u"ScriptNamePtr"));
            if (name) *name = GetDlgItemText(dialog, ids::COPY_NAME);
        }
        if (id == IDOK || id == IDCANCEL) {
            RemoveProp(dialog, u"ScriptNamePtr");
            EndDialog(dialog, id);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

INT_PTR delete_confirm_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemText(dialog, ids::DELETE_TEXT, reinterpret_cast<const char16_t*>(lparam));
        PositionDialog(dialog, GetParent(dialog));
        return TRUE;
    case WM_COMMAND:
        switch (LowWord(static_cast<DWORD>(wparam))) {
        case ids::YES: EndDialog(dialog, ids::ANSWER_YES); return TRUE;
        case ids::YES_TO_ALL: EndDialog(dialog, ids::ANSWER_YES_TO_ALL); return TRUE;
        case ids::NO: EndDialog(dialog, ids::ANSWER_NO); return TRUE;
        case ids::CANCEL:
        case IDCANCEL: EndDialog(dialog, ids::ANSWER_CANCEL); return TRUE;
        default: return FALSE;
        }
    default:
        return FALSE;
    }
}

void delete_selected(HWND dialog) {
    const std::vector<ScriptRecord*> collected = selected_scripts(false);
    if (!Delete_selected_script_groups()) return;
    std::vector<ScriptRecord*> marked;
    const ScriptRecord* keep_selected = nullptr;
    bool yes_to_all = false;
    for (ScriptRecord* s : collected) {
        if (!yes_to_all) {
            std::u16string text = u"Are you sure you want to delete the script?\r\n\r\n" + Utf8ToUtf16(s->name);
            if (text.size() > 1000) text.resize(1000);
            const UINT id = collected.size() == 1 ? DELETE_ONE_TEMPLATE : DELETE_SEVERAL_TEMPLATE;
            const INT_PTR answer = DialogBoxParam(GetResourceModule(), id, dialog, delete_confirm_dlg_proc,
                                                  reinterpret_cast<LPARAM>(text.c_str()));
            if (answer == ids::ANSWER_CANCEL || answer <= 0) break;
            if (answer == ids::ANSWER_NO) {
                keep_selected = s;
                continue;
            }
            if (answer == ids::ANSWER_YES_TO_ALL) yes_to_all = true;
        }
        marked.push_back(s);
    }
    for (ScriptRecord* s : marked) {
        Unlink_script(s);
        Remove_script_from_groups(s->name);
        Free_script(s, 1);
    }
    Rebind_script_items();
    set_changed(dialog);
    refill_list(dialog, keep_selected);
    PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
}

void copy_selected(HWND dialog) {
    for (ScriptRecord* source : selected_scripts(true)) {
        std::u16string name = Utf8ToUtf16(source->name);
        if (DialogBoxParam(GetResourceModule(), COPY_SCRIPT_TEMPLATE, dialog, copy_name_dlg_proc,
                           reinterpret_cast<LPARAM>(&name)) != IDOK)
            continue;
        // A copy without a name could never be written: it would make the
        // whole save fail.
        const std::string utf8 = Script_name_entry(name);
        if (utf8.empty()) continue;
        ScriptRecord* copy = New_script();
        if (!copy) continue;
        Copy_script(copy, source);
        Set_script_name(copy->name, utf8.data(), utf8.size());
        Add_script_to_list(copy);
        Place_new_scripts();
        refill_list(dialog, copy);
        set_changed(dialog);
    }
}

void after_text_editor(HWND dialog, const std::string& name) {
    set_changed(dialog);
    Rebind_script_items();
    Place_new_scripts();
    const ScriptRecord* select = nullptr;
    for (const ScriptRecord* s = Script_store().script_list; s && !name.empty(); s = s->next)
        if (Script_names_equal(s->name, name.c_str())) select = s;
    refill_list(dialog, select);
    PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
}

void edit_selected(HWND dialog) {
    ScriptRecord* script = Get_selected_script();
    if (!script) return;
    if (Edit_script_properties(script, dialog)) {
        set_changed(dialog);
        Rebind_script_items();
        refill_list(dialog, script);
    }
}

// The three rows of buttons, each kept at its distance from the bottom.
constexpr int BUTTON_ROWS[3][7] = {
    {ids::OK, ids::EDIT, ids::NEW, ids::DELETE, ids::IMPORT, ids::EXPORT, IDCANCEL},
    {ids::EDIT_TEXT, ids::NEW_TEXT, ids::IMPORT_TEXT, ids::SAVE_TEXT, 0, 0, 0},
    {ids::RENAME_GROUP, ids::MOVE_GROUP, ids::ADD_GROUP, ids::COPY, ids::MOVE_SCRIPT, 0, 0},
};
constexpr const char16_t* ROW_PROPS[3] = {u"TopFirstRowButtons", u"TopSecondRowButtons", u"TopThirdRowButtons"};

RECT child_rect(HWND dialog, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(dialog, &a);
    ScreenToClient(dialog, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

// The first layout: margins and the button rows' distances from the
// bottom; the width is fixed and the height may shrink to half.
void record_layout(HWND dialog) {
    RECT window, client;
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    const int width = window.right - window.left, height = window.bottom - window.top;
    SetProp(dialog, u"MinMaxWidth", reinterpret_cast<void*>(static_cast<std::intptr_t>(width)));
    SetProp(dialog, u"MinHeight", reinterpret_cast<void*>(static_cast<std::intptr_t>(height)));
    const RECT list = child_rect(dialog, list_of(dialog));
    SetProp(dialog, u"TopMargin", reinterpret_cast<void*>(static_cast<std::intptr_t>(list.top)));
    SetProp(dialog, u"BottomMarginList", reinterpret_cast<void*>(static_cast<std::intptr_t>(client.bottom - list.bottom)));
    for (int row = 0; row < 3; ++row) {
        const RECT b = child_rect(dialog, GetDlgItem(dialog, BUTTON_ROWS[row][0]));
        SetProp(dialog, ROW_PROPS[row], reinterpret_cast<void*>(static_cast<std::intptr_t>(client.bottom - b.top)));
    }
    SetWindowSizeLimits(dialog, width, height / 2, width, 0);
}

void lay_out(HWND dialog, int client_height) {
    const auto number = [dialog](const char16_t* name) {
        return static_cast<int>(reinterpret_cast<std::intptr_t>(GetProp(dialog, name)));
    };
    if (!GetProp(dialog, u"MinMaxWidth")) return;
    const int top = number(u"TopMargin");
    const int height = std::max(10, client_height - top - number(u"BottomMarginList"));
    for (const HWND view : {list_of(dialog), tree_of(dialog)}) {
        const RECT r = child_rect(dialog, view);
        MoveWindow(view, r.left, top, r.right - r.left, height, TRUE);
    }
    for (int row = 0; row < 3; ++row)
        for (const int id : BUTTON_ROWS[row]) {
            if (id == 0) continue;
            const HWND b = GetDlgItem(dialog, id);
            const RECT r = child_rect(dialog, b);
            MoveWindow(b, r.left, client_height - number(ROW_PROPS[row]), r.right - r.left, r.bottom - r.top, TRUE);
        }
}

void show_list(HWND dialog, bool list) {
    ShowWindow(list_of(dialog), list ? SW_SHOW : SW_HIDE);
    ShowWindow(tree_of(dialog), list ? SW_HIDE : SW_SHOW);
}

INT_PTR on_notify(HWND dialog, const NMHDR* hdr) {
    if (!hdr || static_cast<int>(hdr->idFrom) != ids::TREE) return FALSE;
    switch (hdr->code) {
    case TVN_SELCHANGED:
        PostMessage(dialog, WM_EDIT_SCRIPTS_LIST_SYNC, 0, 0);
        PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
        return FALSE;
    case NM_DBLCLK:
        if (!Script_group_selected()) edit_selected(dialog);
        return TRUE;
    case TVN_BEGINLABELEDIT: {
        // Only groups are renamed in place (a script item has its record as
        // its parameter).
        const auto* info = reinterpret_cast<const NMTVDISPINFO*>(hdr);
        if (info->item.lParam != 0) return TRUE;
        label_editing = true;
        return FALSE;
    }
    case TVN_ENDLABELEDIT: {
        label_editing = false;
        const auto* info = reinterpret_cast<const NMTVDISPINFO*>(hdr);
        if (!info->item.pszText) return FALSE;
        const std::u16string name(info->item.pszText);
        // The same rules as the Rename Group dialog: a name the records
        // could not hold would be lost at the next load.
        const char16_t* problem = nullptr;
        if (name.empty()) problem = u"The group name cannot be empty.";
        else if (name.find(u'\\') != std::u16string::npos) problem = u"The group name cannot contain the '\\' character.";
        else if (name.size() > GROUP_NAME_MAX) problem = u"The group name is too long.";
        if (problem) {
            box(dialog, problem, u"Rename Group", MB_OK | MB_ICONERROR);
            return FALSE;
        }
        set_changed(dialog);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

void begin_label_edit_hook(HWND dialog) {
    // The tree made the edit window before telling us; subclass it now.
    const HWND edit = reinterpret_cast<HWND>(SendMessage(tree_of(dialog), TVM_GETEDITCONTROL, 0, 0));
    const auto ours = reinterpret_cast<LONG_PTR>(tree_label_edit_wnd_proc);
    if (edit && label_editing && GetWindowLongPtr(edit, GWLP_WNDPROC) != ours)
        label_edit_base = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(tree_label_edit_wnd_proc)));
}

INT_PTR on_command(HWND dialog, WORD id, WORD code) {
    switch (id) {
    case ids::OK:
    case IDOK:
        if (label_editing) return TRUE;
        Save_group_tree();
        EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL:
        if (label_editing) return TRUE;
        if (changed(dialog) &&
            box(dialog, u"Do you want to discard all changes?", u"Discard Changes?", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return TRUE;
        EndDialog(dialog, 2);
        return TRUE;
    case ids::SHOW_LIST:
        show_list(dialog, IsDlgButtonChecked(dialog, ids::SHOW_LIST) == BST_CHECKED);
        return TRUE;
    case ids::LIST:
        if (code == LBN_DBLCLK) {
            edit_selected(dialog);
        } else if (code == LBN_SELCHANGE && SendMessage(list_of(dialog), LB_GETSELCOUNT, 0, 0) == 1) {
            const int count = static_cast<int>(SendMessage(list_of(dialog), LB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i)
                if (SendMessage(list_of(dialog), LB_GETSEL, static_cast<WPARAM>(i), 0) > 0)
                    if (ScriptRecord* s = script_editor_ui::Get_listed_script(list_of(dialog), i, nullptr))
                        Select_script_in_groups(tree_of(dialog), s->name);
        }
        return TRUE;
    case ids::NEW: {
        ScriptRecord* script = New_named_script(u"new");
        if (!script) return TRUE;
        script->name[0] = 0;
        if (!Edit_script_properties(script, dialog)) {
            Free_script(script, 1);
            return TRUE;
        }
        Add_script_to_list(script);
        set_changed(dialog);
        Place_new_scripts();
        Select_script_in_groups(tree_of(dialog), script->name);
        refill_list(dialog, script);
        PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
        return TRUE;
    }
    case ids::EDIT:
        edit_selected(dialog);
        return TRUE;
    case ids::COPY:
        copy_selected(dialog);
        return TRUE;
    case ids::DELETE:
        delete_selected(dialog);
        return TRUE;
    case ids::EDIT_TEXT: {
        ScriptRecord* script = Get_selected_script();
        if (!script) return TRUE;
        const std::string name = script->name;
        Edit_script_text(script, {}, dialog);
        // The editor's save may have replaced the record the tree showed.
        after_text_editor(dialog, name);
        return TRUE;
    }
    case ids::NEW_TEXT:
        Edit_script_text(nullptr, {}, dialog);
        after_text_editor(dialog, {});
        return TRUE;
    case ids::IMPORT:
        if (ScriptRecord* added = Import_script_export_files(dialog)) {
            set_changed(dialog);
            Rebind_script_items();
            refill_list(dialog, added);
            Select_script_in_groups(tree_of(dialog), added->name);
            PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
        }
        return TRUE;
    case ids::IMPORT_TEXT: {
        std::vector<ScriptRecord*> added;
        std::vector<std::string> stored;
        Import_script_text_files(dialog, &added, &stored);
        if (!added.empty()) {
            set_changed(dialog);
            for (ScriptRecord* s : added) {
                refill_list(dialog, s);
                Add_script_group_record(Utf8ToUtf16(s->name), false);
            }
            Init_group_tree(dialog, tree_of(dialog), added.size() == 1 && stored.empty() ? added.front() : nullptr);
            PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
        }
        // A text mended in the editor was stored there: it shows now, as
        // one made with New Text does.
        if (!stored.empty()) after_text_editor(dialog, stored.back());
        return TRUE;
    }
    case ids::EXPORT:
        for (ScriptRecord* s : selected_scripts(true)) Export_script(s, dialog, false);
        return TRUE;
    case ids::SAVE_TEXT:
        for (ScriptRecord* s : selected_scripts(true)) Save_script_as_text(s, dialog);
        return TRUE;
    case ids::ADD_GROUP:
    case ids::RENAME_GROUP:
        if (Show_group_name_dialog(dialog, id == ids::RENAME_GROUP)) set_changed(dialog);
        PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
        return TRUE;
    case ids::MOVE_GROUP:
    case ids::MOVE_SCRIPT:
        if (Show_put_dialog(dialog, false, id == ids::MOVE_SCRIPT)) set_changed(dialog);
        Rebind_script_items();
        refill_list(dialog, nullptr);
        PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

INT_PTR Edit_scripts_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        PositionDialog(dialog, GetParent(dialog));
        RemoveProp(dialog, CHANGED);
        label_editing = false;
        range_anchor = nullptr;
        refill_list(dialog, nullptr);
        Init_group_tree(dialog, tree_of(dialog), nullptr);
        show_list(dialog, false);
        tree_base = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(tree_of(dialog), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(script_tree_wnd_proc)));
        record_layout(dialog);
        PostMessage(dialog, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
        return TRUE;
    }
    case WM_SIZE:
        lay_out(dialog, HighWord(static_cast<DWORD>(lparam)));
        return FALSE;
    case WM_EDIT_SCRIPTS_ENABLE:
        enable(dialog);
        return TRUE;
    case WM_EDIT_SCRIPTS_LIST_SYNC:
        sync_list(dialog);
        return TRUE;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lparam);
        const INT_PTR result = on_notify(dialog, hdr);
        if (hdr && hdr->code == TVN_BEGINLABELEDIT && result == FALSE) PostMessage(dialog, WM_USER + 1, 0, 0);
        return result;
    }
    case WM_USER + 1:
        begin_label_edit_hook(dialog);
        return TRUE;
    case WM_COMMAND:
        return on_command(dialog, LowWord(static_cast<DWORD>(wparam)), HighWord(static_cast<DWORD>(wparam)));
    case WM_DESTROY:
        RemoveProp(dialog, CHANGED);
        for (const char16_t* name : {u"MinMaxWidth", u"MinHeight", u"TopMargin", u"BottomMarginList"})
            RemoveProp(dialog, name);
        for (const char16_t* name : ROW_PROPS) RemoveProp(dialog, name);
        Reset_group_trees();
        return FALSE;
    default:
        return FALSE;
    }
}

void Edit_scripts_dialog(HWND main_window) {
    for (int session = 0; session < CAPTURE_SESSIONS; ++session) {
        if (Count_script_instances(session) > 0) {
            box(main_window, u"The scripts cannot be edited because a script is currently running.",
                u"Edit Scripts Error", MB_OK | MB_ICONERROR);
            return;
        }
        if (Capture_active_on_session(session)) {
            box(main_window, u"The scripts cannot be edited because a script is currently being captured.",
                u"Edit Scripts Error", MB_OK | MB_ICONERROR);
            return;
        }
    }
    Script_editor_open = true;
    const INT_PTR result = DialogBoxParam(GetResourceModule(), EDIT_SCRIPTS_TEMPLATE, main_window,
                                          Edit_scripts_dlg_proc, 0);
    const std::string path = Script_store().file_path;
    if (result == 1 && !path.empty()) {
        // The one writer of the scripts file: under its lock, atomic, 0600;
        // on failure the file stays as it was and the user is told.
        const bool encodable = Build_scripts_image(Script_store().script_list, Script_store().group_list, nullptr);
        if (encodable && Write_scripts_file()) {
            Host_link().SM_send_scripts_file();
        } else {
            const int error = encodable ? LastFileError() : 0;
            std::u16string text = u"The scripts could not be saved to " + Utf8ToUtf16(path) + u".";
            if (!encodable)
                text += u"\r\n\r\nA script could not be written (a script without a name, or a value that names no "
                        u"variable).";
            else if (error != 0)
                text += u"\r\n\r\n" + Utf8ToUtf16(std::strerror(error)) + u".";
            else
                text += u"\r\n\r\nThe file that was refused when it was loaded could not be kept aside.";
            LogLine(3, LOG_SCRIPTS, "Edit Scripts: the scripts file %s was not written (error %d).", path.c_str(), error);
            box(main_window, text, u"Edit Scripts Error", MB_OK | MB_ICONERROR);
        }
    } else if (result != 1 && !path.empty()) {
        // Everything done in the dialog is undone by reading the file again.
        Free_all_scripts();
        Load_scripts_file(path.c_str(), 0);
    }
    Script_editor_open = false;
    Screen().RefreshSessionMenu(Current_session);
}
