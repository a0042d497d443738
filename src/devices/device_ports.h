#pragma once
// Binds the device layer's functions into the session's device port and
// registers its reset (see session/session_modules.h).
void Bind_device_ports();
