#pragma once
// The script text editor window (template 295): a text pane, a build-output
// pane, a menu, a toolbar and the line status. In edit mode it runs modally
// over its owner and stores what builds into the script list on close, new
// or open. The debugger program opens the same window in debug mode with a
// ScriptTextDebugMode that adds its menu, buttons, margin and variables and
// hands each built script to the engine instead of storing it.
//
// GUI thread only.

#include "platform/ui/dialog.h"
#include "platform/ui/menus.h"
#include "script/script_authoring_services.h"
#include "script_editor/script_text_editor.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr UINT SCRIPT_TEXT_EDITOR_TEMPLATE = 295;
constexpr UINT SCRIPT_ERROR_DETAIL_TEMPLATE = 298;
constexpr UINT MODIFY_BOOLEAN_TEMPLATE = 304;
constexpr UINT MODIFY_VALUE_TEMPLATE = 305;

namespace script_text_ids {
constexpr int TEXT = 1286, OUTPUT = 1287, LINE_STATUS = 1296, TOOLBAR = 1325;
constexpr int VARIABLES = 1330, MODIFY_VALUE = 1331, SHOW_OUTPUT = 1332, SHOW_VARIABLES = 1333;
constexpr int DETAIL_CODE = 1310, DETAIL_MESSAGE = 1297, DETAIL_DESCRIPTION = 1300, DETAIL_FIX = 1304;
constexpr int DETAIL_EXAMPLE = 1305, DETAIL_CORRECTED = 1306;
// Commands.
constexpr int NEW = 1290, OPEN = 1291, SAVE = 1010, SAVE_AS = 1292, CLOSE = 1011;
constexpr int INSERT_ACTION = 1312, EDIT_ACTION = 1314, DELETE_LINE = 1316, MOVE_UP = 1009, MOVE_DOWN = 1315;
constexpr int VARIABLES_SHEET = 1313, ACTIVATIONS = 1317, HOST_PROFILES = 1318, FORMAT = 1319, BUILD = 1289;
constexpr int GO = 1334, BREAK = 1320, TOGGLE_BREAKPOINT = 1321, SHOW_NEXT = 1326, SET_NEXT = 1327;
constexpr int RUN_TO_CURSOR = 1328, STEP_OVER = 1323, STOP = 1324;
}  // namespace script_text_ids

// Private messages of the window.
constexpr UINT WM_SCRIPT_TEXT_STATUS = 0x8000 + 40;  // update the line status after a key or click
// (WM_SCRIPT_DEBUG_REPLY and WM_SCRIPT_DEBUG_VARIABLES, which the script
// engine posts, are in script/script_debug.h.)
constexpr UINT WM_SCRIPT_DEBUG_MARGIN = 32773;       // debugger: repaint the breakpoint margin
constexpr UINT WM_SCRIPT_DEBUG_CHOOSE = 32774;       // debugger: choose the script to debug
// The single click on the output pane waits this long for a double click.
constexpr UINT SCRIPT_OUTPUT_CLICK_MS = 550;
constexpr UINT_PTR SCRIPT_OUTPUT_CLICK_TIMER = 1;

class ScriptTextDebugMode;

// The window's state (the properties of the window in one record).
struct ScriptTextEditor {
    HWND dialog = nullptr;
    HWND text = nullptr;
    HWND output = nullptr;
    HWND status = nullptr;
    HWND toolbar = nullptr;
    HMENU menu = nullptr;
    ScriptTextInfo* info = nullptr;
    ScriptTextDebugMode* debug = nullptr;  // null in edit mode
    std::string folder;                    // the private folder of stored and new texts
    bool text_changed = false;
    bool check_changes = false;
    bool check_overwrite = false;
    std::uint32_t status_line = 0;  // last line shown in the status
    std::vector<ScriptOutputTarget> targets;
    WNDPROC old_text_proc = nullptr;
    WNDPROC old_output_proc = nullptr;
    std::u16string title;
    int output_height = 0;  // kept on resizing
};

// What debug mode adds; every call is on the window's thread.
class ScriptTextDebugMode {
public:
    virtual ~ScriptTextDebugMode() = default;
    // After the edit-mode opening (menu, toolbar and panes exist).
    virtual void Opened(ScriptTextEditor& e) = 0;
    // A command the edit mode does not know, or one that differs here;
    // true when handled.
    virtual bool Command(ScriptTextEditor& e, int id) = 0;
    // After a successful build: hand the script on (false: stored nothing,
    // the caller fails); `reply` is the message the engine posts back;
    // `text_changed`: the text differed from the last build's before this
    // one (its declared variables then replace what the view showed).
    virtual bool Store_built(ScriptTextEditor& e, UINT reply, bool text_changed) = 0;
    // After every successful build (breakpoints above the first action go).
    virtual void Built(ScriptTextEditor& e) = 0;
    // Close: true when the window may end.
    virtual bool Close(ScriptTextEditor& e) = 0;
    // The title: the script's name and its state.
    virtual std::u16string Title(ScriptTextEditor& e) = 0;
    // Another message of the window; true when handled.
    virtual bool Message(ScriptTextEditor& e, UINT message, WPARAM wparam, LPARAM lparam, INT_PTR* result) = 0;
    // F9 in the text pane.
    virtual void Toggle_breakpoint_key(ScriptTextEditor& e) = 0;
    // The text pane's place after a resize (the margin goes left of it).
    virtual RECT Text_rect(ScriptTextEditor& e, RECT available) = 0;
};

// Edit mode (the hook the program binds to Open_script_text_editor).
int Script_text_editor_window(ScriptTextInfo* info, HWND owner);
// Debug mode: the window without a script info, driven by `debug`.
int Script_debugger_window(ScriptTextDebugMode* debug, ScriptTextInfo* info, HWND owner);

// Operations the debug mode shares.
bool Build_and_report(ScriptTextEditor& e, bool load_text, bool keep_on_error);
bool Build_script_and_store(ScriptTextEditor& e, bool show_message, UINT reply, bool keep_on_error);
void Set_editor_title(ScriptTextEditor& e);
void Set_change_mark(ScriptTextEditor& e, bool changed);
void Set_output_text(ScriptTextEditor& e, const std::u16string& text);
void Append_output_text(ScriptTextEditor& e, const std::u16string& text);
void Start_new_script_text(ScriptTextEditor& e);
void Set_pane_text(ScriptTextEditor& e, const std::u16string& text);
// The 1-based line of the caret in the text pane.
std::uint32_t Caret_line(const ScriptTextEditor& e);
// Shows the output pane (debug mode: instead of the variables).
void Show_output_pane(ScriptTextEditor& e);
// Enables a command on the menu and the toolbar alike.
void Enable_editor_command(ScriptTextEditor& e, int id, bool enable);
// The detail dialog of a message code (template 298).
void Show_error_detail(HWND owner, std::uint32_t code);
// The state of a window (null for another window).
ScriptTextEditor* Script_text_editor_of(HWND dialog);
