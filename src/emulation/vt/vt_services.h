#pragma once
// What the VT/HP layer calls of the VT emulation: the data-stream parser, the
// hard reset and the field count of a block-mode transfer.
//
// The parser (vt_data_stream.cpp, vt_csi.cpp) recognises the whole byte
// stream: C0 and C1 controls, escape and control sequences, device control
// strings (skipped), command strings and the two pass-through modes (printer
// controller, COM pass-through). A sequence cut off by the end of a block is
// held whole for the next one. The functions the sequences reach live in
// topic files (cursor, modes, replies, private device sequences, command
// strings, edit mode and block transfer).

#include "platform/win_types.h"

struct VtScreen;

// Binds the parser, the hard reset and the field count into the VT/HP
// layer's parser table (emulation/vthp/vthp_parsers.h). Pass-through runs go
// to the device port: printer-controller data to the print job, COM
// pass-through data to the COM port.
void Bind_vt_parser();
// Binds the VT key routines (vt_keys.h) into the same table.
void Bind_vt_keys();

// Parses one block (the layer's join buffer, writable; at most 65,535 bytes).
void Parse_vt_data_stream(VtScreen* screen, BYTE* data, int length);
// RIS: the record's modes, tab stops, character sets and screen to their
// start values; a message beep for the session on the screen when asked.
void Vt_hard_reset(VtScreen* screen, bool beep);
// Counts the host-delimited fields of a block-mode screen (a field-start
// character whose right neighbour is selected): all of them, and those before
// the cursor less one.
void Vt_count_fields(VtScreen* screen);

// Set from the configuration: enables ESC % ... b, the MAC address sent as
// plain text by ESC % M and the LED form of ESC % D.
extern BYTE Vt_extended_private_sequences;
// The value a host stores with ESC % ... b.
extern BYTE Host_set_config_byte;
