#pragma once
// The script groups tree of the Edit Scripts dialog: the group records of
// the scripts file (Script_store().group_list: paths such as "Main\Receiving"
// for a group and "Main\Receiving\Pick" for the script Pick in it) shown as a tree
// of groups and scripts, with the group commands (add, rename, delete, put
// and move of groups and scripts) and the merge of the groups an imported
// export file brings.
//
// Script items carry the script record as their item parameter, but a
// record may be replaced behind the tree (the text editor's save, an
// import): an item's record is used only while it is still in the script
// list, and Rebind_script_items moves every item to the live record of its
// name and drops items whose script is gone. Group records come from other
// devices: a path with an empty component, a component over 50 characters
// or more than 260 characters in all is dropped with a log line.
//
// GUI thread only.

#include "platform/ui/tree_view.h"
#include "platform/ui/ui_types.h"
#include "script/script_model.h"
#include "script/script_store.h"

#include <string>
#include <utility>
#include <vector>

constexpr UINT GROUP_NAME_DIALOG_TEMPLATE = 335;
constexpr UINT PUT_DIALOG_TEMPLATE = 336;
constexpr UINT GROUP_IMAGES_BITMAP = 334;
constexpr std::size_t GROUP_NAME_MAX = 50;
constexpr std::size_t GROUP_PATH_MAX = 260;

namespace group_ids {
constexpr int NAME = 1293, AT_ROOT = 1032, TARGETS = 1394, IMPORT_TREE = 1395;
}

// One tree-view control and what the group commands keep beside it.
struct ScriptGroupTree {
    HWND tree = nullptr;
    HWND owner = nullptr;
    HTREEITEM main = nullptr;
    ScriptGroupEntry* working = nullptr;  // records being copied into the tree

    bool IsGroupSelected() const;
    // Deletes the selected groups; their scripts go to "Main" after the
    // user agreed. False when the user cancelled.
    bool DeleteSelectedGroups();
};
// The Edit Scripts dialog's tree (private to script_group_tree.cpp, beside
// the tree that holds imported groups during a merge): whether a group is
// selected, and the delete of the selected groups (false when the user
// cancelled).
bool Script_group_selected();
bool Delete_selected_script_groups();

void Init_group_tree(HWND dialog, HWND tree, const ScriptRecord* script);
// Replaces the store's group list by one record per item, in pre-order.
void Save_group_tree();
void Place_new_scripts();
void Add_script_group_record(const std::u16string& name, bool is_group);
void Remove_script_from_groups(const char* name);
void Select_script_in_groups(HWND tree, const char* name);
ScriptRecord* Get_selected_script();
HTREEITEM Group_tree_root();
std::u16string Group_tree_item_text(HTREEITEM item);
bool Show_group_name_dialog(HWND owner, bool rename);
bool Show_put_dialog(HWND owner, bool put, bool scripts);
void Get_selected_group_items(std::vector<HTREEITEM>* scripts, std::vector<HTREEITEM>* groups);
void Get_selected_scripts(std::vector<ScriptRecord*>* out);
void Get_target_groups(HTREEITEM item, std::vector<HTREEITEM>* out);
// Renamed: (old name, new name) of the scripts renamed during the import.
void Merge_imported_groups(HWND dialog, const ScriptGroupEntry* imported,
                           const std::vector<std::pair<std::string, std::string>>& renamed);
// Every script item to the live record of its name; items whose script is
// gone are deleted.
void Rebind_script_items();
// The script of a script item while it is live (null for a group item or a
// script that is gone).
ScriptRecord* Group_item_script(HTREEITEM item);
// Whether a path from another device may go into the tree.
bool Group_path_acceptable(const std::u16string& path);
// Forgets both trees (the dialog is gone).
void Reset_group_trees();
