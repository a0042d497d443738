/*
 * Binds the device, script, web and reformatter ports in one call, in that order.
 */
#include "shell/app/port_bindings.h"

#include "devices/device_ports.h"
#include "reformatter/reformatter_ports.h"
#include "script/script_ports.h"
#include "web/web_ports.h"

void Bind_program_ports() {
    Bind_device_ports();
    Bind_script_ports();
    Bind_web_ports();
    Bind_reformatter_ports();
}
