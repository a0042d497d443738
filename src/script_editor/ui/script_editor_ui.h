#pragma once
// The script editor's property sheets: "Script Editor" over a whole script
// (general, parameters, actions, variables of the three types, host
// profiles), "Action Editor" over one action and its values (a value may be
// a nested action with an Action Editor of its own; a Call has a page for
// the called script and its optional arguments) and "Argument Editor" over
// one optional argument; the variable and parameter dialogs; saving a script
// as text. Each sheet edits its record in place and keeps a deep copy for
// Cancel. GUI thread only, modal.

#include "platform/ui/ui_types.h"
#include "script/script_model.h"

#include <cstdint>

// Templates of the resource module.
constexpr UINT ACTIONS_PAGE_TEMPLATE = 221;
constexpr UINT ACTION_PAGE_TEMPLATE = 222;
constexpr UINT STRING_VALUE_PAGE_TEMPLATE = 223;
constexpr UINT NUMBER_VALUE_PAGE_TEMPLATE = 224;
constexpr UINT BOOLEAN_VALUE_PAGE_TEMPLATE = 225;
constexpr UINT VARIABLES_PAGE_TEMPLATE = 226;
constexpr UINT GENERAL_PAGE_TEMPLATE = 228;
constexpr UINT CALL_PAGE_TEMPLATE = 230;
constexpr UINT ARGUMENT_PAGE_TEMPLATE = 231;
constexpr UINT HOST_PROFILES_PAGE_TEMPLATE = 232;
constexpr UINT KEY_PAGE_TEMPLATE = 235;
constexpr UINT SCAN_TYPE_PAGE_TEMPLATE = 260;
constexpr UINT VARIABLE_DIALOG_TEMPLATE = 296;
constexpr UINT PARAMETER_DIALOG_TEMPLATE = 329;
constexpr UINT VALUE_TYPE_PAGE_TEMPLATE = 330;

// Control ids of the pages and dialogs.
namespace script_ids {
constexpr int NONE_RADIO = 107;
constexpr int INSERT = 1007, ADD = 1007, NEW_VALUE_VARIABLE = 1007;
constexpr int EDIT = 1008, MOVE_UP = 1009, MOVE_DOWN = 1010, EXPAND = 1011, DELETE = 1012, REMOVE = 1012;
constexpr int INSERT_EDIT = 1183, NEW = 1183, NEW_RESULT_VARIABLE = 1183, ADD_ARGUMENT = 1183;
constexpr int ACTION_LIST = 1184, ACTION_COMBO = 1185, RESULT_COMBO = 1196;
constexpr int CONSTANT_RADIO = 1197, CONSTANT_EDIT = 1198, VARIABLE_RADIO = 1199, VARIABLE_COMBO = 1200;
constexpr int ACTION_RADIO = 1201, EDIT_ACTION = 1202, VALUE_HELP = 1203, TRUE_RADIO = 1204, FALSE_RADIO = 1205;
constexpr int HELP = 1205, LIST = 1206, NAME = 1208, ARGUMENT_LIST = 1210, SCRIPT_COMBO = 1211, EXCHANGE = 1213;
constexpr int PROFILE_LIST = 1214, FROM_MENU = 1215, CONNECTION = 1216, ON_KEY = 1217, SCREEN_UPDATE = 1218;
constexpr int FROM_OTHER_SCRIPT = 1219, MODIFIER = 1220, KEY = 1221, ON_INPUT = 1231, INPUT_STRING = 1232;
constexpr int INPUT_NUMBER = 1233, SCAN_TYPE = 1234, EMULATION_KEY_RADIO = 1223, EMULATION_COMBO = 1225;
constexpr int KEY_COMBO = 1226, KEY_VALUE_RADIO = 1227, DIALOG_NAME = 1293, PERSISTENT = 1294;
constexpr int NUMBER_TYPE = 1388, STRING_TYPE = 1389, BOOLEAN_TYPE = 1390;
}  // namespace script_ids

// Private page messages.
constexpr UINT WM_SCRIPT_REBUILD = 1174;  // action page: rebuild the argument pages; argument page: the chosen variable
constexpr UINT WM_SCRIPT_ENABLE = 1175;     // recompute which controls are enabled
constexpr UINT WM_SCRIPT_CALLEE = 1176;     // call page: the called script changed
constexpr UINT WM_SCRIPT_KEY_NAMES = 1177;  // key page: refill the key names
constexpr UINT WM_SCRIPT_LAYOUT = 1178;     // lay out for a new size: width in wParam, height in lParam

// True when the sheet ended with OK and the script passed validation.
bool Edit_script_properties_sheet(ScriptRecord* script, HWND owner);
// True when the Action Editor ended with OK.
bool Edit_action(ScriptRecord* script, ScriptAction* action, HWND owner, bool nested, bool allow_waiting);
bool Edit_call_argument(ScriptArgument* argument, ScriptRecord* calling, ScriptRecord* called, HWND owner);
bool Edit_variable_dialog(ScriptVariable* variable, HWND owner, ScriptRecord* script);
bool Edit_parameter_dialog(HWND owner, ScriptParameter* parameter, ScriptRecord* script);
// The save dialog and the text writer; false when cancelled or not written.
bool Save_script_as_text(const ScriptRecord* script, HWND owner);

// Binds the script engine's editor entry point to the Script Editor sheet,
// and the script checks' message boxes to the window layer's boxes.
void Bind_script_editor_ui();
