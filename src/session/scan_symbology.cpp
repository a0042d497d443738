/*
 * Translates between scan-type names, internal symbology codes and the identifier numbers that
 * hosts and scripts see. Two constant tables drive it: one pairs codes with names and spellings,
 * the other is indexed by identifier and holds codes. Name lookups scan the first table from the
 * top, so row order decides which spelling is reported. The identifier conversions use the second
 * table, then handle the program's own sources separately. Nothing here is modified after
 * compilation, so calls need no order or locking.
 */
#include "platform/text_kit.h"
#include "session/scan_symbology.h"

#include <strings.h>

#include <cstddef>

namespace {

// One spelling of a scan type; several rows may share a value, so that alternative spellings are
// accepted as input.
struct ScanTypeRow {
    std::uint8_t value;
    const char* name;
};

// In table order: the first row of a value names it.
constexpr ScanTypeRow SCAN_TYPE_NAMES[] = {
    {48, "UPCE0"}, {49, "UPCE1"}, {50, "UPCA"}, {51, "MSI"}, {52, "EAN8"}, {53, "EAN13"}, {54, "CODABAR"},
    {55, "CODE 39"}, {55, "CODE39"}, {56, "D 2 OF 5"}, {56, "STANDARD2OF5"}, {56, "D2OF5"}, {57, "I 2 OF 5"},
    {57, "I2OF5"}, {58, "CODE 11"}, {58, "CODE11"}, {59, "CODE 93"}, {59, "CODE93"}, {60, "CODE 128"},
    {60, "CODE128"}, {62, "D 2 OF 5 IATA"}, {62, "D2OF5IATA"}, {63, "GS1-128"}, {63, "EAN/UCC 128"},
    {63, "UCC/EAN 128"}, {63, "EAN128"}, {63, "UCC128"}, {63, "GS1_128"}, {63, "GS1128"}, {64, "PDF417"},
    {66, "TRIOPTIC 39"}, {66, "TRIOPTIC39"}, {67, "COUPON CODE"}, {67, "COUPONCODE"}, {67, "COUPON"},
    {68, "BOOKLAND"}, {69, "MICROPDF"}, {70, "CODE 32"}, {70, "CODE32"}, {71, "MACRO PDF"}, {71, "MACROPDF"},
    {72, "MAXICODE"}, {73, "DATAMATRIX"}, {74, "QR CODE"}, {74, "QRCODE"}, {75, "MACRO MICROPDF"},
    {75, "MACROMICROPDF"}, {76, "GS1 DATABAR"}, {76, "RSS 14"}, {76, "RSS14"}, {76, "GS1"}, {76, "GS1DATABAR"},
    {77, "GS1 LIMITED"}, {77, "RSS LIMITED"}, {77, "RSSLIMITED"}, {77, "GS1LIMITED"}, {78, "GS1 EXPANDED"},
    {78, "RSS EXPANDED"}, {78, "RSSEXPANDED"}, {78, "GS1EXPANDED"}, {82, "SIGNATURE"}, {84, "WEBCODE"},
    {85, "CUECODE"}, {86, "COMPOSITE"}, {88, "TLC 39"}, {88, "TLC39"}, {97, "POSTNET"}, {98, "PLANET"},
    {99, "BRITISH POSTAL"}, {99, "BRITISH_POSTAL"}, {100, "JAPAN POSTAL"}, {100, "JAPAN_POSTAL"},
    {101, "AUSTRALIA POSTAL"}, {101, "AUSTRALIA_POSTAL"}, {102, "DUTCH POSTAL"}, {102, "DUTCH_POSTAL"},
    {103, "CANADA POSTAL"}, {103, "CANADA_POSTAL"}, {116, "AZTEC"}, {161, "AZTEC MESA"}, {161, "AZTECMESA"},
    {162, "CODE 49"}, {162, "CODE49"}, {163, "OCR"}, {164, "CODABLOCK"}, {122, "MATRIX 2 OF 5"},
    {122, "MATRIX2OF5"}, {166, "PLESSEY"}, {112, "CHINA POSTAL"}, {112, "CHINA_POSTAL"}, {118, "KOREA POSTAL"},
    {118, "KOREA_POSTAL"}, {169, "TELEPEN"}, {170, "CODE 16K"}, {170, "CODE16K"}, {171, "POSICODE"},
    {119, "USPS4CB"}, {173, "IDTAG"}, {174, "CHINESE SENSIBLE"}, {174, "CHINESE_SENSIBLE"}, {175, "JAN"},
    {176, "COOP"}, {241, "UPC"}, {244, "SUPP"}, {245, "MSR"}, {246, "RFID"}, {247, "COM PORT"}, {247, "COMPORT"},
};
// Adding or removing a row stops the build until this count is changed too.
static_assert(sizeof SCAN_TYPE_NAMES / sizeof SCAN_TYPE_NAMES[0] == 108);

// The internal code of each bar-code identifier 0-58.
constexpr std::uint8_t CODE_OF_ID[59] = {
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x40, 0x3E, 0x3F,
    0x45, 0x48, 0x49, 0x4A, 0x4C, 0x4D, 0x4E, 0x56, 0x74, 0x42, 0x43, 0x44, 0x46, 0x47, 0x4B, 0x52,
    0x54, 0x55, 0x58, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0xA1, 0xA2, 0xA3, 0xA4, 0x7A, 0xA6,
    0x70, 0x76, 0xA9, 0xAA, 0xAB, 0xF1, 0x77, 0xAD, 0xAE, 0xAF, 0xB0,
};
constexpr std::uint8_t SUPPLEMENT_CODE = 0xF4;   // add-on digits: identifier 90
constexpr std::uint8_t ANY_CODE_128 = 0x41;      // also read as Code 128

}  // namespace

// Code 76 gives "GS1 DATABAR", because that row precedes "RSS 14". The result points to a string
// literal, so callers must not free it.
const char* Scan_type_name(int value) {
    for (const ScanTypeRow& row : SCAN_TYPE_NAMES)
        if (row.value == value) return row.name;
    return nullptr;
}

// Spaces count in the comparison, which is why "CODE 128" and "CODE128" have separate rows, both
// giving 60. No row uses code 0, so 0 clearly means no match.
int Scan_type_value(const char* name) {
    if (!name) return 0;
    for (const ScanTypeRow& row : SCAN_TYPE_NAMES)
        if (Equal_no_case(row.name, name)) return row.value;
    return 0;
}

// Walks every spelling, duplicates included: indexes 7 and 8 both give code 55. When the index is
// out of range, *value stays unchanged.
const char* Scan_type_row(int index, int* value) {
    constexpr int rows = static_cast<int>(sizeof SCAN_TYPE_NAMES / sizeof SCAN_TYPE_NAMES[0]);
    if (index < 0 || index >= rows) return nullptr;
    if (value) *value = SCAN_TYPE_NAMES[index].value;
    return SCAN_TYPE_NAMES[index].name;
}

std::vector<const char*> Scan_type_first_names() {
    std::vector<const char*> names;
    // Row values are 8 bits wide, so 256 flags cover every possible index.
    bool seen[256] = {};
    for (const ScanTypeRow& row : SCAN_TYPE_NAMES) {
        if (seen[row.value]) continue;
        seen[row.value] = true;
        names.push_back(row.name);
    }
    return names;
}

int ScanSymbologyToId(std::uint8_t code) {
    // The size in bytes equals the number of entries only while the elements are one byte wide.
    for (std::size_t id = 0; id < sizeof CODE_OF_ID; ++id)
        if (CODE_OF_ID[id] == code) return static_cast<int>(id);
    switch (code) {
    // Code 65 has no table entry and shares identifier 12 with code 60, so converting back gives
    // 60.
    case ANY_CODE_128: return 12;
    case SYMBOLOGY_CODE_MAGNETIC_STRIPE: return SYMBOLOGY_ID_MAGNETIC_STRIPE;
    case SYMBOLOGY_CODE_RFID: return SYMBOLOGY_ID_RFID;
    case SYMBOLOGY_CODE_SERIAL: return SYMBOLOGY_ID_SERIAL;
    case SUPPLEMENT_CODE:
    default: return SYMBOLOGY_ID_UNKNOWN;
    }
}

// Not a full inverse of ScanSymbologyToId: identifiers 100 and 101 give 242, not 245 and 246,
// while 102 does return to 247.
int ScanSymbologyFromChar(std::uint8_t id) {
    if (id < sizeof CODE_OF_ID) return CODE_OF_ID[id];
    if (id == 59) return 0;
    if (id == SYMBOLOGY_ID_SERIAL) return SYMBOLOGY_CODE_SERIAL;
    return SYMBOLOGY_CODE_UNKNOWN;
}
