#pragma once
// The TN5250 record layer: cuts the byte chunks a 5250 session receives into
// records, decodes each header (type, flags, opcode), hands the data-stream
// part to the command parser, and builds the header of every record sent.
// Entered from the emulation port's host-data entry and from the parser and
// input layer (the send operations). User-interface thread only.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

// A delayed repaint of a 5250 screen falls due at this tick (GetTickCount);
// 0 none. Set at a record's end, served by the idle pass's typeahead step.
extern DWORD Redraw_deadline;

void Reset_dspt_session(int index);

// A chunk of received bytes; end_of_record: the connection layer saw IAC EOR
// right after it, so any record in progress must end exactly here.
void Handle_dspt_parcel(int index, const BYTE* data, WORD length, bool end_of_record = false);
// Decodes the header of the record at `record` (length bytes available, all
// ten header bytes and the extension-length byte among them): the header
// bytes consumed, or `length` when nothing of the piece goes to the parser.
int Handle_dspt_data_transfer(int index, const BYTE* record, int length);
int Handle_dspt_opcode(int index, const BYTE* record, int length);

void Build_dspt_header(int index, int data_length);
// Sends data_length bytes of Outbound_buffer from byte 10 behind a header.
void Send_5250_data(int index, int data_length);
// A header-only (or short) record built in Outbound_buffer and sent whole;
// a Restore Screen answer (opcode 5) is built and not sent.
void Transmit_dspt_response(int index, WORD flags, BYTE opcode, const BYTE* data, int length);
