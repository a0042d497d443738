#pragma once
// The script store: SCRIPTS.BIN (the scripts and the script groups) and
// PersistentVars.bin (the values of persistent variables), both in the
// configuration folder. The engine loads the scripts file at start-up and
// after it was replaced, and frees everything after the message loop.
//
// SCRIPTS.BIN is copied between devices by users and consoles, so it is
// outside input: the file is read whole (at most SCRIPTS_FILE_MAX_SIZE bytes)
// through the bounded reader; every length is checked against what remains
// and nested actions are limited to SCRIPT_NESTING_LIMIT levels. A damaged
// file is refused whole: nothing of it is loaded, the user is told which
// record is damaged, where and why, and the file is left untouched; before
// anything writes scripts over it, it is kept as "SCRIPTS.BIN.damaged"
// (numbered when that exists). Every writer takes the scripts-file lock,
// writes a temporary file in the same folder and renames it (mode 0600:
// login scripts hold passwords). User-interface thread, except the lock.

#include "platform/win_types.h"
#include "script/script_bytes.h"
#include "script/script_model.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Larger than any real scripts file (a few hundred KB for thousands of
// actions); a bigger file is refused before it is read into memory.
constexpr std::size_t SCRIPTS_FILE_MAX_SIZE = 8u << 20;
// PersistentVars.bin holds at most a few thousand short entries.
constexpr std::size_t PERSISTENT_FILE_MAX_SIZE = 4u << 20;
constexpr std::uint8_t SCRIPTS_FILE_VERSION = 8;
constexpr std::uint8_t PERSISTENT_FILE_VERSION = 1;
// Strings in PersistentVars.bin have an 8-bit length.
constexpr std::size_t PERSISTENT_TEXT_MAX = 255;
// Values of string variables in memory.
constexpr std::size_t SCRIPT_TEXT_MAX = 4299;
// A save of dirty persistent values waits this long after the last one.
constexpr DWORD PERSISTENT_SAVE_INTERVAL_MS = 119999;

// ---- Script groups (the script-group tree of the editor, kept whole so a
// rewrite never drops the groups another device wrote).
struct ScriptGroupEntry {
    ScriptGroupEntry* next = nullptr;
    std::uint8_t attributes[2] = {0, 0};
    std::string text;  // 1-1,040 bytes
};

// The scripts-file lock: every writer of SCRIPTS.BIN and PersistentVars.bin.
std::recursive_mutex& Scripts_file_mutex();

// ---- Persistent variables: entries keyed by name (ignoring case), each with
// a private copy of its variable.
struct PersistentStringEntry {
    PersistentStringEntry* next = nullptr;
    ScriptVariable variable;
    std::string value;  // at most SCRIPT_TEXT_MAX bytes
};
struct PersistentNumberEntry {
    PersistentNumberEntry* next = nullptr;
    ScriptVariable variable;
    std::int32_t value = 0;
};
struct PersistentBooleanEntry {
    PersistentBooleanEntry* next = nullptr;
    ScriptVariable variable;
    std::uint8_t value = 0;
};
struct PersistentVariableLists {
    PersistentStringEntry* strings = nullptr;
    PersistentNumberEntry* numbers = nullptr;
    PersistentBooleanEntry* booleans = nullptr;
};
extern PersistentVariableLists Persistent_variable_lists;

// ---- The store: the loaded scripts and groups, where they came from and
// the persistent variables' save state; Reset_script_store frees the lists
// and puts it back whole.
struct ScriptStoreState {
    ScriptGroupEntry* group_list = nullptr;
    ScriptRecord* script_list = nullptr;
    // The path the scripts were loaded from (empty before the first load).
    std::string file_path;
    // The configuration folder: PersistentVars.bin lives here, and
    // SCRIPTS.BIN when no path was loaded yet. Set by the program before the
    // first load.
    std::string config_folder;
    bool persistent_dirty = false;
    DWORD persistent_saved_tick = 0;
    // A scripts file refused at load, kept until it is replaced.
    std::string refused_file;
};
// The store, read only: its own fields change through the operations below
// (the scripts and groups on its lists stay editable through their pointers).
const ScriptStoreState& Script_store();

// Set by the program before the first load.
void Set_scripts_config_folder(std::string folder);
// A persistent value changed: it is saved within PERSISTENT_SAVE_INTERVAL_MS.
void Mark_persistent_variables_changed();
// Nothing is left to save; the save interval starts again now.
void Mark_persistent_variables_saved();

// The script list owns every script on it.
// Puts the script at the head of the list.
void Add_script_to_list(ScriptRecord* script);
// Puts the script at the end of the list, where a loaded file's last one is.
void Append_script_to_list(ScriptRecord* script);
// Takes the script out of the list without freeing it; false when it was
// not on the list.
bool Unlink_script(ScriptRecord* script);
// The script takes the place of `old` (on the list), which leaves the list
// without being freed.
void Replace_listed_script(ScriptRecord* old, ScriptRecord* script);
// Frees every listed script and lists `scripts` (a linked list) instead.
void Replace_script_list(ScriptRecord* scripts);

// The group list owns every entry on it.
// Puts the entry at the end of the list.
void Append_script_group(ScriptGroupEntry* entry);
// Takes the entry out of the list and frees it.
void Delete_script_group(ScriptGroupEntry* entry);
// Frees every group entry and lists `groups` instead.
void Replace_script_groups(ScriptGroupEntry* groups);

// ---- Reading
// What one file read remembers across its records: the newer-version
// question is asked once per file.
struct ScriptReadState {
    int newer_version_answer = 0;  // 0 not asked yet, else IDYES or IDNO
};

// Reads one record; the new script, or null: at the end of the group section
// (no failure), when the user declined a newer version (out_code 2), or when
// the record is damaged (in.failed() with the reason and offset). Group
// entries are appended through group_list_tail and set group_read.
ScriptRecord* Read_script_record(ScriptByteReader& in, int* out_code, ScriptGroupEntry*** group_list_tail,
                                 bool* group_read, ScriptReadState* state);
// Writes one record; the bytes written, 0 on failure (the writer then holds
// nothing of the record). Fails on an empty name, an empty value other than
// the optional ones of Return and Call, a variable value without its
// variable, or nesting past the limit.
std::size_t Write_script_record(const ScriptRecord* script, ScriptByteWriter& out);
// The group section: version, one entry per group, end byte.
std::size_t Write_script_groups(ScriptByteWriter& out, bool use_global_list);

enum class ScriptsImageStatus { Loaded, Declined, Damaged };
struct ScriptsImageProblem {
    int record = 0;          // 1-based, counting the group section
    std::size_t offset = 0;  // byte offset of the damage
    std::string reason;
};
// Reads a whole SCRIPTS.BIN image into a new script list and group list
// (nothing global is touched). On Declined or Damaged both lists are empty.
ScriptsImageStatus Read_scripts_image(std::string_view bytes, ScriptRecord** scripts, ScriptGroupEntry** groups,
                                      ScriptsImageProblem* problem, ScriptReadState* state);
// The image of a script list and a group list; false when a script cannot be
// written (nothing is then to be written to disk).
bool Build_scripts_image(const ScriptRecord* scripts, const ScriptGroupEntry* groups, std::string* out);

// ---- Load, save, free
// Loads the scripts (when none are loaded and a path is given) and the
// persistent variables; true when PersistentVars.bin was read to its end.
bool Load_scripts_file(const char* path, int reset_connected);
void Free_all_scripts();
// Writes every loaded script and the groups to the scripts file, keeping a
// refused file aside first. False when nothing was written.
bool Write_scripts_file();
// The file the last load refused (empty when none): kept aside before it is
// written over.
const std::string& Refused_scripts_file();

bool Load_persistent_variables();
bool Save_persistent_variables();
void Save_persistent_variables_if_due();
void Free_persistent_variables();

// Tests: every global of the store back to its start (frees what is loaded).
void Reset_script_store();
