#pragma once
// Script capture: what the user types and where the user moves the cursor on
// a session becomes a new script, with screen-text tests chosen from the
// screen's phrases. At most one capture per session; user-interface thread
// only. The dialogs and the toolbar are reached through CaptureServices, so
// the recording itself is tested without a user interface.

#include "platform/win_types.h"
#include "script/script_model.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int CAPTURE_SESSIONS = 4;
// A Keypress_String grows by typed characters until its text reaches this
// many bytes; the next character starts a new action.
constexpr std::size_t CAPTURE_STRING_LIMIT = 4296;
// Screen texts of a test are at most this many bytes (a string value).
constexpr std::size_t CAPTURE_TEST_TEXT_MAX = 4299;
// A screen row is read up to this many characters.
constexpr int CAPTURE_ROW_TEXT_MAX = 792;
// The key the terminal core uses for "no key"; never recorded.
constexpr WORD CAPTURE_IGNORED_KEY = 0xCC86;


// Action types that capture writes.
enum : std::uint32_t {
    CAPTURE_BLANK_LINE = 0, CAPTURE_COMMENT = 1, CAPTURE_RETURN = 4, CAPTURE_IF_NOT = 10, CAPTURE_END_IF = 12,
    CAPTURE_WHILE_NOT = 14, CAPTURE_END_WHILE = 15, CAPTURE_KEYPRESS_STRING = 19, CAPTURE_KEYPRESS_KEY = 20,
    CAPTURE_SET_CURSOR = 22, CAPTURE_MESSAGE = 23, CAPTURE_WAIT_SCREEN = 26, CAPTURE_BOOLEAN_AND = 37,
    CAPTURE_STRING_EQUAL = 44, CAPTURE_SCREEN_TEXT_LENGTH = 60, CAPTURE_SET_FIELD_DATA_ID = 121,
    CAPTURE_SET_FIELD_SYMBOLOGY_ID = 122, CAPTURE_SET_FIELD_APPEND = 124, CAPTURE_SET_FIELD_COM_DATA = 125,
    CAPTURE_SET_FIELD_PREFIX = 126, CAPTURE_ASK_STRING_PASSWORD = 83,
};

// The prompt a captured script shows for what was typed into a field that
// is not shown: the typed text itself is never stored.
inline constexpr char CAPTURE_PASSWORD_PROMPT[] = "Type the text for the hidden field";
inline constexpr char CAPTURE_PASSWORD_TITLE[] = "Captured Script";

// The capture toolbar: text buttons on screen row 999 (the button row).
struct CaptureToolbarButton {
    const char* caption;
    int column;
    int width;  // 0: as wide as the caption
    UINT command;
};
extern const CaptureToolbarButton Capture_toolbar_buttons[4];

struct CaptureSessionState {
    ScriptRecord* script = nullptr;  // owned until saved or discarded
    int buttons[4] = {};
    std::uint8_t screen_verified = 0;
};

// One phrase of the screen offered by the verify dialog (1-based position).
struct ScreenPhrase {
    int row = 0;
    int column = 0;
    std::string text;  // UTF-8
};

// What the verify dialog (234) and the field data ID dialog (285) answer.
struct FieldDataIdAnswer {
    bool prefix_on = false;
    std::string prefix;  // edit 1263
    bool com_data_field = false;
    bool append_scan_data = false;
    std::string data_id_edit;  // edit 1264, added when the list is empty
    std::vector<std::string> data_ids;
    std::vector<std::string> symbology_ids;
    bool and_or_with_data_id = false;
};

// The user interface capture needs; the defaults answer No / Cancel.
struct CaptureServices {
    int (*Ask)(const char16_t* text, const char16_t* caption, UINT style);
    // Dialog 234: the selected phrases, in list order; false on Cancel.
    bool (*Verify_screen)(int session, const std::vector<ScreenPhrase>& phrases, std::vector<int>* selected);
    // Dialog 285 for a 5250 field; false on Cancel.
    bool (*Field_data_id)(int session, int field, FieldDataIdAnswer* answer);
    void (*Show_toolbar)(int session, CaptureSessionState& state);
    void (*Remove_toolbar)(int session, CaptureSessionState& state);
    // The screen cursor, 0-based.
    void (*Cursor)(int session, int* row, int* column);
    // A screen row's text (row 1-based), first to last column.
    std::u16string (*Row_text)(int session, int row);
    // The 5250 field at a 1-based position, -1 for none.
    int (*Field_index)(int session, int row, int column);
    // The session's terminal type index (0-26), -1 when unknown.
    int (*Terminal_type)(int session);
};
CaptureServices& Capture_services();

bool Capture_active_on_session(int session);
// The session's capture as it stands (an empty one for a session out of
// range).
const CaptureSessionState& Script_capture(int session);
// Tests: the session's capture records into the script given from now on
// (the capture owns it), or stops (null); a script it had is freed.
void Set_capture_script_for_testing(int session, ScriptRecord* script);
bool Scripts_active_on_session(int session);

void Start_script_capture(int session);
void Stop_script_capture(int session);
// The session's host went away during a capture: the user is told ("The
// script capturing has been aborted."), then the capture ends as its Stop
// command ends it, so what was captured can still be saved. Nothing when no
// capture runs there or the box is already up. The connection layer's
// disconnect only posts the Stop command with this flag and the session in
// its parameter: the box and the naming sheet wait for the user in the
// message loop, never inside the idle work of every session.
constexpr long CAPTURE_ABORTED_ON_DISCONNECT = 0x10000;
constexpr long CAPTURE_SESSION_MASK = 0xFF;
void Abort_script_capture_on_disconnect(int session);
// A console took remote control: every running capture ends without a
// question, its script freed and its session's menu rebuilt.
void Discard_script_captures();
void Capture_verify_screen(int session);
void Capture_save_cursor_position(int session);
void Capture_field_data_id(int session);
void Capture_key_input(int session, WORD key);
void Capture_move_cursor(int session, int row, int column);

// The pieces, open to tests.
std::vector<ScreenPhrase> Split_screen_row(const std::u16string& row_text, int row);
ScriptAction* New_screen_text_test(const std::string& text, int row, int column);
ScriptAction* Combine_screen_tests(ScriptAction* (&tests)[5]);
// The condition over the tests (taken); null for none.
ScriptAction* Fold_screen_tests(std::vector<ScriptAction*> tests);
// Puts the verification actions of the condition into the script: at its
// start when last_action is null, else after it.
void Add_verify_actions(ScriptRecord* script, ScriptAction* condition, bool at_start, int cursor_row,
                        int cursor_column);
void Add_field_data_id_actions(ScriptRecord* script, int field, const FieldDataIdAnswer& answer);

// The symbology names the field data ID dialog offers: the first name of
// each scan type, then "Any".
std::vector<std::string> Capture_symbology_choices();

// Tests: every capture freed, the services back to their defaults.
void Reset_script_capture();
