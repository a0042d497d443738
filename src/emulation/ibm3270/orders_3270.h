#pragma once
// Wire constants of the 3270 data stream (outbound: host to terminal) and the
// TN3270E header (RFC 2355, section 8).

#include "platform/win_types.h"

// ---- Commands; each has a local form and an SNA form.
constexpr BYTE CMD_WRITE = 0x01;                   // Write
constexpr BYTE CMD_WRITE_SNA = 0xF1;
constexpr BYTE CMD_ERASE_WRITE = 0x05;             // Erase/Write
constexpr BYTE CMD_ERASE_WRITE_SNA = 0xF5;
constexpr BYTE CMD_ERASE_WRITE_ALT = 0x0D;         // Erase/Write Alternate
constexpr BYTE CMD_ERASE_WRITE_ALT_SNA = 0x7E;
constexpr BYTE CMD_READ_BUFFER = 0x02;             // Read Buffer
constexpr BYTE CMD_READ_BUFFER_SNA = 0xF2;
constexpr BYTE CMD_READ_MODIFIED = 0x06;           // Read Modified
constexpr BYTE CMD_READ_MODIFIED_SNA = 0xF6;
constexpr BYTE CMD_READ_MODIFIED_ALL = 0x6E;       // Read Modified All (SNA only)
constexpr BYTE CMD_ERASE_ALL_UNPROTECTED = 0x0F;   // Erase All Unprotected
constexpr BYTE CMD_ERASE_ALL_UNPROTECTED_SNA = 0x6F;
constexpr BYTE CMD_WRITE_STRUCTURED = 0x11;        // Write Structured Field
constexpr BYTE CMD_WRITE_STRUCTURED_SNA = 0xF3;
constexpr BYTE CMD_NOP = 0x03;                     // No Operation
constexpr BYTE CMD_SENSE = 0x04;                   // Sense (channel)
constexpr BYTE CMD_SELECT = 0x0B;                  // Select (channel)
constexpr BYTE CMD_SELECT_RB = 0x1B;
constexpr BYTE CMD_SELECT_RMP = 0x2B;
constexpr BYTE CMD_SELECT_RBP = 0x3B;
constexpr BYTE CMD_SELECT_WRT = 0x4B;
constexpr BYTE CMD_SENSE_ID = 0xE4;
constexpr BYTE CMD_COPY = 0xF7;                    // Copy (local only)

// ---- Write control character bits acted on at the end of the record.
constexpr BYTE WCC_RESET_MDT = 0x01;       // reset modified data tags (at once)
constexpr BYTE WCC_KEYBOARD_RESTORE = 0x02;  // unlock the keyboard
constexpr BYTE WCC_SOUND_ALARM = 0x04;     // sound the alarm

// ---- Orders inside write data.
constexpr BYTE ORDER_SBA = 0x11;  // Set Buffer Address: 2 address bytes
constexpr BYTE ORDER_EUA = 0x12;  // Erase Unprotected to Address: 2 address bytes
constexpr BYTE ORDER_IC = 0x13;   // Insert Cursor
constexpr BYTE ORDER_PT = 0x05;   // Program Tab
constexpr BYTE ORDER_SF = 0x1D;   // Start Field: 1 attribute byte
constexpr BYTE ORDER_SFE = 0x29;  // Start Field Extended: count, then type/value pairs
constexpr BYTE ORDER_MF = 0x2C;   // Modify Field: count, then type/value pairs
constexpr BYTE ORDER_RA = 0x3C;   // Repeat to Address: 2 address bytes, a character (or GE and one)
constexpr BYTE ORDER_GE = 0x08;   // Graphic Escape: 1 byte of the alternate set
constexpr BYTE ORDER_SA = 0x28;   // Set Attribute: type and value

// ---- Extended attribute types (SFE, MF).
constexpr BYTE XA_FIELD = 0xC0;       // the basic field attribute
constexpr BYTE XA_HIGHLIGHT = 0x41;   // F1 blink, F2 reverse, F4 underscore
constexpr BYTE XA_COLOUR = 0x42;      // F0-F7
constexpr BYTE XA_VALIDATION = 0xC1;  // bit 0: trigger
constexpr BYTE HIGHLIGHT_BLINK = 0xF1;
constexpr BYTE HIGHLIGHT_REVERSE = 0xF2;
constexpr BYTE HIGHLIGHT_UNDERSCORE = 0xF4;

// ---- Structured fields (Write Structured Field).
constexpr WORD SFID_READ_PARTITION = 0x01;
constexpr WORD SFID_SET_REPLY_MODE = 0x09;
constexpr WORD SFID_OUTBOUND_3270DS = 0x40;
constexpr BYTE RP_QUERY = 0x02;        // Read Partition operations
constexpr BYTE RP_QUERY_LIST = 0x03;
constexpr int SF_LENGTH_LIMIT = 4096;  // longer fields are refused with the rest of the block

// ---- TN3270E header (RFC 2355, 8.1): data type, request, response, 2-byte sequence.
constexpr int TN3270E_HEADER_SIZE = 5;
constexpr BYTE TN3270E_3270_DATA = 0x00;
constexpr BYTE TN3270E_BIND_IMAGE = 0x03;  // the host bound the LU: a BIND request unit follows
constexpr BYTE TN3270E_UNBIND = 0x04;      // the LU-LU session ended
constexpr BYTE TN3270E_NVT_DATA = 0x05;
constexpr BYTE TN3270E_SSCP_LU_DATA = 0x07;  // the host's SSCP talks to the LU: text and orders, no command

// ---- Inbound (terminal to host): attention identifiers and replies.
constexpr BYTE AID_NONE = 0x60;         // no AID: read replies
constexpr BYTE AID_STRUCTURED = 0x88;   // structured field: query replies
constexpr BYTE AID_ENTER = 0x7D;
constexpr BYTE AID_CLEAR = 0x6D;        // short read
constexpr BYTE AID_PA1 = 0x6C;          // short read
constexpr BYTE AID_PA2 = 0x6E;          // short read
constexpr BYTE AID_PA3 = 0x6B;          // short read
constexpr BYTE AID_TEST_REQUEST = 0xF0;  // SysReq when so configured
constexpr BYTE QR_SUMMARY = 0x80;       // query reply codes
constexpr BYTE QR_USABLE_AREA = 0x81;
constexpr BYTE QR_CHARACTER_SETS = 0x85;
constexpr BYTE QR_COLOR = 0x86;
constexpr BYTE QR_HIGHLIGHTING = 0x87;
constexpr BYTE QR_REPLY_MODES = 0x88;
constexpr BYTE QR_IMPLICIT_PARTITION = 0xA6;
constexpr BYTE QR_NULL = 0xFF;
constexpr BYTE QR_REPLY = 0x81;         // the query reply structured field id
