// The instance table (four sessions by ten slots), the creation and teardown
// of instances, and every way a script is started or cancelled: on connect,
// on a screen change, on a key, on scan data, by name from another subsystem
// and from the menu. Also the session-monitor report of a session's slots.
//
// User-interface thread only. Starting never runs an action: the run loop
// does that on its next pass.

#include "script/script_engine.h"

#include "foundation/host_profile.h"
#include "foundation/menu_commands.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_debug.h"
#include "script/script_screen_services.h"
#include "script/script_services.h"
#include "script/script_store.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/script_port.h"
#include "session/session_state.h"

#include <cctype>
#include <cstring>
#include <new>

// The rest of this code reads and writes this table directly. In each session the slot number ties
// together three parallel arrays: the instance pointer, its cancel flag and its
// started-with-cancel flag. A slot is free exactly when its instance pointer is null, so an
// instance that is flagged as cancelled still occupies its slot until it is removed.
ScriptSessionState Script_instance_table[SCRIPT_SESSIONS];
// While this is true, Script_allowed_on_session and Activate_script turn down every start, and
// Script_start_refusal counts it as a passing reason. Instances already in the table are not
// touched by it.
bool Script_editor_open = false;

namespace {

// Counts up before a value is handed out, so the first serial is 1. Reset_script_engine leaves it
// alone, so a serial remembered from before a reset does not match an instance made afterwards.
std::uint64_t serial_counter = 0;

bool valid_session(int session) { return session >= 0 && session < SCRIPT_SESSIONS; }

// The head is taken by reference and ends up null, so an owner that outlives the call is not left
// with a dangling list.
template <typename Entry>
void free_entries(Entry*& head) {
    while (head) {
        Entry* next = head->next;
        delete head;
        head = next;
    }
}

// Builds one entry for each variable the script declares. Each entry is put at the head, so the
// list runs in the reverse of the declared order. The entry refers to the script's own variable,
// which must therefore outlive the instance. When memory runs out, the entries made so far stay on
// the list for the caller to free.
template <typename Entry>
bool push_entries(Entry*& head, ScriptVariable* list) {
    for (ScriptVariable* v = list; v; v = v->next) {
        auto* e = new (std::nothrow) Entry();
        if (!e) return false;
        e->variable = v;
        e->next = head;
        head = e;
    }
    return true;
}

// The name of the host profile the session is connected with (UTF-8).
std::string connected_profile_name(int session) {
    const TelnetSession* t = Get_telnet_session(session);
    // With no session record or no profile chosen the name is empty, which matches a script's host
    // list only if the list itself has an empty name.
    if (!t || t->profile_index < 0) return {};
    return Utf16ToUtf8(GetHostProfileDisplayName(t->profile_index));
}

// Used after cancelling as well as after starting: both change what the session monitor and the
// session menu should show.
void after_start(int session) {
    Report_script_slots(session);
    Screen().RefreshSessionMenu(session);
}

void show_error(const std::string& text, const char* caption, UINT style) {
    ShowPlatformMessageBox(Utf8ToUtf16(text), Utf8ToUtf16(caption), style);
}

// Skips white space (the argument text's separators).
void skip_blanks(const char*& p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
}

void trim_end(std::string& s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
}

// Hexadecimal after "0x", else the leading decimal digits, with the 32-bit
// wrap of all script arithmetic.
std::int32_t argument_number(const std::string& text) {
    // The sum is kept unsigned because signed overflow is undefined in C++, while unsigned
    // arithmetic wraps. "0x1F" gives 31, "12ab" gives 12, "4294967295" comes back as -1, and text
    // that does not begin with a digit gives 0.
    std::uint32_t v = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (std::size_t i = 2; i < text.size() && Is_hex_digit(static_cast<unsigned char>(text[i])); ++i)
            v = v * 16u + static_cast<unsigned>(Hex_value(static_cast<unsigned char>(text[i])));
    } else {
        for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            v = v * 10u + static_cast<unsigned>(text[i] - '0');
    }
    return static_cast<std::int32_t>(v);
}

// Applies "name=value, ..." to a new instance; the error text, empty when all
// was applied.
std::string apply_arguments(ScriptInstance* in, const char* text) {
    // Each pair is applied as soon as it is read, so an error in the third pair leaves the first
    // two set; Activate_script then cancels the whole instance. For example, in: city="Rome,
    // Italy", count=0x10, flag=yes the comma inside the quotes belongs to the value, count becomes
    // 16 and flag becomes true, provided the script declares them as a string, a number and a
    // boolean.
    const char* p = text;
    const char* script_name = in->script->name;
    while (*p) {
        skip_blanks(p);
        std::string name;
        while (*p && *p != '=' && *p != ',') {
            // Characters beyond the limit are dropped but still passed over, so the scan reaches
            // the '=' or ',' even after an overlong name.
            if (name.size() < SCRIPT_NAME_MAX) name += *p;
            ++p;
        }
        trim_end(name);
        // Ends the loop quietly after a trailing comma or blanks, as in "a=1, ". An empty name in
        // front of another comma, as in "a=1,,b=2", goes on to the error below.
        if (name.empty() && !*p) break;
        if (*p != '=') return FormatString("The variable \"%s\" for script \"%s\" has no value.", name.c_str(), script_name);
        ++p;
        // The three lists are searched in this order and the first hit decides how the value is
        // read, so a string variable wins over a number or boolean variable of the same name.
        ScriptVariable* var = Find_script_variable(in->script->string_variables, name.c_str());
        if (!var) var = Find_script_variable(in->script->number_variables, name.c_str());
        if (!var) var = Find_script_variable(in->script->boolean_variables, name.c_str());
        if (!var) return FormatString("The variable \"%s\" does not exist in script \"%s\".", name.c_str(), script_name);
        skip_blanks(p);
        std::string value;
        // Either quote character may open the value, and only the same one closes it, so the other
        // kind can appear inside. A quote that is never closed takes the rest of the text as the
        // value.
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            while (*p && *p != quote) {
                if (value.size() < SCRIPT_VALUE_TEXT_MAX) value += *p;
                ++p;
            }
            if (*p == quote) ++p;
        } else {
            while (*p && *p != ',') {
                if (value.size() < SCRIPT_VALUE_TEXT_MAX) value += *p;
                ++p;
            }
        }
        // This also applies to quoted values: blanks just before the closing quote are dropped,
        // while blanks after the opening quote are kept.
        trim_end(value);
        skip_blanks(p);
        // An unquoted value always stops at a comma or at the end, so the error can only follow a
        // quoted one, as in: a="x" y.
        if (*p == ',') ++p;
        else if (*p) return FormatString("The variable \"%s\" for script \"%s\" has an invalid value format.", name.c_str(), script_name);
        if (var->kind == SCRIPT_KIND_STRING_VARIABLE) {
            // The length limit above counts bytes and can stop in the middle of a multi-byte UTF-8
            // character, so the text goes through Cut_utf8_text before it is stored.
            Cut_utf8_text(value);
            Set_instance_string_value(Find_instance_string_variable(in, var), value.data(), value.size());
        } else if (var->kind == SCRIPT_KIND_NUMBER_VARIABLE) {
            Set_instance_number_value(Find_instance_number_variable(in, var), argument_number(value));
        } else {
            // Only the first character decides: "True", "yes" and "1" all set the variable, while
            // an empty value or any other first character clears it.
            const char c = value.empty() ? 0 : value[0];
            Set_instance_boolean_value(Find_instance_boolean_variable(in, var),
                                       c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1');
        }
    }
    return {};
}

}  // namespace

std::uint64_t Next_script_serial() { return ++serial_counter; }

// Gives the lowest free slot. The result -1 stands for a full session and also for a session
// number out of range, so callers can use this one test for both.
int Find_free_script_slot(int session) {
    if (!valid_session(session)) return -1;
    for (int i = 0; i < SCRIPT_SLOTS; ++i)
        if (!Script_instance_table[session].instances[i]) return i;
    return -1;
}

// Counts occupied slots, including those flagged as cancelled. A chain of scripts calling one
// another sits in a single slot and counts once.
int Count_script_instances(int session) {
    if (!valid_session(session)) return 0;
    int n = 0;
    for (ScriptInstance* in : Script_instance_table[session].instances) n += in ? 1 : 0;
    return n;
}

// Builds the instance without entering it in the table; until the caller stores it in a slot or
// frees it, the caller owns it. Null comes back for a null script or when memory runs out.
ScriptInstance* New_script_instance(int session, ScriptRecord* script) {
    if (!script) return nullptr;
    auto* in = new (std::nothrow) ScriptInstance();
    if (!in) return nullptr;
    in->session = session;
    in->script = script;
    in->serial = Next_script_serial();
    if (!push_entries(in->strings, script->string_variables) || !push_entries(in->numbers, script->number_variables) ||
        !push_entries(in->booleans, script->boolean_variables)) {
        // The lists may be only partly built here. Free_script_instance copes with that, since it
        // walks whatever entries exist.
        Free_script_instance(in, true);
        return nullptr;
    }
    return in;
}

// The flag free_record covers only the instance passed in: with false its contents are released
// but the record itself remains. The callers behind it are always deleted. A null instance is
// accepted, which Free_all_script_instances relies on for empty slots.
void Free_script_instance(ScriptInstance* instance, bool free_record) {
    // The caller chain is freed iteratively: a runaway recursion may leave
    // a chain far deeper than the stack would take.
    while (instance) {
        ScriptInstance* caller = instance->caller;
        // A record that is kept must not go on pointing at a caller that the next round deletes.
        instance->caller = nullptr;
        free_entries(instance->strings);
        free_entries(instance->numbers);
        free_entries(instance->booleans);
        while (instance->switch_stack) {
            SwitchFrame* next = instance->switch_stack->next;
            delete instance->switch_stack;
            instance->switch_stack = next;
        }
        if (instance->log_file) Close_instance_log(instance, "Terminated");
        Free_script_action_state(instance);
        if (free_record) delete instance;
        instance = caller;
        free_record = true;
    }
}

// The common test for starts by connection, screen change, key and menu. The session range is
// checked before the table is indexed. A script without a host list may run on any host; otherwise
// the connected profile's name must equal an entry exactly, including case. With ignore_free_slot
// set, a full session is no obstacle.
bool Script_allowed_on_session(const ScriptRecord* script, int session, bool ignore_free_slot) {
    if (!script || session < 0 || session > 3 || Script_editor_open) return false;
    if (!Script_instance_table[session].connected) return false;
    if (!ignore_free_slot && Find_free_script_slot(session) < 0) return false;
    // A script started now would type into the recording.
    if (Capture_active_on_session(session)) return false;
    if (!script->host_profiles) return true;
    const std::string profile = connected_profile_name(session);
    for (const ScriptHostProfile* h = script->host_profiles; h; h = h->next)
        if (profile == h->name) return true;
    return false;
}

// Tests the same conditions as Script_allowed_on_session but sorts them by kind. A missing
// connection or an unlisted host is lasting; the open editor, a full session or a running capture
// is passing. Lasting reasons are tested first, so an unlisted host on a full session gives
// lasting.
ScriptStartRefusal Script_start_refusal(const ScriptRecord* script, int session) {
    if (!script || session < 0 || session > 3 || !Script_instance_table[session].connected)
        return ScriptStartRefusal::lasting;
    if (script->host_profiles) {
        const std::string profile = connected_profile_name(session);
        bool listed = false;
        for (const ScriptHostProfile* h = script->host_profiles; h && !listed; h = h->next) listed = profile == h->name;
        if (!listed) return ScriptStartRefusal::lasting;
    }
    if (Script_editor_open || Find_free_script_slot(session) < 0 || Capture_active_on_session(session))
        return ScriptStartRefusal::passing;
    return ScriptStartRefusal::none;
}

bool Script_running_on_session(const ScriptRecord* script, int session) {
    if (!valid_session(session)) return false;
    for (const ScriptInstance* in : Script_instance_table[session].instances) {
        // The slot holds the script that is executing now, with its callers linked behind it. If A
        // has called B, the slot shows B, and A is found only by following the chain.
        for (const ScriptInstance* x = in; x; x = x->caller)
            if (x->script == script) return true;
    }
    return false;
}

// Returns the slot used, or -1 when no slot is free or the instance cannot be created. It does not
// ask whether the script is allowed on the session; that question belongs before the call.
int Start_script_in_slot(ScriptRecord* script, int session, bool cancel_flag) {
    const int slot = Find_free_script_slot(session);
    if (slot < 0) return -1;
    ScriptSessionState& s = Script_instance_table[session];
    // Both flags are written before the slot is filled, because they may still hold the values of
    // the previous instance and a leftover cancel flag would apply to the new one.
    s.cancel[slot] = 0;
    s.started_with_cancel[slot] = cancel_flag ? 1 : 0;
    ScriptInstance* in = New_script_instance(session, script);
    if (!in) return -1;
    s.instances[slot] = in;
    s.scripts_active = 1;
    return slot;
}

void Scripts_on_connect(int session) {
    if (!valid_session(session)) return;
    ScriptSessionState& s = Script_instance_table[session];
    // Must come before the loop: Script_allowed_on_session rejects every script while the session
    // is not marked as connected.
    s.connected = 1;
    s.keyboard_disabled = 0;
    bool any = false;
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next) {
        // A disconnect leaves running scripts in their slots, so after a reconnect a connection
        // script may still be there and must not be started twice.
        if (!r->connection || !Script_allowed_on_session(r, session, false) || Script_running_on_session(r, session)) continue;
        // The start stands to the left of the || on purpose. The other way round, short-circuit
        // evaluation would skip every start after the first success.
        any = Start_script_in_slot(r, session, false) >= 0 || any;
    }
    if (any) after_start(session);
}

// Blocks new starts but neither cancels nor removes the scripts already in the slots.
void Scripts_on_disconnect(int session) {
    if (!valid_session(session)) return;
    Script_instance_table[session].connected = 0;
    Script_instance_table[session].keyboard_disabled = 0;
    // The stop is posted to the main window, with the session number combined into the same
    // parameter as the abort mark.
    if (Capture_active_on_session(session))
        Main_window().Post_command(ID_STOP_CAPTURE, CAPTURE_ABORTED_ON_DISCONNECT | session);
}

void Scripts_on_screen_update(int session) {
    if (!valid_session(session)) return;
    ScriptSessionState& s = Script_instance_table[session];
    // Waits are ended before any script is started, so this loop touches only instances that were
    // there when the screen changed.
    for (ScriptInstance* in : s.instances) End_script_wait(in);
    bool any = false;
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next) {
        if (!r->screen_update) continue;
        bool running = false;
        // Looks only at the script on top of each slot, unlike Script_running_on_session, which
        // also follows the callers.
        for (const ScriptInstance* in : s.instances) running = running || (in && in->script == r);
        if (running || !Script_allowed_on_session(r, session, false)) continue;
        any = Start_script_in_slot(r, session, false) >= 0 || any;
    }
    if (any) after_start(session);
    // The terminal core repaints after its own changes; the engine has no
    // repaint of its own to add when the reformatting did not change.
    Reformatter().Update_screen_reformatting();
}

// The result is true when the key was used up, either by a script capturing it or by starting at
// least one script. There is no test for a running copy, so each press starts another instance
// while slots remain. When no script can start, the result is false. Key 0 is turned away first
// because it would match every record whose on_key_key is 0.
bool Scripts_on_key(int session, WORD key, BYTE modifier) {
    if (!valid_session(session) || key == 0) return false;
    if (Script_key_captured(session, key, modifier)) return true;
    bool any = false;
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next) {
        if (r->on_key_key != key || r->on_key_modifier != modifier || !Script_allowed_on_session(r, session, false)) continue;
        any = Start_script_in_slot(r, session, false) >= 0 || any;
    }
    if (any) after_start(session);
    return any;
}

// A null script, a bad session number or an open editor ends the call silently; a missing
// connection or a failed start is shown to the user. Arguments are applied after the instance is
// in its slot, which works because no action runs before the run loop's next pass.
void Activate_script(ScriptRecord* script, const char* arguments, int session, bool cancel_flag) {
    if (!script || session < 0 || session > 3 || Script_editor_open) return;
    if (!Script_instance_table[session].connected) {
        show_error(FormatString("Unable to activate the script \"%s\".  The session is not connected.", script->name),
                   "Script Error", MB_OK);
        return;
    }
    const int slot = Start_script_in_slot(script, session, cancel_flag);
    if (slot < 0) {
        show_error(FormatString("Unable to activate the script \"%s\".  Too many scripts are still running.", script->name),
                   "Script Error", MB_OK);
        return;
    }
    after_start(session);
    if (!arguments) return;
    const std::string error = apply_arguments(Script_instance_table[session].instances[slot], arguments);
    if (!error.empty()) {
        // The flag is set before the message is shown, so the slot is already marked as cancelled
        // while the message is up.
        Script_instance_table[session].cancel[slot] = 1;
        show_error(error, "Scripting Error", MB_OK | MB_ICONWARNING);
    }
}

void Activate_script_from_web(ScriptRecord* script, const char* arguments, int session, bool cancel_flag) {
    // A page may start only the scripts meant to be called from outside.
    if (!script || !script->from_other_script) return;
    Activate_script(script, arguments, session, cancel_flag);
}

void Run_script_on_session(ScriptRecord* script, int session) { Activate_script(script, nullptr, session, false); }

// Accepts a call text and uses the part before '(' as the name: "  Login (user=x)" looks for
// "Login". An exact match anywhere in the list wins over one that differs only in case, so "login"
// and "Login" can exist side by side.
ScriptRecord* Find_script_by_name(const char* text) {
    if (!text) return nullptr;
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    std::string name;
    while (*text && *text != '(' && name.size() < SCRIPT_NAME_MAX) name += *text++;
    trim_end(name);
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next)
        if (name == r->name) return r;
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next)
        if (Equal_no_case(name.c_str(), r->name)) return r;
    return nullptr;
}

bool Script_lacks_screen_activation(const ScriptRecord* script) { return script && !script->screen_update; }

int Count_menu_scripts(int session) {
    // Also catches a session number out of range, for which no free slot is reported.
    if (Find_free_script_slot(session) < 0) return 0;
    int n = 0;
    for (const ScriptRecord* r = Script_store().script_list; r; r = r->next)
        if (r->from_menu && Script_allowed_on_session(r, session, false)) ++n;
    return n;
}

// A single candidate starts at once; with several, the dialog chooses. The earlier choice is
// handed to the dialog, and a new one is remembered per session. The connection or the slots may
// have changed by the time the dialog returns, and Activate_script checks both again.
void Execute_script_from_menu(int session) {
    std::vector<ScriptRecord*> scripts;
    for (ScriptRecord* r = Script_store().script_list; r; r = r->next)
        if (r->from_menu && Script_allowed_on_session(r, session, false)) scripts.push_back(r);
    if (scripts.empty()) return;
    if (scripts.size() == 1) {
        Run_script_on_session(scripts[0], session);
        return;
    }
    ScriptDialogs& dialogs = Script_dialogs();
    if (!dialogs.Select_dialog) return;
    ScriptRecord* chosen = dialogs.Select_dialog(session, scripts, Script_instance_table[session].menu_choice);
    if (!chosen) return;
    Script_instance_table[session].menu_choice = chosen;
    Run_script_on_session(chosen, session);
}

// Only raises the flag; the instance stays in its slot and is not freed here. A slot that is
// already flagged is skipped, so repeated requests send no further reports.
void Cancel_script_instance(int session, int slot) {
    if (!valid_session(session) || slot < 0 || slot >= SCRIPT_SLOTS) return;
    ScriptSessionState& s = Script_instance_table[session];
    if (!s.instances[slot] || s.cancel[slot]) return;
    s.cancel[slot] = 1;
    after_start(session);
}

// Compares the pointer with the instance on top of each slot. An instance that is only a caller
// further down the chain is not found, and nothing happens.
void Cancel_instance_on_session(int session, const ScriptInstance* instance) {
    if (!valid_session(session) || !instance) return;
    for (int i = 0; i < SCRIPT_SLOTS; ++i)
        if (Script_instance_table[session].instances[i] == instance) Cancel_script_instance(session, i);
}

// A null or empty name selects every script on the session. Names are compared with case, and
// against the script on top of the slot. The result counts only instances newly flagged by this
// call, leaving out except_instance and those cancelled earlier.
int Cancel_scripts_by_name(int session, const char* name, const ScriptInstance* except_instance) {
    if (!valid_session(session)) return 0;
    ScriptSessionState& s = Script_instance_table[session];
    int n = 0;
    for (int i = 0; i < SCRIPT_SLOTS; ++i) {
        ScriptInstance* in = s.instances[i];
        if (!in || s.cancel[i] || in == except_instance) continue;
        if (name && *name && std::strcmp(in->script->name, name) != 0) continue;
        s.cancel[i] = 1;
        after_start(session);
        ++n;
    }
    return n;
}

// Affects only instances started with cancel_flag set, and sends no report of its own.
void Cancel_flagged_scripts(int session) {
    if (!valid_session(session)) return;
    ScriptSessionState& s = Script_instance_table[session];
    for (int i = 0; i < SCRIPT_SLOTS; ++i)
        if (s.instances[i] && s.started_with_cancel[i] && !s.cancel[i]) s.cancel[i] = 1;
}

void Build_script_slots_body(int session, std::uint8_t (&body)[SCRIPT_SLOTS_BODY_SIZE]) {
    // Unused slots and the space after shorter names must go out as zeros, and a bad session
    // number yields a body of zeros only.
    std::memset(body, 0, sizeof body);
    if (!valid_session(session)) return;
    const ScriptSessionState& s = Script_instance_table[session];
    body[0] = s.scripts_active;
    body[1] = s.connected;
    for (int i = 0; i < SCRIPT_SLOTS; ++i) {
        // Bytes 2 to 11 carry the ten cancel flags and the names follow from byte 12 in fields of
        // SCRIPT_NAME_SIZE. Slot 3, for instance, has its flag at byte 5 and its name at 12 + 3 *
        // SCRIPT_NAME_SIZE.
        body[2 + i] = s.cancel[i];
        if (s.instances[i]) {
            const char* name = s.instances[i]->script->name;
            std::memcpy(body + 12 + i * SCRIPT_NAME_SIZE, name, strnlen(name, SCRIPT_NAME_MAX));
        }
    }
}

void Report_script_slots(int session) {
    std::uint8_t body[SCRIPT_SLOTS_BODY_SIZE];
    Build_script_slots_body(session, body);
    Host_link().SM_send_message(SM_MSG_SCRIPT_SLOTS, session, body, static_cast<int>(sizeof body));
}

void Report_all_script_slots() {
    for (int i = 0; i < SCRIPT_SESSIONS && i < Session_count; ++i) Report_script_slots(i);
}

void Free_all_script_instances() {
    // Kept scans name their scripts.
    Free_saved_scans();
    for (int session = 0; session < SCRIPT_SESSIONS; ++session) {
        ScriptSessionState& s = Script_instance_table[session];
        for (int slot = 0; slot < SCRIPT_SLOTS; ++slot) {
            // Prompts are kept by session and slot, so they are dropped along with the instance;
            // otherwise they would be found under the next script in that slot.
            Drop_slot_prompts(session, slot);
            Free_script_instance(s.instances[slot], true);
            s.instances[slot] = nullptr;
            s.cancel[slot] = 0;
            s.started_with_cancel[slot] = 0;
        }
        s.scripts_active = 0;
        // The choice points at a script record, so it is cleared with the instances. The connected
        // and keyboard_disabled marks are left as they are.
        s.menu_choice = nullptr;
    }
}

// Lists live instances by session and slot, leaving out cancelled ones. The serial in each row
// lets Cancel_script_instance_if recognise the same instance later.
std::vector<ScriptInstanceRow> Snapshot_script_instances() {
    std::vector<ScriptInstanceRow> rows;
    for (int session = 0; session < SCRIPT_SESSIONS; ++session) {
        const ScriptSessionState& s = Script_instance_table[session];
        for (int slot = 0; slot < SCRIPT_SLOTS; ++slot) {
            const ScriptInstance* in = s.instances[slot];
            if (!in || s.cancel[slot]) continue;
            ScriptInstanceRow row;
            row.slot = slot;
            row.session = session;
            row.waiting = in->waiting_for_screen_update || in->wake_up_tick != 0 || Slot_prompt_unanswered(session, slot);
            row.name = in->script->name;
            if (in->caller) row.calling = in->caller->script->name;
            row.serial = in->serial;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Guards against a slot that changed hands since the snapshot. If slot 2 was listed with serial 7
// and now holds serial 9, the request returns false and the newer script keeps running. The result
// is true for a matching instance even if it was already flagged.
bool Cancel_script_instance_if(int session, int slot, std::uint64_t serial) {
    if (!valid_session(session) || slot < 0 || slot >= SCRIPT_SLOTS) return false;
    const ScriptInstance* in = Script_instance_table[session].instances[slot];
    if (!in || in->serial != serial) return false;
    Cancel_script_instance(session, slot);
    return true;
}

void Reset_script_engine() {
    Free_saved_scans();
    // Has to come before the table is overwritten below, since assigning fresh states would lose
    // the only pointers to the instances.
    Free_all_script_instances();
    Reset_script_speech();
    for (ScriptSessionState& s : Script_instance_table) s = ScriptSessionState{};
    Reset_script_runner();
    Script_editor_open = false;
    Reset_script_time_stamps();
}
