#include "devices/core_device_services.h"

#include "devices/print_jobs.h"

int Requested_scanner_state = 0;

void Setup_the_scanner() {}

void Turn_scanner_on(int) { Requested_scanner_state = SCNS_READY_TO_SCAN; }

void Turn_scanner_off(int) { Requested_scanner_state = SCNS_READY_FOR_REQUESTS; }

void Turn_scanner_off_forward_trigger(int) { Requested_scanner_state = SCNS_DISABLED_FORWARD_TRIGGER; }

void SetScannerState(int state, int) { Requested_scanner_state = state; }

void Switch_to_default_scanner() {}

void Reset_core_device_services() {
    Requested_scanner_state = 0;
    Serial_input_enabled = false;
    Reset_print_jobs();
}

