#pragma once
// Binds the script engine's functions into the session's script port and
// registers it (see session/session_modules.h).
void Bind_script_ports();
