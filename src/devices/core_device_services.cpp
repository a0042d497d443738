/*
 * Clears the flag that Com_port_init sets, then resets print jobs.
 */
#include "devices/core_device_services.h"

#include "devices/print_jobs.h"
#include "session/device_port.h"

void Reset_core_device_services() {
    Serial_input_enabled = false;
    Reset_print_jobs();
}

