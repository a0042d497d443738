#pragma once
// The Edit Scripts dialog (template 294): every loaded script as a list and
// in its groups, with new, edit, copy, delete, import, export, text editing
// and the group commands. It edits the script list in place; OK writes the
// list and the groups through the store's one writer (under the scripts-file
// lock, atomically, 0600) and tells the user when that failed, leaving
// SCRIPTS.BIN as it was; Cancel reloads the file. Also the export of one
// script and the two imports. GUI thread only, modal.

#include "platform/ui/dialog.h"
#include "platform/ui/ui_types.h"
#include "script/script_model.h"

#include <string>
#include <vector>

constexpr UINT EDIT_SCRIPTS_TEMPLATE = 294;
constexpr UINT COPY_SCRIPT_TEMPLATE = 338;
constexpr UINT DELETE_ONE_TEMPLATE = 343;
constexpr UINT DELETE_SEVERAL_TEMPLATE = 344;

namespace edit_scripts_ids {
constexpr int LIST = 1207, TREE = 1392, SHOW_LIST = 1405, OK = 1011, NEW = 1007, EDIT = 1008, DELETE = 1012;
constexpr int IMPORT = 1013, EXPORT = 1014, SAVE_TEXT = 1282, EDIT_TEXT = 1283, NEW_TEXT = 1284, IMPORT_TEXT = 1285;
constexpr int ADD_GROUP = 1398, RENAME_GROUP = 1401, MOVE_GROUP = 1396, MOVE_SCRIPT = 1400, COPY = 1399;
constexpr int COPY_NAME = 1406, DELETE_TEXT = 1411;
constexpr int YES = 1407, YES_TO_ALL = 1408, NO = 1409, CANCEL = 1410;
// What the delete confirmation ends with.
constexpr int ANSWER_YES = 1412, ANSWER_YES_TO_ALL = 1413, ANSWER_NO = 1414, ANSWER_CANCEL = 1415;
}  // namespace edit_scripts_ids

// Private messages of the dialog.
constexpr UINT WM_EDIT_SCRIPTS_ENABLE = 1175;     // recompute the buttons from the tree's selection
constexpr UINT WM_EDIT_SCRIPTS_LIST_SYNC = 1181;  // select in the list what the tree has selected

// The whole command: refusals while a script runs or a capture is active,
// the dialog, and the save or reload after it.
void Edit_scripts_dialog(HWND main_window);
INT_PTR Edit_scripts_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The save dialog and the export file (without the group section); false
// when cancelled or not written (the user was told).
bool Export_script(const ScriptRecord* script, HWND owner, bool with_groups);
// The script text editor over `owner`, on a copy of `script`, else on the
// text file at `path`, else on a new text. What it stores goes into the
// script list (records there may be replaced: rebind items by name after).
// The editor's end code; `stored`, when given, receives the name of the
// script the editor stored (empty when it stored none).
int Edit_script_text(ScriptRecord* script, const std::u16string& path, HWND owner, std::string* stored = nullptr);

// The last script added, or null.
ScriptRecord* Import_script_export_files(HWND owner);
// Text files: the scripts taken go to `imported`; the names of those the
// text editor stored (a text opened there to be mended) to `stored`.
void Import_script_text_files(HWND owner, std::vector<ScriptRecord*>* imported,
                              std::vector<std::string>* stored = nullptr);
