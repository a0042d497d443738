#pragma once
// Binds every session port as the program does at start-up (the program's
// own binding list), so a fixture that runs the core with its real neighbours
// sees them; Reset_core_state then puts every module back and binds again.

#include "session/session_modules.h"
#include "shell/ports/port_bindings.h"

namespace test_support {

inline void Bind_core_ports() { Bind_program_ports(); }

}  // namespace test_support
