/*
 * Fills the session's script port with the engine's functions, so session code can start, query
 * and cancel scripts through one table. Functions whose signatures already fit are assigned as
 * they are; the rest go through small lambdas that check ranges, convert types or search the
 * engine's lists. Scripts cross the port as untyped pointers: a name look-up hands one out, and
 * the other entries cast it back to a script record. The binder is finally registered as a session
 * module, paired with the script store's reset.
 */
#include "script/script_ports.h"

#include "platform/text_kit.h"
#include "script/script_capture.h"
#include "script/script_action_state.h"
#include "script/script_engine.h"
#include "script/script_key_names.h"
#include "script/script_screen_services.h"
#include "script/script_services.h"
#include "script/script_store.h"
#include "session/script_port.h"
#include "session/session_modules.h"
#include "session/session_state.h"

// Running this again is harmless to the port, since it only assigns the same entries anew.
void Bind_script_ports() {
    ScriptPort& p = Scripts();
    p.Run_scripts = Run_scripts;
    p.Scripts_on_connect = Scripts_on_connect;
    p.Scripts_on_disconnect = Scripts_on_disconnect;
    p.Scripts_on_screen_update = Scripts_on_screen_update;
    p.Scripts_on_key = [](int session, UINT key, int modifier) {
        // Both ranges are tested before the narrowing casts. Key 0x10041 would otherwise be cut to
        // 0x41 and taken for another key; here it gives false and the engine is not called.
        return key <= 0xFFFF && modifier >= 0 && modifier <= 0xFF &&
               Scripts_on_key(session, static_cast<WORD>(key), static_cast<BYTE>(modifier));
    };
    p.Keyboard_disabled = Script_keyboard_disabled;
    p.Snapshot_script_instances = Snapshot_script_instances;
    p.Cancel_script_instance_if = Cancel_script_instance_if;
    p.Scripts_file_name = [] { return Script_store().file_path; };
    // Only sets a flag. Run_scripts reloads from the store's path on a later pass, once the script
    // editor is closed.
    p.Scripts_file_replaced = [] { Request_scripts_reload(); };
    p.Report_all_script_slots = Report_all_script_slots;
    // True means the name was found and the script handed on, not that it started.
    p.Run_named_script = [](int session, const char* name) {
        ScriptRecord* script = Find_script_by_name(name);
        if (!script) return false;
        Run_script_on_session(script, session);
        return true;
    };
    p.Capture_key_input = Capture_key_input;
    p.Capture_move_cursor = Capture_move_cursor;
    p.Scripts_want_passes = Scripts_want_passes;
    p.Execute_script_from_menu = Execute_script_from_menu;
    // The untyped keep pointer must be null or a ScriptInstance, not a script handle from
    // Find_script_by_name.
    p.Cancel_scripts_by_name = [](int session, const char* name, const void* keep) {
        return Cancel_scripts_by_name(session, name, static_cast<const ScriptInstance*>(keep));
    };
    p.Cancel_flagged_scripts = Cancel_flagged_scripts;
    // Returns 0 for not found, 1 for text, 2 for number and 3 for boolean. Lists are searched in
    // that order, so a name held as both text and number gives 1 and leaves number untouched.
    // Either output pointer may be null.
    p.Persistent_variable = [](const char* name, bool last_match, std::string* text, std::int32_t* number) {
        if (!name) return 0;
        const auto same = [name](const ScriptVariable& v) { return Equal_no_case(v.name, name); };
        const PersistentStringEntry* found_text = nullptr;
        // Without last_match the first hit stays; with it each later hit replaces the one before,
        // so the whole list is walked.
        for (const PersistentStringEntry* e = Persistent_variable_lists.strings; e; e = e->next)
            if (same(e->variable) && (!found_text || last_match)) found_text = e;
        if (found_text) {
            if (text) *text = found_text->value;
            return 1;
        }
        const PersistentNumberEntry* found_number = nullptr;
        for (const PersistentNumberEntry* e = Persistent_variable_lists.numbers; e; e = e->next)
            if (same(e->variable) && (!found_number || last_match)) found_number = e;
        if (found_number) {
            if (number) *number = found_number->value;
            return 2;
        }
        const PersistentBooleanEntry* found_boolean = nullptr;
        for (const PersistentBooleanEntry* e = Persistent_variable_lists.booleans; e; e = e->next)
            if (same(e->variable) && (!found_boolean || last_match)) found_boolean = e;
        if (found_boolean) {
            // A boolean shares the number output, as 1 or 0; only the return code 3 tells it from
            // a number.
            if (number) *number = found_boolean->value ? 1 : 0;
            return 3;
        }
        return 0;
    };
    p.Dispatch_scan_to_script = Dispatch_scan_to_script;
    p.Script_input_box_open = Script_input_box_open;
    p.Fill_script_input_box = Fill_script_input_box;
    // The handle is the record's own address. A pending reload makes Run_scripts call
    // Free_all_scripts, so look the name up again instead of keeping the handle across passes.
    p.Find_script_by_name = [](const char* text) -> const void* { return Find_script_by_name(text); };
    p.Script_name = [](const void* script) {
        return script ? std::string(static_cast<const ScriptRecord*>(script)->name) : std::string();
    };
    p.Script_parameters = [](const void* script) {
        std::vector<ScriptParameterInfo> out;
        if (!script) return out;
        // The result keeps the list's order; a null script gives an empty vector.
        for (const ScriptParameter* q = static_cast<const ScriptRecord*>(script)->parameters; q; q = q->next) {
            ScriptParameterInfo info;
            info.name = q->name;
            info.type = q->type_character == '"'   ? ScriptParameterInfo::integer
                        : q->type_character == '$' ? ScriptParameterInfo::boolean
                                                   : ScriptParameterInfo::text;
            out.push_back(std::move(info));
        }
        return out;
    };
    p.Script_has_screen_activation = [](const void* script) {
        return script && !Script_lacks_screen_activation(static_cast<const ScriptRecord*>(script));
    };
    p.Script_running_on_session = [](int session, const void* script) {
        return Script_running_on_session(static_cast<const ScriptRecord*>(script), session);
    };
    p.Script_start_refusal = [](const void* script, int session) {
        return Script_start_refusal(static_cast<const ScriptRecord*>(script), session);
    };
    p.Activate_script = [](const void* script, const char* arguments, int session, bool cancel_flag) {
        // The engine's records are its own; the handle came from its look-up.
        Activate_script(const_cast<ScriptRecord*>(static_cast<const ScriptRecord*>(script)), arguments, session,
                        cancel_flag);
    };
    p.Script_callable_from_outside = [](const void* script) {
        return script && static_cast<const ScriptRecord*>(script)->from_other_script != 0;
    };
    p.Activate_script_from_web = [](const void* script, const char* arguments, int session, bool cancel_flag) {
        Activate_script_from_web(const_cast<ScriptRecord*>(static_cast<const ScriptRecord*>(script)), arguments,
                                 session, cancel_flag);
    };
    p.Take_over_speech_recognition = Take_over_speech_recognition;
    p.Key_code_by_name = [](int session, const char* name) -> WORD {
        if (!name) return 0;
        // A session without emulation gets -1, which the range test below turns into the default
        // type, so the table index stays in bounds.
        int type = Session_emulation_type(session) == EMULATION_NONE ? -1 : Capture_services().Terminal_type(session);
        if (type < 0 || type >= SCRIPT_KEY_TERMINAL_TYPES) type = SCRIPT_KEY_DEFAULT_TERMINAL_TYPE;
        // A row with key_id 0 ends each table and must stay last. The first name that matches,
        // ignoring case, wins.
        for (const ScriptKeyName* row = Script_key_name_tables[type]; row->key_id != 0; ++row)
            if (Equal_no_case(row->name, name)) return row->key_code;
        return 0;
    };
    // The store's reset also ends every instance (they point into the scripts).
    Register_session_module(Bind_script_ports, Reset_script_store);
}
