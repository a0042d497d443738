/*
 * Turns the bytes of a data-edit rule text into a linked list of DataEditRule nodes and frees such
 * lists again. ParseDataEditRules cuts out one rule at a time: a key character, a length range in
 * parentheses, an optional condition in braces and an operation in square brackets. The operands
 * go to parse_operation, which decodes escapes and fills the fields that belong to the operation's
 * letter. A malformed rule ends the parse, while rules already linked stay in the list. The nodes
 * are allocated with new and belong to the caller, who releases them through the free functions at
 * the end.
 */
#include "foundation/data_edit_rules.h"

// Parser of the data-edit rule texts. It works on the command's bytes with
// explicit bounds: a rule text is not terminated and may end anywhere.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "foundation/terminal_config.h"
#include "platform/text_kit.h"

namespace {

// Maps 'A'-'Z' to 0-25, 'a'-'z' to 26-51 and '0'-'9' to 52-61, so 'c' gives 28; 255 stands for a
// byte outside these ranges.
std::uint8_t key_from_char(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(26 + c - 'a');
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(52 + c - '0');
    return 255;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of `text` from `*pos` on; the number saturates at
// 65535 so a long digit run cannot overflow. *pos ends after the digits.
unsigned read_number(std::string_view text, std::size_t* pos) {
    unsigned value = 0;
    while (*pos < text.size() && is_digit(text[*pos])) {
        // Capping after every digit keeps the intermediate value at 655359 or less, so the
        // multiplication itself cannot wrap.
        value = std::min(65535u, value * 10 + static_cast<unsigned>(text[*pos] - '0'));
        ++*pos;
    }
    return value;
}

// Gives 0 when no digit stands at pos, including when pos is the end of the text; callers rely on
// this for omitted numbers.
unsigned number_at(std::string_view text, std::size_t pos) { return read_number(text, &pos); }

// Clamps rather than wraps: 300 becomes 255, where a bare cast would give 44.
std::uint8_t saturate8(unsigned value) { return static_cast<std::uint8_t>(std::min(value, 255u)); }

// "\\" is one backslash, "\hh" one byte; any other backslash is an error.
bool decode_escapes(std::string_view text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out->push_back('\\');
            i += 1;
            continue;
        }
        // Both hex digits must lie inside the text, so an escape cut off by the end is refused.
        // "\5D" gives 5 * 16 + 13 = 93, the ']' character, which cannot be written plainly because
        // the parser ends an operation at the first ']'.
        if (i + 2 < text.size() && Hex_value(text[i + 1]) >= 0 && Hex_value(text[i + 2]) >= 0) {
            out->push_back(static_cast<char>(Hex_value(text[i + 1]) * 16 + Hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// Cuts text to limit bytes without reporting it. The field needs limit + 1 bytes for the
// terminator, and limit must not exceed 255 where a length is stored. The stored length matters
// because a decoded "\00" can put a 0 byte inside the text.
void store_text(char* field, std::uint8_t* length_field, std::string_view text, std::size_t limit) {
    std::size_t n = std::min(text.size(), limit);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    if (length_field) *length_field = static_cast<std::uint8_t>(n);
}

// Fills the operation of `rule` from the operand text (the inside of the
// square brackets after the letter). False: the rule is invalid.
bool parse_operation(DataEditRule* rule, std::string_view operands) {
    std::string decoded;
    switch (rule->Op) {
    case 'A':
    case 'P':
        if (!decode_escapes(operands, &decoded)) return false;
        // Too long a text is refused here, whereas the short texts of the other operations are cut
        // to their limit.
        if (decoded.empty() || decoded.size() > DATA_EDIT_TEXT_LIMIT) return false;
        store_text(rule->Text, &rule->TextLength, decoded, DATA_EDIT_TEXT_LIMIT);
        return true;
    case 'C': {
        if (!decode_escapes(operands, &decoded)) return false;
        // The operands are text;start;count, split after decoding, so an escaped semicolon
        // separates too. "ab;3;5" gives Text "ab", Start 2 and Count 5.
        std::size_t first = decoded.find(';');
        if (first == std::string::npos) return false;
        std::size_t second = decoded.find(';', first + 1);
        if (second == std::string::npos) return false;
        unsigned start = number_at(decoded, first + 1);
        // The start is written 1-based; 0 would name no character.
        if (start == 0) return false;
        store_text(rule->Text, &rule->TextLength, std::string_view(decoded).substr(0, first),
                   DATA_EDIT_SHORT_TEXT_LIMIT);
        rule->Start = static_cast<std::uint16_t>(start - 1);
        rule->Count = static_cast<std::uint16_t>(number_at(decoded, second + 1));
        return true;
    }
    case 'I': {
        if (!decode_escapes(operands, &decoded)) return false;
        if (decoded.size() < 3 || decoded.size() > 60) return false;
        std::size_t pos = 0;
        // The digits are optional and the first byte after them is the anchor: "3Lxy" gives
        // Position 3, Anchor 'L' and Text "xy", while "Lxy" gives Position 0.
        rule->Position = static_cast<std::uint16_t>(read_number(decoded, &pos));
        if (pos >= decoded.size()) return false;
        rule->Anchor = static_cast<std::uint8_t>(upper(decoded[pos]));
        store_text(rule->Text, &rule->TextLength, std::string_view(decoded).substr(pos + 1),
                   DATA_EDIT_SHORT_TEXT_LIMIT);
        return true;
    }
    case 'R':
        if (!decode_escapes(operands, &decoded)) return false;
        // The size is checked after decoding, so either byte may be written as an escape.
        if (decoded.size() != 2) return false;
        rule->From = static_cast<std::uint8_t>(decoded[0]);
        rule->To = static_cast<std::uint8_t>(decoded[1]);
        return true;
    case 'S': {
        if (operands.size() < 2) return false;
        std::size_t pos = 0;
        // Keep is set only when a number comes first: "5L2" gives Keep 5, Anchor 'L' and Remove 2,
        // while "L2" leaves Keep at its default. These operands are not escape-decoded.
        if (is_digit(operands[0])) {
            if (operands.size() < 3) return false;
            rule->Keep = static_cast<std::uint16_t>(read_number(operands, &pos));
        }
        if (pos >= operands.size()) return false;
        rule->Anchor = static_cast<std::uint8_t>(upper(operands[pos]));
        rule->Remove = static_cast<std::uint16_t>(number_at(operands, pos + 1));
        return true;
    }
    case 'X': {
        if (operands.empty()) return false;
        // Searching from index 1 makes the replaced text at least one byte long and lets it begin
        // with a semicolon. The split comes before decoding, so "\3B" puts a semicolon into the
        // replaced text without ending it.
        std::size_t semicolon = operands.find(';', 1);
        if (semicolon == std::string_view::npos) return false;
        std::string from, to;
        if (!decode_escapes(operands.substr(0, semicolon), &from)) return false;
        if (!decode_escapes(operands.substr(semicolon + 1), &to)) return false;
        store_text(rule->FromText, &rule->FromTextLength, from, DATA_EDIT_SHORT_TEXT_LIMIT);
        store_text(rule->ToText, &rule->ToTextLength, to, DATA_EDIT_SHORT_TEXT_LIMIT);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Adds to whatever *list already holds, so the caller must initialise it. Nodes keep copies of
// their texts, not pointers into data. For example, "B(3-8){2,XY}[Aabc]" gives Key 1, lengths 3 to
// 8, TestPosition 2, TestText "XY", Op 'A' and Text "abc".
void ParseDataEditRules(DataEditRule** list, const std::uint8_t* data, std::size_t length) {
    if (!list || !data) return;
    std::string_view text(reinterpret_cast<const char*>(data), std::min(length, DATA_EDIT_RULE_TEXT_LIMIT));
    // The rule text is a text: a 0 byte (a writer's terminator) ends it.
    text = text.substr(0, text.find('\0'));
    std::size_t pos = 0;
    while (pos < text.size()) {
        DataEditRule rule;
        rule.Key = key_from_char(text[pos]);

        std::size_t open = text.find('(', pos);
        if (open == std::string_view::npos) return;
        std::size_t close = text.find(')', open + 1);
        if (close == std::string_view::npos) return;
        std::string_view range = text.substr(open + 1, close - open - 1);
        if (!range.empty() && range[0] == '!') {
            rule.UseOriginalLength = 1;
            range.remove_prefix(1);
        }
        std::size_t hyphen = range.find('-');
        // A single number is an exact length, setting both bounds alike.
        if (hyphen == std::string_view::npos) {
            rule.MinLength = rule.MaxLength = saturate8(number_at(range, 0));
        } else {
            rule.MinLength = saturate8(number_at(range, 0));
            rule.MaxLength = saturate8(number_at(range, hyphen + 1));
        }

        // A condition belongs to this rule only when its brace comes before
        // the rule's operation; a brace further on is a later rule's.
        std::size_t bracket_search = close;
        std::size_t first_bracket = text.find('[', close);
        std::size_t brace_open = text.find('{', close);
        if (brace_open != std::string_view::npos &&
            (first_bracket == std::string_view::npos || brace_open < first_bracket)) {
            std::size_t brace_close = text.find('}', brace_open + 1);
            if (brace_close != std::string_view::npos) {
                std::size_t p = brace_open + 1;
                rule.TestPosition = saturate8(read_number(text, &p));
                if (p < brace_close && text[p] == ',') {
                    // The test text is taken as written, without escapes. It needs no stored
                    // length, since the rule text was cut at its first 0 byte.
                    store_text(rule.TestText, nullptr, text.substr(p + 1, brace_close - p - 1),
                               DATA_EDIT_TEST_TEXT_LIMIT);
                }
                // Searching on from the closing brace keeps a '[' or '(' within the test text from
                // being taken for an operation or the next rule's range.
                bracket_search = brace_close;
            }
        }

        std::size_t op_open = text.find('[', bracket_search);
        if (op_open == std::string_view::npos) return;
        // An operation after the next rule's length range is that rule's: this
        // rule has none.
        std::size_t next_range = text.find('(', bracket_search);
        // Without a further '(' next_range is npos, the largest value, so the test does not fire.
        if (next_range < op_open) return;
        std::size_t op_close = text.find(']', op_open + 1);
        if (op_close == std::string_view::npos || op_close == op_open + 1) return;
        rule.Op = static_cast<std::uint8_t>(upper(text[op_open + 1]));
        if (!parse_operation(&rule, text.substr(op_open + 2, op_close - op_open - 2))) return;

        // When memory runs out, this rule alone is dropped and parsing goes on.
        DataEditRule* node = new (std::nothrow) DataEditRule(rule);
        if (node) {
            // Each node goes in at the head, so the list holds the rules in reverse of their order
            // in the text.
            node->Next = *list;
            *list = node;
        }

        pos = op_close + 1;
        if (pos >= text.size()) return;
        unsigned char next = static_cast<unsigned char>(text[pos]);
        // The next rule must follow the ']' directly; a space or line break there ends the parse.
        if (next < 'A' || next > 0x7F) return;
    }
}

void FreeDataEditRuleList(DataEditRule** list) {
    if (!list) return;
    DataEditRule* rule = *list;
    while (rule) {
        // The link has to be read before the node holding it is deleted.
        DataEditRule* next = rule->Next;
        delete rule;
        rule = next;
    }
    *list = nullptr;
}

// Frees the record's three rule lists but not the record. Each head becomes null, so a repeated
// call does nothing.
void FreeDataEditRuleLists(TerminalConfig* record) {
    if (!record) return;
    FreeDataEditRuleList(&record->ScanDataRules);
    FreeDataEditRuleList(&record->RfidDataRules);
    FreeDataEditRuleList(&record->Code100DataRules);
}
