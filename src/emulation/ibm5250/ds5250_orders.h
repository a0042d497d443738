#pragma once
// The orders inside Write to Display: positioning, cursor orders and data
// characters written into the presentation space, and the field table's
// entries. Called by the command loop for every byte other than the escape
// while Write to Display is in effect. Start of Header, Repeat to Address
// and Start of Field from the host are not acted on yet: they are logged and
// the rest of the command is skipped.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

// Parses orders from data[position] up to the next escape or `end`; returns
// the new position (`end` when an order's parameters were cut and held).
int Handle_5250_orders(int index, const BYTE* data, int position, int end);
void Set_5250_buffer_address(Screen5250& screen, int row, int column);
// Writes one data-stream byte at the write position (0x20-0x3F are attributes).
void Put_5250_data_char(DataStream5250& stream, Screen5250& screen, BYTE byte);
// Writes the attribute at the write position and adds a field from the next
// cell; false when the field table is full (logged).
bool Add_5250_field(Screen5250& screen, WORD ffw, BYTE attribute, WORD length);
// Puts the cursor at the start of the next input field (forward) or the
// previous one, wrapping round the screen.
void Move_5250_to_field_near_cursor(Screen5250& screen, bool forward);
