// Reader and writer of script export files. The records themselves are the
// scripts file's (Read_script_record, Write_script_record); this file adds
// the magic, the whole-file refusal of damaged input and the atomic write.

#include "script_editor/script_export_file.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "platform/text.h"
#include "script/script_authoring_services.h"
#include "script/script_bytes.h"

#include <cstring>

namespace {

// Encodes one script, with its groups if wanted, as an export image and reads such images back
// into lists. For writing, the image is built completely in memory before the file is touched. For
// reading, the file is loaded under a size limit and its bytes go to Read_script_export_image,
// which checks the magic and then collects scripts and groups record by record. The lists are
// handed out after the last record has been read, and from then on they belong to the caller; on
// any other outcome they are freed here.
void free_scripts(ScriptRecord* list) {
    while (list) {
        ScriptRecord* next = list->next;
        Free_script(list, 1);
        list = next;
    }
}

// Record 0 stands for the file as a whole, since records are counted from 1. A caller that wants
// no details passes null.
void set_problem(ScriptsImageProblem* problem, int record, std::size_t offset, const char* reason) {
    if (!problem) return;
    problem->record = record;
    problem->offset = offset;
    problem->reason = reason;
}

}  // namespace

bool Build_script_export_image(const ScriptRecord* script, bool with_groups, const ScriptGroupEntry* groups,
                               std::string* out) {
    if (!script) return false;
    ScriptByteWriter writer(SCRIPTS_FILE_MAX_SIZE);
    writer.bytes(std::string_view(SCRIPT_EXPORT_MAGIC, SCRIPT_EXPORT_MAGIC_SIZE));
    if (Write_script_record(script, writer) == 0) return false;
    if (with_groups && Write_group_list(writer, SCRIPT_GROUP_TAG, SCRIPTS_FILE_VERSION, groups) == 0) return false;
    // The writer's own state is asked once more before its bytes are taken, so that no image
    // leaves here after a failed write.
    if (writer.failed()) return false;
    // With a null out the call just tells whether the script can be encoded.
    if (out) *out = writer.take();
    return true;
}

bool Write_script_export_file(const ScriptRecord* script, const std::u16string& path, bool with_groups,
                              const ScriptGroupEntry* groups) {
    std::string image;
    if (!Build_script_export_image(script, with_groups, groups, &image)) {
        // The script may be null here, as the build refuses null too, so the name is read behind a
        // test.
        LogLine(3, LOG_SCRIPTS, "Script \"%s\" cannot be exported: it cannot be encoded.", script ? script->name : "");
        return false;
    }
    const std::string file = Utf16ToUtf8(path);
    if (!WriteFileAtomic(file, image, 0600)) {
        LogLine(3, LOG_SCRIPTS, "The export file %s could not be written (error %d).", file.c_str(), LastFileError());
        return false;
    }
    return true;
}

ScriptExportStatus Read_script_export_image(std::string_view bytes, ScriptRecord** scripts,
                                            ScriptGroupEntry** groups, ScriptsImageProblem* problem,
                                            ScriptReadState* state) {
    // Cleared before the magic is tested, because the early return there does not touch them
    // again.
    if (scripts) *scripts = nullptr;
    if (groups) *groups = nullptr;
    // The size is tested first, since memcmp reads all 16 bytes.
    if (bytes.size() < SCRIPT_EXPORT_MAGIC_SIZE ||
        std::memcmp(bytes.data(), SCRIPT_EXPORT_MAGIC, SCRIPT_EXPORT_MAGIC_SIZE) != 0) {
        set_problem(problem, 0, 0, "not a script export file");
        return ScriptExportStatus::NotExport;
    }
    ScriptReadState local;
    // One state serves all records of the image; a caller that passes its own can carry it from
    // one call to the next.
    if (!state) state = &local;
    ScriptByteReader in(bytes);
    // Steps over the magic, so offsets in a problem count from the start of the file.
    in.bytes(SCRIPT_EXPORT_MAGIC_SIZE);
    ScriptRecord* list = nullptr;
    // Points at the link to fill next: first list itself, then the next field of the last script.
    // Appending this way keeps the file order.
    ScriptRecord** list_tail = &list;
    ScriptGroupEntry* group_head = nullptr;
    ScriptGroupEntry** group_tail = &group_head;
    ScriptExportStatus status = ScriptExportStatus::Loaded;
    int record = 0;
    while (!in.at_end()) {
        ++record;
        const std::size_t start = in.offset();
        int code = 0;
        bool group_read = false;
        ScriptRecord* script = Read_script_record(in, &code, &group_tail, &group_read, state);
        if (script) {
            *list_tail = script;
            list_tail = &script->next;
            continue;
        }
        // Tested before in.failed(), so a record the user declined is not reported as damage;
        // problem stays as it was.
        if (code == 2) {
            status = ScriptExportStatus::Declined;
            break;
        }
        if (in.failed()) {
            status = ScriptExportStatus::Damaged;
            set_problem(problem, record, in.failure_offset(), in.reason());
            break;
        }
        // A group section gives no script but is no error, and reading goes on behind it.
        if (group_read) continue;
        // An empty group section ends the file; bytes after it are not ours.
        if (!in.at_end()) {
            status = ScriptExportStatus::Damaged;
            set_problem(problem, record, start, "a record without a name before the end of the file");
        }
        break;
    }
    // Records read before the bad one are given up as well.
    if (status != ScriptExportStatus::Loaded) {
        free_scripts(list);
        Free_group_list(group_head);
        return status;
    }
    // A list the caller did not ask for is freed, as nothing else would hold it.
    if (scripts)
        *scripts = list;
    else
        free_scripts(list);
    if (groups)
        *groups = group_head;
    else
        Free_group_list(group_head);
    return status;
}

ScriptExportStatus Read_script_export_file(const std::u16string& path, ScriptRecord** scripts,
                                           ScriptGroupEntry** groups, ScriptsImageProblem* problem,
                                           ScriptReadState* state) {
    if (scripts) *scripts = nullptr;
    if (groups) *groups = nullptr;
    const std::string file = Utf16ToUtf8(path);
    // A larger file is refused before it is read, not cut to the limit.
    std::string reason;
    const std::optional<std::string> bytes = ReadRegularFile(file, SCRIPTS_FILE_MAX_SIZE, &reason);
    if (!bytes) {
        // The cause of a failed read travels in the problem; the status is the same as for a wrong
        // magic.
        set_problem(problem, 0, 0, ("the file cannot be read: " + reason).c_str());
        return ScriptExportStatus::NotExport;
    }
    return Read_script_export_image(*bytes, scripts, groups, problem, state);
}
