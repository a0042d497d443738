#pragma once
// The device layer's start-of-day state for the terminal core: serial input
// off and no print job. The scanner is devices/scanner_extension.h, the
// serial capture port devices/com_capture.h, the printers
// devices/print_jobs.h.

#include "platform/win_types.h"

// Tests: back to the initial values.
void Reset_core_device_services();
