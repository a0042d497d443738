#pragma once
// What the script engine uses of script authoring: saving one script into
// the scripts file, the group records of the scripts file (kept whole so a
// rewrite never drops the groups another device wrote), the properties
// editor (a hook the program binds to the Script Editor sheet; without it,
// a question for the script's name) and the other editor entry points,
// which say that the editor is not available.

#include "script/script_bytes.h"
#include "script/script_store.h"

#include <cstddef>
#include <string>

constexpr std::uint8_t SCRIPT_GROUP_TAG = 16;
constexpr std::size_t SCRIPT_GROUP_TEXT_MAX = 1040;

// Replaces the loaded script of the same name (ignoring case) or puts the
// script at the head of the list, then rewrites the scripts file; the list
// owns the script afterwards. False when the file could not be written.
bool Save_script_to_file(ScriptRecord* script);
// A replaced script that instances still run is kept here until the last of
// them ends; the run loop frees the ones no instance uses any more (all of
// them once the instances are gone).
void Free_retired_scripts(bool all);

// One group entry after its tag: two attribute bytes, a 16-bit length of
// 1-1,040, the text. Null (in.failed()) when damaged or short.
ScriptGroupEntry* Read_group_record(ScriptByteReader& in);
// The group section: the version byte, one entry per group of the global
// list (none when use_global_list is false), the end byte 0. The bytes
// written, 0 on failure.
std::size_t Write_group_records(ScriptByteWriter& out, std::uint8_t tag, std::uint8_t version,
                                bool use_global_list);
// The same from a given list.
std::size_t Write_group_list(ScriptByteWriter& out, std::uint8_t tag, std::uint8_t version,
                             const ScriptGroupEntry* list);
void Free_group_list(ScriptGroupEntry* list);

// Window handles are passed through as opaque pointers: this library has no
// user interface of its own.
// The script's properties through the editor the program bound (the Script
// Editor sheet); true when the user ended with OK and the script is valid.
bool Edit_script_properties(ScriptRecord* script, void* owner);
// The editor behind Edit_script_properties. The engine cannot reach the
// editor's library, so the program binds it; the default asks for the
// script's name only (1-99 bytes) through Script_name_prompt.
extern bool (*Script_properties_editor)(ScriptRecord* script, void* owner);
bool Edit_script_name_only(ScriptRecord* script, void* owner);
// The Edit Scripts dialog over `window` (menu command 40178, after the
// configuration password). The engine cannot reach the dialog's library:
// the program binds it; without it, a box says it is not available.
void Edit_scripts(void* window);
extern void (*Script_edit_scripts_dialog)(void* window);

// What the script text editor works on: a script (owned by the info; none
// when the text does not build) and the path of its text file.
struct ScriptTextInfo {
    ScriptRecord* script = nullptr;
    std::u16string path;
};
// Opens the text editor the program bound (modal). With a script in the
// info, the info first gets a deep copy of it, so the caller's record is
// never edited; afterwards the path is cleared. The dialog's end code, or
// IDCANCEL when no editor is bound (the user is told).
int Open_script_text_editor(ScriptTextInfo* info, void* owner);
// The editor behind it; the default says it is not available.
extern int (*Script_text_editor)(ScriptTextInfo* info, void* owner);
// Takes a script out of the script list (a script still running goes on
// with its record, freed later; otherwise it is freed). False when the
// script is not in the list.
bool Remove_script_from_list(ScriptRecord* script);

// The question for a script's name: the program binds its input box; the
// default answers "cancelled" (no user interface).
extern bool (*Script_name_prompt)(void* owner, std::string& name);
