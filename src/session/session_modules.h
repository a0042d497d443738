#pragma once
// The one place where the libraries of a session meet at start-up and in test
// fixtures. Each library that binds ports or keeps module state has a
// function that binds its tables (Bind_terminal_ports, Bind_vthp_emulation,
// ...) and registers itself here with its reset. The program calls every
// binding once at start-up; a fixture calls those it links, and
// Reset_core_state then puts everything back in one call: every port to its
// defaults, each registered module's reset, and each module's binding again,
// so single entries a test swapped are gone.

// Registers (once per bind function) a module's binding and reset; either
// may be null.
void Register_session_module(void (*bind)(), void (*reset)());
// Every port to its working defaults.
void Reset_ports();
// Ports to their defaults, the session state, each module's reset and
// each module's binding again, in the order the modules registered.
void Reset_core_state();
