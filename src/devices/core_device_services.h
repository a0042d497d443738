#pragma once
// What the terminal core needs of the device layer: the scanner's start-up
// and its on/off states, the serial capture port's poll, and the printers'
// idle steps.
//
// Until the scanner wrapper exists no scanner is loaded (the requested state
// is kept for it). The serial capture port is devices/com_capture.h, the
// printers devices/print_jobs.h. The device layer
// replaces these in place.

#include "platform/win_types.h"
#include "session/neighbour_ports.h"

// Scanner states.
constexpr int SCNS_READY_FOR_REQUESTS = 1;
constexpr int SCNS_READY_TO_SCAN = 2;
constexpr int SCNS_DISABLED_FORWARD_TRIGGER = 4;

// The state last asked of the scanner (0 none yet).
extern int Requested_scanner_state;

void Setup_the_scanner();
void Turn_scanner_on(int sticky);
void Turn_scanner_off(int sticky);
void Turn_scanner_off_forward_trigger(int sticky);
// Any state for the loaded scanner (the local keys ask 3, beam on, and 2).
void SetScannerState(int state, int sticky);
// Back to the default scanner; nothing without a scanner that can switch.
void Switch_to_default_scanner();

// Tests: back to the initial values.
void Reset_core_device_services();

