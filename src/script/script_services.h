#pragma once
// What the terminal core needs of the script engine: its idle step.
//
// Until the script engine exists there are no scripts to run, so the step
// does nothing. The script engine replaces it in place.

void Run_scripts(int flag);

// ---- Device-command capture for the connection layer: Device_command_capture
// (session/neighbour_ports.h) stays null until the script engine exists.

// ---- Connection notices for the connection layer (stand-ins): until the
// script engine exists there are no connection-triggered scripts to start
// and no capture to abort.
void Scripts_on_connect(int session);
void Scripts_on_disconnect(int session);
