#pragma once
// Wire constants of the TN5250 record header and of the 5250 data stream:
// record types, flags, opcodes, commands and orders.

#include "platform/win_types.h"

// ---- Record header (10 bytes, both directions)
constexpr int DSPT_HEADER_SIZE = 10;          // length, type, reserved, VHL, flags, opcode
constexpr int DSPT_VHL_OFFSET = 6;            // variable-header length
constexpr int DSPT_FLAG1_OFFSET = 7;
constexpr int DSPT_FLAG2_OFFSET = 8;
constexpr int DSPT_OPCODE_OFFSET = 9;
constexpr BYTE DSPT_TYPE_HIGH = 0x12;         // record type 0x12A0: general data stream
constexpr BYTE DSPT_TYPE_LOW = 0xA0;
constexpr BYTE DSPT_SENT_VHL = 4;             // variable-header length of every record we send
constexpr BYTE DSPT_MIN_VHL = 4;              // reaches at least the flags and the opcode
constexpr BYTE DSPT_FLAG2_EXTENSION = 0x80;   // a header-extension length byte follows the variable header

// Received flags (flag byte 2 x 256 + flag byte 1, bit 15 ignored).
constexpr WORD DSPT_RX_TEST_REQUEST_1 = 1;
constexpr WORD DSPT_RX_TEST_REQUEST_2 = 2;
constexpr WORD DSPT_RX_SYSTEM_REQUEST = 4;
constexpr WORD DSPT_RX_READ_MDT_ALT = 8;
constexpr WORD DSPT_RX_READ_MDT = 16;
constexpr WORD DSPT_RX_ATTENTION = 64;
constexpr WORD DSPT_RX_ERROR_OUTPUT = 128;

// Sent flags (flag byte 1).
constexpr WORD DSPT_TX_ERROR = 0x80;          // negative response
constexpr WORD DSPT_TX_ATTENTION = 0x40;
constexpr WORD DSPT_TX_SYSTEM_REQUEST = 0x04;
constexpr WORD DSPT_TX_HELP_IN_ERROR = 0x01;

// GDS flags (bytes 4-5 of a received header, byte 4 masked with 0xE0).
constexpr BYTE GDS_STARTUP_RECORD = 0x20;
constexpr BYTE GDS_INTERFACE_TERMINATION = 0x40;
constexpr BYTE GDS_STARTUP_RESPONSE = 0x80;
constexpr BYTE GDS_TERMINATION_DIAGNOSTICS = 0x10;

// Opcodes.
constexpr BYTE DSPT_OP_ERROR = 0;
constexpr BYTE DSPT_OP_INVITE = 1;
constexpr BYTE DSPT_OP_PUT = 2;
constexpr BYTE DSPT_OP_PUT_GET = 3;
constexpr BYTE DSPT_OP_SAVE_SCREEN = 4;
constexpr BYTE DSPT_OP_RESTORE_SCREEN = 5;
constexpr BYTE DSPT_OP_READ_IMMEDIATE = 6;
constexpr BYTE DSPT_OP_PUT_7 = 7;             // handled as Put
constexpr BYTE DSPT_OP_READ_SCREEN = 8;
constexpr BYTE DSPT_OP_CANCEL_INVITE = 10;
constexpr BYTE DSPT_OP_MESSAGE_LIGHT_ON = 11;
constexpr BYTE DSPT_OP_MESSAGE_LIGHT_OFF = 12;

// ---- 5250 data-stream commands: ESC then the command byte.
constexpr BYTE DS_ESCAPE = 0x04;
constexpr BYTE CMD_SAVE_SCREEN = 0x02;
constexpr BYTE CMD_RESTORE_SCREEN = 0x12;
constexpr BYTE CMD_RESTORE_SCREEN_2 = 0x05;
constexpr BYTE CMD_WRITE_TO_DISPLAY = 0x11;         // control byte 1, control byte 2
constexpr BYTE CMD_CLEAR_UNIT_ALTERNATE = 0x20;
constexpr BYTE CMD_WRITE_ERROR_CODE = 0x21;         // error text follows
constexpr BYTE CMD_ROLL = 0x23;                     // control, top row, bottom row
constexpr BYTE CMD_CLEAR_UNIT = 0x40;
constexpr BYTE CMD_READ_INPUT_FIELDS = 0x42;        // control byte 1, control byte 2
constexpr BYTE CMD_CLEAR_FORMAT_TABLE = 0x50;
constexpr BYTE CMD_READ_MDT_FIELDS = 0x52;          // control byte 1, control byte 2
constexpr BYTE CMD_READ_SCREEN = 0x62;
constexpr BYTE CMD_READ_IMMEDIATE = 0x72;
constexpr BYTE CMD_WRITE_STRUCTURED_FIELD = 0xF3;   // length (2, big-endian, itself included), class, type, ...

constexpr int WSF_MIN_LENGTH = 4;                   // length, class and type

// Sense bytes of the only negative response produced: command not valid.
constexpr BYTE NEGATIVE_RESPONSE_INVALID_COMMAND[4] = {0x10, 0x03, 0x01, 0x01};

// Inside the error text of Write Error Code: Insert Cursor, row, column (1-based).
constexpr BYTE ERROR_TEXT_INSERT_CURSOR = 0x13;

// ---- Orders inside Write to Display.
constexpr BYTE ORDER_START_OF_HEADER = 0x01;     // length byte, then that many bytes
constexpr BYTE ORDER_REPEAT_TO_ADDRESS = 0x02;   // row, column, character
constexpr BYTE ORDER_SET_BUFFER_ADDRESS = 0x11;  // row, column
constexpr BYTE ORDER_INSERT_CURSOR = 0x13;       // row, column
constexpr BYTE ORDER_MOVE_CURSOR = 0x14;         // row, column
constexpr BYTE ORDER_START_OF_FIELD = 0x1D;      // FFW, FCWs, attribute, length
constexpr BYTE ORDER_NORMAL_ATTRIBUTE = 0x1F;    // writes the attribute 0x20
// Orders our query reply does not claim; skipped with their parameters.
constexpr BYTE ORDER_ERASE_TO_ADDRESS = 0x03;    // row, column, length L (2-5, itself included), L-1 type bytes
constexpr BYTE ORDER_TRANSPARENT_DATA = 0x10;    // length (2, big-endian), that many bytes
constexpr BYTE ORDER_WRITE_EXTENDED_ATTRIBUTE = 0x12;  // attribute type, attribute
constexpr BYTE ORDER_WRITE_DISPLAY_STRUCTURED_FIELD = 0x15;  // length (2, big-endian, itself included), ...
constexpr int EA_MIN_LENGTH = 2;
constexpr int EA_MAX_LENGTH = 5;
constexpr int WDSF_MIN_LENGTH = 4;               // length, class and type

// Start of Field prefix words: first byte 0x40-0x7F a field format word,
// 0x80-0xBF a field control word (0x80: resequence, second byte the next field).
constexpr BYTE SOF_FFW_FIRST = 0x40;
constexpr BYTE SOF_FFW_LAST = 0x7F;
constexpr BYTE SOF_FCW_FIRST = 0x80;
constexpr BYTE SOF_FCW_LAST = 0xBF;
constexpr BYTE FCW_RESEQUENCE = 0x80;
// Two bytes after a Start of Field that mark an input-device-ID field.
constexpr BYTE DEVICE_ID_MARK_1 = 0x5C;
constexpr BYTE DEVICE_ID_MARK_2 = 0xD2;
constexpr BYTE FIELD_CONTROL_DEVICE_ID = 0x01;   // field control byte bit: input-device-ID field
// Resequence bytes that end the inbound field walk.
constexpr BYTE RESEQUENCE_END_1 = 0xFE;
constexpr BYTE RESEQUENCE_END_2 = 0xFF;
constexpr BYTE HOST_SPACE = 0x40;                // EBCDIC space

// ---- Inbound records.
constexpr BYTE AID_READ_IMMEDIATE = 0x00;
constexpr BYTE AID_ENTER = 0xF1;
constexpr BYTE AID_HELP = 0xF3;
constexpr BYTE AID_PRINT = 0xF6;
constexpr BYTE AID_CLEAR = 0xBD;
constexpr BYTE AID_RECORD_BACKSPACE = 0xF8;
constexpr BYTE AID_QUERY_REPLY = 0x88;
constexpr BYTE INBOUND_SBA = 0x11;               // before a field's row and column in Read MDT replies

// ---- Saved screen (Save Screen reply, given back by Restore Screen).
constexpr BYTE SAVED_COMMAND[3] = {0x04, 0x12, 0x02};
constexpr int SAVED_STATE_BLOCK_SIZE = 220;
constexpr BYTE SAVED_SCREEN_ADDRESS = 0x11;      // row, column (0-based), then cells
constexpr BYTE SAVED_FIELDS_FOLLOW = 0x1D;
constexpr BYTE SAVED_END = 0x04;
constexpr int SAVED_FIELD_ENTRY_SIZE = 8;
// Escaping of a saved screen: FE -> FE FE, FF -> FE 00.
constexpr BYTE SAVE_ESCAPE = 0xFE;
constexpr BYTE SAVE_ESCAPED_FF = 0x00;

// ---- Query reply to the query structured field (class D9, type 70).
constexpr BYTE WSF_CLASS_5250 = 0xD9;
constexpr BYTE WSF_TYPE_QUERY = 0x70;
constexpr int QUERY_REPLY_SIZE = 61;
// The program's version text; the query reply's controller code level comes from it.
constexpr const char* PROGRAM_VERSION_5250 = "7.3.299";

constexpr BYTE SHIFT_OUT_BYTE = 0x0E;            // starts a double-byte run
constexpr BYTE SHIFT_IN_BYTE = 0x0F;             // ends it
