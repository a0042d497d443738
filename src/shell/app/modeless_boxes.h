#pragma once
// The main-window port's boxes that do not block their caller (a
// session-monitor console's message and input boxes): shown on the terminal
// window through the foundation's non-blocking boxes. User-interface thread.


// Binds the two entries of the main-window port.
void Bind_modeless_boxes();
// Puts the port's defaults back (no box can be shown).
void Unbind_modeless_boxes();
