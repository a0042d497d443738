#pragma once
// The script port: what the terminal core, the shell, web sessions and the
// reformatter ask of the script engine. Each entry's default is that of a
// program without scripts: nothing runs, nothing is found. The script engine
// binds the entries at start-up. User-interface thread only.

#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

// One running script instance as the Script Manager lists it. `serial` tells
// a reused slot from the instance a row was taken of.
struct ScriptInstanceRow {
    int slot = 0;
    int session = 0;
    bool speech = false;
    bool waiting = false;
    std::string name;     // UTF-8
    std::string calling;  // empty: not called by another script
    std::string grammar;  // empty: none
    std::uint64_t serial = 0;
};

// A script's declared parameter, as values given by name are matched to it.
struct ScriptParameterInfo {
    enum Type { text, integer, boolean };
    Type type = text;
    std::string name;
};

// Why a script may not start on a session now: a passing reason (no free
// slot, the script editor open, a capture running) or one that lasts (no
// script, the session not connected, a host-profile list that leaves the
// session out).
enum class ScriptStartRefusal { none, passing, lasting };

struct ScriptPort {
    void (*Run_scripts)(int flag) = [](int) {};
    void (*Scripts_on_connect)(int session) = [](int) {};
    void (*Scripts_on_disconnect)(int session) = [](int) {};
    void (*Scripts_on_screen_update)(int session) = [](int) {};
    // A key of the terminal window (virtual key and modifier code: 18 Alt,
    // 17 Ctrl, 16 Shift, 0 none) offered to the session's key captures and
    // key-triggered scripts: true when one took it.
    bool (*Scripts_on_key)(int session, UINT key, int modifier) = [](int, UINT, int) { return false; };
    // True while a script of the session has disabled its keyboard: the
    // terminal window then refuses the user's keys at their entrance.
    bool (*Keyboard_disabled)(int session) = [](int) { return false; };
    // Every instance of the four sessions that is not ending, by session then slot.
    std::vector<ScriptInstanceRow> (*Snapshot_script_instances)() = [] { return std::vector<ScriptInstanceRow>{}; };
    // Cancels the instance in the slot only while it is still the one with
    // this serial; false when the slot was freed or reused since.
    bool (*Cancel_script_instance_if)(int session, int slot, std::uint64_t serial) =
        [](int, int, std::uint64_t) { return false; };
    // The scripts file's path (empty while none is known), and the note that
    // it was replaced on disk: the scripts are loaded again on the next pass.
    std::string (*Scripts_file_name)() = [] { return std::string(); };
    void (*Scripts_file_replaced)() = [] {};
    // The script slots of every session reported to the session monitor.
    void (*Report_all_script_slots)() = [] {};
    // Runs the first script of that name on the session; false when there
    // is none.
    bool (*Run_named_script)(int session, const char* name) = [](int, const char*) { return false; };
    // Script capture's hooks: a key the user typed into the session (key
    // type 2 of PutKey only) and a cursor move the user made (0-based).
    void (*Capture_key_input)(int session, WORD key) = [](int, WORD) {};
    void (*Capture_move_cursor)(int session, int row, int column) = [](int, int, int) {};
    // True while a script has work for the next idle pass at the usual pace
    // (Scripts_want_passes); an instance that only waits for a screen update
    // or a noted deadline lets the passes slow.
    bool (*Scripts_want_passes)() = [] { return false; };
    // The menu's "Execute script" for the session: its one menu script
    // runs, or the one the user picks when there are several.
    void (*Execute_script_from_menu)(int session) = [](int) {};
    // A persistent variable by name, ignoring case: 0 none, 1 text (in
    // *text), 2 integer, 3 boolean (in *number, 0 or 1). The lists are
    // searched text, integer, boolean; within a list the first match counts,
    // or the last with `last_match`.
    int (*Persistent_variable)(const char* name, bool last_match, std::string* text, std::int32_t* number) =
        [](const char*, bool, std::string*, std::int32_t*) { return 0; };
    // Cancels the session's running instances of a script (every script for
    // an empty name) except `keep` (an instance, or null): how many.
    int (*Cancel_scripts_by_name)(int session, const char* name, const void* keep) =
        [](int, const char*, const void*) { return 0; };
    // Cancels the session's scripts that were started with the cancel flag.
    void (*Cancel_flagged_scripts)(int session) = [](int) {};
    // Scan data offered to the script that takes scan input: true when a
    // script took it (or keeps it for later).
    bool (*Dispatch_scan_to_script)(int session, const char* data, int length, int symbology) =
        [](int, const char*, int, int) { return false; };
    // True while any script instance of the session shows an input box.
    bool (*Script_input_box_open)(int session) = [](int) { return false; };
    // Puts scanned text into an open input box of the session that accepts
    // it and answers the box with OK: true when a box was filled.
    bool (*Fill_script_input_box)(int session, const std::u16string& text) =
        [](int, const std::u16string&) { return false; };

    // ---- Scripts by name, as the reformatter's actions and the action
    // strings start them. A handle (null: none) stays valid until the script
    // list is loaded again: callers use it within one call.
    const void* (*Find_script_by_name)(const char* text) = [](const char*) -> const void* { return nullptr; };
    std::string (*Script_name)(const void* script) = [](const void*) { return std::string(); };
    // The declared parameters in call order.
    std::vector<ScriptParameterInfo> (*Script_parameters)(const void* script) =
        [](const void*) { return std::vector<ScriptParameterInfo>(); };
    // True for a script started by screen updates: it is never run by name
    // from a page or an action string.
    bool (*Script_has_screen_activation)(const void* script) = [](const void*) { return false; };
    bool (*Script_running_on_session)(int session, const void* script) = [](int, const void*) { return false; };
    ScriptStartRefusal (*Script_start_refusal)(const void* script, int session) =
        [](const void*, int) { return ScriptStartRefusal::lasting; };
    // Starts the script with its name=value assignments (null: none); the
    // cancel flag marks it for Cancel_flagged_scripts. Refusals are shown.
    void (*Activate_script)(const void* script, const char* arguments, int session, bool cancel_flag) =
        [](const void*, const char*, int, bool) {};
    // Whether the script is marked to be called from outside (From_Other_Script),
    // and the start a web page may make: only such a script starts.
    bool (*Script_callable_from_outside)(const void* script) = [](const void*) { return false; };
    void (*Activate_script_from_web)(const void* script, const char* arguments, int session, bool cancel_flag) =
        [](const void*, const char*, int, bool) {};
    // The reformatter takes recognition over from the session's first script
    // instance that is listening: that script's name, `taker` and the tick are
    // kept as the speech conflict and the instance's recognition is marked
    // cancelled. False when no instance was listening.
    bool (*Take_over_speech_recognition)(int session, const char* taker) = [](int, const char*) { return false; };
    // The key code of a key name (any case) in the key-name table of the
    // session's terminal type; 0 when the table has no such name.
    WORD (*Key_code_by_name)(int session, const char* name) = [](int, const char*) -> WORD { return 0; };
};

ScriptPort& Scripts();
void Bind_script_port(const ScriptPort& port);

// While a script captures a device command, host data of the emulations go
// into this buffer (DEVICE_COMMAND_CAPTURE_SIZE bytes) instead of the host.
constexpr int DEVICE_COMMAND_CAPTURE_SIZE = 100;
extern char* Device_command_capture;
// A script's status text stays until this tick count (0: no hold).
extern DWORD Status_text_hold_until;
