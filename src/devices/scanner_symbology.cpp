// Symbology table and global scanner parameters: read from the scanner,
// written to one or every scanner, reset to the program's defaults; and the
// configuration's scanner commands (groups 1 and 10). The commands come from
// configuration files users copy: every command is checked to end inside its
// record before its value is read.
#include "devices/scanner_symbology.h"

#include "devices/device_extension.h"
#include "devices/network_extension.h"
#include "devices/scan_entry.h"
#include "devices/scan_interval_queue.h"
#include "devices/scanner_extension.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/text.h"
#include "session/session_state.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

constexpr DWORD SYMBOLOGY_LOG_MASK = LOG_SCANNER;

struct DecoderName {
    std::uint8_t code;
    const char* name;
};
// DecoderNameTable: the decoders the program knows, searched linearly.
constexpr DecoderName DECODER_NAMES[] = {
    {0x30, "UPC_E0"},      {0x31, "UPC_E1"},        {0x32, "UPC_A"},        {0x33, "MSI"},
    {0x34, "EAN_8"},       {0x35, "EAN_13"},        {0x36, "CODABAR"},      {0x37, "CODE_39"},
    {0x38, "CODE_D25"},    {0x39, "CODE_I25"},      {0x3A, "CODE_11"},      {0x3B, "CODE_93"},
    {0x3C, "CODE_128"},    {0x3E, "D2OF5_IATA"},    {0x3F, "UCCEAN_128"},   {0x40, "PDF417"},
    {0x42, "TRIOPTIC_39"}, {0x43, "COUPON"},        {0x44, "BOOKLAND"},     {0x45, "MICROPDF"},
    {0x46, "CODE32"},      {0x47, "MACROPDF"},      {0x48, "MAXICODE"},     {0x49, "DATAMATRIX"},
    {0x4A, "QRCODE"},      {0x4B, "MACROMICROPDF"}, {0x4C, "GS1"},          {0x4D, "GS1LIM"},
    {0x4E, "GS1EXP"},      {0x52, "SIGNATURE"},     {0x54, "WEBCODE"},      {0x55, "CUECODE"},
    {0x56, "COMPOSITE"},   {0x58, "TLC39"},         {0x61, "POSTNET"},      {0x62, "PLANET"},
    {0x63, "UKPOSTAL"},    {0x64, "JAPPOSTAL"},     {0x65, "AUSPOSTAL"},    {0x66, "DUTCHPOSTAL"},
    {0x67, "CANPOSTAL"},   {0x70, "CHINAPOSTAL"},   {0x74, "AZTEC"},        {0x76, "KOREAPOSTAL"},
    {0x77, "USPS4CB"},     {0x7A, "MATRIX25"},      {0xA1, "AZTEC_MESA"},   {0xA2, "CODE_49"},
    {0xA3, "OCR"},         {0xA4, "CODABLOCK"},     {0xA6, "PLESSEY"},      {0xA9, "TELEPEN"},
    {0xAA, "CODE16K"},     {0xAB, "POSICODE"},      {0xAD, "IDTAG"},        {0xAE, "CHINESE_SENSIBLE"},
    {0xAF, "JAN"},         {0xB0, "COOP"},          {0xF1, "UPC_COMBO"},    {0xF4, "SUPPS"},
};
// The row count is written out, so adding or removing a decoder stops the build until this number
// is changed with it.
static_assert(sizeof DECODER_NAMES / sizeof DECODER_NAMES[0] == 60);

// Codes the operations below treat specially.
constexpr std::uint8_t UPC_E0 = 0x30, UPC_E1 = 0x31, UPC_A = 0x32, MSI = 0x33, EAN_8 = 0x34, EAN_13 = 0x35,
                       CODABAR = 0x36, CODE_39 = 0x37, CODE_D25 = 0x38, CODE_I25 = 0x39, CODE_11 = 0x3A,
                       CODE_93 = 0x3B, CODE_128 = 0x3C, D2OF5_IATA = 0x3E, UCCEAN_128 = 0x3F, PDF417 = 0x40,
                       TRIOPTIC_39 = 0x42, COUPON = 0x43, BOOKLAND = 0x44, MICROPDF = 0x45, CODE32 = 0x46,
                       MACROPDF = 0x47, MAXICODE = 0x48, DATAMATRIX = 0x49, QRCODE = 0x4A, MACROMICROPDF = 0x4B,
                       GS1 = 0x4C, GS1LIM = 0x4D, GS1EXP = 0x4E, SIGNATURE = 0x52, WEBCODE = 0x54, CUECODE = 0x55,
                       COMPOSITE = 0x56, TLC39 = 0x58, POSTNET = 0x61, PLANET = 0x62, UKPOSTAL = 0x63,
                       JAPPOSTAL = 0x64, AUSPOSTAL = 0x65, DUTCHPOSTAL = 0x66, CANPOSTAL = 0x67,
                       CHINAPOSTAL = 0x70, AZTEC = 0x74, KOREAPOSTAL = 0x76, USPS4CB = 0x77, MATRIX25 = 0x7A,
                       AZTEC_MESA = 0xA1, CODE_49 = 0xA2, OCR = 0xA3, CODABLOCK = 0xA4, PLESSEY = 0xA6,
                       TELEPEN = 0xA9, CODE16K = 0xAA, POSICODE = 0xAB, IDTAG = 0xAD, CHINESE_SENSIBLE = 0xAE,
                       JAN = 0xAF, COOP = 0xB0, UPC_COMBO = 0xF1, SUPPS = SYMBOLOGY_SUPPS;

// Width and offset are both taken from the field itself, so a row follows the field when its type
// or place in the image changes. The id is typed by hand and has to match the field's number.
#define PARAMETER(id, field) {id, static_cast<int>(sizeof(TerminalConfigImage::field)), offsetof(TerminalConfigImage, field)}
// Read order of the global parameters; the save sends the same list.
// Parameter 1 (the enable value) and 39 are not part of the table: the
// first is sent on its own, the second has no field in the configuration.
const ScannerParameterField PARAMETER_FIELDS[] = {
    PARAMETER(0, ScannerParameter0),   PARAMETER(2, ScannerParameter2),   PARAMETER(3, ScannerParameter3),
    PARAMETER(24, ScannerParameter24), PARAMETER(4, ScannerParameter4),   PARAMETER(5, ScannerParameter5),
    PARAMETER(6, ScannerParameter6),   PARAMETER(8, ScannerParameter8),   PARAMETER(9, ScannerParameter9),
    PARAMETER(11, ScannerParameter11), PARAMETER(7, ScannerParameter7),   PARAMETER(10, ScannerParameter10),
    PARAMETER(12, ScannerParameter12), PARAMETER(13, ScannerParameter13), PARAMETER(14, ScannerParameter14),
    PARAMETER(15, ScannerParameter15), PARAMETER(16, ScannerParameter16), PARAMETER(17, ScannerParameter17),
    PARAMETER(18, ScannerParameter18), PARAMETER(19, ScannerParameter19), PARAMETER(21, ScannerParameter21),
    PARAMETER(22, ScannerParameter22), PARAMETER(23, ScannerParameter23), PARAMETER(25, ScannerParameter25),
    PARAMETER(26, ScannerParameter26), PARAMETER(27, ScannerParameter27), PARAMETER(28, ScannerParameter28),
    PARAMETER(29, ScannerParameter29), PARAMETER(30, ScannerParameter30), PARAMETER(31, ScannerParameter31),
    PARAMETER(32, ScannerParameter32), PARAMETER(33, ScannerParameter33), PARAMETER(34, ScannerParameter34),
    PARAMETER(35, ScannerParameter35), PARAMETER(36, ScannerParameter36), PARAMETER(37, ScannerParameter37),
    PARAMETER(38, ScannerParameter38), PARAMETER(40, ScannerParameter40), PARAMETER(42, ScannerParameter42),
    PARAMETER(43, ScannerParameter43), PARAMETER(44, ScannerParameter44), PARAMETER(45, ScannerParameter45),
    PARAMETER(46, ScannerParameter46),
};
#undef PARAMETER

// The focus and inactivity values the scanner is given have no field in the
// configuration image: the program keeps them. Reset_scanner_symbology puts
// them back whole.
struct ScannerKeptValues {
    // Read from the scanner by Get_symbology_info, sent back by each save and set to 0 when the
    // defaults are restored.
    BYTE focus = 0;
    BYTE inactivity_timeout = 0;
};
// One set for the whole program, not one per scanner: a save over several scanners gives each of
// them the same two values.
ScannerKeptValues scanner_kept;

// Targets of a scanner command: a parameter slot 0-7, a length, or the
// program-wide UPC-A conversion.
constexpr int LEN1 = 8, LEN2 = 9, UPCA_EAN13 = 10, NOTHING = 11;

// One row ties a command byte of the configuration to a place in the symbology table. For example
// {62, UPC_E1, 0} puts the value of command 62 into slot 0 of the entry with code 0x31.
struct Command {
    std::uint8_t command;
    std::uint8_t code;
    std::uint8_t target;
};
// Group 1 commands (a signed value byte each, but 170/171 a 16-bit one).
constexpr Command GROUP1_COMMANDS[] = {
    {60, UPC_E0, 0}, {61, UPC_E0, 1}, {239, UPC_E0, 3}, {241, UPC_E0, 4},
    {62, UPC_E1, 0}, {63, UPC_E1, 1},
    {64, UPC_A, 0}, {65, UPC_A, 1}, {240, UPC_A, 3}, {105, UPC_A, UPCA_EAN13},
    {66, MSI, 0}, {98, MSI, 2}, {67, MSI, 3},
    {68, EAN_8, 0}, {106, EAN_8, 1}, {242, EAN_8, 2},
    {107, EAN_13, 0}, {243, EAN_13, 1}, {221, EAN_13, 2}, {191, EAN_13, 4},
    {69, CODABAR, 0}, {70, CODABAR, 1}, {71, CODABAR, 2}, {246, CODABAR, 3}, {247, CODABAR, 4},
    {248, CODABAR, 5}, {222, CODABAR, 6},
    {99, CODE_39, 0}, {72, CODE_39, 1}, {73, CODE_39, 2}, {74, CODE_39, 4}, {100, CODE_39, 5},
    {101, CODE_39, 6}, {244, CODE_39, 7},
    {75, CODE_D25, 0}, {108, CODE_D25, 1}, {109, CODE_D25, 2}, {223, CODE_D25, 3},
    {76, CODE_I25, 0}, {102, CODE_I25, 1}, {103, CODE_I25, 2}, {104, CODE_I25, 3}, {224, CODE_I25, 4},
    {77, CODE_11, 0}, {78, CODE_11, 2}, {245, CODE_11, 3},
    {79, CODE_93, 0}, {251, CODE_93, 1}, {252, CODE_93, 2},
    {80, CODE_128, 0}, {141, CODE_128, 1}, {249, CODE_128, 5}, {250, CODE_128, 6}, {216, CODE_128, 7},
    {82, SUPPS, 0}, {83, SUPPS, 1}, {84, SUPPS, 2}, {86, SUPPS, 4}, {87, SUPPS, 5}, {234, SUPPS, 6},
    {89, MACROPDF, 0}, {90, MACROPDF, 1}, {91, MACROPDF, 2}, {92, MACROPDF, 3},
    {93, MACROMICROPDF, 0}, {94, MACROMICROPDF, 1}, {95, MACROMICROPDF, 2}, {96, MACROMICROPDF, 3},
    {97, TRIOPTIC_39, 0}, {114, TRIOPTIC_39, LEN1}, {115, TRIOPTIC_39, LEN2},
    {110, PDF417, 0}, {111, MICROPDF, 0}, {112, POSTNET, 0}, {113, PLANET, 0}, {215, UKPOSTAL, 0},
    {140, COMPOSITE, 0}, {218, COMPOSITE, 1}, {219, COMPOSITE, 2}, {220, COMPOSITE, 3}, {217, COMPOSITE, 4},
    {226, GS1, 0}, {227, GS1, 1}, {228, GS1, 2}, {229, GS1, 3}, {118, GS1, LEN1}, {119, GS1, LEN2},
    {230, GS1LIM, 0}, {231, GS1LIM, 1}, {232, GS1LIM, 2}, {120, GS1LIM, LEN1}, {121, GS1LIM, LEN2},
    {233, GS1EXP, 0}, {122, GS1EXP, LEN1}, {123, GS1EXP, LEN2},
    {235, MATRIX25, 0}, {236, MATRIX25, 1}, {237, MATRIX25, 2}, {126, MATRIX25, LEN1}, {127, MATRIX25, LEN2},
    {253, PLESSEY, 0}, {255, PLESSEY, 1}, {254, PLESSEY, 2}, {128, PLESSEY, LEN1}, {129, PLESSEY, LEN2},
    {238, TELEPEN, 0}, {134, TELEPEN, LEN1}, {135, TELEPEN, LEN2},
    {225, CODE32, 7}, {146, CODE32, LEN1}, {147, CODE32, LEN2},
    {116, MAXICODE, LEN1}, {117, MAXICODE, LEN2}, {124, CODE_49, LEN1}, {125, CODE_49, LEN2},
    {130, CHINAPOSTAL, LEN1}, {131, CHINAPOSTAL, LEN2}, {132, KOREAPOSTAL, LEN1}, {133, KOREAPOSTAL, LEN2},
    {136, CODE16K, LEN1}, {137, CODE16K, LEN2}, {138, POSICODE, LEN1}, {139, POSICODE, LEN2},
    {142, USPS4CB, LEN1}, {143, USPS4CB, LEN2}, {144, IDTAG, LEN1}, {145, IDTAG, LEN2},
    {148, D2OF5_IATA, LEN1}, {149, D2OF5_IATA, LEN2},
    {170, CHINESE_SENSIBLE, LEN1}, {171, CHINESE_SENSIBLE, LEN2},
    {81, 0, NOTHING},
};

// Group 10 commands that set a slot (signed byte) or a length (32-bit value).
constexpr Command GROUP10_COMMANDS[] = {
    {0, MACROPDF, 4}, {1, MACROPDF, 5}, {2, MACROPDF, 6}, {3, EAN_13, 3}, {4, PLESSEY, 3},
    {5, CODE_128, 4}, {6, CODE_128, 2}, {7, CODE_128, 3},
    {8, AZTEC, LEN1}, {9, AZTEC, LEN2}, {10, AZTEC_MESA, LEN1}, {11, AZTEC_MESA, LEN2},
    {12, CODABLOCK, LEN1}, {13, CODABLOCK, LEN2}, {14, DATAMATRIX, LEN1}, {15, DATAMATRIX, LEN2},
    {16, PDF417, LEN1}, {17, PDF417, LEN2}, {18, QRCODE, LEN1}, {19, QRCODE, LEN2},
    {40, COOP, LEN1}, {41, COOP, LEN2},
    {38, JAN, 0}, {39, JAN, 1}, {42, JAN, 2}, {43, JAN, 3}, {44, JAN, 4}, {45, JAN, 5}, {46, JAN, 6}, {47, JAN, 7},
};
// Group 10 commands sent to the scanner at once as a one-byte global parameter.
struct DirectParameter {
    // These commands have no row in GROUP10_COMMANDS, which is searched first; a row there with
    // the same number would keep the parameter from being sent.
    std::uint8_t command;
    int parameter;
};
// Command 23, for example, sends its value byte as global parameter 104. The numbers do not run in
// step (30 is 114, but 31 is 112), so the parameter cannot be worked out from the command.
constexpr DirectParameter GROUP10_DIRECT[] = {{20, 101}, {21, 102}, {23, 104}, {24, 105}, {25, 106},
                                              {26, 107}, {27, 108}, {28, 109}, {29, 110}, {31, 112},
                                              {33, 113}, {30, 114}, {34, 115}, {35, 116}};
constexpr std::uint8_t G10_TEXT_PARAMETER = 22;  // a text sent as parameter 103
constexpr int G10_TEXT_PARAMETER_ID = 103;
// Like command 22 it is followed by a zero-terminated text instead of a value byte, so its length
// is known only after the zero has been found.
constexpr std::uint8_t G10_PREFERRED_SCANNER = 32;
constexpr std::uint8_t G10_WEDGE_START = 36;  // the terminal's wedge keys, stored in the record
constexpr std::uint8_t G10_WEDGE_END = 37;
// Commands 0 to 47 are all covered by the two tables, the two text commands and the two wedge
// keys. A new command above 47 needs this limit raised, or it is skipped as unknown.
constexpr std::uint8_t G10_LAST_COMMAND = 47;

// Searches from the top and returns the first match, or null for a command the table does not
// hold. The pointer is into a constant table and stays valid.
const Command* find_command(const Command* table, std::size_t count, std::uint8_t command) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].command == command) return &table[i];
    return nullptr;
}

// Changes only the record; the scanner learns of it at the next save. A value for a decoder
// without a row in the record is dropped, so the table has to be filled by Get_symbology_info, or
// loaded, before commands are applied.
void store(TerminalConfig* record, std::uint8_t code, int target, std::uint32_t value) {
    SymbologyEntry* entry = Find_symbology(record, code);
    if (!entry) return;
    // The lengths use targets 8 and 9, just past the slots 0 to 7. UPCA_EAN13 (10) and NOTHING
    // (11) match no branch and leave the entry as it was.
    if (target == LEN1) entry->Parameter1 = value;
    else if (target == LEN2) entry->Parameter2 = value;
    else if (target >= 0 && target < 8) Set_symbology_slot(*entry, target, value);
}

// Goes through the signed types so that a negative byte keeps its value in 32 bits: 0xFF becomes
// 0xFFFFFFFF (-1), while 0x7F stays 127.
std::uint32_t sign_extend(std::uint8_t value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(value)));
}

// Restore defaults: per row, the enabled flag (-1 unchanged), the option
// byte, whether lengths and option are kept, and the slots ('.' as the
// module answered, else the digit).
struct DefaultRow {
    std::uint8_t code;
    int enabled;
    std::uint8_t option;
    bool keep_lengths;
    bool keep_option;
    // Must hold eight characters, as the restore reads all eight. Each is a dot or one digit, so a
    // default above 9 cannot be written here.
    const char* slots;
};
// Example: CODE_11 with "0103...." is enabled with option 1, gets 0, 1, 0 and 3 in slots 0 to 3
// and keeps the module's answer in slots 4 to 7.
constexpr DefaultRow DEFAULT_ROWS[] = {
    {UPC_E0, 1, 0, false, false, "00011..."},   {UPC_E1, 1, 0, false, false, "000....."},
    {UPC_A, 1, 0, false, false, "1101...."},    {MSI, 1, 0, false, false, "0010...."},
    {EAN_8, 1, 0, false, false, "011....."},    {EAN_13, 1, 0, false, false, "11..0..."},
    {CODABAR, 0, 0, false, false, "000000.."},  {CODE_39, 1, 0, false, false, "00000000"},
    {CODE_D25, 1, 0, false, false, "001....."}, {CODE_I25, 0, 0, false, false, "0000...."},
    {CODE_11, 1, 1, false, false, "0103...."},  {CODE_93, 1, 0, false, false, "003....."},
    {CODE_128, 1, 0, false, false, "01110100"}, {PDF417, 1, 0, false, false, "0......."},
    {MACROPDF, 1, 0, false, false, "1010...."}, {MACROMICROPDF, 0, 0, false, false, "1010...."},
    {COMPOSITE, 0, 0, false, false, "1......."}, {AZTEC_MESA, 0, 0, false, false, "111111.."},
    {PLESSEY, 0, 0, false, false, "0000...."},  {JAN, 1, 0, true, false, "00111011"},
    {SUPPS, 0, 0, false, false, "000.50.."},    {TRIOPTIC_39, 0, 0, false, false, "0......."},
    {MICROPDF, 0, 0, false, false, "0......."}, {POSTNET, 0, 0, false, false, "0......."},
    {PLANET, 0, 0, false, false, "0......."},
    {D2OF5_IATA, 1, 0, false, false, "........"}, {CODE32, 1, 0, false, false, "........"},
    {DATAMATRIX, 1, 0, false, false, "........"}, {QRCODE, 1, 0, false, false, "........"},
    {GS1, 1, 0, false, false, "........"},      {GS1LIM, 1, 0, false, false, "........"},
    {GS1EXP, 1, 0, false, false, "........"},   {WEBCODE, 1, 0, false, false, "........"},
    {AZTEC, 1, 0, false, false, "........"},    {USPS4CB, 1, 0, false, false, "........"},
    {IDTAG, 1, 0, false, false, "........"},    {COOP, 1, 0, false, false, "........"},
    {MAXICODE, 0, 0, false, false, "........"}, {CUECODE, 0, 0, false, false, "........"},
    {TLC39, 0, 0, false, false, "........"},    {UKPOSTAL, 0, 0, false, false, "........"},
    {JAPPOSTAL, 0, 0, false, false, "........"}, {AUSPOSTAL, 0, 0, false, false, "........"},
    {DUTCHPOSTAL, 0, 0, false, false, "........"}, {CANPOSTAL, 0, 0, false, false, "........"},
    {CHINAPOSTAL, 0, 0, false, false, "........"}, {KOREAPOSTAL, 0, 0, false, false, "........"},
    {MATRIX25, 0, 0, false, false, "........"}, {CODE_49, 0, 0, false, false, "........"},
    {OCR, 0, 0, false, false, "........"},      {CODABLOCK, 0, 0, false, false, "........"},
    {TELEPEN, 0, 0, false, false, "........"},  {CODE16K, 0, 0, false, false, "........"},
    {POSICODE, 0, 0, false, false, "........"}, {CHINESE_SENSIBLE, 0, 0, false, false, "........"},
    {UCCEAN_128, -1, 0, true, true, "........"}, {COUPON, -1, 0, true, true, "........"},
    {BOOKLAND, -1, 0, true, true, "........"},  {SIGNATURE, -1, 0, true, true, "........"},
    {UPC_COMBO, -1, 0, true, true, "........"},
};

// The count comes with the record, so it is brought into range before it bounds a loop over
// Symbologies: -1 gives 0, and anything above SYMBOLOGY_CONFIG_LIMIT gives the limit.
int used_rows(const TerminalConfig* record) {
    int count = record->SymbologyCount;
    if (count < 0) return 0;
    return count > SYMBOLOGY_CONFIG_LIMIT ? SYMBOLOGY_CONFIG_LIMIT : count;
}

// Settings are not written to a scanner whose module refused them: the
// module cannot be trusted to scan either, so it is unloaded with a box.
void fail_and_unload(const char* text) {
    // During shutdown only the box is left out; the module is discarded either way. Callers return
    // at once, as their scanner pointer must not be used after this.
    if (!Shutting_down) Scanner_report_failure(text);
    Discard_scanner();
}

// The list is filled by the module, so the loop is bounded by the array size as well as by the
// count: a count of 80 still reads only the 72 codes there are.
bool in_list(const ScannerDecoderList& list, std::uint8_t code) {
    for (std::uint32_t i = 0; i < list.count && i < static_cast<std::uint32_t>(SCANNER_DECODER_LIST_LIMIT); ++i)
        if (list.codes[i] == code) return true;
    return false;
}

BYTE* field_address(TerminalConfig* record, const ScannerParameterField& field) {
    // The offsets were taken within TerminalConfigImage, so they are added to the start of the
    // image and not to the record around it.
    return reinterpret_cast<BYTE*>(&record->Image()) + field.offset;
}

// Runs `operation` on every scanner when the module switches scanners itself,
// then once more on the scanner that was current.
void for_every_scanner(TerminalConfig* record, void (*operation)(TerminalConfig*)) {
    // With three scanners and number 1 current, the order is 0, 2, 1. Running the current one last
    // matters for an operation that fills the record: what stays in it is then the current
    // scanner's answer.
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (scanner && scanner->SwitchingSupported()) {
        const int current = scanner->CurrentIndex();
        // The operation can unload the module, so the pointer is compared before each round. Once
        // it differs, neither the count nor the index may be asked for again.
        for (int i = 0; i < scanner->ScannerCount() && g_pScannerExtensionInterface == scanner; ++i) {
            if (i == current) continue;
            scanner->SetCurrentIndex(i);
            operation(record);
        }
        if (g_pScannerExtensionInterface != scanner) return;
        // The index has to be put back before the last run, which would otherwise work on
        // whichever scanner the loop visited last.
        scanner->SetCurrentIndex(current);
    }
    // Also reached without a scanner or without switching; the operations test for a missing
    // module themselves.
    operation(record);
}

}  // namespace

// Null means the program does not know the code. Reading and saving the table both use that as a
// filter, so a decoder missing from DECODER_NAMES gets no row and no parameters.
const char* Decoder_name(std::uint8_t code) {
    for (const DecoderName& row : DECODER_NAMES)
        if (row.code == code) return row.name;
    return nullptr;
}

// The eight slots lie in ScannerData as four bytes each, lowest byte first: slot 2 is bytes 8 to
// 11, and 04 03 02 01 there reads as 0x01020304. Working byte by byte keeps the stored form the
// same on any processor and needs no alignment. A slot outside 0 to 7 reads as 0.
std::uint32_t Symbology_slot(const SymbologyEntry& entry, int slot) {
    if (slot < 0 || slot >= 8) return 0;
    const std::uint8_t* p = entry.ScannerData + slot * 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The reverse of Symbology_slot, with the same byte order; the two must change together. A slot
// outside 0 to 7 is ignored.
void Set_symbology_slot(SymbologyEntry& entry, int slot, std::uint32_t value) {
    if (slot < 0 || slot >= 8) return;
    std::uint8_t* p = entry.ScannerData + slot * 4;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Returns the first row with the code, as a pointer into the record itself, so writes through it
// change the configuration. The pointer should not be kept across Get_symbology_info, which fills
// the rows anew and may put another decoder in that place.
SymbologyEntry* Find_symbology(TerminalConfig* record, std::uint8_t code) {
    if (!record) return nullptr;
    const int count = used_rows(record);
    for (int i = 0; i < count; ++i)
        if (record->Symbologies[i].DecoderCode == code) return &record->Symbologies[i];
    return nullptr;
}

void Get_symbology_info(TerminalConfig* record) {
    if (!record) return;
    // Cleared before anything can fail, so that each early return leaves a record without rows
    // instead of an outdated table.
    record->SymbologyCount = 0;
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!scanner) return;
    // Taken before the state is changed, so that a scanner that was scanning or disabled is
    // returned to exactly that at the end.
    const int saved_state = scanner->GetScannerState();
    LogLine(0, SYMBOLOGY_LOG_MASK, "Extension Get_symbology_info() setting SCNS_READY_FOR_REQUESTS");
    if (!scanner->SetScannerState(SCNS_READY_FOR_REQUESTS, false)) {
        fail_and_unload("Error %X enabling scanner.  Scanner support has been disabled.");
        return;
    }
    ScannerDecoderList supported{};
    if (!scanner->GetSupportedDecoders(&supported)) {
        fail_and_unload("Error %X getting supported decoders.  Scanner support has been disabled.");
        return;
    }
    ScannerDecoderList enabled{};
    if (!scanner->GetEnabledDecoders(&enabled)) {
        fail_and_unload("Error %X getting enabled decoders.  Scanner support has been disabled.");
        return;
    }
    // Counts the rows written, apart from i, because unknown codes are passed over: if the second
    // of three codes is unknown, the third goes into row 1 and no gap is left.
    int count = 0;
    bool supps = false;
    for (std::uint32_t i = 0; i < supported.count && count < SYMBOLOGY_CONFIG_LIMIT; ++i) {
        const std::uint8_t code = supported.codes[i];
        const char* name = Decoder_name(code);
        if (!name) continue;
        SymbologyEntry& entry = record->Symbologies[count++];
        entry.DecoderCode = code;
        // Clearing the whole name first and copying at most one byte less than its size guarantees
        // the closing zero, which strncpy does not write for a name that fills its limit.
        std::memset(entry.Name, 0, sizeof entry.Name);
        std::strncpy(entry.Name, name, sizeof entry.Name - 1);
        // The module reports supported and enabled decoders in two separate lists; a code that is
        // only in the first gets a row that is switched off.
        entry.Enabled = in_list(enabled, code) ? 1 : 0;
        if (code == SUPPS) supps = true;
    }
    // SUPPS gets a row even when the module does not list it, provided there is room. Without one,
    // store would drop the SUPPS commands of the configuration and a save would send no SUPPS
    // parameters.
    if (!supps && count < SYMBOLOGY_CONFIG_LIMIT) {
        SymbologyEntry& entry = record->Symbologies[count++];
        entry.DecoderCode = SUPPS;
        std::memset(entry.Name, 0, sizeof entry.Name);
        std::strncpy(entry.Name, "SUPPS", sizeof entry.Name - 1);
        entry.Enabled = 0;
    }
    record->SymbologyCount = count;

    scanner_kept.focus = scanner->GetScannerFocus();
    // Each value is read straight into its field in the record, and the field's own width goes
    // along to bound the copy.
    for (const ScannerParameterField& field : PARAMETER_FIELDS)
        scanner->GetGlobalParameter(field.id, field_address(record, field), field.width);

    LogLine(0, SYMBOLOGY_LOG_MASK, "Extension Get_symbology_info() setting savedState %d", saved_state);
    // The failure paths above do not come here: they have discarded the module, and there is no
    // scanner left to put back.
    scanner->SetScannerState(saved_state, false);
}

void Save_symbology_info_for_current_scanner(TerminalConfig* record) {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    // A locked record makes the save do nothing at all: no state change, no decoder list and no
    // parameters.
    if (!record || !scanner || record->ScannerSettingsLocked) return;
    // The same pattern as in reading: note the state, switch to accepting requests, exchange the
    // settings, switch back.
    const int saved_state = scanner->GetScannerState();
    LogLine(0, SYMBOLOGY_LOG_MASK, "Extension Save_symbology_info_for_current_scanner() setting SCNS_READY_FOR_REQUESTS");
    if (!scanner->SetScannerState(SCNS_READY_FOR_REQUESTS, false)) {
        fail_and_unload("Error %X enabling scanner.  Scanner support has been disabled.");
        return;
    }
    const int count = used_rows(record);
    const SymbologyEntry* code39 = Find_symbology(record, CODE_39);
    // Trioptic 39 cannot run beside a Code 39 that is off or has its option on.
    const bool trioptic_blocked = !code39 || !code39->Enabled || code39->Option != 0;

    ScannerDecoderList list{};
    for (int i = 0; i < count && list.count < static_cast<std::uint32_t>(SCANNER_DECODER_LIST_LIMIT); ++i) {
        const SymbologyEntry& entry = record->Symbologies[i];
        // SUPPS never goes into the list of enabled decoders, even when its row is on. Its setting
        // reaches the scanner through the parameter block in the loop below.
        if (!entry.Enabled || entry.DecoderCode == SUPPS) continue;
        if (entry.DecoderCode == TRIOPTIC_39 && trioptic_blocked) continue;
        list.codes[list.count++] = entry.DecoderCode;
    }
    scanner->SetEnabledDecoders(&list);

    // The pointer is compared again in each round, so the loop ends as soon as the module is no
    // longer the current one.
    for (int i = 0; i < count && g_pScannerExtensionInterface == scanner; ++i) {
        SymbologyEntry& entry = record->Symbologies[i];
        const std::uint8_t code = entry.DecoderCode;
        // Parameters go out for enabled rows only, except SUPPS: its row is sent when it is off
        // too, because the zeros in its slots are what switches it off.
        if (!entry.Enabled && code != SUPPS) continue;
        if (code == TRIOPTIC_39 && trioptic_blocked) continue;
        // These codes may stand in the enabled list above but get no parameter block; nor does a
        // code loaded from a configuration that the program has no name for.
        if (code == UCCEAN_128 || code == COUPON || code == BOOKLAND || code == SIGNATURE || code == UPC_COMBO ||
            !Decoder_name(code))
            continue;
        // The option has its own field in the record but travels in a slot: 2 for the two UPC_E
        // codes, 1 for MSI and CODE_11, 3 for CODE_39. The command tables have no row for these
        // slots, since each save writes them over.
        if (code == UPC_E0 || code == UPC_E1) Set_symbology_slot(entry, 2, entry.Option);
        else if (code == MSI || code == CODE_11) Set_symbology_slot(entry, 1, entry.Option);
        else if (code == CODE_39) Set_symbology_slot(entry, 3, entry.Option);
        // Starts at zero, so a decoder is never sent values left from the row before it.
        ScannerDecoderParameters block{};
        block.length1 = entry.Parameter1;
        block.length2 = entry.Parameter2;
        if (code == SUPPS) {
            if (!entry.Enabled) {
                // This clears the slots in the record itself, not just in the block sent. Slots 0
                // and 5 to 7 keep their values.
                for (int s = 1; s <= 4; ++s) Set_symbology_slot(entry, s, 0);
            } else {
                // For SUPPS the two lengths and the option are carried in slots 1 to 3. With
                // lengths 2 and 5 and option 1, the slots become 2, 5 and 1, and the length fields
                // of the block go out as 0.
                Set_symbology_slot(entry, 1, entry.Parameter1);
                Set_symbology_slot(entry, 2, entry.Parameter2);
                Set_symbology_slot(entry, 3, entry.Option);
            }
            block.length1 = 0;
            block.length2 = 0;
        }
        // Must follow the changes to the slots above, because the block takes what the entry holds
        // at this point.
        for (int s = 0; s < 8; ++s) block.slots[s] = Symbology_slot(entry, s);
        // One refused row is logged and the rest are still sent, unlike a refused state change,
        // which gives up the module.
        if (!scanner->SetDecoderParameters(code, &block) && !Shutting_down)
            LogLine(3, SYMBOLOGY_LOG_MASK, "Error setting decode parameters for symbology: %d(0x%X)", code, code);
    }

    scanner->SetScannerFocus(scanner_kept.focus);
    // Goes through the same table as the read, so a field added to PARAMETER_FIELDS is both read
    // and sent without further change.
    for (const ScannerParameterField& field : PARAMETER_FIELDS)
        scanner->SetGlobalParameter(field.id, field_address(record, field), field.width);

    LogLine(0, SYMBOLOGY_LOG_MASK, "Extension Save_symbology_info_for_current_scanner() setting savedState %d",
            saved_state);
    // Until this call the scanner stays in the state for requests, so a return added above it
    // would leave it there. The inactivity value follows once the old state is back.
    scanner->SetScannerState(saved_state, false);
    scanner->SetInactivityTimeout(scanner_kept.inactivity_timeout);
}

// Every scanner is given the same record, the current one last. If the module is unloaded on the
// way, the remaining scanners are passed over.
void Save_symbology_info(TerminalConfig* record) { for_every_scanner(record, Save_symbology_info_for_current_scanner); }

// Works on the record only: it reads what the module answers and lays the program's defaults over
// it. The scanner keeps its old decoder settings until the record is saved.
void Restore_symbology_defaults_for_current_scanner(TerminalConfig* record) {
    CScannerExtensionInterface* scanner = g_pScannerExtensionInterface;
    if (!record || !scanner || record->ScannerSettingsLocked) return;
    const int saved_state = scanner->GetScannerState();
    LogLine(0, SYMBOLOGY_LOG_MASK,
            "Extension Restore_symbology_defaults_for_current_scanner() setting SCNS_READY_FOR_REQUESTS");
    // A refusal here is only reported and the module stays loaded, while the read and the save
    // unload it in the same case.
    if (!scanner->SetScannerState(SCNS_READY_FOR_REQUESTS, false)) {
        if (!Shutting_down) Scanner_report_failure("Error %X enabling scanner");
        return;
    }
    // This call notes and restores the state as well. As the scanner has just been made ready for
    // requests, that is the state it comes back to, and the parameter reads below still work; the
    // original state is restored at the end.
    Get_symbology_info(record);
    // The read may have discarded the module, and then scanner no longer points to a usable
    // object.
    if (g_pScannerExtensionInterface != scanner) return;
    const int count = used_rows(record);
    for (int i = 0; i < count; ++i) {
        SymbologyEntry& entry = record->Symbologies[i];
        ScannerDecoderParameters block{};
        // A decoder whose parameters cannot be read gets no defaults either: its row stays as
        // Get_symbology_info left it.
        if (!scanner->GetDecoderParameters(entry.DecoderCode, &block)) continue;
        // All eight slots take the module's answer first, so that a dot in the default row simply
        // leaves it in place.
        for (int s = 0; s < 8; ++s) Set_symbology_slot(entry, s, block.slots[s]);
        const DefaultRow* row = nullptr;
        for (const DefaultRow& r : DEFAULT_ROWS)
            if (r.code == entry.DecoderCode) row = &r;
        // A decoder without a default row has its lengths and option cleared and keeps its enabled
        // flag and the module's slots. JAN keeps its lengths, but its option is still set to 0.
        if (!row || !row->keep_lengths) entry.Parameter1 = entry.Parameter2 = 0;
        if (!row || !row->keep_option) entry.Option = row ? row->option : 0;
        if (!row) continue;
        // A row with -1, such as COUPON, leaves the flag as the module reported it.
        if (row->enabled >= 0) entry.Enabled = static_cast<std::uint8_t>(row->enabled);
        // The character's distance from '0' is the value: for SUPPS "000.50.." slot 4 becomes 5,
        // and slots 3, 6 and 7 stay as read.
        for (int s = 0; s < 8; ++s)
            if (row->slots[s] != '.') Set_symbology_slot(entry, s, static_cast<std::uint32_t>(row->slots[s] - '0'));
    }
    // These go over what Get_symbology_info has just read, so they must come after that call. The
    // other global parameters keep the scanner's values.
    scanner_kept.focus = 0;
    record->ScannerParameter0 = 0;
    record->ScannerParameter42 = 0;
    record->ScannerParameter45 = 1;
    record->ScannerParameter46 = 1;
    LogLine(0, SYMBOLOGY_LOG_MASK, "Extension Restore_symbology_defaults_for_current_scanner() setting savedState %d",
            saved_state);
    scanner->SetScannerState(saved_state, false);
}

void Restore_symbology_defaults(TerminalConfig* record) {
    for_every_scanner(record, Restore_symbology_defaults_for_current_scanner);
}

// Only the low byte of the value is kept, so 256 is stored as 0. The save then sends the whole
// table to every scanner, not just this one parameter.
void Set_symbology_setting_and_save(int value) {
    if (!pConfig) return;
    pConfig->ScannerParameter42 = static_cast<std::uint8_t>(value);
    Save_symbology_info(pConfig);
}

// Takes a run of group 1 commands from a record. *position is read and moved on: on return it
// stands at the first byte that is not a command of this run, or at length when the record is used
// up or cut short.
void Update_scanning_parameters(TerminalConfig* record, const std::uint8_t* data, int* position, int length) {
    if (!data || !position || *position < 0 || *position >= length) return;
    const std::uint8_t first = data[*position];
    // Bytes below 60 are not group 1 scanner commands. Nothing is logged and the position does not
    // move, so the caller can tell that nothing was taken.
    if (first < 60) return;
    if (first >= 150 && first <= 214 && first != 191) {
        LogLine(3, SYMBOLOGY_LOG_MASK, "Update_scanning_parameters: Command 0x%X (%d) out of scope!", first, first);
        return;
    }
    while (*position < length && data[*position] >= 60) {
        const std::uint8_t command = data[*position];
        // The same range as above, met in the middle of a run: it ends the run without a log line
        // and leaves the position on that byte.
        if (command >= 150 && command <= 214 && command != 191) break;
        const Command* entry = find_command(GROUP1_COMMANDS, sizeof GROUP1_COMMANDS / sizeof GROUP1_COMMANDS[0], command);
        // 170 and 171 carry a 16-bit value; the rest one signed byte.
        const int size = (command == 170 || command == 171) ? 3 : 2;
        // Compares the whole command with the record before any value byte is read: with length
        // 10, a two-byte command at position 9 needs 11 and is refused. Moving the position to the
        // end keeps the caller from taking the remains for commands.
        if (*position + size > length) {
            LogLine(3, SYMBOLOGY_LOG_MASK, "Update_scanning_parameters: Command 0x%X (%d) cut short; rest refused.",
                    command, command);
            *position = length;
            return;
        }
        // An unknown command is still stepped over together with its value byte, so the commands
        // after it are read in step.
        if (!entry) {
            LogLine(3, SYMBOLOGY_LOG_MASK, "Update_scanning_parameters: Command 0x%X (%d) not recognized!", command,
                    command);
        } else if (size == 3) {
            const std::uint32_t value = static_cast<std::uint32_t>(data[*position + 1]) |
                                        (static_cast<std::uint32_t>(data[*position + 2]) << 8);
            store(record, entry->code, entry->target, value);
        } else if (entry->target != NOTHING) {
            const std::uint32_t value = sign_extend(data[*position + 1]);
            // The UPC-A conversion is one setting for the whole program, so it goes to its own
            // function and not into a slot of the entry.
            if (entry->target == UPCA_EAN13) Set_upca_as_ean13(value != 0);
            else store(record, entry->code, entry->target, value);
            // Slot 2 of UPC_A has no command of its own in the table; it takes the value of
            // whichever UPC_A command came last.
            if (entry->code == UPC_A) store(record, UPC_A, 2, value);
        }
        *position += size;
    }
}

// Reads group 10 up to the end of the record; unlike group 1, no byte value ends the run early.
// Depending on the command, a value goes into the record, to the terminal's keys or straight to
// the scanner.
void Update_additional_scanning_parameters(TerminalConfig* record, const std::uint8_t* data, int* position,
                                           int length) {
    if (!data || !position || *position < 0) return;
    if (*position >= length) {
        LogLine(3, SYMBOLOGY_LOG_MASK, "Update_additional_scanning_parameters: Command 0x%X (%d) out of scope!", 0, 0);
        return;
    }
    while (*position < length) {
        const std::uint8_t command = data[*position];
        const int at = *position;
        // Shared by the two places where a command can run past the record. It moves the position
        // to the end, and the caller of the lambda still has to return.
        const auto refuse = [&] {
            LogLine(3, SYMBOLOGY_LOG_MASK,
                    "Update_additional_scanning_parameters: Command 0x%X (%d) cut short; rest refused.", command,
                    command);
            *position = length;
        };
        // The layout of a command above 47 is not known, so it is taken to have one value byte
        // like most of the group.
        if (command > G10_LAST_COMMAND) {
            LogLine(3, SYMBOLOGY_LOG_MASK, "Update_additional_scanning_parameters: Command 0x%X (%d) not recognized!",
                    command, command);
            *position += 2;
            continue;
        }
        // Has to come before the fixed sizes below, since a text can be of any length, including
        // none at all.
        if (command == G10_TEXT_PARAMETER || command == G10_PREFERRED_SCANNER) {
            // A zero-terminated text that must end inside the record.
            const void* end = std::memchr(data + at + 1, 0, static_cast<std::size_t>(length - at - 1));
            if (!end) {
                refuse();
                return;
            }
            // The count leaves out the closing zero, so the step is command + text + zero: with
            // the command at 4 and the text "ABC", the zero is at 8 and the next command at 9.
            const std::size_t text_length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - (data + at + 1));
            const char* text = reinterpret_cast<const char*>(data + at + 1);
            if (command == G10_PREFERRED_SCANNER) {
                // Stored by name and independent of the module, so it is accepted before a scanner
                // is loaded.
                Set_preferred_scanner_name(Utf8ToUtf16(std::string(text, text_length)));
            } else if (g_pScannerExtensionInterface) {
                // The module's parameter block is 64 bytes: a longer text is cut.
                char value[SCANNER_PARAMETER_SCRATCH] = {};
                // At most 63 bytes are copied into the zeroed 64, so a closing zero always
                // remains. Without a scanner the text is stepped over and not kept for later.
                std::memcpy(value, text, text_length < sizeof value - 1 ? text_length : sizeof value - 1);
                g_pScannerExtensionInterface->SetGlobalParameter(G10_TEXT_PARAMETER_ID, value, sizeof value);
            }
            *position = at + 1 + static_cast<int>(text_length) + 1;
            continue;
        }
        const Command* entry =
            find_command(GROUP10_COMMANDS, sizeof GROUP10_COMMANDS / sizeof GROUP10_COMMANDS[0], command);
        // A length takes four value bytes, which makes the command five bytes long. The other
        // commands here have one value byte, including those found in neither table.
        const bool wide = entry && (entry->target == LEN1 || entry->target == LEN2);
        const int size = wide ? 5 : 2;
        if (at + size > length) {
            refuse();
            return;
        }
        const std::uint8_t value = data[at + 1];
        if (entry) {
            if (wide) {
                // Lowest byte first, and without sign extension: the bytes 2C 01 00 00 give 300.
                const std::uint32_t length_value =
                    static_cast<std::uint32_t>(data[at + 1]) | (static_cast<std::uint32_t>(data[at + 2]) << 8) |
                    (static_cast<std::uint32_t>(data[at + 3]) << 16) | (static_cast<std::uint32_t>(data[at + 4]) << 24);
                store(record, entry->code, entry->target, length_value);
            } else {
                store(record, entry->code, entry->target, sign_extend(value));
            }
        } else if (command == G10_WEDGE_START || command == G10_WEDGE_END) {
            // The keyboard-wedge start and end keys belong to the terminal.
            if (record) (command == G10_WEDGE_START ? record->WedgeStartKey : record->WedgeEndKey) = value;
            LogLine(0, SYMBOLOGY_LOG_MASK,
                    command == G10_WEDGE_START ? "Setting hid_scan_identifier_start: %d"
                                               : "Setting hid_scan_identifier_end: %d",
                    value);
        } else {
            // Sent at once through the current scanner and not written to the record, so a later
            // save does not repeat it. With no module loaded the value is dropped.
            for (const DirectParameter& direct : GROUP10_DIRECT)
                if (direct.command == command && g_pScannerExtensionInterface)
                    g_pScannerExtensionInterface->SetGlobalParameter(direct.parameter, &value, 1);
        }
        *position += size;
    }
}

// Hands the record's settings to the parts of the program that keep their own copy. The scan
// timing is set before the interval thread is started, so the thread does not begin with the old
// values.
void Apply_scan_settings(const TerminalConfig* record) {
    if (!record) return;
    Set_scan_timing(record->ScannerParameter38, record->ScannerParameter26 != 0, record->ScanIntervalMs);
    bSuppressDeviceTones = record->DeviceTonesOff != 0;
    bNetworkFastPoll = record->NetworkQuickPoll != 0;
    Apply_scan_beep_setting();
    // The scanner is bound before the first configuration is applied: its
    // interval thread starts once the settings turn the queue on.
    if (g_pScannerExtensionInterface) Start_scan_interval_thread();
}

// Touches only the program's own copy and sends nothing to the scanner: focus and inactivity
// time-out go out as 0 with the next save, unless Get_symbology_info reads a new focus first.
void Reset_scanner_symbology() {
    scanner_kept = {};
}
