#include "devices/core_device_services.h"

#include "devices/print_jobs.h"

int Com_port_poll() { return 0; }

void PrinterIdleTick() {}

void TCPPrinterStep() {}

void Reset_core_device_services() {
    Serial_input_enabled = false;
    Reset_print_jobs();
}

int Com_port_write(const BYTE*, int) { return -1; }

void Com_port_close() {}

bool IsPrintingAvailable() { return true; }
