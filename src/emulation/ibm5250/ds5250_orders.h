#pragma once
// The orders inside Write to Display: positioning, cursor orders, Start of
// Header, Repeat to Address, Start of Field (which builds the field table)
// and the data characters written into the presentation space. Called by the
// command loop for every byte other than the escape while Write to Display
// is in effect. Every order's parameters are read only when present: an
// order cut by the end of a piece is held for the next piece of its record.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

// Parses orders from data[position] up to the next escape or `end`; returns
// the new position (`end` when an order's parameters were cut and held, or
// the rest of the record was dropped).
int Handle_5250_orders(int index, const BYTE* data, int position, int end);
void Set_5250_buffer_address(Screen5250& screen, int row, int column);
// order: the length byte and the bytes after it (length + 1 bytes present).
void Handle_5250_start_of_header(Screen5250& screen, const BYTE* order);
// parameters: row, column (1-based), character.
void Handle_5250_repeat_to_address(Screen5250& screen, const BYTE* parameters);
// data: from the order byte, `length` bytes present; more: further bytes of
// the record follow this piece. Returns the bytes consumed; 0 when the order
// was cut by the end of the piece and must wait for more.
int Handle_5250_start_of_field(Screen5250& screen, const BYTE* data, int length, bool more);
// Writes one data-stream byte at the write position (0x20-0x3F are
// attributes); next and after are the two following bytes, -1 when absent.
// Returns 1 when it ended a shift-out run because of the following bytes.
int Put_5250_data_char(Screen5250& screen, BYTE byte, int next, int after);
