#pragma once
// What the terminal core needs of the device layer beside the scanner
// (scanner_extension.h): the serial capture port's poll and the printers'
// idle steps.
//
// Until the serial port and the printers exist, serial input is off with
// nothing to read, and no printer needs idle work. The device layer
// replaces these in place.

#include "platform/win_types.h"
#include "session/neighbour_ports.h"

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
