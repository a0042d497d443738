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

constexpr BYTE SHIFT_OUT_BYTE = 0x0E;            // starts a double-byte run
constexpr BYTE SHIFT_IN_BYTE = 0x0F;             // ends it
