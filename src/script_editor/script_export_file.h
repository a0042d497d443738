#pragma once
// Script export files (".qvs"): the 16 magic bytes "QV_Macro Export\0", one
// script record in the scripts-file encoding, and optionally the group
// section that places the script into its groups. Export files travel
// between devices, so they are outside input: a file is read whole (at most
// SCRIPTS_FILE_MAX_SIZE bytes) through the bounded record reader, and a
// damaged record refuses the whole file, naming the record and its offset,
// so that an import never adds half a file. The writer replaces the target
// atomically (mode 0600: login scripts hold passwords); a failed write
// leaves an older file as it was.

#include "script/script_model.h"
#include "script/script_store.h"

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char SCRIPT_EXPORT_MAGIC[16] = {'Q', 'V', '_', 'M', 'a', 'c', 'r', 'o', ' ',
                                                 'E', 'x', 'p', 'o', 'r', 't', '\0'};
inline constexpr std::size_t SCRIPT_EXPORT_MAGIC_SIZE = sizeof(SCRIPT_EXPORT_MAGIC);

// The image of an export file: magic, the script's record, and the group
// section of `groups` when with_groups is set. False when the script cannot
// be written (an empty name, a value without its variable, ...).
bool Build_script_export_image(const ScriptRecord* script, bool with_groups, const ScriptGroupEntry* groups,
                               std::string* out);
// Writes the export file; false (and the file at `path` as it was) when the
// script cannot be encoded or the file cannot be written.
bool Write_script_export_file(const ScriptRecord* script, const std::u16string& path, bool with_groups,
                              const ScriptGroupEntry* groups);

enum class ScriptExportStatus {
    Loaded,      // every record read; scripts (file order) and groups handed out
    NotExport,   // missing, unreadable, too short, too large or a wrong magic
    Declined,    // a record of a newer version the user chose not to read
    Damaged,     // a damaged record: problem names it; nothing is handed out
};
// Reads a whole export file image. On anything but Loaded both lists are
// empty.
ScriptExportStatus Read_script_export_image(std::string_view bytes, ScriptRecord** scripts,
                                            ScriptGroupEntry** groups, ScriptsImageProblem* problem,
                                            ScriptReadState* state);
ScriptExportStatus Read_script_export_file(const std::u16string& path, ScriptRecord** scripts,
                                           ScriptGroupEntry** groups, ScriptsImageProblem* problem,
                                           ScriptReadState* state);
