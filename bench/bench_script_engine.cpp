// The script engine's run loop: actions per second of a tight While loop
// (100 actions per pass, the pass budget), and the cost of a pass over 40
// instances that all wait (four sessions by ten slots).

#include "script/script_engine.h"
#include "script/script_store.h"
#include "session/session_state.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

ScriptRecord* make_script(const char* name) {
    ScriptRecord* s = New_script();
    Set_script_name(s->name, name, std::strlen(name));
    Add_script_to_list(s);
    return s;
}

ScriptAction* append(ScriptRecord* s, std::uint32_t type) {
    ScriptAction* a = New_script_action();
    a->type = type;
    ScriptAction** tail = &s->actions;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    return a;
}

void BM_TightWhileLoop(benchmark::State& state) {
    Reset_script_store();
    Current_session = 0;
    Scripts_on_connect(0);
    ScriptRecord* s = make_script("Loop");
    auto* n = new ScriptVariable();
    n->kind = SCRIPT_KIND_NUMBER_VARIABLE;
    std::strcpy(n->name, "N");
    s->number_variables = n;
    ScriptAction* w = append(s, 13);  // While TRUE
    w->values[0].type = SCRIPT_VALUE_CONSTANT_BOOLEAN;
    w->values[0].boolean = 1;
    ScriptAction* plus = append(s, 100);  // N = N + 1
    plus->values[0].type = SCRIPT_VALUE_NUMBER_VARIABLE;
    plus->values[0].variable = n;
    plus->values[1].type = SCRIPT_VALUE_CONSTANT_NUMBER;
    plus->values[1].number = 1;
    plus->assigned = n;
    append(s, 15);  // End_While
    Start_script_in_slot(s, 0, false);
    for (auto _ : state) Run_scripts(1);
    state.SetItemsProcessed(state.iterations() * SCRIPT_ACTIONS_PER_PASS);
    Reset_script_store();
}
BENCHMARK(BM_TightWhileLoop);

void BM_PassOverFortyWaitingInstances(benchmark::State& state) {
    Reset_script_store();
    Current_session = 0;
    ScriptRecord* s = make_script("Waiter");
    append(s, 26);  // Wait_For_Screen_Update
    for (int session = 0; session < SCRIPT_SESSIONS; ++session) {
        Scripts_on_connect(session);
        for (int slot = 0; slot < SCRIPT_SLOTS; ++slot) Start_script_in_slot(s, session, false);
    }
    Run_scripts(1);  // every instance reaches its wait
    for (auto _ : state) Run_scripts(1);
    Reset_script_store();
}
BENCHMARK(BM_PassOverFortyWaitingInstances);

}  // namespace

BENCHMARK_MAIN();
