/*
 * Runs each subsystem's binder in a fixed order: terminal and connection, then the emulations with
 * their parsers and keys, then devices, speech, script, web and reformatter. It keeps no state and
 * gets no result back, so a binder has to be listed here to run with the others.
 */
#include "shell/ports/port_bindings.h"

#include "connection/connection_ports.h"
#include "devices/device_ports.h"
#include "devices/speech/speech_ports.h"
#include "emulation/hp/hp_services.h"
#include "emulation/ibm3270/ibm3270_session.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_session.h"
#include "reformatter/reformatter_ports.h"
#include "script/script_ports.h"
#include "terminal/terminal_ports.h"
#include "web/web_ports.h"

void Bind_program_ports() {
    Bind_terminal_ports();
    Bind_connection_ports();
    Bind_ibm5250_emulation();
    Bind_ibm3270_emulation();
    Bind_vthp_emulation();
    Bind_vt_parser();
    Bind_vt_keys();
    Bind_hp_parser();
    Bind_device_ports();
    Bind_speech_ports();
    Bind_script_ports();
    Bind_web_ports();
    Bind_reformatter_ports();
}
