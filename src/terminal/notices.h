#pragma once
// Numbered notices and the information screens: the catalogue of the short
// screens the devices, the printers and the local keys show through the
// message screens (message_screens.h), with the type and time-out that decide
// how each one ends. The program and server information screens are handed
// to the overlay directly. User-interface thread only.

#include "platform/win_types.h"

// Notices 1-64; a number without a notice does nothing.
void Display_popup_message(int number);
// The notices that carry a number (7, 9, 18, 19, 27, 65).
void Display_device_message(int number, long value);
void Show_program_information();
void Show_server_information();

// The printer type name of a PrinterType value (empty for an unknown one).
const char* Printer_type_name(DWORD printer_type);
