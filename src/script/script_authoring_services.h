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
#include <vector>

constexpr std::uint8_t SCRIPT_GROUP_TAG = 16;
constexpr std::size_t SCRIPT_GROUP_TEXT_MAX = 1040;

// Replaces the loaded script of the same name (ignoring case) or puts the
// script at the head of the list, then rewrites the scripts file; the list
// owns the script afterwards. Then an attached session-monitor console is
// sent the scripts file. False when the file could not be written.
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
// Asks for the script's name only (1-99 bytes) through the name prompt.
bool Edit_script_name_only(ScriptRecord* script, void* owner);
// The Edit Scripts dialog over `window` (menu command 40178, after the
// configuration password). The engine cannot reach the dialog's library:
// the program binds it; without it, a box says it is not available.
void Edit_scripts(void* window);
// Says the Edit Scripts dialog is not available.
void Edit_scripts_not_available(void* window);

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
// Says the text editor is not available; IDCANCEL.
int Script_text_editor_not_available(ScriptTextInfo* info, void* owner);
// Takes a script out of the script list (a script still running goes on
// with its record, freed later; otherwise it is freed). False when the
// script is not in the list.
bool Remove_script_from_list(ScriptRecord* script);

// Asks whether a record of a newer version should be read ("Import
// Warning"): IDYES or IDNO.
int Ask_newer_script_version();

// The dialogs of script authoring and choice. The engine cannot reach the
// libraries that show them, so the program binds them; the defaults work
// without a user interface. Tests swap entries and put them back with
// Reset_script_dialogs.
struct ScriptDialogs {
    // The editor behind Edit_script_properties (the Script Editor sheet).
    bool (*Properties_editor)(ScriptRecord* script, void* owner) = Edit_script_name_only;
    // The Edit Scripts dialog behind Edit_scripts.
    void (*Edit_scripts_dialog)(void* window) = Edit_scripts_not_available;
    // The text editor behind Open_script_text_editor.
    int (*Text_editor)(ScriptTextInfo* info, void* owner) = Script_text_editor_not_available;
    // The question for a script's name: by default "cancelled".
    bool (*Name_prompt)(void* owner, std::string& name) = [](void*, std::string&) { return false; };
    // The select-script dialog: the chosen script of `scripts`, null on
    // Cancel. While null, a choice among several starts nothing.
    ScriptRecord* (*Select_dialog)(int session, const std::vector<ScriptRecord*>& scripts,
                                   ScriptRecord* remembered) = nullptr;
    // Whether a record of a newer version should be read: IDYES or IDNO.
    int (*Newer_version_question)() = Ask_newer_script_version;
};
ScriptDialogs& Script_dialogs();
void Reset_script_dialogs();
