// Script capture: the per-session capture scripts, the two hooks of the
// terminal core (keys typed by the user, cursor moves made by the user), the
// screen-text tests of Verify Screen Contents, the field data ID actions, and
// saving the captured script through the script store.
//
// User-interface thread only. Dialogs, boxes, the toolbar and the screen are
// reached through Capture_services(), which the program binds.

#include "script/script_capture.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "script/script_authoring_services.h"
#include "script/script_engine.h"
#include "script/script_key_names.h"
#include "script/script_store.h"
#include "session/emulation_port.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"

#include <cctype>
#include <cstring>
#include <new>

const CaptureToolbarButton Capture_toolbar_buttons[4] = {
    {"Verify Screen Contents", 0, 22, ID_CAPTURE_VERIFY},
    {"Save Cursor Position", 23, 20, ID_CAPTURE_CURSOR},
    {"Field Data ID", 44, 13, ID_CAPTURE_FIELD_ID},
    {"Stop Capture", 58, 0, ID_STOP_CAPTURE},
};

namespace {

// Each session's capture under way.
CaptureSessionState capture_sessions[CAPTURE_SESSIONS];

int no_answer(const char16_t*, const char16_t*, UINT) { return IDNO; }
bool no_verify(int, const std::vector<ScreenPhrase>&, std::vector<int>*) { return false; }
bool no_field_dialog(int, int, FieldDataIdAnswer*) { return false; }
void no_toolbar(int, CaptureSessionState&) {}
void cursor_home(int, int* row, int* column) { *row = *column = 0; }
std::u16string no_row_text(int, int) { return {}; }
int no_field(int, int, int) { return -1; }
int no_terminal_type(int) { return -1; }

CaptureServices& services() {
    static CaptureServices s{no_answer,  no_verify,   no_field_dialog, no_toolbar,      no_toolbar,
                             cursor_home, no_row_text, no_field,        no_terminal_type};
    return s;
}

bool valid(int session) { return session >= 0 && session < CAPTURE_SESSIONS; }

ScriptAction* last_action(ScriptRecord* script) {
    ScriptAction* a = script ? script->actions : nullptr;
    while (a && a->next) a = a->next;
    return a;
}

ScriptAction* new_action(std::uint32_t type) {
    ScriptAction* a = New_script_action();
    if (a) a->type = type;
    return a;
}

void append(ScriptRecord* script, ScriptAction* action) {
    ScriptAction** link = &script->actions;
    while (*link) link = &(*link)->next;
    *link = action;
}

void set_text(ScriptValue& v, std::string text) {
    v.type = SCRIPT_VALUE_CONSTANT_STRING;
    v.text = std::move(text);
}
void set_number(ScriptValue& v, std::int32_t n) {
    v.type = SCRIPT_VALUE_CONSTANT_NUMBER;
    v.number = n;
    v.number_flag = 1;
}
void set_boolean(ScriptValue& v, bool b) {
    v.type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
    v.boolean = b ? 1 : 0;
}
void set_nested(ScriptValue& v, ScriptAction* a, std::uint32_t type) {
    v.type = type;
    v.action = a;
}

bool append_simple(ScriptRecord* script, std::uint32_t type) {
    ScriptAction* a = new_action(type);
    if (!a) return false;
    append(script, a);
    return true;
}

bool append_comment(ScriptRecord* script, const char* text) {
    ScriptAction* a = new_action(CAPTURE_COMMENT);
    if (!a) return false;
    set_text(a->values[0], text);
    append(script, a);
    return true;
}

bool append_message(ScriptRecord* script, const char* text) {
    ScriptAction* a = new_action(CAPTURE_MESSAGE);
    if (!a) return false;
    set_text(a->values[0], text);
    set_number(a->values[1], 3);  // seconds on the screen
    append(script, a);
    return true;
}

bool append_blank_unless_last(ScriptRecord* script) {
    ScriptAction* last = last_action(script);
    if (last && last->type == CAPTURE_BLANK_LINE) return true;
    return append_simple(script, CAPTURE_BLANK_LINE);
}

bool ends_with_line_end(const std::string& text) {
    if (text.size() < 3) return false;
    const char* tail = text.c_str() + text.size() - 3;
    return tail[0] == '\\' && tail[1] == '0' && (std::toupper(static_cast<unsigned char>(tail[2])) == 'D' ||
                                                 std::toupper(static_cast<unsigned char>(tail[2])) == 'A');
}

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0 || c == 0; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool counts_as_text(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c > 127;
}

}  // namespace

CaptureServices& Capture_services() { return services(); }

bool Capture_active_on_session(int session) { return valid(session) && capture_sessions[session].script; }

const CaptureSessionState& Script_capture(int session) {
    static const CaptureSessionState none;
    return valid(session) ? capture_sessions[session] : none;
}

void Set_capture_script_for_testing(int session, ScriptRecord* script) {
    if (!valid(session)) return;
    if (capture_sessions[session].script) Free_script(capture_sessions[session].script, 1);
    capture_sessions[session].script = script;
}

bool Scripts_active_on_session(int session) {
    return valid(session) && Script_instance_table[session].scripts_active && Script_instance_table[session].connected;
}

void Capture_key_input(int session, WORD key) {
    if (!Capture_active_on_session(session) || key == CAPTURE_IGNORED_KEY) return;
    ScriptRecord* script = capture_sessions[session].script;
    // Typed characters may be a password: the log names special keys only.
    if (key < 32 || key > 255) LogLine(2, LOG_SCRIPTS, "Capturing Key Input: 0x%04X", key);
    else LogLine(2, LOG_SCRIPTS, "Capturing Key Input: 1 character");
    ScriptAction* last = last_action(script);
    if (key < 32 || key > 255) {
        std::int32_t number = key;
        const int type = services().Terminal_type(session);
        if (type >= 0 && type < SCRIPT_KEY_TERMINAL_TYPES && Script_key_name_tables[type]) {
            for (const ScriptKeyName* row = Script_key_name_tables[type]; row->key_id; ++row) {
                if (row->key_code != key) continue;
                number = static_cast<std::int32_t>((static_cast<std::uint32_t>(type) << 24) | row->key_id);
                break;
            }
        }
        ScriptAction* a = new_action(CAPTURE_KEYPRESS_KEY);
        if (!a) return;
        set_number(a->values[0], number);
        append(script, a);
        return;
    }
    if (Session_emulation(session).Cursor_in_hidden_field(session)) {
        // A field that is not shown takes a password: the script asks for
        // the text when it runs, one prompt for the field's characters.
        if (last && last->type == CAPTURE_KEYPRESS_STRING && last->values[0].type == SCRIPT_VALUE_STRING_ACTION &&
            last->values[0].action && last->values[0].action->type == CAPTURE_ASK_STRING_PASSWORD)
            return;
        ScriptAction* a = new_action(CAPTURE_KEYPRESS_STRING);
        ScriptAction* ask = new_action(CAPTURE_ASK_STRING_PASSWORD);
        if (!a || !ask) {
            if (a) Free_script_action(a, 1);
            if (ask) Free_script_action(ask, 1);
            return;
        }
        set_text(ask->values[0], CAPTURE_PASSWORD_PROMPT);
        set_text(ask->values[1], CAPTURE_PASSWORD_TITLE);
        set_number(ask->values[2], 0);
        set_number(ask->values[3], 0);  // any length
        set_text(ask->values[4], "");
        set_nested(a->values[0], ask, SCRIPT_VALUE_STRING_ACTION);
        append(script, a);
        return;
    }
    // The character itself, in UTF-8: Keypress_String types what it holds,
    // so an escape text such as "\E9" would replay as three characters.
    std::string character;
    if (key < 127) {
        character.assign(1, static_cast<char>(key));
    } else {
        const char byte = static_cast<char>(key);
        char utf8[8] = {};
        const int n = SessionDisplayToUtf8(session, utf8, sizeof utf8, &byte, 1);
        if (n > 0) character.assign(utf8, static_cast<std::size_t>(n));
        else character = Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(key)));
    }
    if (last && last->type == CAPTURE_KEYPRESS_STRING && last->values[0].type == SCRIPT_VALUE_CONSTANT_STRING &&
        last->values[0].text.size() + character.size() <= CAPTURE_STRING_LIMIT &&
        !ends_with_line_end(last->values[0].text)) {
        last->values[0].text += character;
        return;
    }
    ScriptAction* a = new_action(CAPTURE_KEYPRESS_STRING);
    if (!a) return;
    set_text(a->values[0], character);
    append(script, a);
}

void Capture_move_cursor(int session, int row, int column) {
    if (!Capture_active_on_session(session)) return;
    LogLine(2, LOG_SCRIPTS, "Capturing Mouse Move Cursor to Row %d, Column %d", row, column);
    ScriptRecord* script = capture_sessions[session].script;
    ScriptAction* last = last_action(script);
    if (last && last->type == CAPTURE_SET_CURSOR && last->values[0].type == SCRIPT_VALUE_CONSTANT_NUMBER &&
        last->values[0].number == row + 1 && last->values[1].number == column + 1)
        return;
    ScriptAction* a = new_action(CAPTURE_SET_CURSOR);
    if (!a) return;
    set_number(a->values[0], row + 1);
    set_number(a->values[1], column + 1);
    append(script, a);
}

std::vector<ScreenPhrase> Split_screen_row(const std::u16string& row_text, int row) {
    std::vector<ScreenPhrase> out;
    const std::size_t n = row_text.size();
    std::size_t i = 0;
    while (i < n) {
        while (i < n && is_space(row_text[i])) ++i;
        if (i >= n) break;
        const std::size_t start = i;
        std::u16string phrase;
        while (i < n) {
            const char16_t c = row_text[i];
            if (is_space(c) && (i + 1 >= n || is_space(row_text[i + 1]))) break;
            if ((c == u'.' || c == u':') && i + 1 < n && is_space(row_text[i + 1]) && phrase.size() >= 2 &&
                !is_digit(phrase.back())) {
                phrase += c;
                ++i;
                break;
            }
            phrase += c;
            ++i;
        }
        if (phrase.size() >= 2 && phrase[phrase.size() - 1] == u'.' && phrase[phrase.size() - 2] == u' ')
            phrase.resize(phrase.size() - 2);
        bool listed = false;
        for (char16_t c : phrase) listed = listed || counts_as_text(c);
        if (listed) out.push_back({row, static_cast<int>(start) + 1, Utf16ToUtf8(phrase)});
    }
    return out;
}

ScriptAction* New_screen_text_test(const std::string& text, int row, int column) {
    ScriptAction* test = new_action(CAPTURE_STRING_EQUAL);
    ScriptAction* length = new_action(CAPTURE_SCREEN_TEXT_LENGTH);
    if (!test || !length) {
        Free_script_action(test, 1);
        Free_script_action(length, 1);
        return nullptr;
    }
    std::string cut = text;
    Cut_utf8_text(cut, CAPTURE_TEST_TEXT_MAX);
    set_number(length->values[0], row);
    set_number(length->values[1], column);
    set_number(length->values[2], static_cast<std::int32_t>(cut.size()));
    set_nested(test->values[0], length, SCRIPT_VALUE_STRING_ACTION);
    set_text(test->values[1], cut);
    set_number(test->values[2], 0);
    set_boolean(test->values[3], false);
    return test;
}

ScriptAction* Combine_screen_tests(ScriptAction* (&tests)[5]) {
    bool only_first = tests[0] != nullptr;
    for (int i = 1; i < 5; ++i) only_first = only_first && !tests[i];
    if (only_first) {
        ScriptAction* t = tests[0];
        tests[0] = nullptr;
        return t;
    }
    ScriptAction* combined = new_action(CAPTURE_BOOLEAN_AND);
    if (!combined) return nullptr;
    for (int i = 0; i < 5; ++i) {
        if (tests[i]) set_nested(combined->values[i], tests[i], SCRIPT_VALUE_BOOLEAN_ACTION);
        else set_boolean(combined->values[i], true);
        tests[i] = nullptr;
    }
    return combined;
}

ScriptAction* Fold_screen_tests(std::vector<ScriptAction*> tests) {
    // Fives of tests, then fives of their folds, until one is left.
    while (tests.size() > 1) {
        std::vector<ScriptAction*> folded;
        for (std::size_t i = 0; i < tests.size(); i += 5) {
            ScriptAction* group[5] = {};
            for (std::size_t k = 0; k < 5 && i + k < tests.size(); ++k) group[k] = tests[i + k];
            ScriptAction* f = Combine_screen_tests(group);
            for (ScriptAction* left : group) Free_script_action(left, 1);
            if (f) folded.push_back(f);
        }
        tests.swap(folded);
    }
    return tests.empty() ? nullptr : tests[0];
}

void Add_verify_actions(ScriptRecord* script, ScriptAction* condition, bool at_start, int cursor_row,
                        int cursor_column) {
    if (!script || !condition) {
        Free_script_action(condition, 1);
        return;
    }
    if (at_start) {
        ScriptAction* comment = new_action(CAPTURE_COMMENT);
        ScriptAction* if_not = new_action(CAPTURE_IF_NOT);
        ScriptAction* ret = new_action(CAPTURE_RETURN);
        ScriptAction* end_if = new_action(CAPTURE_END_IF);
        ScriptAction* cursor = new_action(CAPTURE_SET_CURSOR);
        ScriptAction* blank = new_action(CAPTURE_BLANK_LINE);
        if (!comment || !if_not || !ret || !end_if || !cursor || !blank) {
            for (ScriptAction* a : {comment, if_not, ret, end_if, cursor, blank}) Free_script_action(a, 1);
            Free_script_action(condition, 1);
            return;
        }
        set_text(comment->values[0], "Verify that this is the desired screen.");
        set_nested(if_not->values[0], condition, SCRIPT_VALUE_BOOLEAN_ACTION);
        set_number(cursor->values[0], cursor_row + 1);
        set_number(cursor->values[1], cursor_column + 1);
        comment->next = if_not;
        if_not->next = ret;
        ret->next = end_if;
        end_if->next = cursor;
        cursor->next = blank;
        blank->next = script->actions;
        script->actions = comment;
        return;
    }
    if (!append_blank_unless_last(script) || !append_comment(script, "Wait for the desired screen.")) {
        Free_script_action(condition, 1);
        return;
    }
    ScriptAction* loop = new_action(CAPTURE_WHILE_NOT);
    if (!loop) {
        Free_script_action(condition, 1);
        return;
    }
    set_nested(loop->values[0], condition, SCRIPT_VALUE_BOOLEAN_ACTION);
    append(script, loop);
    if (append_simple(script, CAPTURE_WAIT_SCREEN) && append_simple(script, CAPTURE_END_WHILE))
        append_simple(script, CAPTURE_BLANK_LINE);
}

void Add_field_data_id_actions(ScriptRecord* script, int field, const FieldDataIdAnswer& answer) {
    // The cursor positions recorded so far would move the cursor off the
    // field whose data ID is being set.
    for (ScriptAction* a = script->actions; a; a = a->next) {
        if (a->type != CAPTURE_SET_CURSOR) continue;
        for (ScriptValue& v : a->values) Clear_script_value(&v);
        a->type = CAPTURE_BLANK_LINE;
    }
    if (!append_blank_unless_last(script) || !append_comment(script, "Set the Field Data ID.")) return;
    ScriptVariable* ok = Find_script_variable(script->boolean_variables, "return_ok");
    if (!ok || std::strcmp(ok->name, "return_ok") != 0) {
        ok = new (std::nothrow) ScriptVariable();
        if (!ok) return;
        ok->kind = SCRIPT_KIND_BOOLEAN_VARIABLE;
        Set_script_name(ok->name, "return_ok", 9);
        ok->next = script->boolean_variables;
        script->boolean_variables = ok;
    }
    auto add = [&](std::uint32_t type) -> ScriptAction* {
        ScriptAction* a = new_action(type);
        if (!a) return nullptr;
        a->assigned = ok;
        set_number(a->values[0], field);
        append(script, a);
        return a;
    };
    if (ScriptAction* a = add(CAPTURE_SET_FIELD_PREFIX)) {
        std::string prefix = answer.prefix_on ? answer.prefix : std::string();
        Cut_utf8_text(prefix, 100);
        set_text(a->values[1], prefix);
    } else {
        return;
    }
    if (ScriptAction* a = add(CAPTURE_SET_FIELD_COM_DATA)) set_boolean(a->values[1], answer.com_data_field);
    else return;
    if (ScriptAction* a = add(CAPTURE_SET_FIELD_APPEND)) set_boolean(a->values[1], answer.append_scan_data);
    else return;
    std::vector<std::string> ids = answer.data_ids;
    if (ids.empty() && !answer.data_id_edit.empty()) ids.push_back(answer.data_id_edit);
    if (ids.empty()) ids.emplace_back();
    for (const std::string& id : ids) {
        ScriptAction* a = add(CAPTURE_SET_FIELD_DATA_ID);
        if (!a) return;
        set_text(a->values[1], id);
    }
    std::vector<std::string> symbologies = answer.symbology_ids;
    if (symbologies.empty()) symbologies.emplace_back("ANY");
    for (const std::string& id : symbologies) {
        ScriptAction* a = add(CAPTURE_SET_FIELD_SYMBOLOGY_ID);
        if (!a) return;
        set_text(a->values[1], id);
        set_boolean(a->values[2], answer.and_or_with_data_id);
    }
}

namespace {

// Dialog 234 over the session's screen: the condition of the selected
// phrases, or null on Cancel.
ScriptAction* run_verify_dialog(int session) {
    std::vector<ScreenPhrase> phrases;
    const int rows = Screen().GetSessionRows(session);
    for (int row = 1; row <= rows; ++row) {
        std::u16string text = services().Row_text(session, row);
        if (text.size() > static_cast<std::size_t>(CAPTURE_ROW_TEXT_MAX)) text.resize(CAPTURE_ROW_TEXT_MAX);
        for (ScreenPhrase& p : Split_screen_row(text, row)) phrases.push_back(std::move(p));
    }
    std::vector<int> selected;
    if (!services().Verify_screen(session, phrases, &selected) || selected.empty()) return nullptr;
    std::vector<ScriptAction*> tests;
    for (int index : selected) {
        if (index < 0 || static_cast<std::size_t>(index) >= phrases.size()) continue;
        const ScreenPhrase& p = phrases[static_cast<std::size_t>(index)];
        if (ScriptAction* t = New_screen_text_test(p.text, p.row, p.column)) tests.push_back(t);
    }
    return Fold_screen_tests(std::move(tests));
}

}  // namespace

void Start_script_capture(int session) {
    if (!valid(session) || Script_editor_open || !Script_instance_table[session].connected ||
        Scripts_active_on_session(session) || Script_instance_table[session].scripts_active ||
        Capture_active_on_session(session))
        return;
    CaptureSessionState& c = capture_sessions[session];
    c.screen_verified = 0;
    ScriptRecord* script = New_script();
    if (!script) return;
    if (services().Ask(u"Do you want the script to verify the current screen text?",
                       u"Script Capturing Initialiaztion", MB_YESNO) == IDYES) {
        ScriptAction* condition = run_verify_dialog(session);
        if (!condition) {
            services().Ask(u"Script capturing has been cancelled.", u"Script Capturing", MB_OK);
            Free_script(script, 1);
            return;
        }
        int row = 0, column = 0;
        services().Cursor(session, &row, &column);
        Add_verify_actions(script, condition, true, row, column);
        c.screen_verified = 1;
        script->screen_update = 1;
    }
    if (!append_message(script, "Starting Script") || !append_simple(script, CAPTURE_BLANK_LINE)) {
        Free_script(script, 1);
        return;
    }
    c.script = script;
    Screen().RefreshSessionMenu(session);
    services().Remove_toolbar(session, c);
    services().Show_toolbar(session, c);
}

void Capture_verify_screen(int session) {
    if (!Capture_active_on_session(session)) return;
    ScriptAction* condition = run_verify_dialog(session);
    if (!condition) return;
    Add_verify_actions(capture_sessions[session].script, condition, false, 0, 0);
    capture_sessions[session].screen_verified = 1;
}

void Capture_save_cursor_position(int session) {
    if (!Capture_active_on_session(session)) return;
    int row = 0, column = 0;
    services().Cursor(session, &row, &column);
    Capture_move_cursor(session, row, column);
}

void Capture_field_data_id(int session) {
    if (!Capture_active_on_session(session)) return;
    CaptureSessionState& c = capture_sessions[session];
    if (!c.screen_verified &&
        services().Ask(u"The script does not verify the current screen contents, \r\nwhich it should do before "
                       u"setting field data IDs. \r\nContinue anyway?",
                       u"Script Capturing", MB_YESNO) != IDYES)
        return;
    int row = 0, column = 0;
    services().Cursor(session, &row, &column);
    const int field = services().Field_index(session, row + 1, column + 1);
    if (field < 0) {
        const std::string text = FormatString(
            "Cursor is not on a field at row %u, column %u.\r\nPlace the cursor on a field and try again.",
            static_cast<unsigned>(row + 1), static_cast<unsigned>(column + 1));
        services().Ask(Utf8ToUtf16(text).c_str(), u"Script Capturing", MB_OK);
        return;
    }
    FieldDataIdAnswer answer;
    if (!services().Field_data_id(session, field, &answer)) return;
    Add_field_data_id_actions(c.script, field, answer);
}

void Stop_script_capture(int session) {
    if (!Capture_active_on_session(session)) return;
    CaptureSessionState& c = capture_sessions[session];
    c.screen_verified = 0;
    services().Remove_toolbar(session, c);
    ScriptRecord* script = c.script;
    c.script = nullptr;
    Screen().RefreshSessionMenu(session);
    if (!script->actions) {
        Free_script(script, 1);
        return;
    }
    if (!append_blank_unless_last(script) || !append_message(script, "Script Done") ||
        !append_simple(script, CAPTURE_RETURN)) {
        // What was captured stays; the closing actions are a nicety.
    }
    const bool editor_was_open = Script_editor_open;
    Script_editor_open = true;
    for (;;) {
        if (Edit_script_properties(script, nullptr)) {
            // The store's locked, atomic write: a failure leaves the file as
            // it was, never half written.
            if (!Save_script_to_file(script))
                LogLine(3, LOG_SCRIPTS, "The captured script \"%s\" could not be written to the scripts file.",
                        script->name);
            Script_editor_open = editor_was_open;
            Screen().RefreshSessionMenu(session);
            return;
        }
        if (services().Ask(u"Are you sure you want to discard the captured script?", u"Script Capture", MB_YESNO) ==
            IDYES)
            break;
    }
    Script_editor_open = editor_was_open;
    Free_script(script, 1);
}

namespace {
// The abort box is up (its wait runs the message loop, in which another
// disconnect may come).
bool abort_box_showing = false;
}  // namespace

void Abort_script_capture_on_disconnect(int session) {
    if (!Capture_active_on_session(session) || abort_box_showing) return;
    abort_box_showing = true;
    services().Ask(u"The script capturing has been aborted.", u"Session Disconnected", MB_OK);
    abort_box_showing = false;
    Stop_script_capture(session);
}

void Discard_script_captures() {
    for (int session = 0; session < CAPTURE_SESSIONS; ++session) {
        if (!Capture_active_on_session(session)) continue;
        CaptureSessionState& c = capture_sessions[session];
        c.screen_verified = 0;
        services().Remove_toolbar(session, c);
        ScriptRecord* script = c.script;
        c.script = nullptr;
        Free_script(script, 1);
        LogLine(2, LOG_SCRIPTS, "Script capture on session %d ended: a console took remote control.", session + 1);
        Screen().RefreshSessionMenu(session);
    }
}

std::vector<std::string> Capture_symbology_choices() {
    std::vector<std::string> names;
    for (const char* name : Scan_type_first_names()) names.emplace_back(name);
    names.emplace_back("Any");
    return names;
}

void Reset_script_capture() {
    abort_box_showing = false;
    for (CaptureSessionState& c : capture_sessions) {
        if (c.script) Free_script(c.script, 1);
        c = CaptureSessionState{};
    }
    services() = CaptureServices{no_answer,  no_verify,   no_field_dialog, no_toolbar,      no_toolbar,
                                 cursor_home, no_row_text, no_field,        no_terminal_type};
}
