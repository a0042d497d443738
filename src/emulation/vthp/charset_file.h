#pragma once
// CHARSET.BIN: the VT/HP character-set tables, read once at emulation start
// from the install folder.
//
// File layout (a contract with the configuration utilities):
//   0   45  signature "ZOQ VT/HP CHARACTER SET TRANSLATION TABLES -" and its NUL
//   45  52  set name, NUL-padded ("Danish" in its first 6 characters, any
//           case, turns 8-bit controls off)
//   97   1  version, 0
//   98 512  four tables of 128 bytes, indexed by a 7-bit code:
//           0 DEC special graphics (VT set code 1)
//           1 DEC supplemental (VT set code 2)
//           2 VT set code 14 and HP characters 0x80-0xFF (index byte - 0x80)
//           3 VT set code 15 and the HP line-drawing set
// Each entry is a byte of the display code page.

#include "platform/win_types.h"

#include <cstddef>
#include <string>

inline constexpr const char* CHARSET_FILE_NAME = "CHARSET.BIN";
inline constexpr char CHARSET_SIGNATURE[45] = "ZOQ VT/HP CHARACTER SET TRANSLATION TABLES -";
constexpr std::size_t CHARSET_SIGNATURE_SIZE = 45;
constexpr std::size_t CHARSET_NAME_OFFSET = 45;
constexpr std::size_t CHARSET_NAME_SIZE = 52;
constexpr std::size_t CHARSET_VERSION_OFFSET = 97;
constexpr std::size_t CHARSET_HEADER_SIZE = 98;
constexpr std::size_t CHARSET_TABLE_SIZE = 128;
constexpr std::size_t CHARSET_DATA_SIZE = 4 * CHARSET_TABLE_SIZE;
constexpr std::size_t CHARSET_FILE_SIZE = CHARSET_HEADER_SIZE + CHARSET_DATA_SIZE;
static_assert(sizeof CHARSET_SIGNATURE == CHARSET_SIGNATURE_SIZE);

// The four tables as loaded.
extern BYTE Vt_charset_tables[4][CHARSET_TABLE_SIZE];
// The loaded file's set name begins with "Danish": each new session starts
// with 8-bit controls off.
extern BYTE Vt_no_c1_controls;

// Loads CHARSET.BIN of the install folder: 0 loaded, 4 missing file or bad
// header, 5 version not 0, 6 table data short. Failures are written on the
// terminal screen. On failure the tables keep what they held.
int Load_charset_file();
int Load_charset_file_from(const std::string& path);

// The 610-byte image of a set name and four tables.
std::string Charset_file_image(const char* set_name, const BYTE tables[4][CHARSET_TABLE_SIZE]);

// Tests: tables zero, flag clear.
void Reset_charset_tables();
