// The argument text of a script activation ("A='x', B=0x1F, C=yes"), which
// web pages and the screen reformatter hand over, and the name lookup that
// comes with it. The first byte picks the variable kinds' order.
#include "platform/message_box.h"
#include "script/script_engine.h"
#include "script/script_store.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

ScriptVariable* variable(std::uint32_t kind, const char* name) {
    auto* v = new ScriptVariable();
    v->kind = kind;
    std::strcpy(v->name, name);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Reset_script_store();
    ScriptRecord* s = New_script();
    std::strcpy(s->name, "Target");
    const char* names[3] = {"A", "B", "C"};
    const int shift = data[0] % 3;
    s->string_variables = variable(1, names[shift]);
    s->number_variables = variable(2, names[(shift + 1) % 3]);
    s->boolean_variables = variable(3, names[(shift + 2) % 3]);
    s->actions = New_script_action();
    s->actions->type = 4;
    Add_script_to_list(s);
    Script_instance_table[0].connected = 1;
    Find_script_by_name(text.c_str());
    Activate_script(s, text.c_str(), 0, false);
    ScriptInstance* in = Script_instance_table[0].instances[0];
    if (!in) __builtin_trap();
    for (StringValueEntry* e = in->strings; e; e = e->next)
        if (e->text.size() > SCRIPT_VALUE_TEXT_MAX) __builtin_trap();
    ClearQueuedMessageBoxes();
    Reset_script_store();
    return 0;
}
