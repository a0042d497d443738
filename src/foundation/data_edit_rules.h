#pragma once
// Scan data-edit rules: the rule texts that configuration commands carry
// (0/128 bar-code data, 6/16 RFID data, 9/2 symbology-100 data), parsed into
// lists of DataEditRule. Applying them is the scan-data editing's work.
//
// Rule text: key ( [!] min [- max] ) [ { position , text } ] [ op operands ]
// one rule after another. Operand texts of A, P, C, I, R and X take the
// escapes "\\" and "\hh"; any other backslash makes the rule invalid.

#include <cstddef>
#include <cstdint>

struct TerminalConfig;

constexpr std::size_t DATA_EDIT_RULE_TEXT_LIMIT = 255;  // one command's data
constexpr std::size_t DATA_EDIT_TEST_TEXT_LIMIT = 60;
constexpr std::size_t DATA_EDIT_TEXT_LIMIT = 60;        // 'A', 'P'
constexpr std::size_t DATA_EDIT_SHORT_TEXT_LIMIT = 40;  // 'C', 'I', 'X'

struct DataEditRule {
    // 0 every symbology; k > 0 symbology index k - 1; 255 none.
    std::uint8_t Key = 255;
    std::uint8_t MinLength = 0;  // both 0: any length
    std::uint8_t MaxLength = 0;
    std::uint8_t UseOriginalLength = 0;  // "!": test the length on arrival
    std::uint8_t TestPosition = 0;
    char TestText[61] = {};  // empty: no condition
    std::uint8_t Op = 0;     // 'A', 'P', 'C', 'I', 'R', 'S' or 'X'

    // 'A', 'P' (1-60 bytes), 'C' and 'I' (at most 40 bytes). Decoded escapes
    // may yield a 0 byte, so the length counts, not the terminator.
    char Text[61] = {};
    std::uint8_t TextLength = 0;
    std::uint16_t Start = 0;     // 'C', 0-based
    std::uint16_t Count = 0;     // 'C'
    std::uint16_t Position = 0;  // 'I'
    std::uint8_t Anchor = 0;     // 'I', 'S': 'S' start, 'E' end, other
    std::uint8_t From = 0;       // 'R'
    std::uint8_t To = 0;         // 'R'
    std::uint16_t Keep = 0;      // 'S'
    std::uint16_t Remove = 0;    // 'S'
    char FromText[41] = {};      // 'X'
    std::uint8_t FromTextLength = 0;
    char ToText[41] = {};        // 'X'
    std::uint8_t ToTextLength = 0;

    DataEditRule* Next = nullptr;
};

// Parses at most 255 bytes of rule text and puts each valid rule at the front
// of *list. An invalid rule ends the parsing; rules before it stay.
void ParseDataEditRules(DataEditRule** list, const std::uint8_t* data, std::size_t length);
// Frees one list and leaves it empty.
void FreeDataEditRuleList(DataEditRule** list);
// Frees the record's three lists (scan, RFID, symbology 100).
void FreeDataEditRuleLists(TerminalConfig* record);
