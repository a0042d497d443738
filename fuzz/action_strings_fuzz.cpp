// Scanned action strings (the data after "%$." or "action:"), which any bar
// code can carry, through the interpreter with the real script engine: a
// connected session, a script with a number, a text and a boolean parameter.
// The first byte picks the mode (scan, a script's recognition, the
// reformatter's); with the reformatter's recognition the rest is also a
// recognised text put into the script's arguments. Every started instance's
// texts stay within their bounds.
#include "platform/message_box.h"
#include "reformatter/action_strings.h"
#include "reformatter/reformatter_ports.h"
#include "reformatter/reformatter_runtime.h"
#include "reformatter/support_runner.h"
#include "script/script_engine.h"
#include "script/script_ports.h"
#include "script/script_store.h"
#include "session/session_modules.h"
#include "session/session_state.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

ScriptVariable* variable(std::uint32_t kind, const char* name) {
    auto* v = new ScriptVariable();
    v->kind = kind;
    v->parameter = 1;
    std::strcpy(v->name, name);
    return v;
}

ScriptParameter* parameter(char type, std::uint32_t kind, const char* name, ScriptParameter* next) {
    auto* p = new ScriptParameter();
    p->type_character = static_cast<std::uint8_t>(type);
    p->variable_kind = kind;
    std::strcpy(p->name, name);
    p->next = next;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const bool bound = [] {
        Bind_script_ports();
        Bind_reformatter_ports();
        return true;
    }();
    (void)bound;
    const int mode = data[0] % 3;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Reset_script_store();
    ScriptRecord* s = New_script();
    std::strcpy(s->name, "Label");
    s->number_variables = variable(2, "count");
    s->string_variables = variable(1, "tag");
    s->boolean_variables = variable(3, "ok");
    s->parameters = parameter('"', 2, "count", parameter('!', 1, "tag", parameter('$', 3, "ok", nullptr)));
    s->actions = New_script_action();
    s->actions->type = 4;
    Add_script_to_list(s);
    Script_instance_table[0].connected = 1;
    Current_session = 0;

    if (mode == 0) {
        Run_action_string_a(0, text.data(), static_cast<int>(text.size()));
    } else {
        const std::u16string wide(text.begin(), text.end());
        Perform_action_string(0, wide.c_str(), mode);
        std::string out;
        Build_script_arguments(s, "tag=#R#", "#R#, '#r#', yes", &out, &text);
    }
    for (ScriptInstance* in : Script_instance_table[0].instances) {
        if (!in) continue;
        for (StringValueEntry* e = in->strings; e; e = e->next)
            if (e->text.size() > SCRIPT_VALUE_TEXT_MAX) __builtin_trap();
    }
    ClearQueuedMessageBoxes();
    Reset_script_store();
    Reset_reformatter_runtime();
    return 0;
}
