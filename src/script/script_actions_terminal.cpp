// The terminal actions of scripts: keys and scan data typed by a script, the
// cursor, reading and searching the screen, script messages, beeps and
// sounds, buttons, key captures, the keyboard lock, and the session's
// numbers and names. They act on the session on the screen (scripts run
// only while their session is shown).
//
// User-interface thread. Texts for the terminal go out in the session's
// display code page; texts read back come in as UTF-8.

#include "script/script_action_state.h"
#include "script/script_debug.h"

#include "foundation/code_page_session.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/format.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"
#include "script/script_key_names.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

namespace {

// PutKey's source type of keys typed by scripts.
constexpr BYTE SCRIPT_KEY_SOURCE = 6;
// Row texts: a screen row with combining characters never comes near this.
constexpr int ROW_TEXT_UNITS = 4300;
// Get_Screen_Text_Length cuts only within this range.
constexpr std::int32_t TEXT_LENGTH_MAX = 4298;
// Script messages keep their marked text within this many units.
constexpr std::size_t MESSAGE_TEXT_UNITS = 4300;
// A longer or negative time is not clamped to this: the message then stays without a time limit.
constexpr std::int32_t MESSAGE_TIMEOUT_MAX_S = 3600;
// Bytes of a web page's text a script receives (the focused element's tag one fewer).
constexpr std::int32_t WEB_RESULT_MAX = 4300;
// Scan types outside 48-255 are sent as this one.
constexpr int SCAN_TYPE_DEFAULT = 242;
// Seconds from 1970-01-01 to 2000-01-01 00:00 UTC.
constexpr long long SECONDS_TO_2000 = 946684800;

// Cuts before storing, so the actions here can hand over a text of any length.
void set_text(ActionContext& c, std::string text) {
    Cut_utf8_text(text);
    c.result->type = SCRIPT_DATA_STRING;
    c.result->text = std::move(text);
}
void set_number(ActionContext& c, std::int32_t n) {
    c.result->type = SCRIPT_DATA_NUMBER;
    c.result->number = n;
}
void set_boolean(ActionContext& c, bool b) {
    c.result->type = SCRIPT_DATA_BOOLEAN;
    c.result->boolean = b ? 1 : 0;
}

int screen_rows(int session) { return Screen().GetSessionRows(session); }
int screen_columns(int session) { return Screen().GetSessionColumns(session); }

// Text of 0-based columns first..last of a 0-based row.
std::u16string row_text(int row, int first, int last) {
    char16_t buffer[ROW_TEXT_UNITS];
    const int n = Script_host().GetScreenRowText(row, first, last, buffer, ROW_TEXT_UNITS);
    // A negative count becomes an empty text, and a count too large is held within the buffer.
    return std::u16string(buffer, static_cast<std::size_t>(std::clamp(n, 0, ROW_TEXT_UNITS - 1)));
}

// The script's UTF-8 turned into the bytes of the session's display code page, the form in which
// texts go to the terminal and button captions are kept and compared.
std::string to_display(int session, const std::string& text) { return Script_text_to_display(session, text); }

// Types a text as single key codes, one for each byte of its display form, so a character of two
// bytes goes out as two keys.
void keypress_string(ActionContext& c) {
    const std::string bytes = to_display(c.session, c.args[0].text);
    // A password typed by a script is a secret on the wire as in a hidden
    // field: the connection is told before the keys go, so no dump of what
    // is sent spells it, however the keys are cut into writes. Both forms
    // are told, the host may take either.
    if (c.args[0].secret && !bytes.empty()) {
        Host_link().Note_sent_secret(c.session, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
        // The second form is told only when it differs; for plain ASCII the two are usually the
        // same bytes.
        if (c.args[0].text != bytes)
            Host_link().Note_sent_secret(c.session, reinterpret_cast<const BYTE*>(c.args[0].text.data()),
                                         static_cast<int>(c.args[0].text.size()));
    }
    // Each byte is a character code 0-255: a byte above 0x7F must not be
    // widened with its sign, which would make it a function-key code.
    for (const char ch : bytes) Script_host().PutKey(static_cast<WORD>(static_cast<unsigned char>(ch)), SCRIPT_KEY_SOURCE);
    Log_instance(c.instance, c.depth, "Keys typed: \"%s\"", Logged_text(c.args[0].text, c.args[0].secret));
}

// Takes two kinds of value: below 0x10000 it is a key code and goes out as it is, above that it is
// looked up as a script key. A value that is not found types nothing and is logged.
void keypress_key(ActionContext& c) {
    // As unsigned, a negative number is a large value and goes to the lookup rather than out as a
    // raw code.
    const auto value = static_cast<std::uint32_t>(c.args[0].number);
    if (value < 0x10000) {
        // Zero is logged like the other raw codes but puts no key.
        if (value != 0) Script_host().PutKey(static_cast<WORD>(value), SCRIPT_KEY_SOURCE);
        Log_instance(c.instance, c.depth, "Keypress key value (0x%04X) used without conversion.", value);
        return;
    }
    const ScriptKeyName* key = Find_script_key(value);
    if (!key) {
        Log_instance(c.instance, c.depth, "Keypress key value (0x%08X) is not recognized.  No action taken.", value);
        return;
    }
    Script_host().PutKey(key->key_code, SCRIPT_KEY_SOURCE);
    Log_instance(c.instance, c.depth, "Keypress key is \"%s\" (Value 0x%04X)", key->name, key->key_code);
}

// Scripts count rows and columns from 1, the session from 0. A position off the screen is moved to
// the nearest edge: row 30 on 24 rows becomes 24, passed on as 23.
void set_cursor_position(ActionContext& c) {
    // The lower bound of 1 keeps the clamp below valid when the session reports no rows or
    // columns, since std::clamp needs its low limit not above the high one.
    const int rows = std::max(1, screen_rows(c.session));
    const int columns = std::max(1, screen_columns(c.session));
    const int row = std::clamp<std::int32_t>(c.args[0].number, 1, rows);
    const int column = std::clamp<std::int32_t>(c.args[1].number, 1, columns);
    Script_host().Move_host_cursor(row - 1, column - 1);
    // Tested after the move, so the visible part follows the cursor to its new place.
    if (!Screen().Cursor_in_view()) Screen().Move_screen_to_cursor();
    // The position asked for, as for a click: a VT host cursor moves only
    // when the host answers, so the emulation's cursor is still the old one.
    if (!Host_link().SM_is_remote_control_active()) Host_link().SM_send_cursor_position(c.session, row - 1, column - 1);
}

// Reads part of one row, from a 1-based position. Type 59 reads to the end of the row, type 60
// does the same and then cuts by UTF-8 bytes, and type 61 takes a number of columns. Web sessions
// and positions past the last row or column give an empty text.
void get_screen_text(ActionContext& c, std::uint32_t type) {
    std::string out;
    if (!Is_web_session(c.session)) {
        const int rows = screen_rows(c.session);
        const int columns = screen_columns(c.session);
        // Positions below 1 are read as 1, whereas those beyond the screen fail the test below and
        // leave the text empty.
        const int row = std::max<std::int32_t>(1, c.args[0].number);
        const int column = std::max<std::int32_t>(1, c.args[1].number);
        if (row <= rows && column <= columns) {
            if (type == 61) {
                const std::int32_t count = c.args[2].number;
                if (count > 0) {
                    // Computed in 64 bits because the column plus a huge count would overflow.
                    // Column 5 with count 10 reads 0-based columns 4 to 13; a count past the edge
                    // ends at the last column.
                    const long long last = std::min<long long>(static_cast<long long>(column) - 1 + count - 1, columns - 1);
                    out = Script_from_wide(row_text(row - 1, column - 1, static_cast<int>(last)));
                }
            } else {
                out = Script_from_wide(row_text(row - 1, column - 1, columns - 1));
                // A length of 0 gives an empty text, while one out of range leaves the row uncut.
                if (type == 60 && c.args[2].number >= 0 && c.args[2].number <= TEXT_LENGTH_MAX)
                    Cut_utf8_text(out, static_cast<std::size_t>(c.args[2].number));
            }
        }
    }
    set_text(c, std::move(out));
}

// Both texts are upper-cased unit for unit, so an index found in the copy is also right for the
// original. An empty part is found at 0.
std::size_t find_units(const std::u16string& text, const std::u16string& part, bool ignore_case) {
    if (!ignore_case) return text.find(part);
    std::u16string a = text;
    std::u16string b = part;
    for (char16_t& ch : a) ch = Script_upper(ch);
    for (char16_t& ch : b) ch = Script_upper(ch);
    return a.find(b);
}

// Looks at one row at a time, so a text that runs on from one row to the next is not found. It
// stops at the first row that matches.
void search_screen(ActionContext& c) {
    if (Is_web_session(c.session)) return set_boolean(c, false);
    const int rows = screen_rows(c.session);
    const int columns = screen_columns(c.session);
    const int top = std::max<std::int32_t>(1, c.args[1].number);
    int bottom = c.args[2].number;
    // Zero, a negative number or a row past the end means the last row. A top row below the bottom
    // one makes the loop empty and the answer false.
    if (bottom <= 0 || bottom > rows) bottom = rows;
    const std::u16string wanted = Script_to_wide(c.args[0].text);
    for (int row = top; row <= bottom && columns > 0; ++row) {
        const std::size_t at = find_units(row_text(row - 1, 0, columns - 1), wanted, c.args[3].boolean != 0);
        if (at != std::u16string::npos) {
            // The column logged is the unit index in the row's text plus one.
            Log_instance(c.instance, c.depth, "Text detected at column %d, row %d.", static_cast<int>(at) + 1, row);
            return set_boolean(c, true);
        }
    }
    set_boolean(c, false);
}

// Replaces the message on show with a new one: the old deadline and display are cleared, the text
// is marked and laid out in segments, shown here and sent to the console, and then the new
// deadline is set.
void show_message(ActionContext& c) {
    std::int32_t timeout = c.args[1].number;
    if (timeout < 0 || timeout > MESSAGE_TIMEOUT_MAX_S) timeout = 0;
    // Cleared before the new message is built, so the deadline of the previous one does not apply
    // to it.
    Set_script_message_deadline(0);
    Screen().Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);
    int per_row = 0;
    if (Is_web_session(c.session)) {
        // With as many segments in a row as there are in total, the layout never reaches its word
        // wrapping and simply cuts the text into full segments.
        per_row = MESSAGE_SEGMENTS;
    } else {
        BYTE visible_columns = 0;
        Screen().GetScreenView(nullptr, nullptr, &visible_columns, nullptr);
        // A narrow view can give 0 here, which Layout_script_message raises to 1.
        per_row = visible_columns / static_cast<int>(MESSAGE_SEGMENT_CELLS);
    }
    const std::vector<std::u16string> segments =
        Layout_script_message(Mark_full_width(c.session, Script_to_wide(c.args[0].text)), per_row);
    // These pointers refer to the strings in segments, which must stay alive and unchanged until
    // both calls below are done. Empty and unused segments remain null.
    const char16_t* lines[MESSAGE_SEGMENTS] = {};
    for (std::size_t i = 0; i < segments.size() && i < MESSAGE_SEGMENTS; ++i)
        if (!segments[i].empty()) lines[i] = segments[i].c_str();
    Script_host().Display_overlay_lines_w(lines[0], lines[1], lines[2], lines[3], lines[4], lines[5]);
    // The console sees the segments laid out, no more.
    Host_link().SM_send_message_screen(static_cast<int>(std::min<std::size_t>(segments.size(), MESSAGE_SEGMENTS)),
                                       static_cast<int>(MESSAGE_SEGMENT_CELLS), 0, lines);
    // Tick counts are in milliseconds, so 5 seconds add 5000. The highest value stands for a
    // message without a time limit.
    DWORD deadline = timeout ? GetTickCount() + static_cast<DWORD>(timeout) * 1000u : 0xFFFFFFFFu;
    // Zero is what the deadline is set to when there is no message, so a sum that wraps to exactly
    // 0 is moved on by one millisecond.
    if (deadline == 0) deadline = 1;
    Set_script_message_deadline(deadline);
    // The value for "no limit" is not a real point in time and is not noted.
    if (timeout) Note_deadline(deadline);
    Terminal().ProcessPendingMessages();
}

// Takes the deadline away before the display, as show_message does, and lets pending messages be
// handled before the script goes on.
void clear_message() {
    Set_script_message_deadline(0);
    Screen().Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);
    Screen().Display_zoq_message(" ", nullptr, nullptr, nullptr, 0);
    Screen().Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);
    Terminal().ProcessPendingMessages();
}

void beep(ActionContext& c) {
    const std::int32_t frequency = c.args[0].number;
    const std::int32_t duration = c.args[1].number;
    const std::int32_t volume = c.args[2].number;
    // Values out of range make the action do nothing; they are not clamped. Volume is scaled with
    // whole numbers: 0 stays 0, 5 gives 141 and 9 gives 255.
    if (frequency < 10 || frequency > 19999 || duration <= 0 || duration > 10000 || volume < 0 || volume > 9) return;
    // The script's volume steps 0-9 spread over the tone's 0-255.
    Screen().Queue_tone_at_volume(static_cast<DWORD>(frequency), static_cast<DWORD>(duration),
                                  static_cast<BYTE>(volume * 255 / 9));
}

// ---- Buttons. A button reaches its instance through this table by its
// identifier, so a press after the instance ended finds nothing.
struct PressTarget {
    // Index into Script_instance_table; it is checked before use when the press arrives.
    int session = 0;
    // Identifies the instance without a pointer to it, so the entry may outlive the instance: the
    // search then just finds no equal serial.
    std::uint64_t serial = 0;
    // The script variable to set on a press, or null if the action named none.
    const ScriptVariable* variable = nullptr;
};
std::map<int, PressTarget>& press_targets() {
    // Created on first use, so there is no dependence on the order in which static objects are
    // built.
    static std::map<int, PressTarget> map;
    return map;
}

// Called by the screen with a button's identifier. It finds the owning instance by session and
// serial, sets its variable to true and wakes the session's scripts.
void button_pressed(int identifier, void*) {
    const auto it = press_targets().find(identifier);
    if (it == press_targets().end()) return;
    // A copy, so the calls below do not depend on the map entry staying in place.
    const PressTarget t = it->second;
    if (t.session < 0 || t.session >= SCRIPT_SESSIONS) return;
    for (ScriptInstance* in : Script_instance_table[t.session].instances) {
        // Follows the callers as well, because the button may belong to a script that is now
        // waiting for another one it called.
        for (ScriptInstance* i = in; i; i = i->caller) {
            if (i->serial != t.serial) continue;
            // The variable must be set before the scripts look again, or they would still see the
            // old value.
            Set_instance_boolean_value(Find_instance_boolean_variable(i, t.variable), 1);
            // A press counts as a change of the screen: the session's waiting
            // scripts look again and its Screen_Update scripts may start.
            Scripts_on_screen_update(t.session);
            return;
        }
    }
}

// Gives the variable itself rather than its value, so it reads the action's own values and not the
// evaluated arguments. Bit 0x20 of the type marks a variable; without it the result is null.
const ScriptVariable* variable_of(const ScriptAction* action, int index) {
    const ScriptValue& v = action->values[index];
    return (v.type & 0x20) ? v.variable : nullptr;
}

// Creates a text or bitmap button and records it in three places: the press table, the instance's
// list for later removal, and the console. remove_buttons undoes all of them.
void create_button(ActionContext& c, bool bitmap, BYTE placement) {
    const std::string caption = to_display(c.session, c.args[0].text);
    // The script's 1-based position becomes 0-based.
    const int row = c.args[1].number - 1;
    const int column = c.args[2].number - 1;
    const int width = bitmap ? 0 : c.args[3].number;
    // A bitmap button has no width argument, so its variable comes one place earlier.
    const ScriptVariable* pressed = variable_of(c.action, bitmap ? 3 : 4);
    const int id = bitmap ? Screen().CreateScreenBitmapButton(c.session, 1, placement, caption.c_str(), row, column,
                                                              button_pressed, nullptr)
                          : Screen().CreateScreenButton(c.session, 1, placement, caption.c_str(), row, column, width,
                                                        button_pressed, nullptr);
    // No identifier means no button, and so nothing is recorded or reported.
    if (id == 0) return;
    press_targets()[id] = PressTarget{c.session, c.instance->serial, pressed};
    ScriptActionState& st = Action_state(c.instance);
    // The caption is kept in display form because removal compares it byte for byte.
    st.buttons.insert(st.buttons.begin(), ScriptButtonEntry{id, c.session, caption});
    Host_link().SM_send_button_created(id, c.session, 1, placement, caption.c_str(), row, column, width);
}

// Removes the buttons of one instance: those with the given caption, or the whole list when
// caption is null. The caption must be in the session's display code page, as create_button stored
// it.
void remove_buttons(ScriptInstance* in, const std::string* caption) {
    // An instance without state has created no buttons, and none is allocated just to find that
    // out.
    if (!in->action_state) return;
    auto& list = in->action_state->buttons;
    for (auto it = list.begin(); it != list.end();) {
        if (caption && it->caption != *caption) {
            ++it;
            continue;
        }
        // The session comes from the entry, not from the caller.
        Screen().RemoveScreenButtonByText(it->caption.c_str(), it->session, 1);
        Host_link().SM_send_button_removed(it->identifier);
        // Once the identifier is gone from the table, a press still on its way finds nothing.
        press_targets().erase(it->identifier);
        // Comes last, since the calls above read the entry; erase also gives the next position.
        it = list.erase(it);
    }
}

// ---- Key captures
BYTE capture_modifier(const std::string& text) {
    // Only the first letter counts, in either case, so "Ctrl" and "c" are the same. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    const char first = text.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    // Any other letter, and an empty text, mean no modifier.
    return first == 'C' ? 0x11 : first == 'A' ? 0x12 : first == 'S' ? 0x10 : 0;
}

// Registers a key whose press sets a variable. The work on a press is done by Script_key_captured,
// which reads this list.
void keypress_capture(ActionContext& c) {
    ScriptActionState& st = Action_state(c.instance);
    const WORD key = static_cast<WORD>(c.args[0].number & 0xFFFF);
    const BYTE modifier = capture_modifier(c.args[1].text);
    const ScriptVariable* variable = variable_of(c.action, 2);
    for (ScriptKeyCapture& k : st.captures) {
        if (k.key == key && k.modifier == modifier) {
            // A repeated capture only changes the variable, so an instance holds at most one entry
            // for a key and modifier.
            k.variable = variable;
            return;
        }
    }
    st.captures.insert(st.captures.begin(), ScriptKeyCapture{key, modifier, variable});
}

// Ends one capture or all of them, for this instance alone; captures of other instances stay.
void keypress_capture_stop(ActionContext& c, bool all) {
    if (!c.instance->action_state) return;
    auto& list = c.instance->action_state->captures;
    if (all) {
        list.clear();
        return;
    }
    // Key and modifier must be reduced exactly as in keypress_capture, or the entry would not be
    // found.
    const WORD key = static_cast<WORD>(c.args[0].number & 0xFFFF);
    const BYTE modifier = capture_modifier(c.args[1].text);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ScriptKeyCapture& k) { return k.key == key && k.modifier == modifier; }),
               list.end());
}

std::string workstation_id(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    if (!t || !Is_ibm_terminal_type(t->term_type)) return {};
    // The bounded length covers a name that fills the array with no terminator.
    return std::string(t->device_name, strnlen(t->device_name, sizeof t->device_name));
}

std::string mac_address() {
    BYTE mac[6] = {};
    if (!Devices().Device_mac_address(mac)) return {};
    // Two digits for each byte and no separators, twelve characters in total; a byte of 0x0A gives
    // "0A". If the address cannot be read, the text is empty.
    return FormatString("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::string ip_address() {
    // The lowest byte of the value is the first number of the dotted text.
    const DWORD a = Host_link().Get_ip_address();
    return FormatString("%d.%d.%d.%d", static_cast<int>(a & 0xFF), static_cast<int>((a >> 8) & 0xFF),
                        static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 24) & 0xFF));
}

// Runs a sequence in the session and returns its reply as UTF-8. The leading ESC is optional on
// the way in and is removed from the reply.
void escape_sequence(ActionContext& c) {
    std::string bytes = to_display(c.session, c.args[0].text);
    if (!bytes.empty() && bytes[0] == '\x1b') bytes.erase(0, 1);
    char reply[SCRIPT_ESCAPE_REPLY_SIZE] = {};
    // An empty sequence, or one that was just ESC, is treated as not valid without being run.
    if (bytes.empty() || !Script_host().Run_escape_sequence(c.session, reinterpret_cast<const BYTE*>(bytes.data()),
                                                            static_cast<int>(bytes.size()), reply)) {
        Log_instance(c.instance, c.depth, "The ESC Sequence is not valid.  No action taken.");
        return set_text(c, {});
    }
    // Ends the text even if the reply filled the buffer, so the strlen below stays inside it.
    reply[SCRIPT_ESCAPE_REPLY_SIZE - 1] = 0;
    const char* start = reply[0] == '\x1b' ? reply + 1 : reply;
    // Room for four UTF-8 bytes for each byte of the reply.
    char utf8[4 * SCRIPT_ESCAPE_REPLY_SIZE];
    const int n = SessionDisplayToUtf8(c.session, utf8, static_cast<int>(sizeof utf8), start,
                                       static_cast<int>(std::strlen(start)));
    set_text(c, std::string(utf8, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof utf8) - 1))));
}

// Field results come back in a buffer of this many bytes.
constexpr int FIELD_TEXT_BUFFER = 4300;

// Converts a field result that ends at its first zero byte. The output starts at four bytes for
// each input byte and shrinks to what was written; a negative count gives an empty text.
std::string display_to_utf8(int session, const char* bytes) {
    std::string out(4 * FIELD_TEXT_BUFFER, '\0');
    const int n = SessionDisplayToUtf8(session, out.data(), static_cast<int>(out.size()), bytes,
                                       static_cast<int>(strnlen(bytes, FIELD_TEXT_BUFFER - 1)));
    out.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(out.size()) - 1)));
    return out;
}

// The 5250 field actions (111-130): the 5250 code is called only for a 5250
// session; any other gives the default.
bool field_action(ActionContext& c) {
    const std::uint32_t t = c.action->type;
    const int s = c.session;
    const EvaluatedValue* a = c.args;
    const EmulationType emulation = Session_emulation_type(s);
    if (emulation != EMULATION_5250) {
        // The default keeps the result type of each action: 0 for the number of fields, -1 for
        // types 112-120, false for 121-127 and an empty text for 128-130.
        if (t == 111) set_number(c, 0);
        else if (t <= 120) set_number(c, -1);
        else if (t <= 127) set_boolean(c, false);
        else set_text(c, {});
        return true;
    }
    const ScriptFieldPort& f = Script_host().fields;
    // Zeroed and passed on as one byte shorter than it is, so the last byte remains a terminator.
    // A call that writes nothing leaves an empty text.
    char buffer[FIELD_TEXT_BUFFER] = {};
    switch (t) {
        case 111: set_number(c, f.Num_fields(s)); break;
        case 112: set_number(c, f.Field_index(s, a[0].number, a[1].number)); break;
        case 113: case 114: {
            const std::string text = to_display(s, a[0].text);
            // Types 113 and 114 take the same arguments and differ in whether the text is looked
            // for by row or by column.
            set_number(c, t == 113 ? f.Field_index_row_text(s, text.c_str(), a[1].boolean != 0, a[2].boolean != 0)
                                   : f.Field_index_column_text(s, text.c_str(), a[1].boolean != 0, a[2].boolean != 0));
            break;
        }
        case 115: set_number(c, f.Field_row(s, a[0].number)); break;
        case 116: set_number(c, f.Field_column(s, a[0].number)); break;
        case 117: set_number(c, f.Field_length(s, a[0].number)); break;
        case 118: set_number(c, f.Num_field_data_ids(s, a[0].number)); break;
        case 119: set_number(c, f.Num_field_symbology_ids(s, a[0].number)); break;
        case 120: set_number(c, f.Field_com_data_field(s)); break;
        case 121: set_boolean(c, f.Set_field_data_id(s, a[0].number, to_display(s, a[1].text).c_str())); break;
        case 122:
            set_boolean(c, f.Set_field_symbology_id(s, a[0].number, to_display(s, a[1].text).c_str(), a[2].boolean != 0));
            break;
        case 123: set_boolean(c, f.Field_symbology_operator(s, a[0].number)); break;
        case 124: set_boolean(c, f.Set_field_append_scan_data(s, a[0].number, a[1].boolean != 0)); break;
        case 125: set_boolean(c, f.Set_field_com_data_field(s, a[0].number, a[1].boolean != 0)); break;
        case 126: set_boolean(c, f.Set_field_prefix_scan_data(s, a[0].number, to_display(s, a[1].text).c_str())); break;
        case 127: set_boolean(c, f.Field_append_scan_data(s, a[0].number)); break;
        case 128:
            // The return value is not used; the buffer alone decides the text, here and in the
            // next two types.
            f.Field_data_id(s, a[0].number, a[1].number, buffer, FIELD_TEXT_BUFFER - 1);
            set_text(c, display_to_utf8(s, buffer));
            break;
        case 129:
            f.Field_prefix_scan_data(s, a[0].number, buffer, FIELD_TEXT_BUFFER - 1);
            set_text(c, display_to_utf8(s, buffer));
            break;
        case 130:
            f.Field_symbology_id(s, a[0].number, a[1].number, buffer, FIELD_TEXT_BUFFER - 1);
            set_text(c, display_to_utf8(s, buffer));
            break;
        default: return false;
    }
    return true;
}

}  // namespace

// Allocates the state the first time an instance creates a button or captures a key. Other code
// reads the pointer directly and takes null as "no buttons, no captures".
ScriptActionState& Action_state(ScriptInstance* instance) {
    if (!instance->action_state) instance->action_state = new ScriptActionState();
    return *instance->action_state;
}

// Adds a placeholder after each full-width character, so that one unit equals one screen cell.
// Layout_script_message relies on this when it counts units as cells.
std::u16string Mark_full_width(int session, const std::u16string& text) {
    std::u16string out;
    for (const char16_t ch : text) {
        const bool wide = SessionIsFullWidthChar(session, ch);
        // Stops before a character that does not fit together with its placeholder: with 4,299
        // units written, a full-width one would need 4,301.
        if (out.size() + (wide ? 2 : 1) > MESSAGE_TEXT_UNITS) break;
        out += ch;
        if (wide) out += MESSAGE_PLACEHOLDER;
    }
    return out;
}

// Splits marked text into at most MESSAGE_SEGMENTS pieces, per_row of them side by side. The last
// piece of a row is wrapped at a word; the others are filled to the brim, as the text runs on in
// the next piece. Text left after the final piece is dropped.
std::vector<std::u16string> Layout_script_message(const std::u16string& text, int per_row) {
    if (per_row <= 0) per_row = 1;
    std::vector<std::u16string> segments;
    std::size_t pos = 0;
    const std::size_t cells = MESSAGE_SEGMENT_CELLS;
    // The length of a cut of at most n units from `from` that never leaves a
    // full-width character without its placeholder.
    auto cut_at = [&](std::size_t from, std::size_t n) {
        // A placeholder at the start of the next piece means its character is the last of this
        // one, so the cut moves back by one and keeps the pair together.
        if (from + n < text.size() && text[from + n] == MESSAGE_PLACEHOLDER && n > 0) --n;
        return n;
    };
    for (int number = 1; number <= MESSAGE_SEGMENTS && pos < text.size(); ++number) {
        std::u16string segment;
        // With two pieces in a row, 1, 3 and 5 are cut at full width and 2 and 4 wrapped. The
        // final one is cut as well, because no piece follows that could take a moved word.
        if (number % per_row != 0 || number == MESSAGE_SEGMENTS) {
            const std::size_t rest = text.size() - pos;
            const std::size_t n = rest <= cells ? rest : cut_at(pos, cells);
            segment = text.substr(pos, n);
            pos += n;
        } else {
            while (pos < text.size()) {
                // Takes the blanks and the word after them as one unit, so the spacing between
                // words is kept as long as both fit.
                std::size_t end = pos;
                while (end < text.size() && text[end] == u' ') ++end;
                const std::size_t word_start = end;
                while (end < text.size() && text[end] != u' ') ++end;
                const std::size_t length = end - pos;
                if (segment.size() + length <= cells) {
                    segment += text.substr(pos, length);
                    pos = end;
                    continue;
                }
                // Such a word would not fit in the next piece either. Moving it whole would gain
                // nothing, so it fills what is left of this one.
                if (end - word_start > cells) {
                    // A word longer than a segment is cut where this one is full.
                    const std::size_t n = cut_at(pos, cells - segment.size());
                    segment += text.substr(pos, n);
                    pos += n;
                } else {
                    // The word moves to the next piece and the blanks before it are dropped: with
                    // 10 cells, "hello world" gives "hello" and "world". If many blanks stand
                    // before a word, the piece can end up empty.
                    pos = word_start;
                }
                break;
            }
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}

void Remove_script_buttons(ScriptInstance* instance) { remove_buttons(instance, nullptr); }

// Tells whether a script takes a key away from the session. Captures are looked at before the
// keyboard lock, so a script can lock the keyboard and still receive the keys it captured.
bool Script_key_captured(int session, WORD key, BYTE modifier) {
    if (session < 0 || session >= SCRIPT_SESSIONS) return false;
    for (ScriptInstance* in : Script_instance_table[session].instances) {
        // Scripts waiting for one they called keep their captures. The first match ends the
        // search, so one press sets one variable.
        for (ScriptInstance* i = in; i; i = i->caller) {
            if (!i->action_state) continue;
            for (const ScriptKeyCapture& k : i->action_state->captures) {
                if (k.key != key || k.modifier != modifier) continue;
                Set_instance_boolean_value(Find_instance_boolean_variable(i, k.variable), 1);
                // Comes after the variable is set, so the script sees the new value when it goes
                // on.
                End_script_wait(i);
                return true;
            }
        }
    }
    // A script locked the keyboard: the session's keys go nowhere.
    return Script_keyboard_disabled(session);
}

bool Script_keyboard_disabled(int session) {
    // A session out of range counts as not locked; the range is tested before the table is read.
    return session >= 0 && session < SCRIPT_SESSIONS && Script_instance_table[session].keyboard_disabled != 0;
}

// Runs one terminal action by its type and puts its answer, if it has one, in c.result. False
// means the type does not belong here.
bool Perform_terminal_action(ActionContext& c) {
    const std::uint32_t t = c.action->type;
    switch (t) {
        case 19: keypress_string(c); return true;
        case 20: keypress_key(c); return true;
        case 21: {
            const std::string bytes = to_display(c.session, c.args[0].text);
            int type = c.args[1].number;
            // A type out of range is replaced, not refused, so the data is processed in either
            // case.
            if (type < 48 || type > 255) type = SCAN_TYPE_DEFAULT;
            Devices().ProcessScanData(bytes.c_str(), static_cast<int>(bytes.size()), type);
            return true;
        }
        case 22: set_cursor_position(c); return true;
        case 23: show_message(c); return true;
        case 24: clear_message(); return true;
        case 25: beep(c); return true;
        // Types 31 and 32, and likewise 132 and 133, differ only in the placement passed on, 0 or
        // 1.
        case 31: case 32: create_button(c, false, t == 31 ? 0 : 1); return true;
        case 132: case 133: create_button(c, true, t == 132 ? 0 : 1); return true;
        case 33: {
            // Converted just as create_button does it; otherwise captions beyond ASCII would not
            // match.
            const std::string caption = to_display(c.session, c.args[0].text);
            remove_buttons(c.instance, &caption);
            return true;
        }
        case 34: remove_buttons(c.instance, nullptr); return true;
        case 56: search_screen(c); return true;
        case 57: set_text(c, mac_address()); return true;
        case 58: set_text(c, ip_address()); return true;
        case 59: case 60: case 61: get_screen_text(c, t); return true;
        case 62: set_text(c, workstation_id(c.session)); return true;
        case 64: escape_sequence(c); return true;
        case 63: {
            const char* name = Scan_type_name(c.args[0].number);
            set_text(c, name ? name : "");
            return true;
        }
        // Web sessions have no grid of characters and report 0 for columns and rows.
        case 87: set_number(c, Is_web_session(c.session) ? 0 : screen_columns(c.session)); return true;
        case 88: set_number(c, Is_web_session(c.session) ? 0 : screen_rows(c.session)); return true;
        case 89: case 90: {
            BYTE row = 0;
            BYTE column = 0;
            Script_host().GetScreenCursor(&row, &column);
            // The cursor is kept from 0; scripts see it from 1.
            set_number(c, (t == 89 ? column : row) + 1);
            return true;
        }
        case 91: set_number(c, c.session + 1); return true;
        case 92: {
            const long long now = static_cast<long long>(std::time(nullptr)) - SECONDS_TO_2000;
            // A clock set before 2000 gives 0, and a time too large for 32 bits stays at the
            // highest number instead of wrapping to a negative one.
            set_number(c, now < 0 ? 0 : static_cast<std::int32_t>(std::min<long long>(now, INT32_MAX)));
            return true;
        }
        // The count of milliseconds turns negative after about 24.9 days of running. The
        // difference of two readings still comes out right in wrapping 32-bit arithmetic.
        case 93: set_number(c, static_cast<std::int32_t>(GetTickCount())); return true;
        case 94: set_number(c, Scan_type_value(c.args[0].text.c_str())); return true;
        case 131: Screen().PlayWaveSound(c.args[0].text.c_str()); return true;
        // Web sessions: each action gives false or the empty text for a
        // session without a browser (the web port's answer then).
        case 136: set_boolean(c, Web().WebConnectionNavigate(c.session, c.args[0].text.c_str(), nullptr, false)); return true;
        case 137:
            set_boolean(c, Web().WebConnectionNavigate(c.session, c.args[0].text.c_str(), c.args[1].text.c_str(), false));
            return true;
        case 138: {
            // Passed with its length, so zero bytes do not end the data early.
            const std::string& post = c.args[1].text;
            set_boolean(c, Web().WebConnectionNavigateFrame(c.session, "", c.args[0].text.c_str(),
                                                            reinterpret_cast<const BYTE*>(post.data()),
                                                            static_cast<DWORD>(post.size())));
            return true;
        }
        case 139: set_boolean(c, Web().WebConnectionRunPageScript(c.session, Script_to_wide(c.args[0].text))); return true;
        case 151:
            set_boolean(c, Web().WebConnectionPageContainsText(c.session, c.args[0].text.c_str(), c.args[1].boolean != 0,
                                                               c.args[2].boolean != 0));
            return true;
        case 166: {
            // The browser is asked only in a web session; elsewhere the text is empty.
            std::string tag = Is_web_session(c.session) ? Web().WebConnectionGetActiveElement(c.session) : std::string();
            Cut_utf8_text(tag, WEB_RESULT_MAX - 1);
            set_text(c, std::move(tag));
            return true;
        }
        case 167: {
            std::string source;
            std::int32_t limit = c.args[1].number;
            // Zero, negative and too large limits all mean the full size.
            if (limit < 1 || limit > WEB_RESULT_MAX) limit = WEB_RESULT_MAX;
            // A failed read clears source, so nothing partly filled in reaches the script.
            if (!Is_web_session(c.session) ||
                !Web().WebConnectionGetPageTextAfter(c.session, c.args[0].text.c_str(), c.args[2].boolean != 0,
                                                     c.args[3].boolean != 0, &source, static_cast<std::size_t>(limit)))
                source.clear();
            Cut_utf8_text(source, static_cast<std::size_t>(limit));
            set_text(c, std::move(source));
            return true;
        }
        case 161: keypress_capture(c); return true;
        case 162: keypress_capture_stop(c, false); return true;
        case 163: keypress_capture_stop(c, true); return true;
        case 164: {
            const bool disable = c.args[0].boolean != 0;
            // The lock belongs to the session, not to the instance, so it holds for all scripts of
            // the session until one of them enables the keyboard or the flag is otherwise reset.
            Script_instance_table[c.session].keyboard_disabled = disable ? 1 : 0;
            Log_instance(c.instance, c.depth, "Keyboard is %s.", disable ? "Disabled" : "Enabled");
            return true;
        }
        default: break;
    }
    // The field actions are numbered without gaps, so a range test replaces twenty cases.
    if (t >= 111 && t <= 130) return field_action(c);
    return false;
}
