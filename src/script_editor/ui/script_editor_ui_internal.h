#pragma once
// Shared by the script editor's pages and sheets. Private to this library.

#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "script/script_model.h"
#include "script_editor/script_render.h"
#include "script_editor/ui/script_editor_ui.h"

#include <cstdint>
#include <string>

namespace script_editor_ui {

// The save dialog "Create the Script File" offering `name`; false when
// cancelled.
bool ask_script_file_path(HWND owner, const std::u16string& name, const char16_t* filter, const char16_t* extension,
                          DWORD flags, std::u16string* path);

// A message box over `owner`: the button chosen.
int box(HWND owner, const std::u16string& text, const char16_t* caption, UINT type);
bool ask_no_default(HWND owner, const std::u16string& text, const char16_t* caption);  // true on Yes

std::u16string wide(const char* utf8);
std::u16string dialog_text(HWND dialog, int id);
WORD command_id(WPARAM wparam);
WORD command_code(WPARAM wparam);
UINT notify_code(LPARAM lparam);

// Window properties holding a pointer or a number.
void set_prop(HWND window, const char16_t* name, const void* value);
void set_number(HWND window, const char16_t* name, std::intptr_t value);
std::intptr_t get_number(HWND window, const char16_t* name);
template <typename T>
T* get_prop(HWND window, const char16_t* name) {
    return static_cast<T*>(GetProp(window, name));
}

// Adds a page made from `template_id` with `param` to a running sheet and
// recalculates the page sizes; false (and the block freed by `free_param`)
// when the page cannot be made.
bool add_sheet_page(HWND sheet, UINT template_id, DLGPROC proc, LPARAM param, const std::u16string& title,
                    void (*free_param)(LPARAM));
PROPSHEETPAGE make_page(UINT template_id, DLGPROC proc, LPARAM param, const std::u16string& title = {});

// The list and combo fillers. Item data of list lines: the record of the
// line; every record starts with its kind word, checked when a line is read.
int Fill_action_combo(HWND combo, std::uint32_t value_type, const ScriptRecord* script, bool ends_script_only,
                      bool allow_waiting);
int Fill_variable_combo(bool* has_parameters, const ScriptRecord* script, HWND combo, std::uint32_t value_type,
                        bool append, bool include_parameters);
void Fill_action_list(const ScriptRecord* script, HWND list, bool expanded, const ScriptAction* select,
                      const ScriptAction* show);
void Fill_variable_list(const ScriptRecord* script, HWND list, std::uint32_t kind, const ScriptVariable* select,
                        const ScriptVariable* show);
void Fill_parameter_list(const ScriptRecord* script, HWND list, const ScriptParameter* select,
                         const ScriptParameter* show);
void Fill_argument_list(const ScriptArgument* list_head, HWND list, const ScriptArgument* select,
                        const ScriptArgument* show);
// Every loaded script; in a multiple-selection list the script to select
// is marked selected.
void Fill_script_list(HWND list, const ScriptRecord* select, const ScriptRecord* show);
ScriptRecord* Get_listed_script(HWND list, int index, ScriptRecord** previous);
ScriptAction* Get_listed_action(HWND list, int index, const ScriptRecord* script, ScriptAction** previous);
ScriptVariable* Get_listed_variable(HWND list, int index, const ScriptRecord* script, std::uint32_t kind,
                                    ScriptVariable** previous);
ScriptParameter* Get_listed_parameter(HWND list, int index, const ScriptRecord* script,
                                      ScriptParameter** previous);
ScriptArgument* Get_listed_argument(HWND list, int index, ScriptArgument* head, ScriptArgument** previous);
int selected_line(HWND list);

bool Remove_all_parameters(HWND owner, ScriptRecord* script, bool screen_update);

// The head of the script's variable list of a kind (1-3); null for another.
ScriptVariable** variable_list_head(ScriptRecord* script, std::uint32_t kind);
// Puts a new variable at the end of its kind's list.
void append_variable(ScriptRecord* script, ScriptVariable* variable);
// Unlinks and frees a variable of the script, clearing what points at it.
void delete_variable(ScriptRecord* script, ScriptVariable* variable);
// Removes the layout properties of a page that lays itself out on 1178.
void remove_layout_props(HWND page);
void Move_dialog_item(HWND dialog, int item, int y, int x_offset);

// The resizable-sheet frame: the callback every sheet uses.
int Resizable_sheet_callback(HWND sheet, UINT message, LPARAM lparam);
// Pages that lay themselves out by the list rule on 1178.
void layout_list_page(HWND page, int list, const int* buttons, int button_count, int width, int height);
void post_initial_layout(HWND page);

// Pages of the Script Editor (script_editor_pages.cpp).
INT_PTR general_page_proc(HWND, UINT, WPARAM, LPARAM);
INT_PTR variables_page_proc(HWND, UINT, WPARAM, LPARAM);
INT_PTR host_profiles_page_proc(HWND, UINT, WPARAM, LPARAM);
// Their parameter blocks, read at initialisation and owned by the sheet's
// caller (the blocks of pages added later are freed by their pages).
struct ScriptPageBlock {
    ScriptRecord* script = nullptr;
    std::uint32_t kind = 0;  // variables page: 1, 2, 3 or 9; general page: RunFromGui
};

// Special value pages of the Action Editor.
bool Add_key_page(HWND sheet, ScriptRecord* script, ScriptAction* action);
bool Add_scan_type_page(HWND sheet, ScriptRecord* script, ScriptAction* action);
struct ActionPageBlock {
    ScriptRecord* script = nullptr;
    ScriptAction* action = nullptr;
};

// Last emulation chosen on the key page, for the run of the program.
extern std::uint32_t Last_key_emulation;

}  // namespace script_editor_ui
