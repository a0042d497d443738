#pragma once
// What the end-to-end script tests build their scripts from: a wait for a
// text on the screen that ends the program with an exit code of the test's
// choosing when no screen update comes in time.
#include "../script/script_builders.h"

#include <cstdint>

namespace script_screen_waits {

enum : std::uint32_t { EXIT_APPLICATION = 8, IF_NOT = 10, END_IF = 12, WHILE_NOT = 14, END_WHILE = 15,
                       SEARCH_SCREEN = 56, WAIT_WITH_TIMEOUT = 158 };

// Until the text is on the screen: wait for screen updates, and end the
// program with `code` when none comes within `timeout_ms`.
inline void wait_for_text(ScriptRecord* s, const char* text, std::int32_t timeout_ms, std::int32_t code) {
    using namespace script_test;
    ScriptAction* search = New_action(SEARCH_SCREEN);
    Set_text(search->values[0], text);
    Set_number(search->values[1], 1);
    Set_number(search->values[2], 0);
    Set_boolean(search->values[3], false);
    Set_action(Add_action(s, WHILE_NOT)->values[0], search, 4);
    ScriptAction* wait = New_action(WAIT_WITH_TIMEOUT);
    Set_number(wait->values[0], timeout_ms);
    Set_action(Add_action(s, IF_NOT)->values[0], wait, 4);
    Set_number(Add_action(s, EXIT_APPLICATION)->values[0], code);
    Add_action(s, END_IF);
    Add_action(s, END_WHILE);
}

}  // namespace script_screen_waits
