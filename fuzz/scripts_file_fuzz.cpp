// SCRIPTS.BIN (copied between devices by users and consoles): read whole;
// what loads must write and read back to equal scripts. Then the same bytes
// as PersistentVars.bin.
#include "fuzz_input.h"
#include "platform/message_box.h"
#include "script/script_authoring_services.h"
#include "script/script_store.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ScriptReadState state;
    // Newer records are read, so their contents are reached too.
    state.newer_version_answer = IDYES;
    ScriptRecord* list = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ScriptsImageProblem problem;
    const ScriptsImageStatus status = Read_scripts_image(bytes, &list, &groups, &problem, &state);
    if (status != ScriptsImageStatus::Loaded && (list || groups || problem.offset > size)) __builtin_trap();
    std::string image;
    if (status == ScriptsImageStatus::Loaded && Build_scripts_image(list, groups, &image)) {
        ScriptRecord* again = nullptr;
        if (Read_scripts_image(image, &again, nullptr, nullptr, &state) != ScriptsImageStatus::Loaded)
            __builtin_trap();
        const ScriptRecord* x = list;
        const ScriptRecord* y = again;
        for (; x && y; x = x->next, y = y->next)
            if (!Compare_scripts(x, y)) __builtin_trap();
        if (x || y) __builtin_trap();
        free_scripts(again);
    }
    free_scripts(list);
    Free_group_list(groups);

    const fuzz::ScratchFile file(data, size, "PersistentVars.bin");
    Set_scripts_config_folder(file.folder());
    Load_persistent_variables();
    Free_persistent_variables();
    return 0;
}
