#pragma once
// Binds the reformatter's functions into the session's reformatter port and
// registers it (see session/session_modules.h).
void Bind_reformatter_ports();
