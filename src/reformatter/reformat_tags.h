#pragma once
// The tags of REFORMAT.BIN and the limits its readers hold fields to. A
// block or item ends with its begin tag + 1.

#include <cstdint>

// ---- Top level
constexpr std::uint16_t RF_TAG_END_OF_DATA = 0x0000;        // the only orderly end
constexpr std::uint16_t RF_TAG_NEW_GROUP = 0xFFF0;          // a new screen group; later blocks go to it
constexpr std::uint16_t RF_TAG_NAME = 0xFF81;               // name and comment of the last group
constexpr std::uint16_t RF_TAG_GLOBAL = 0xFF91;             // later blocks go to the global group
constexpr std::uint16_t RF_TAG_TESTS = 0xFFD1;              // verification tests (list)
constexpr std::uint16_t RF_TAG_MODIFICATIONS = 0xFFE1;      // screen modifications
constexpr std::uint16_t RF_TAG_SUPPORTING = 0xFFB1;         // supporting actions (list)
constexpr std::uint16_t RF_TAG_CLOSING = 0xFF61;            // closing actions (list)
constexpr std::uint16_t RF_TAG_RESULTS = 0xFFA3;            // speech-to-text result mappings (list)
constexpr std::uint16_t RF_TAG_IGNORED_1 = 0xFFFA;          // skipped, no payload
constexpr std::uint16_t RF_TAG_IGNORED_2 = 0xFFFB;          // skipped, no payload

// ---- Verification tests
constexpr std::uint16_t RF_TAG_TEST_TEXT_MATCHES = 0xFFD3;
constexpr std::uint16_t RF_TAG_TEST_FIELD = 0xFFD5;
constexpr std::uint16_t RF_TAG_TEST_CURSOR = 0xFFD7;
constexpr std::uint16_t RF_TAG_TEST_HOST_PROFILE = 0xFFD9;
constexpr std::uint16_t RF_TAG_TEST_TEXT_DIFFERENT = 0xFFDB;
constexpr std::uint16_t RF_TAG_TEST_TEXT_NO_CHANGE = 0xFFDD;
constexpr std::uint16_t RF_TAG_TEST_PERSISTENT_VARIABLE = 0xFF71;
constexpr std::uint16_t RF_TAG_TEST_NO_NEW_DATA = 0xFF79;

// ---- Reform actions (items of the modifications block)
constexpr std::uint16_t RF_TAG_ACTION_TEXT = 0xFFE3;
constexpr std::uint16_t RF_TAG_ACTION_COPY_REGION = 0xFFE5;
constexpr std::uint16_t RF_TAG_ACTION_FIELD_VALUE = 0xFFE7;

// ---- Supporting, closing and result items
constexpr std::uint16_t RF_TAG_SUPPORT_TTS_TEXT = 0xFFB3;
constexpr std::uint16_t RF_TAG_SUPPORT_TTS_COPY = 0xFFB5;
constexpr std::uint16_t RF_TAG_SUPPORT_STT = 0xFFB7;
constexpr std::uint16_t RF_TAG_SUPPORT_SCRIPT = 0xFFB9;
constexpr std::uint16_t RF_TAG_CLOSING_TTS_TEXT = 0xFF63;
constexpr std::uint16_t RF_TAG_CLOSING_SCRIPT = 0xFF65;
constexpr std::uint16_t RF_TAG_RESULT_ITEM = 0xFFA3;        // the block and its items share the tag pair

// ---- Limits
// A row of cells: the widest host screen (132 columns) and one more.
constexpr int RF_ROW_CELLS = 133;
// A modifications block gives its size in two 16-bit words; a reformatted
// screen is at most this large in either direction, so a damaged size never
// makes a huge allocation.
constexpr int RF_MAX_SCREEN_ROWS = 255;
constexpr int RF_MAX_SCREEN_COLUMNS = 255;
// Byte-string bounds (the length must be below these).
constexpr std::size_t RF_PROFILE_NAME_BOUND = 100;
constexpr std::size_t RF_TEXT_DIFFERENT_BOUND = 1596;
constexpr int RF_TEXT_DIFFERENT_CHARACTERS = 398;
constexpr std::size_t RF_VARIABLE_NAME_BOUND = 100;
constexpr std::size_t RF_VARIABLE_VALUE_BOUND = 4300;
constexpr std::size_t RF_ACTION_TEXT_BOUND = 1197;
constexpr std::size_t RF_FIELD_VALUE_BOUND = 265;
// The field test's body is at most 12 bytes: row, column, length, 8 reserved.
constexpr int RF_FIELD_TEST_SIZE = 12;
// The screen field list handed to the tests: the first 100 fields.
constexpr int RF_MAX_SCREEN_FIELDS = 100;
