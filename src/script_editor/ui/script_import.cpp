// Exporting one script and importing export files and script text files
// into the loaded scripts. Nothing here writes the scripts file: the Edit
// Scripts dialog saves on OK.

#include "script_editor/ui/edit_scripts_dialog.h"

#include "foundation/log.h"
#include "foundation/ui/input_box.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/ui/file_dialog.h"
#include "script/script_authoring_services.h"
#include "script/script_store.h"
#include "script_editor/script_compiler.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_export_file.h"
#include "script_editor/script_text_editor.h"
#include "script_editor/script_validation.h"
#include "script_editor/ui/script_editor_ui_internal.h"
#include "script_editor/ui/script_group_tree.h"
#include "session/screen_port.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using script_editor_ui::box;

// Room for the folder and the names of a multiple selection.
constexpr std::size_t OPEN_FILE_BUFFER = 2260;
constexpr std::size_t MESSAGE_MAX = 1000;

std::u16string cut(std::u16string text) {
    if (text.size() > MESSAGE_MAX) text.resize(MESSAGE_MAX);
    return text;
}

std::vector<std::u16string> ask_files(HWND owner, const char16_t* filter, const char16_t* title) {
    std::vector<char16_t> buffer(OPEN_FILE_BUFFER, u'\0');
    OPENFILENAME ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileName(&ofn)) return {};
    return OpenFileNames(buffer.data(), buffer.size());
}

ScriptRecord* loaded_named(const char* name) {
    for (ScriptRecord* s = Script_store().script_list; s; s = s->next)
        if (Script_names_equal(s->name, name)) return s;
    return nullptr;
}

void free_scripts(ScriptRecord* list) {
    while (list) {
        ScriptRecord* next = list->next;
        Free_script(list, 1);
        list = next;
    }
}

// Resolves a clash with a loaded script: true when the script is to be
// added (perhaps renamed), false when it was dropped. A name asked again
// because it was taken too is recorded once, as the original and the final
// name, so the groups of the file follow the script and no other.
bool settle_name(HWND owner, ScriptRecord* script, std::vector<std::pair<std::string, std::string>>& renamed) {
    const std::string original = script->name;
    for (;;) {
        const ScriptRecord* same = loaded_named(script->name);
        if (!same) {
            if (original != script->name) renamed.emplace_back(original, script->name);
            return true;
        }
        if (Compare_scripts(same, script)) return false;
        Screen().SignalMessageBeep();
        std::u16string name = Utf8ToUtf16(script->name);
        if (!InputBox(owner, u"Enter a new script name:", u"Script Name Conflict", name, SCRIPT_NAME_MAX)) return false;
        const std::string utf8 = Script_name_entry(name);
        if (utf8.empty()) continue;
        Set_script_name(script->name, utf8.data(), utf8.size());
    }
}

}  // namespace

int Edit_script_text(ScriptRecord* script, const std::u16string& path, HWND owner, std::string* stored) {
    ScriptTextInfo info;
    info.script = script;  // the editor works on a copy of it
    info.path = path;
    const int result = Open_script_text_editor(&info, owner);
    // The editor hands back the record it stored (now in the list) or one
    // of its own, which is ours to free.
    if (stored) stored->clear();
    if (info.script) {
        std::lock_guard<std::recursive_mutex> lock(Scripts_file_mutex());
        bool listed = false;
        for (const ScriptRecord* s = Script_store().script_list; s && !listed; s = s->next) listed = s == info.script;
        if (listed && stored) *stored = info.script->name;
        if (!listed) Free_script(info.script, 1);
    }
    return result;
}

bool Export_script(const ScriptRecord* script, HWND owner, bool with_groups) {
    if (!script) return false;
    static const char16_t FILTER[] = u"Script Files (*.qvs)\0*.qvs\0All Files (*.*)\0*.*\0";
    std::u16string path;
    if (!script_editor_ui::ask_script_file_path(owner, Script_default_file_name(script, u".qvs"), FILTER, u"qvs",
                                                OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, &path))
        return false;
    if (!Write_script_export_file(script, path, with_groups,
                                  with_groups ? Script_store().group_list : nullptr)) {
        box(owner, u"An error occurred while exporting the script.", u"Export Error", MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

ScriptRecord* Import_script_export_files(HWND owner) {
    static const char16_t FILTER[] = u"Script Files (*.qvs)\0*.qvs\0";
    const std::vector<std::u16string> files = ask_files(owner, FILTER, u"Select the Script File");
    ScriptRecord* result = nullptr;
    for (const std::u16string& path : files) {
        ScriptRecord* scripts = nullptr;
        ScriptGroupEntry* groups = nullptr;
        ScriptsImageProblem problem;
        ScriptReadState state;
        ScriptExportStatus status = Read_script_export_file(path, &scripts, &groups, &problem, &state);
        if (status == ScriptExportStatus::Declined) continue;
        if (status == ScriptExportStatus::Loaded && !scripts) {
            // A whole file with no script in it (the magic alone, or groups
            // only) imports nothing: said, as a damaged one is.
            Free_group_list(groups);
            groups = nullptr;
            status = ScriptExportStatus::Damaged;
            problem.record = 1;
            problem.offset = SCRIPT_EXPORT_MAGIC_SIZE;
            problem.reason = "the file holds no script";
        }
        if (status != ScriptExportStatus::Loaded) {
            // A damaged file adds nothing: the user learns which record and
            // where, to tell a cut copy from a foreign file.
            std::u16string text = u"An error occurred while importing the file.\r\n\r\n" + path;
            if (status == ScriptExportStatus::Damaged)
                text += Utf8ToUtf16(FormatString("\r\n\r\nRecord %d is damaged at offset %zu: %s.", problem.record,
                                                 problem.offset, problem.reason.c_str()));
            LogLine(2, LOG_SCRIPTS, "The export file %s was not imported (record %d, offset %zu: %s).",
                    Utf16ToUtf8(path).c_str(), problem.record, problem.offset, problem.reason.c_str());
            box(owner, cut(text), u"Import Error", MB_OK | MB_ICONERROR);
            continue;
        }
        std::vector<std::pair<std::string, std::string>> renamed;
        bool file_whole = true;
        while (scripts) {
            ScriptRecord* script = scripts;
            scripts = scripts->next;
            script->next = nullptr;
            if (!Validate_script_interactive(script, owner)) {
                Free_script(script, 1);
                file_whole = false;
                break;
            }
            if (!settle_name(owner, script, renamed)) {
                Free_script(script, 1);
                continue;
            }
            Add_script_to_list(script);
            result = script;
        }
        free_scripts(scripts);
        // Groups only come with a file read to its end; a file without them
        // leaves its scripts to the current group.
        if (file_whole && groups) Merge_imported_groups(owner, groups, renamed);
        Free_group_list(groups);
    }
    if (files.empty()) return nullptr;
    for (const ScriptRecord* s = Script_store().script_list; s; s = s->next) {
        ScriptMessageTarget target;
        target.owner = owner;
        Check_script_calls(s, target);
    }
    Place_new_scripts();
    return result;
}

void Import_script_text_files(HWND owner, std::vector<ScriptRecord*>* imported, std::vector<std::string>* stored) {
    static const char16_t FILTER[] = u"Script Text Files (*.qvk;*.txt)\0*.qvk;*.txt\0";
    const std::vector<std::u16string> files = ask_files(owner, FILTER, u"Select the Script Text File");
    for (const std::u16string& path : files) {
        const std::size_t slash = path.find_last_of(u"/\\");
        const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
        // Built as the text editor builds it, so what the editor takes is
        // taken here; a refusal shows the build's messages, each naming its
        // line.
        ScriptTextImportBuild build = Build_script_text_for_import(path);
        ScriptRecord* built = build.script;
        const std::u16string why = build.messages.empty() ? std::u16string() : u"\r\n\r\n" + build.messages;
        bool edit = false;
        const UINT ask = MB_YESNO | MB_ICONWARNING;
        if (!built) {
            edit = box(owner, cut(u"The script text contains errors that must be fixed in order to import the "
                                  u"script.\r\nEdit the script text?\r\n\r\n" + name + why),
                       u"Script Text Error", ask) == IDYES;
        } else if (build.warnings &&
                   box(owner, cut(u"The script text contains warnings.\r\nEdit the script text?\r\n\r\n" + name + why),
                       u"Script Text Warning", ask) == IDYES) {
            Free_script(built, 1);
            edit = true;
        } else if (loaded_named(built->name)) {
            Free_script(built, 1);
            edit = box(owner, cut(u"The script name must be changed in order to import the script.\r\nEdit the "
                                  u"script text?\r\n\r\n" + name),
                       u"Script Text Warning", ask) == IDYES;
        } else {
            if (imported) imported->push_back(built);
            Add_script_to_list(built);
        }
        if (edit) {
            // The editor stores a script that builds when it is closed; the
            // caller shows it in the tree at once.
            std::string name_stored;
            Edit_script_text(nullptr, path, owner, &name_stored);
            SetProp(owner, u"Changed", reinterpret_cast<void*>(1));
            Rebind_script_items();
            if (stored && !name_stored.empty()) stored->push_back(name_stored);
        }
    }
}
