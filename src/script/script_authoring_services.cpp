// What the engine needs of script authoring: saving one script, the
// script-group records of the scripts file, the properties editor behind a
// hook (a name-only question until the program binds the sheet) and the
// editor entry points still to come, which say the editor is not available.
// Called by capture, the debugger and the menu.

#include "script/script_authoring_services.h"

#include "foundation/log.h"
#include "script/script_engine.h"
#include "platform/message_box.h"
#include "platform/seam_table.h"
#include "session/host_link_port.h"

#include <cstring>
#include <new>

namespace {

ScriptRecord* retired_scripts = nullptr;

bool script_in_use(const ScriptRecord* script) {
    for (const ScriptSessionState& s : Script_instance_table)
        for (const ScriptInstance* in : s.instances)
            for (const ScriptInstance* x = in; x; x = x->caller)
                if (x->script == script) return true;
    return false;
}

bool replace_and_write(ScriptRecord* script);

}  // namespace

ScriptDialogs& Script_dialogs() { return Seam_table<ScriptDialogs>(); }
void Reset_script_dialogs() { Script_dialogs() = {}; }

void Edit_scripts_not_available(void*) {
    LogLine(2, LOG_SCRIPTS, "The script editor was asked for; it is not available.");
    ShowPlatformMessageBox(u"The script editor is not available.", u"Edit Scripts Error", MB_OK | MB_ICONERROR);
}

bool Save_script_to_file(ScriptRecord* script) {
    if (!script) return false;
    bool written = false;
    {
        std::lock_guard<std::recursive_mutex> lock(Scripts_file_mutex());
        written = replace_and_write(script);
    }
    // An attached console keeps a copy of the file: it gets the file as it
    // now is on the disk (also when the write failed, which left it as it was).
    Host_link().SM_send_scripts_file();
    return written;
}

namespace {

// Under the scripts-file lock: the record takes the place of the one of its
// name (or goes to the head), then the whole list is written.
bool replace_and_write(ScriptRecord* script) {
    ScriptRecord* old = Script_store().script_list;
    while (old && !Script_names_equal(old->name, script->name)) old = old->next;
    if (old) {
        if (old != script) {
            Replace_listed_script(old, script);
            // An instance may still be running the old record (started by
            // a trigger, or the one being debugged): it goes on with it.
            if (script_in_use(old)) {
                old->next = retired_scripts;
                retired_scripts = old;
            } else {
                Free_script(old, 1);
            }
        }
    } else {
        Add_script_to_list(script);
    }
    return Write_scripts_file();
}

}  // namespace

void Free_retired_scripts(bool all) {
    ScriptRecord** link = &retired_scripts;
    while (*link) {
        ScriptRecord* r = *link;
        if (all || !script_in_use(r)) {
            *link = r->next;
            Free_script(r, 1);
        } else {
            link = &r->next;
        }
    }
}

ScriptGroupEntry* Read_group_record(ScriptByteReader& in) {
    const std::size_t at = in.offset();
    const std::uint8_t first = in.u8();
    const std::uint8_t second = in.u8();
    const std::size_t length_at = in.offset();
    const std::uint16_t length = in.u16le();
    if (in.failed()) return nullptr;
    if (length < 1 || length > SCRIPT_GROUP_TEXT_MAX) {
        in.Fail("bad group entry length", length_at);
        return nullptr;
    }
    const std::string_view text = in.bytes(length);
    if (in.failed()) return nullptr;
    auto* entry = new (std::nothrow) ScriptGroupEntry();
    if (!entry) {
        in.Fail("out of memory", at);
        return nullptr;
    }
    entry->attributes[0] = first;
    entry->attributes[1] = second;
    entry->text.assign(text);
    return entry;
}

std::size_t Write_group_list(ScriptByteWriter& out, std::uint8_t tag, std::uint8_t version,
                             const ScriptGroupEntry* list) {
    const std::size_t start = out.size();
    out.u8(version);
    for (const ScriptGroupEntry* e = list; e; e = e->next) {
        if (e->text.empty() || e->text.size() > SCRIPT_GROUP_TEXT_MAX) {
            out.truncate(start);
            return 0;
        }
        out.u8(tag);
        out.u8(e->attributes[0]);
        out.u8(e->attributes[1]);
        out.u16le(static_cast<std::uint32_t>(e->text.size()));
        out.bytes(e->text);
    }
    out.u8(0);
    if (out.failed()) {
        out.truncate(start);
        return 0;
    }
    return out.size() - start;
}

std::size_t Write_group_records(ScriptByteWriter& out, std::uint8_t tag, std::uint8_t version,
                                bool use_global_list) {
    return Write_group_list(out, tag, version, use_global_list ? Script_store().group_list : nullptr);
}

void Free_group_list(ScriptGroupEntry* list) {
    while (list) {
        ScriptGroupEntry* next = list->next;
        delete list;
        list = next;
    }
}

bool Edit_script_properties(ScriptRecord* script, void* owner) {
    return script && Script_dialogs().Properties_editor && Script_dialogs().Properties_editor(script, owner);
}

bool Edit_script_name_only(ScriptRecord* script, void* owner) {
    if (!script) return false;
    std::string name(script->name);
    for (;;) {
        if (!Script_dialogs().Name_prompt(owner, name)) return false;
        if (!name.empty() && name.size() <= SCRIPT_NAME_MAX) break;
        ShowPlatformMessageBox(u"The script name must be 1 to 99 bytes long.", u"Script Editor",
                               MB_OK | MB_ICONERROR);
    }
    Set_script_name(script->name, name.data(), name.size());
    return true;
}

void Edit_scripts(void* window) {
    if (Script_dialogs().Edit_scripts_dialog) Script_dialogs().Edit_scripts_dialog(window);
}

int Script_text_editor_not_available(ScriptTextInfo*, void*) {
    LogLine(2, LOG_SCRIPTS, "The script text editor was asked for; it is not available.");
    ShowPlatformMessageBox(u"The script text editor is not available.", u"Script Error", MB_OK | MB_ICONERROR);
    return IDCANCEL;
}

int Open_script_text_editor(ScriptTextInfo* info, void* owner) {
    if (info && info->script) {
        ScriptRecord* copy = New_script();
        if (!copy) return IDCANCEL;
        Copy_script(copy, info->script);
        copy->next = nullptr;
        info->script = copy;
    }
    const int result = Script_dialogs().Text_editor ? Script_dialogs().Text_editor(info, owner) : IDCANCEL;
    if (info) info->path.clear();
    return result & 0xFF;
}

bool Remove_script_from_list(ScriptRecord* script) {
    if (!script) return false;
    std::lock_guard<std::recursive_mutex> lock(Scripts_file_mutex());
    if (!Unlink_script(script)) return false;
    script->next = nullptr;
    if (script_in_use(script)) {
        script->next = retired_scripts;
        retired_scripts = script;
    } else {
        Free_script(script, 1);
    }
    return true;
}
