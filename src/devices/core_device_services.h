#pragma once
// What the terminal core needs of the device layer: the scanner's start-up
// and its on/off states, the serial capture port's poll, and the printers'
// idle steps.
//
// Until the scanner wrapper, the serial port and the printers exist, no
// scanner is loaded (the requested state is kept for it), serial input is
// off with nothing to read, and no printer needs idle work. The device layer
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

// Serial_input_enabled (session/neighbour_ports.h) says whether the core polls the port.
// Unread serial bytes; appends the marker key 0x000D of type 3 when data wait
// and the queue is empty.
int Com_port_poll();

void PrinterIdleTick();
void TCPPrinterStep();

// Tests: back to the initial values.
void Reset_core_device_services();

// ---- Serial port writes for the connection layer (stand-in). Until the
// serial port exists it is closed: -1, nothing written. Otherwise the bytes
// written.
int Com_port_write(const BYTE* data, int length);

// ---- Stand-in for the VT/HP layer: closes the pass-through COM port. Until
// the serial port exists nothing can have opened it.
void Com_port_close();

// Local printing is available to the host's printer-status request. The
// printer layer answers true whatever printers are set up: a job that finds
// no printer reports that when it starts.
bool IsPrintingAvailable();
