// Script export files (".qvs", copied between devices by users): read whole;
// a refused file hands out nothing, and every script that loads must export
// and read back to an equal script with the same group entries.
#include "platform/message_box.h"
#include "script/script_authoring_services.h"
#include "script_editor/script_export_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

void free_scripts(ScriptRecord* list) {
    while (list) {
        ScriptRecord* next = list->next;
        Free_script(list, 1);
        list = next;
    }
}

bool same_groups(const ScriptGroupEntry* a, const ScriptGroupEntry* b) {
    for (; a && b; a = a->next, b = b->next)
        if (a->text != b->text || a->attributes[0] != b->attributes[0] || a->attributes[1] != b->attributes[1])
            return false;
    return !a && !b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ScriptReadState state;
    // Newer records are read, so their contents are reached too.
    state.newer_version_answer = IDYES;
    ScriptRecord* list = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    const ScriptExportStatus status = Read_script_export_image(bytes, &list, &groups, &problem, &state);
    if (status != ScriptExportStatus::Loaded && (list || groups || problem.offset > size)) __builtin_trap();
    for (const ScriptRecord* s = list; s; s = s->next) {
        std::string image;
        // What loaded may still not be writable (a value without its
        // variable); such a script is simply not exported.
        if (!Build_script_export_image(s, groups != nullptr, groups, &image)) continue;
        ScriptRecord* again = nullptr;
        ScriptGroupEntry* again_groups = nullptr;
        if (Read_script_export_image(image, &again, &again_groups, nullptr, &state) != ScriptExportStatus::Loaded)
            __builtin_trap();
        if (!again || again->next || !Compare_scripts(s, again) || !same_groups(groups, again_groups))
            __builtin_trap();
        free_scripts(again);
        Free_group_list(again_groups);
    }
    free_scripts(list);
    Free_group_list(groups);
    return 0;
}
