#pragma once
// The one place where the program binds the session ports: every subsystem's
// tables, once, at start-up before the emulations start.
void Bind_program_ports();
