// The script groups tree: building it from the group records, turning it
// back into records, and the group commands of the Edit Scripts dialog.

#include "script_editor/ui/script_group_tree.h"

#include "foundation/log.h"
#include "foundation/ui/dialog_helpers.h"
#include "foundation/ui/input_box.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/resource_module.h"
#include "script/script_authoring_services.h"
#include "script/script_engine.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/ui/script_editor_ui_internal.h"
#include "session/screen_port.h"

#include <algorithm>
#include <new>

namespace {

// State of the tree in the Edit Scripts dialog: its window, owner, "Main" item and a scratch
// record list. The functions below read this global instead of taking the tree as an argument, and
// many return early while its window handle is null. Init_group_tree fills it from the stored
// records, Save_group_tree writes the tree back to them, and Reset_group_trees clears it.
ScriptGroupTree script_group_tree;
// Second tree that Merge_imported_groups uses to hold imported groups until name conflicts with
// the first tree are settled.
ScriptGroupTree imported_group_tree;

using script_editor_ui::box;

// These three values are image positions in the list made by load_group_images, so they must
// follow the left-to-right order of the tiles in the bitmap.
constexpr int IMAGE_GROUP = 0;
constexpr int IMAGE_GROUP_SELECTED = 1;
constexpr int IMAGE_SCRIPT = 2;
// DeleteSelectedGroups also spells this name out as a UTF-8 literal when it rewrites stored paths,
// so both must change together.
constexpr char16_t MAIN_GROUP[] = u"Main";

// Built on the first successful load and reused each time a tree is initialised.
HIMAGELIST group_images = nullptr;

LRESULT send(HWND tree, UINT message, WPARAM wparam, const void* lparam) {
    return SendMessage(tree, message, wparam, reinterpret_cast<LPARAM>(lparam));
}
HTREEITEM next_item(HWND tree, WPARAM how, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(send(tree, TVM_GETNEXTITEM, how, item));
}
// A null item asks for the first root, which lets the same sibling loop walk the top level and the
// inside of a group.
HTREEITEM first_child(HWND tree, HTREEITEM item) {
    return item ? next_item(tree, TVGN_CHILD, item) : next_item(tree, TVGN_ROOT, nullptr);
}

// Returns an empty string for a null item or a failed read. The buffer holds 99 characters and the
// terminator, so a longer label comes back cut and would no longer match its full name.
std::u16string item_text(HWND tree, HTREEITEM item) {
    char16_t buffer[100] = {};
    TVITEM tv;
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buffer;
    tv.cchTextMax = 100;
    if (!item || !send(tree, TVM_GETITEM, 0, &tv)) return {};
    return buffer;
}

// Zero means a group, a null item or a failed read; callers that must tell these apart check the
// item first.
LPARAM item_param(HWND tree, HTREEITEM item) {
    TVITEM tv;
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    if (!item || !send(tree, TVM_GETITEM, 0, &tv)) return 0;
    return tv.lParam;
}

UINT item_state(HWND tree, HTREEITEM item, UINT mask) {
    TVITEM tv;
    tv.mask = TVIF_STATE;
    tv.hItem = item;
    tv.stateMask = mask;
    if (!item || !send(tree, TVM_GETITEM, 0, &tv)) return 0;
    return tv.state & mask;
}

// The item's parameter is the only mark of its kind: script items carry a record pointer, groups
// carry zero. Inserting a script item with a null record would therefore turn it into a group.
bool is_group(HWND tree, HTREEITEM item) { return item && item_param(tree, item) == 0; }

// The item and everything below it, in pre-order.
void collect(HWND tree, HTREEITEM item, std::vector<HTREEITEM>& out) {
    out.push_back(item);
    for (HTREEITEM c = first_child(tree, item); c; c = next_item(tree, TVGN_NEXT, c)) collect(tree, c, out);
}
// Takes a snapshot of the handles, so callers can insert or delete items while looping over it.
// Deleting a group also invalidates the handles of everything below it in the snapshot; deleting a
// script item affects just that one, since scripts are leaves.
std::vector<HTREEITEM> all_items(HWND tree) {
    std::vector<HTREEITEM> out;
    for (HTREEITEM r = first_child(tree, nullptr); r; r = next_item(tree, TVGN_NEXT, r)) collect(tree, r, out);
    return out;
}
// An item counts as inside itself, because the walk up through the parents starts at the item.
bool inside(HWND tree, HTREEITEM item, HTREEITEM ancestor) {
    for (HTREEITEM x = item; x; x = next_item(tree, TVGN_PARENT, x))
        if (x == ancestor) return true;
    return false;
}

// Builds the path from the leaf upwards, leaving out `stop` and everything above it. For Login in
// Tools in Main the result is "Main\Tools\Login"; with Main as `stop` it is "Tools\Login", and
// with the item itself as `stop` it is empty.
std::u16string item_path(HWND tree, HTREEITEM item, HTREEITEM stop = nullptr) {
    std::u16string path;
    for (HTREEITEM x = item; x && x != stop; x = next_item(tree, TVGN_PARENT, x))
        path = path.empty() ? item_text(tree, x) : item_text(tree, x) + u"\\" + path;
    return path;
}

// Compares addresses without reading through `script`, so it can be asked about a pointer whose
// record may already have been freed.
bool in_script_list(const ScriptRecord* script) {
    for (const ScriptRecord* s = Script_store().script_list; s; s = s->next)
        if (s == script) return true;
    return false;
}

// Matches with Script_names_equal, the script engine's own rule, whereas labels within the tree
// are compared exactly.
ScriptRecord* find_script(const std::u16string& name) {
    const std::string utf8 = Utf16ToUtf8(name);
    for (ScriptRecord* s = Script_store().script_list; s; s = s->next)
        if (Script_names_equal(s->name, utf8.c_str())) return s;
    return nullptr;
}

// The live record of a script item: its own while still listed, else the
// listed script of its name.
ScriptRecord* live_script(HWND tree, HTREEITEM item) {
    auto* script = reinterpret_cast<ScriptRecord*>(item_param(tree, item));
    if (!script) return nullptr;
    // The stored pointer may be stale after scripts were reloaded or deleted, so it must be found
    // in the store's list before anything reads through it.
    if (in_script_list(script)) return script;
    return find_script(item_text(tree, item));
}

// Looks at direct children only, or at the roots for a null parent. The kind is part of the match,
// so a group and a script of the same name can sit side by side.
HTREEITEM find_child(HWND tree, HTREEITEM parent, const std::u16string& name, bool group) {
    for (HTREEITEM c = first_child(tree, parent); c; c = next_item(tree, TVGN_NEXT, c))
        if (is_group(tree, c) == group && item_text(tree, c) == name) return c;
    return nullptr;
}

// A null `script` makes a group, any other value a script item bound to that record. TVI_SORT puts
// the item in alphabetical place among its siblings.
HTREEITEM insert_item(HWND tree, HTREEITEM parent, const std::u16string& text, ScriptRecord* script, bool expanded) {
    TVINSERTSTRUCT ins;
    ins.hParent = parent ? parent : TVI_ROOT;
    ins.hInsertAfter = TVI_SORT;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
    ins.item.pszText = const_cast<char16_t*>(text.c_str());
    ins.item.lParam = reinterpret_cast<LPARAM>(script);
    ins.item.iImage = script ? IMAGE_SCRIPT : IMAGE_GROUP;
    ins.item.iSelectedImage = script ? IMAGE_SCRIPT : IMAGE_GROUP_SELECTED;
    ins.item.stateMask = TVIS_EXPANDED;
    ins.item.state = expanded ? TVIS_EXPANDED : 0;
    const auto item = reinterpret_cast<HTREEITEM>(send(tree, TVM_INSERTITEM, 0, &ins));
    // The parent is expanded after the insertion, because a tree view cannot expand an item that
    // has no children yet.
    if (item && parent) send(tree, TVM_EXPAND, TVE_EXPAND, parent);
    return item;
}

// Reusing a group of the same name is what merges records into existing groups; `expanded` matters
// just for a newly made one.
HTREEITEM find_or_insert_group(HWND tree, HTREEITEM parent, const std::u16string& name, bool expanded) {
    if (HTREEITEM g = find_child(tree, parent, name, true)) return g;
    return insert_item(tree, parent, name, nullptr, expanded);
}

// Keeps empty parts so that the caller can reject them: "Main\Login" gives "Main" and "Login",
// "A\\B" gives "A", "" and "B", and an empty path gives one empty part.
std::vector<std::u16string> split_path(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = path.find(u'\\', start);
        parts.push_back(path.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
        if (at == std::u16string::npos) break;
        start = at + 1;
    }
    return parts;
}

// Inserts one record under `parent` (null: the roots). Records that name a
// script no longer loaded are dropped, as are paths no group can have.
void insert_record(HWND tree, HTREEITEM parent, const std::u16string& path, bool is_script, bool expanded) {
    if (!Group_path_acceptable(path)) {
        LogLine(2, LOG_SCRIPTS, "The script group entry \"%s\" is not a usable path and was dropped.",
                Utf16ToUtf8(path).c_str());
        return;
    }
    const std::vector<std::u16string> parts = split_path(path);
    HTREEITEM at = parent;
    // Walks all parts but the last, creating groups that are missing. For "Main\Tools\Login" it
    // ends with `at` on Tools, and Login is handled below as a group or a script.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at = find_or_insert_group(tree, at, parts[i], expanded);
        if (!at) return;
    }
    if (!is_script) {
        find_or_insert_group(tree, at, parts.back(), expanded);
        return;
    }
    // Looked up after the enclosing groups were made, so a record whose script is not loaded can
    // still leave its groups behind.
    ScriptRecord* script = find_script(parts.back());
    if (!script) return;
    // The label comes from the loaded record and not from the path, so a script already in this
    // group under its current spelling is not added twice.
    if (find_child(tree, at, Utf8ToUtf16(script->name), false)) return;
    insert_item(tree, at, Utf8ToUtf16(script->name), script, false);
}

// Record order matters little for structure, as missing parents are created on the way. A group
// listed before its contents does get its own expanded flag rather than that of the first record
// below it.
void insert_records(HWND tree, HTREEITEM parent, const ScriptGroupEntry* list) {
    for (const ScriptGroupEntry* e = list; e; e = e->next)
        insert_record(tree, parent, Utf8ToUtf16(e->text), e->attributes[0] != 0, e->attributes[1] != 0);
}

// Resolves each item through live_script, so an item with a stale pointer still counts when its
// label names the script.
bool has_item_for(HWND tree, const ScriptRecord* script) {
    for (HTREEITEM item : all_items(tree))
        if (!is_group(tree, item) && live_script(tree, item) == script) return true;
    return false;
}

// The group the caret is in: the caret when it is a group, else its parent.
HTREEITEM current_group(const ScriptGroupTree& t) {
    const HTREEITEM caret = next_item(t.tree, TVGN_CARET, nullptr);
    if (!caret) return nullptr;
    // For a script item at the root the parent is null, and callers then fall back to the root or
    // to "Main".
    return is_group(t.tree, caret) ? caret : next_item(t.tree, TVGN_PARENT, caret);
}

// Looks for "Main" among the roots only, so a nested group of that name does not count. The stored
// handle is refreshed on each call, as it goes stale whenever the tree is rebuilt.
HTREEITEM ensure_main(ScriptGroupTree& t) {
    HTREEITEM main = find_child(t.tree, nullptr, MAIN_GROUP, true);
    if (!main) main = insert_item(t.tree, nullptr, MAIN_GROUP, nullptr, true);
    t.main = main;
    return main;
}

// Keeps the rule that every loaded script has at least one item in the tree. Scripts that already
// have one anywhere stay where they are; the others go into `group`, or "Main" when it is null.
void place_unplaced(ScriptGroupTree& t, HTREEITEM group) {
    if (!group) group = ensure_main(t);
    for (ScriptRecord* s = Script_store().script_list; s; s = s->next)
        if (!has_item_for(t.tree, s)) insert_item(t.tree, group, Utf8ToUtf16(s->name), s, false);
    send(t.tree, TVM_EXPAND, TVE_EXPAND, group);
}

HIMAGELIST load_group_images() {
    if (group_images) return group_images;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    // On failure nothing is cached, so the next call tries again, and Init_group_tree runs the
    // tree without images.
    if (!LoadResourceBitmap(GetResourceModule(), GROUP_IMAGES_BITMAP, &width, &height, &pixels) || height <= 0)
        return nullptr;
    group_images = ImageList_Create(height, height, ILC_COLOR32 | ILC_MASK, 3, 10);
    // The bitmap is a strip of square tiles whose side is its height: 48 by 16 pixels gives tiles
    // at x 0, 16 and 32. A partial tile at the right end is skipped.
    for (int x0 = 0; x0 + height <= width; x0 += height) {
        std::vector<std::uint32_t> one(static_cast<std::size_t>(height) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < height; ++x)
                one[static_cast<std::size_t>(y * height + x)] = pixels[static_cast<std::size_t>(y * width + x0 + x)];
        const HICON icon = CreateIconFromPixels(height, height, one.data(), one.size());
        ImageList_AddIcon(group_images, icon);
        // The image list keeps its own copy of the picture, so the icon must be released here or
        // one would leak per tile.
        DestroyIcon(icon);
    }
    return group_images;
}

// Clears the caller's pointer as well, so a later call or a reset does not free the same list
// again.
void free_list(ScriptGroupEntry*& list) {
    Free_group_list(list);
    list = nullptr;
}

// The first attribute tells a script from a group, the second holds the expanded state;
// insert_records reads them in the same way. Returns null when memory runs out, which append then
// ignores.
ScriptGroupEntry* new_entry(const std::u16string& path, bool is_script, bool expanded) {
    auto* e = new (std::nothrow) ScriptGroupEntry();
    if (!e) return nullptr;
    e->attributes[0] = is_script ? 1 : 0;
    e->attributes[1] = expanded ? 1 : 0;
    e->text = Utf16ToUtf8(path);
    return e;
}

// Links at the tail without touching the entry's own `next`, so a whole chain can be joined in one
// call. An entry that is still part of another list must have its `next` cleared first.
void append(ScriptGroupEntry*& list, ScriptGroupEntry* e) {
    if (!e) return;
    ScriptGroupEntry** link = &list;
    while (*link) link = &(*link)->next;
    *link = e;
}

// Records of `item` and everything below it, paths relative to `base`
// (the item's parent for a copy; null: from the root).
ScriptGroupEntry* records_below(HWND tree, HTREEITEM item, HTREEITEM base) {
    ScriptGroupEntry* list = nullptr;
    std::vector<HTREEITEM> items;
    collect(tree, item, items);
    for (HTREEITEM x : items)
        append(list, new_entry(item_path(tree, x, base), !is_group(tree, x),
                               item_state(tree, x, TVIS_EXPANDED) != 0));
    return list;
}

// Subtree contents as text, for telling whether two groups differ.
std::u16string outline(HWND tree, HTREEITEM item) {
    std::u16string out;
    std::vector<HTREEITEM> items;
    collect(tree, item, items);
    for (HTREEITEM x : items) out += item_path(tree, x, item) + (is_group(tree, x) ? u"/g\n" : u"/s\n");
    return out;
}

// Searches every level of the tree, not just the roots.
bool group_exists(HWND tree, const std::u16string& name) {
    for (HTREEITEM item : all_items(tree))
        if (is_group(tree, item) && item_text(tree, item) == name) return true;
    return false;
}

// Changes the label of this single item; its position among its siblings and the stored records
// stay as they were.
void rename_items(HWND tree, HTREEITEM item, const std::u16string& name) {
    TVITEM tv;
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = const_cast<char16_t*>(name.c_str());
    send(tree, TVM_SETITEM, 0, &tv);
}

// ---- the dialogs --------------------------------------------------------

struct NameDialogData {
    bool rename = false;
};

INT_PTR group_name_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    ScriptGroupTree& t = script_group_tree;
    switch (message) {
    case WM_INITDIALOG: {
        const auto* data = reinterpret_cast<const NameDialogData*>(lparam);
        // False is stored as a null property, so the command handler reads a missing property as
        // "add" and any other value as "rename".
        SetProp(dialog, u"GroupNameRename", reinterpret_cast<void*>(static_cast<std::intptr_t>(data->rename)));
        // 99 characters and the terminator just fill the buffer that item_text reads labels into.
        SendDlgItemMessage(dialog, group_ids::NAME, EM_LIMITTEXT, 99, 0);
        if (data->rename) {
            SetWindowText(dialog, u"Rename Group");
            ShowWindow(GetDlgItem(dialog, group_ids::AT_ROOT), SW_HIDE);
            const HTREEITEM caret = next_item(t.tree, TVGN_CARET, nullptr);
            SetDlgItemText(dialog, group_ids::NAME, item_text(t.tree, caret).c_str());
        } else {
            SetWindowText(dialog, u"Add Group");
            const HTREEITEM group = current_group(t);
            // With the caret on the root "Main" group the new group is offered for the top level;
            // elsewhere the default is inside the current group.
            const bool at_main = group && group == t.main && !next_item(t.tree, TVGN_PARENT, group);
            CheckDlgButton(dialog, group_ids::AT_ROOT, at_main ? BST_CHECKED : BST_UNCHECKED);
        }
        PositionDialog(dialog, GetParent(dialog));
        return TRUE;
    }
    case WM_COMMAND: {
        const WORD id = LowWord(static_cast<DWORD>(wparam));
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        if (id != IDOK) return FALSE;
        const bool rename = GetProp(dialog, u"GroupNameRename") != nullptr;
        const std::u16string name = GetDlgItemText(dialog, group_ids::NAME);
        std::u16string problem;
        if (name.size() > GROUP_NAME_MAX)
            problem = Utf8ToUtf16(FormatString("The group name is too long (%d). The maximum length is %d characters.",
                                             static_cast<int>(name.size()), static_cast<int>(GROUP_NAME_MAX)));
        else if (name.empty())
            problem = u"The group name cannot be empty.";
        else if (name.find(u'\\') != std::u16string::npos)
            problem = u"The group name cannot contain the '\\' character.";
        // An unusable name keeps the dialog open with the focus back in the field. The backslash
        // is refused because it separates the parts of stored paths, so "A\B" would be read back
        // as B inside A.
        if (!problem.empty()) {
            box(dialog, problem, u"Add Group", MB_OK | MB_ICONERROR);
            SetFocus(GetDlgItem(dialog, group_ids::NAME));
            return TRUE;
        }
        if (rename) {
            const HTREEITEM caret = next_item(t.tree, TVGN_CARET, nullptr);
            rename_items(t.tree, caret, name);
            // Changing a label does not move the item, so the siblings have to be sorted again.
            send(t.tree, TVM_SORTCHILDREN, 0, next_item(t.tree, TVGN_PARENT, caret));
        } else {
            const bool at_root = IsDlgButtonChecked(dialog, group_ids::AT_ROOT) == BST_CHECKED;
            const HTREEITEM group = current_group(t);
            // Without a caret the current group is null as well, which also puts the new group at
            // the root.
            const HTREEITEM parent = at_root ? nullptr : group;
            if (!find_child(t.tree, parent, name, true)) {
                const bool expanded = group && item_state(t.tree, group, TVIS_EXPANDED) != 0;
                const HTREEITEM made = insert_item(t.tree, parent, name, nullptr, expanded);
                // The stored records get the new group at once, with its full path from the root,
                // so it is there even before the whole tree is saved.
                if (made) Append_script_group(new_entry(item_path(t.tree, made), false, expanded));
            }
        }
        RemoveProp(dialog, u"GroupNameRename");
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Lives on the stack of Show_put_dialog, and the dialog keeps a pointer to it in a window
// property; this works because the dialog is modal.
struct PutDialogData {
    bool put = false;      // a copy; else a move
    bool scripts = false;  // scripts; else a group
    std::vector<HTREEITEM> targets;
};

// Asks only when no item in the tree resolves to the script any more. Anything but Yes puts the
// script back under "Main", so it does not stay loaded without an item.
void offer_deletion(HWND owner, ScriptGroupTree& t, ScriptRecord* script) {
    if (has_item_for(t.tree, script)) return;
    const std::u16string text = u"Do you want to delete the script?\r\n\r\n   " + Utf8ToUtf16(script->name) +
                                u"\r\n\r\nIf not, it will go into the Main group.";
    if (box(owner, text, u"Confirm", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        // The record has to leave the store's list before it is freed, since in_script_list and
        // find_script walk that list.
        Unlink_script(script);
        Free_script(script, 1);
    } else {
        insert_item(t.tree, ensure_main(t), Utf8ToUtf16(script->name), script, false);
    }
}

INT_PTR put_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    ScriptGroupTree& t = script_group_tree;
    switch (message) {
    case WM_INITDIALOG: {
        auto* data = reinterpret_cast<PutDialogData*>(lparam);
        // The property's name depends on the kind of dialog; the command handler tries both names
        // and takes the one that is set.
        SetProp(dialog, data->scripts ? u"PutScriptFlag" : u"PutGroupFlag", data);
        const HTREEITEM caret = next_item(t.tree, TVGN_CARET, nullptr);
        if (data->scripts) {
            SetWindowText(dialog, data->put ? u"Put Script" : u"Move Script");
            for (HTREEITEM item : all_items(t.tree))
                if (is_group(t.tree, item)) data->targets.push_back(item);
        } else {
            SetWindowText(dialog, data->put ? u"Put Group" : u"Move Group");
            std::vector<HTREEITEM> scripts, groups;
            Get_selected_group_items(&scripts, &groups);
            // The target list is filled for exactly one selected group. With none or several it
            // stays empty, no line can be chosen, and OK ends as a cancel.
            if (groups.size() == 1) Get_target_groups(groups[0], &data->targets);
        }
        const HWND list = GetDlgItem(dialog, group_ids::TARGETS);
        // The chosen line number is used directly as an index into `targets`, so the list box must
        // show the lines in the order they are added here. Each level indents by four spaces: a
        // group two levels below a root gets eight.
        for (HTREEITEM item : data->targets) {
            int depth = 0;
            for (HTREEITEM x = next_item(t.tree, TVGN_PARENT, item); x; x = next_item(t.tree, TVGN_PARENT, x)) ++depth;
            const std::u16string line = std::u16string(static_cast<std::size_t>(depth) * 4, u' ') + item_text(t.tree, item);
            SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        PositionDialog(dialog, GetParent(dialog));
        // Scripts are put from a script item; a group caret has nothing to put.
        if (data->scripts && is_group(t.tree, caret)) PostMessage(dialog, WM_COMMAND, IDOK, 1);
        return TRUE;
    }
    case WM_COMMAND: {
        const WORD id = LowWord(static_cast<DWORD>(wparam));
        auto* data = static_cast<PutDialogData*>(GetProp(dialog, u"PutScriptFlag"));
        if (!data) data = static_cast<PutDialogData*>(GetProp(dialog, u"PutGroupFlag"));
        if (id == IDCANCEL || !data) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        if (id != IDOK) return FALSE;
        // This value is what WM_INITDIALOG posts when the caret is on a group. A click on the
        // button passes the control's window handle instead, so the two cannot be confused.
        if (data->scripts && lparam == 1) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        const int chosen = static_cast<int>(SendDlgItemMessage(dialog, group_ids::TARGETS, LB_GETCURSEL, 0, 0));
        // LB_GETCURSEL gives -1 when no line is selected, which ends the dialog like Cancel.
        if (chosen < 0 || chosen >= static_cast<int>(data->targets.size())) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        const HTREEITEM target = data->targets[static_cast<std::size_t>(chosen)];
        if (data->scripts) {
            // Every selected script item and every script item inside a
            // selected group; each script once.
            std::vector<HTREEITEM> scripts, groups;
            Get_selected_group_items(&scripts, &groups);
            std::vector<HTREEITEM> sources = scripts;
            for (HTREEITEM g : groups) {
                std::vector<HTREEITEM> below;
                collect(t.tree, g, below);
                for (HTREEITEM x : below)
                    if (!is_group(t.tree, x)) sources.push_back(x);
            }
            // Holds each record once even when it was reached through several items, so the
            // deletion question is not repeated for the same script.
            std::vector<ScriptRecord*> moved;
            for (HTREEITEM x : sources) {
                ScriptRecord* s = live_script(t.tree, x);
                if (!s) continue;
                if (std::find(moved.begin(), moved.end(), s) == moved.end()) moved.push_back(s);
                if (!find_child(t.tree, target, Utf8ToUtf16(s->name), false))
                    insert_item(t.tree, target, Utf8ToUtf16(s->name), s, false);
            }
            // The new items were inserted before the old ones go, so has_item_for normally finds
            // the copy in the target. Sources that already sit in the target are kept, as they are
            // the result of the move.
            if (!data->put) {
                for (HTREEITEM x : sources)
                    if (next_item(t.tree, TVGN_PARENT, x) != target) send(t.tree, TVM_DELETEITEM, 0, x);
                for (ScriptRecord* s : moved) offer_deletion(dialog, t, s);
            }
        } else {
            std::vector<HTREEITEM> scripts, groups;
            Get_selected_group_items(&scripts, &groups);
            const HTREEITEM group = next_item(t.tree, TVGN_CARET, nullptr);
            free_list(t.working);
            // The group is first written out as records relative to its parent and then inserted
            // under the target, so a group of the same name there is merged with it and not
            // doubled. A move deletes the original only after that.
            t.working = records_below(t.tree, group, next_item(t.tree, TVGN_PARENT, group));
            insert_records(t.tree, target, t.working);
            free_list(t.working);
            if (!data->put)
                for (HTREEITEM g : groups)
                    if (g != t.main) send(t.tree, TVM_DELETEITEM, 0, g);
            // Rewrites the stored records from the tree, which now holds the group in its new
            // place.
            Save_group_tree();
        }
        RemoveProp(dialog, u"PutScriptFlag");
        RemoveProp(dialog, u"PutGroupFlag");
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

// Rejects an empty or overlong path and any empty or overlong part, so "\Main", "Main\" and "A\\B"
// all fail. insert_record relies on this before it splits the path and takes its last part.
bool Group_path_acceptable(const std::u16string& path) {
    if (path.empty() || path.size() > GROUP_PATH_MAX) return false;
    for (const std::u16string& part : split_path(path))
        if (part.empty() || part.size() > GROUP_NAME_MAX) return false;
    return true;
}

// Looks at the caret alone, while DeleteSelectedGroups works on every item with the selected
// state.
bool ScriptGroupTree::IsGroupSelected() const {
    const HTREEITEM caret = next_item(tree, TVGN_CARET, nullptr);
    return caret && is_group(tree, caret);
}

// Returns false only when the user declines the warning; with no group selected there is nothing
// to do and the result is true. The order matters: contents are copied under "Main" and stored
// paths rewritten while the old items still exist, and only then are the items deleted.
bool ScriptGroupTree::DeleteSelectedGroups() {
    std::vector<HTREEITEM> scripts, groups;
    Get_selected_group_items(&scripts, &groups);
    if (groups.empty()) return true;
    bool holds_scripts = false;
    for (HTREEITEM g : groups) {
        std::vector<HTREEITEM> below;
        collect(tree, g, below);
        for (HTREEITEM x : below)
            if (!is_group(tree, x)) holds_scripts = true;
        if (holds_scripts) break;
    }
    if (holds_scripts) {
        if (box(owner, u"Scripts will be moved to the Main group.", u"Delete Group", MB_OKCANCEL | MB_ICONWARNING) !=
            IDOK)
            return false;
        // The contents of every selected group go under "Main".
        ScriptGroupEntry* keep = nullptr;
        // The children are recorded relative to the group itself, so its own name drops out: the
        // script Login in Tools becomes "Login" and a subgroup Web becomes "Web", each placed
        // directly under "Main". A whole chain is appended per child.
        for (HTREEITEM g : groups) {
            ScriptGroupEntry* below = nullptr;
            for (HTREEITEM c = first_child(tree, g); c; c = next_item(tree, TVGN_NEXT, c)) {
                ScriptGroupEntry* part = records_below(tree, c, g);
                append(below, part);
            }
            append(keep, below);
        }
        const HTREEITEM main = find_child(tree, nullptr, MAIN_GROUP, true) ? find_child(tree, nullptr, MAIN_GROUP, true)
                                                                            : ensure_main(*this);
        this->main = main;
        // Goes through the usual insertion, so contents that "Main" already has are merged and not
        // added again.
        insert_records(tree, main, keep);
        Free_group_list(keep);
    }
    // The stored records follow: a group's own record goes, records inside
    // it move under "Main".
    for (HTREEITEM g : groups) {
        // The path is read from the tree, so this has to run before the group's item is deleted.
        const std::string path = Utf16ToUtf8(item_path(tree, g));
        for (ScriptGroupEntry* e = Script_store().group_list; e;) {
            // Fetched first because the entry may be deleted below. The separator is checked after
            // the prefix so that only true contents match: for the group "Tools", "Tools\Login"
            // becomes "Main\Login", while "Tools2\Login" is left alone.
            ScriptGroupEntry* const next = e->next;
            if (e->text == path)
                Delete_script_group(e);
            else if (e->text.size() > path.size() && e->text.compare(0, path.size(), path) == 0 &&
                     e->text[path.size()] == '\\')
                e->text = "Main" + e->text.substr(path.size());
            e = next;
        }
    }
    for (HTREEITEM g : groups) {
        // Deleting an outer group may already have taken an inner one.
        if (g == main) continue;
        bool live = false;
        // The handle is compared with those now in the tree and not passed to the control
        // unchecked, because a handle deleted along with its parent is no longer valid.
        for (HTREEITEM x : all_items(tree)) live |= x == g;
        if (live) send(tree, TVM_DELETEITEM, 0, g);
    }
    main = find_child(tree, nullptr, MAIN_GROUP, true);
    return true;
}

// Rebuilds the tree from the stored records, then makes sure that "Main" exists and every loaded
// script has an item. It can be called again for the same window to refresh it. The caret ends on
// `script` when one is given, else on "Main".
void Init_group_tree(HWND dialog, HWND tree, const ScriptRecord* script) {
    ScriptGroupTree& t = script_group_tree;
    std::u16string remembered;
    // Remembers the current group by name, because all handles die when the items are deleted
    // below. For a different window there is nothing to remember.
    if (t.tree == tree && tree) {
        const HTREEITEM group = current_group(t);
        if (group) remembered = item_text(tree, group);
    }
    t.owner = dialog;
    t.tree = tree;
    if (const HIMAGELIST images = load_group_images()) send(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, images);
    send(tree, TVM_DELETEITEM, 0, TVI_ROOT);
    // The old handle went with the deleted items; ensure_main finds or creates the new one after
    // the records are in.
    t.main = nullptr;
    insert_records(tree, nullptr, Script_store().group_list);
    ensure_main(t);
    HTREEITEM place = nullptr;
    if (!remembered.empty())
        for (HTREEITEM item : all_items(tree))
            if (is_group(tree, item) && item_text(tree, item) == remembered) {
                place = item;
                break;
            }
    // Scripts without a record go to the group the user was in before the refresh, or to "Main"
    // when that group is gone.
    place_unplaced(t, place ? place : t.main);
    if (script) {
        Select_script_in_groups(tree, script->name);
    } else {
        send(tree, TVM_SELECTITEM, TVGN_CARET, t.main);
    }
}

// Writes the whole tree, with expanded states, as a new record list in place of the stored one.
// Without a tree window the stored records stay untouched.
void Save_group_tree() {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree) return;
    ScriptGroupEntry* list = nullptr;
    for (HTREEITEM item : all_items(t.tree))
        append(list, new_entry(item_path(t.tree, item), !is_group(t.tree, item),
                               item_state(t.tree, item, TVIS_EXPANDED) != 0));
    Replace_script_groups(list);
}

// Run after scripts were added to the store; they land in the group around the caret.
void Place_new_scripts() {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree) return;
    place_unplaced(t, current_group(t));
}

// Appends to the stored records without changing the tree. With the caret on a script in
// Main\Tools and the name Logout the path is "Main\Tools\Logout"; with no tree or no caret the
// base is "Main".
void Add_script_group_record(const std::u16string& name, bool is_group_record) {
    ScriptGroupTree& t = script_group_tree;
    const HTREEITEM group = t.tree ? current_group(t) : nullptr;
    const std::u16string base = group ? item_path(t.tree, group) : std::u16string(MAIN_GROUP);
    const bool expanded = is_group_record && group && item_state(t.tree, group, TVIS_EXPANDED) != 0;
    Append_script_group(new_entry(base + u"\\" + name, !is_group_record, expanded));
}

// A script can sit in several groups, so every item with this label goes. The match is exact, and
// the stored records are left as they are.
void Remove_script_from_groups(const char* name) {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree || !name) return;
    const std::u16string wanted = Utf8ToUtf16(name);
    for (HTREEITEM item : all_items(t.tree))
        if (!is_group(t.tree, item) && item_text(t.tree, item) == wanted) send(t.tree, TVM_DELETEITEM, 0, item);
}

// Takes the first match in tree order when the script sits in several groups.
void Select_script_in_groups(HWND tree, const char* name) {
    if (!tree || !name) return;
    const std::u16string wanted = Utf8ToUtf16(name);
    for (HTREEITEM item : all_items(tree))
        if (!is_group(tree, item) && item_text(tree, item) == wanted) {
            send(tree, TVM_SELECTITEM, TVGN_CARET, item);
            return;
        }
}

// Null when there is no tree or caret, when the caret is on a group, or when the item's script is
// no longer loaded.
ScriptRecord* Get_selected_script() {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree) return nullptr;
    const HTREEITEM caret = next_item(t.tree, TVGN_CARET, nullptr);
    return caret ? live_script(t.tree, caret) : nullptr;
}

ScriptRecord* Group_item_script(HTREEITEM item) {
    ScriptGroupTree& t = script_group_tree;
    return t.tree && item ? live_script(t.tree, item) : nullptr;
}

// The first root in the control's order, which need not be "Main".
HTREEITEM Group_tree_root() { return first_child(script_group_tree.tree, nullptr); }

std::u16string Group_tree_item_text(HTREEITEM item) { return item_text(script_group_tree.tree, item); }

bool Show_group_name_dialog(HWND owner, bool rename) {
    // The dialog procedure reads this local through lParam during WM_INITDIALOG, while the modal
    // call keeps it alive.
    NameDialogData data{rename};
    return DialogBoxParam(GetResourceModule(), GROUP_NAME_DIALOG_TEMPLATE, owner, group_name_dlg_proc,
                          reinterpret_cast<LPARAM>(&data)) == IDOK;
}

bool Show_put_dialog(HWND owner, bool put, bool scripts) {
    PutDialogData data;
    data.put = put;
    data.scripts = scripts;
    return DialogBoxParam(GetResourceModule(), PUT_DIALOG_TEMPLATE, owner, put_dlg_proc,
                          reinterpret_cast<LPARAM>(&data)) == IDOK;
}

// Reads the selected state and not the caret, so several items can be returned. Either output may
// be null when the caller does not need it; results are added to what the vectors already hold.
void Get_selected_group_items(std::vector<HTREEITEM>* scripts, std::vector<HTREEITEM>* groups) {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree) return;
    for (HTREEITEM item : all_items(t.tree)) {
        if (!item_state(t.tree, item, TVIS_SELECTED)) continue;
        if (is_group(t.tree, item)) {
            if (groups) groups->push_back(item);
        } else if (scripts) {
            scripts->push_back(item);
        }
    }
}

// A script counts when it is selected itself or lies at any depth in a selected group. Each record
// is added once, even when it has items in several groups.
void Get_selected_scripts(std::vector<ScriptRecord*>* out) {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree || !out) return;
    std::vector<HTREEITEM> groups;
    Get_selected_group_items(nullptr, &groups);
    for (HTREEITEM item : all_items(t.tree)) {
        if (is_group(t.tree, item)) continue;
        bool chosen = item_state(t.tree, item, TVIS_SELECTED) != 0;
        for (HTREEITEM g : groups) chosen |= inside(t.tree, item, g);
        if (!chosen) continue;
        ScriptRecord* s = live_script(t.tree, item);
        if (s && std::find(out->begin(), out->end(), s) == out->end()) out->push_back(s);
    }
}

// Leaves out the item and everything inside it, since a group cannot go into itself, and its
// present parent, where a move would change nothing. The first root gets no targets at all.
void Get_target_groups(HTREEITEM item, std::vector<HTREEITEM>* out) {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree || !out || !item || item == Group_tree_root()) return;
    const HTREEITEM parent = next_item(t.tree, TVGN_PARENT, item);
    for (HTREEITEM x : all_items(t.tree))
        if (is_group(t.tree, x) && !inside(t.tree, x, item) && x != parent) out->push_back(x);
}

// The imported scripts must already be in the store, because insert_record drops entries whose
// script it cannot find. `renamed` pairs the name in the import with the name the script has now.
void Merge_imported_groups(HWND dialog, const ScriptGroupEntry* imported,
                           const std::vector<std::pair<std::string, std::string>>& renamed) {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree) return;
    // The records under the scripts' new names.
    ScriptGroupEntry* records = nullptr;
    for (const ScriptGroupEntry* e = imported; e; e = e->next) {
        ScriptGroupEntry* copy = new (std::nothrow) ScriptGroupEntry(*e);
        if (!copy) continue;
        // The copy constructor also copied the link, so without this append would chain in the
        // rest of the caller's list.
        copy->next = nullptr;
        const std::size_t cut = copy->text.rfind('\\');
        // Only the last part of the path is compared and replaced: with the pair Login and Login2,
        // "Main\Login" becomes "Main\Login2".
        const std::string last = cut == std::string::npos ? copy->text : copy->text.substr(cut + 1);
        for (const auto& [old_name, new_name] : renamed)
            if (last == old_name) copy->text = (cut == std::string::npos ? "" : copy->text.substr(0, cut + 1)) + new_name;
        append(records, copy);
    }
    // The imported groups are built in a tree of their own first.
    ScriptGroupTree& m = imported_group_tree;
    // The second tree is created without WS_VISIBLE and reused as long as its window exists. As a
    // child it is destroyed with its parent, so the stored handle has to be checked first.
    if (!m.tree || !IsWindow(m.tree)) {
        m.tree = CreateWindowEx(0, WC_TREEVIEW, u"", WS_CHILD, 0, 0, 10, 10, dialog ? dialog : t.owner,
                                group_ids::IMPORT_TREE, nullptr);
    }
    m.owner = dialog;
    if (!m.tree) {
        Free_group_list(records);
        return;
    }
    send(m.tree, TVM_DELETEITEM, 0, TVI_ROOT);
    insert_records(m.tree, nullptr, records);
    Free_group_list(records);
    // Conflicts: a root of the same name and kind with other contents.
    for (HTREEITEM root = first_child(m.tree, nullptr); root;) {
        // Fetched first, because cancelling the name prompt deletes the root.
        const HTREEITEM following = next_item(m.tree, TVGN_NEXT, root);
        std::u16string name = item_text(m.tree, root);
        const HTREEITEM mine = find_child(t.tree, nullptr, name, is_group(m.tree, root));
        // A root with the same outline on both sides raises no question; inserting it later adds
        // nothing new.
        if (mine && outline(t.tree, mine) != outline(m.tree, root)) {
            for (;;) {
                Screen().SignalMessageBeep();
                std::u16string answer = name;
                if (!InputBox(dialog, u"Enter a new group name:", u"Group Name Conflict", answer, 99)) {
                    // Cancelling drops this root from the import. Scripts that have no other item
                    // are then picked up by place_unplaced at the end.
                    send(m.tree, TVM_DELETEITEM, 0, root);
                    break;
                }
                // The new name must meet the same rules as in the name dialog and be unused at
                // every level of both trees; otherwise the prompt comes up again.
                if (!answer.empty() && answer.size() <= GROUP_NAME_MAX && answer.find(u'\\') == std::u16string::npos &&
                    !group_exists(t.tree, answer) && !group_exists(m.tree, answer)) {
                    for (HTREEITEM x : all_items(m.tree))
                        if (is_group(m.tree, x) && item_text(m.tree, x) == name) rename_items(m.tree, x, answer);
                    break;
                }
            }
        }
        root = following;
    }
    for (HTREEITEM root = first_child(m.tree, nullptr); root; root = next_item(m.tree, TVGN_NEXT, root)) {
        // Each root travels as records with full paths, so it merges with a root of the same name
        // and becomes a new one otherwise.
        ScriptGroupEntry* part = records_below(m.tree, root, nullptr);
        insert_records(t.tree, nullptr, part);
        Free_group_list(part);
    }
    send(m.tree, TVM_DELETEITEM, 0, TVI_ROOT);
    place_unplaced(t, ensure_main(t));
}

// Brings the script items back in line with the store after records were replaced, renamed or
// deleted. An item is resolved by its pointer or, failing that, by its old label; one that
// resolves to nothing is removed.
void Rebind_script_items() {
    ScriptGroupTree& t = script_group_tree;
    if (!t.tree) return;
    for (HTREEITEM item : all_items(t.tree)) {
        if (is_group(t.tree, item)) continue;
        ScriptRecord* live = live_script(t.tree, item);
        if (!live) {
            send(t.tree, TVM_DELETEITEM, 0, item);
            continue;
        }
        // A rename in the properties sheet shows at once.
        const std::u16string name = Utf8ToUtf16(live->name);
        TVITEM tv;
        tv.mask = TVIF_PARAM | TVIF_TEXT;
        tv.hItem = item;
        tv.lParam = reinterpret_cast<LPARAM>(live);
        tv.pszText = const_cast<char16_t*>(name.c_str());
        send(t.tree, TVM_SETITEM, 0, &tv);
    }
}

bool Script_group_selected() { return script_group_tree.IsGroupSelected(); }

bool Delete_selected_script_groups() { return script_group_tree.DeleteSelectedGroups(); }

// The working lists are freed first, because overwriting the structures would lose the pointers to
// them. Afterwards both window handles are null, so the functions that test for a tree do nothing
// until Init_group_tree runs again.
void Reset_group_trees() {
    free_list(script_group_tree.working);
    free_list(imported_group_tree.working);
    script_group_tree = ScriptGroupTree{};
    imported_group_tree = ScriptGroupTree{};
}
