#pragma once
// Binds the speech wrappers into the script engine's speech port and the
// device port's speech entries, and registers the speech module's reset
// (see session/session_modules.h).
void Bind_speech_ports();
