#pragma once
// The default EBCDIC translation tables and their file, EBCDIC.BIN, in the
// install folder. The 5250 and 3270 layers derive each session's tables from
// these.
//
// File layout (a contract with the configuration utilities):
//   0   20  signature "ZOQ EBCDIC TABLES -" and a NUL (all 20 bytes compared)
//   20  52  not read
//   72   1  version, 2
//   73 256  E2A: host byte -> display byte
//   329 256 A2E: display byte -> host byte
// Anything after offset 585 is ignored.

#include "platform/win_types.h"

#include <cstddef>
#include <string>

inline constexpr const char* EBCDIC_FILE_NAME = "EBCDIC.BIN";
inline constexpr char EBCDIC_SIGNATURE[20] = "ZOQ EBCDIC TABLES -";  // with its NUL
constexpr std::size_t EBCDIC_SIGNATURE_SIZE = 20;
constexpr std::size_t EBCDIC_VERSION_OFFSET = 72;
constexpr BYTE EBCDIC_VERSION = 2;
constexpr std::size_t EBCDIC_HEADER_SIZE = 73;
constexpr std::size_t EBCDIC_DATA_SIZE = 512;
constexpr std::size_t EBCDIC_FILE_SIZE = EBCDIC_HEADER_SIZE + EBCDIC_DATA_SIZE;

// The one 512-byte area the file's data block is read into.
struct EbcdicTables {
    BYTE E2A[256];  // host (EBCDIC) byte -> display byte
    BYTE A2E[256];  // display byte -> host byte
};
static_assert(sizeof(EbcdicTables) == EBCDIC_DATA_SIZE);
// The tables as last loaded (zero until a load succeeds).
const EbcdicTables& Ebcdic_tables();

// Loads EBCDIC.BIN of the install folder. Returns the start-up code:
// 0 loaded, 3 cannot open, 4 header unreadable or wrong signature,
// 5 version not 2, 6 data block unreadable. On failure the tables keep what
// they held. On success the 5250 layer is told its first attribute byte
// (E2A[0x20]).
int Load_ebcdic_tables();
int Load_ebcdic_tables_from(const std::string& path);

// Once per start of the emulations (the 5250 and 3270 layers both ask):
// loads EBCDIC.BIN and hands the tables to the code-page translators. Returns
// Load_ebcdic_tables' code. Stop_ibm_tables lets the next start load again.
int Start_ibm_tables();
void Stop_ibm_tables();

// The 585-byte file image of two tables (the unread bytes zero).
std::string Ebcdic_file_image(const BYTE* e2a, const BYTE* a2e);

// Tests: both tables zero.
void Reset_ebcdic_tables();
