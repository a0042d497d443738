#pragma once
// Binds the web sessions' functions into the session's web port and
// registers it (see session/session_modules.h).
void Bind_web_ports();
