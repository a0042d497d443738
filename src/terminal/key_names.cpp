// The key and key-function name tables. The tables are built once from a
// compact list (runs such as "F1 to F10" stand for consecutive rows) into
// static arrays; identifiers come from one list of function numbers, which
// stored scripts depend on.
#include "terminal/key_names.h"

#include "platform/format.h"
#include "platform/text.h"
#include "terminal/key_tables.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

const char* const Virtual_key_names[256] = {
    // 0x00
    "", "LBUTTON", "RBUTTON", "CANCEL", "MBUTTON", "XBUTTON1", "XBUTTON2", "", "BACK", "TAB", "", "", "CLEAR",
    "RETURN", "", "",
    // 0x10
    "SHIFT", "CONTROL", "MENU", "PAUSE", "CAPITAL", "KANA", "", "JUNJA", "FINAL", "HANJA", "", "ESCAPE", "CONVERT",
    "NONCONVERT", "ACCEPT", "MODE_CHANGE",
    // 0x20
    "SPACE", "PAGE_UP", "PAGE_DOWN", "END", "HOME", "LEFT", "UP", "RIGHT", "DOWN", "SELECT", "PRINT", "EXECUTE",
    "SNAPSHOT", "INSERT", "DELETE", "HELP",
    // 0x30
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "", "", "", "", "", "",
    // 0x40
    "", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    // 0x50
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "LWIN", "RWIN", "APPS", "", "SLEEP",
    // 0x60
    "NUMPAD_0", "NUMPAD_1", "NUMPAD_2", "NUMPAD_3", "NUMPAD_4", "NUMPAD_5", "NUMPAD_6", "NUMPAD_7", "NUMPAD_8",
    "NUMPAD_9", "MULTIPLY", "ADD", "SEPARATOR", "SUBTRACT", "DECIMAL", "DIVIDE",
    // 0x70
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    // 0x80
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "", "", "", "", "", "", "", "",
    // 0x90
    "NUMLOCK", "SCROLL", "FJ_JISHO", "FJ_MASSHOU", "FJ_TOUROKU", "FJ_LOYA", "FJ_ROYA", "", "", "", "", "", "", "",
    "", "",
    // 0xA0
    "LSHIFT", "RSHIFT", "LCONTROL", "RCONTROL", "LMENU", "RMENU", "BROWSER_BACK", "BROWSER_FORWARD",
    "BROWSER_REFRESH", "BROWSER_STOP", "BROWSER_SEARCH", "BROWSER_FAVORITES", "BROWSER_HOME", "VOLUME_MUTE",
    "VOLUME_DOWN", "VOLUME_UP",
    // 0xB0
    "MEDIA_NEXT_TRACK", "MEDIA_PREV_TRACK", "MEDIA_STOP", "MEDIA_PLAY_PAUSE", "LAUNCH_MAIL", "LAUNCH_MEDIA_SELECT",
    "LAUNCH_APP1", "LAUNCH_APP2", "", "", "SEMICOLON", "EQUAL", "COMMA", "HYPHEN", "PERIOD", "SLASH",
    // 0xC0
    "BACKQUOTE", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // 0xD0
    "", "", "", "", "", "", "", "", "", "", "", "LBRACKET", "BACKSLASH", "RBRACKET", "APOSTROPHE", "OFF",
    // 0xE0
    "", "OEM_AX", "EXTEND_BSLASH", "ICO_HELP", "ICO_00", "PROCESSKEY", "ICO_CLEAR", "PACKET", "", "OEM_RESET",
    "OEM_JUMP", "OEM_PA1", "OEM_PA2", "OEM_PA3", "OEM_WSCTRL", "OEM_CUSEL",
    // 0xF0
    "OEM_ATTN", "OEM_FINISH", "OEM_COPY", "OEM_AUTO", "OEM_ENLW", "OEM_BACKTAB", "ATTN", "CRSEL", "EXSEL", "EREOF",
    "PLAY", "ZOOM", "NONAME", "PA1", "OEM_CLEAR", "",
};

namespace {

// One entry of the compact lists: a row, or a run of `count` rows whose
// labels count up from `first` (a number, or a letter when `letter` is set)
// after `label`, and whose codes count up by one (by 0x100 for codes with a
// zero low byte). Only a run's first row carries the mark.
struct NameRun {
    const char* label;
    WORD code;
    std::int32_t group;
    int count = 1;
    int first = 0;
    bool letter = false;
};

constexpr std::int32_t G = 1;   // begins a group
constexpr std::int32_t C = 0;   // continues it
constexpr std::int32_t A = -1;  // alone, not tested

// Function numbers by label; the Scroll Up/Down numbers differ between the
// HP table and the IBM tables and are set there.
struct Number {
    const char* label;
    int number;
};
constexpr Number NUMBERS[] = {
    {"Program Information", 1}, {"Diagnostics", 2}, {"Keyclicks On/Off", 3}, {"Quiet Mode On/Off", 4},
    {"Message Recall", 5}, {"Free Cursor Mode", 6}, {"Close Session", 7}, {"Previous Session", 8},
    {"Next Session", 9}, {"VT/HP Terminal Setup", 10}, {"Attention", 11}, {"Backspace", 12}, {"Backtab", 13},
    {"Clear", 15}, {"Clear Display", 16}, {"Clear EOF", 17}, {"Clear Line", 18}, {"Delete", 19},
    {"Delete Char", 20}, {"Delete Char With Wrap", 21}, {"Delete Line", 22}, {"Dup", 23}, {"Enter", 24},
    {"Enter/Send", 24}, {"Erase Input", 25}, {"Escape", 26}, {"Field Exit", 27}, {"Field Mark", 28},
    {"Field Minus", 29}, {"Find", 30}, {"Hard Terminal Reset", 31}, {"Help", 32}, {"Home", 33}, {"Insert", 34},
    {"Insert Char", 35}, {"Insert Char With Wrap", 36}, {"Insert Here", 37}, {"Insert Line", 38},
    {"Line Feed", 39}, {"Next Screen", 40}, {"Prev Screen", 41}, {"Print", 42}, {"Remove", 43}, {"Reset", 44},
    {"Roll Up", 46}, {"Roll Down", 47}, {"Select", 50}, {"Soft Terminal Reset", 51}, {"System Request", 53},
    {"Tab", 54}, {"Cursor Left", 55}, {"Cursor Right", 56}, {"Cursor Up", 57}, {"Cursor Down", 58},
    {"Ctrl-\\", 112}, {"Ctrl-]", 113}, {"Ctrl-^", 114}, {"Ctrl-;", 115}, {"Browser Back", 116},
    {"Browser Forward", 117}, {"Browser Home", 118}, {"Browser Refresh", 119}, {"Browser Stop", 120},
    {"Field Plus", 121}, {"Host Profiles Config", 122}, {"Terminal Config", 123}, {"Current Config", 124},
    {"Scroll Left", 127}, {"Scroll Right", 128},
};

int number_of(const std::string& label, bool hp_table) {
    if (label == "Scroll Up") return hp_table ? 49 : 125;
    if (label == "Scroll Down") return hp_table ? 48 : 126;
    // The tables are built at start-up, a few hundred labels in all: one
    // hashed look-up each instead of a walk through every number.
    static const std::unordered_map<std::string_view, int> by_label = [] {
        std::unordered_map<std::string_view, int> map;
        map.reserve(std::size(NUMBERS));
        for (const Number& n : NUMBERS) map.emplace(n.label, n.number);  // the first of a label holds
        return map;
    }();
    if (const auto found = by_label.find(label); found != by_label.end()) return found->second;
    // Runs: F1-F24 62-85, Ctrl-A to Ctrl-Z 86-111, PA1-PA3 59-61.
    if (label.size() >= 2 && label[0] == 'F' && label.find_first_not_of("0123456789", 1) == std::string::npos)
        return 61 + std::stoi(label.substr(1));
    if (label.size() == 6 && label.compare(0, 5, "Ctrl-") == 0 && label[5] >= 'A' && label[5] <= 'Z')
        return 86 + (label[5] - 'A');
    if (label.size() == 3 && label.compare(0, 2, "PA") == 0 && label[2] >= '1' && label[2] <= '3')
        return 58 + (label[2] - '0');
    return 0;
}

enum class Ids { NUMBERED, HP, NONE, COMMON, WEB };

// Generated labels live here; a deque never moves its elements, so the
// pointers the rows keep stay valid.
std::deque<std::string>& label_store() {
    static std::deque<std::string> store;
    return store;
}

std::vector<KeyFunctionName> build(std::initializer_list<NameRun> runs, Ids ids) {
    std::vector<KeyFunctionName> rows;
    for (const NameRun& run : runs) {
        for (int i = 0; i < run.count; ++i) {
            std::string label = run.label;
            if (run.count > 1) {
                label += run.letter ? std::string(1, static_cast<char>(run.first + i)) : std::to_string(run.first + i);
            }
            const WORD step = (run.code & 0xFF) == 0 ? 0x100 : 1;
            const WORD code = static_cast<WORD>(run.code + step * i);
            int number = 0;
            switch (ids) {
            case Ids::NUMBERED: number = number_of(label, false); break;
            case Ids::HP: number = number_of(label, true); break;
            case Ids::NONE: break;
            case Ids::COMMON: number = (label == "Home" || label == "Insert") ? 0 : number_of(label, false); break;
            case Ids::WEB: number = label.compare(0, 5, "Ctrl-") == 0 ? 0 : number_of(label, false); break;
            }
            label_store().push_back(std::move(label));
            rows.push_back({number ? 0x10000u + static_cast<std::uint32_t>(number) : 0u, label_store().back().c_str(),
                            code, i == 0 ? run.group : C});
        }
    }
    rows.push_back({0, "", 0, 0});
    return rows;
}

// Rows every VT, HP, web, 5250 and 3270 table opens with differ in order, so
// each table is listed whole.
const std::vector<KeyFunctionName>& common_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"* Ctrl", 0xFF11, A}, {"* Alt", 0xFF12, A}, {"* Shift", 0xFF10, A}, {"Program Information", 0x1900, G},
         {"Diagnostics", 0x2000, C}, {"Keyclicks On/Off", 0x2500, C}, {"Quiet Mode On/Off", 0x1000, C},
         {"VT/HP Terminal Setup", 0x2F00, A}, {"Close Session", 0x1400, C}, {"Host Profiles Config", 0x1300, C},
         {"Terminal Config", 0x2E00, C}, {"Message Recall", 0x3200, A}, {"Free Cursor Mode", 0x2100, A},
         {"Previous Session", 0x8200, G}, {"Next Session", 0x8300, C}, {"Current Config", 0xB221, C},
         {"Backspace", 0x0008, G}, {"Backtab", 0x0F00, G}, {"Delete", 0x5300, G}, {"Enter", 0x000D, G},
         {"Escape", 0x001B, G}, {"Tab", 0x0009, G}, {"Cursor Left", 0x4B00, G}, {"Cursor Right", 0x4D00, C},
         {"Cursor Up", 0x4800, G}, {"Cursor Down", 0x5000, C}, {"End", 0x4F00, G}, {"Home", 0x4700, G},
         {"Insert", 0x5200, G}, {"Page Down", 0x5100, G}, {"Page Up", 0x4900, C}, {"F", 0x3B00, G, 10, 1},
         {"F", 0x5400, C, 14, 11}, {"Ignore", 0x0000, A}},
        Ids::COMMON);
    return rows;
}

const std::vector<KeyFunctionName>& vt220_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"Program Information", 0x1900, G}, {"Diagnostics", 0x2000, G}, {"Keyclicks On/Off", 0x2500, G},
         {"Quiet Mode On/Off", 0x1000, G}, {"VT/HP Terminal Setup", 0x2F00, G}, {"Close Session", 0x1400, G},
         {"Previous Session", 0x8200, G}, {"Next Session", 0x8300, C}, {"Host Profiles Config", 0x1300, G},
         {"Terminal Config", 0x2E00, G}, {"Current Config", 0xB221, G}, {"Backspace", 0x0008, G},
         {"Backtab", 0x0F00, G}, {"Delete", 0x5300, G}, {"Enter", 0x000D, G}, {"Escape", 0x001B, G},
         {"Find", 0x4700, G}, {"Hard Terminal Reset", 0x2300, G}, {"Insert Here", 0x5200, G},
         {"Line Feed", 0x000A, G}, {"Next Screen", 0x5100, G}, {"Prev Screen", 0x4900, C}, {"Remove", 0x5300, G},
         {"Select", 0x4F00, G}, {"Soft Terminal Reset", 0x1F00, G}, {"Tab", 0x0009, G},
         {"Cursor Left", 0x4B00, G}, {"Cursor Right", 0x4D00, C}, {"Cursor Up", 0x4800, G},
         {"Cursor Down", 0x5000, C}, {"F", 0x3B00, G, 10, 1}, {"F", 0x5400, C, 10, 11},
         {"Ctrl-", 0x0001, G, 26, 'A', true}, {"Ctrl-\\", 0x001C, G}, {"Ctrl-]", 0x001D, C}, {"Ctrl-^", 0x001E, A},
         {"Ctrl-;", 0x001F, C}},
        Ids::NUMBERED);
    return rows;
}

const std::vector<KeyFunctionName>& vt100_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"Program Information", 0x1900, G}, {"Diagnostics", 0x2000, G}, {"Keyclicks On/Off", 0x2500, G},
         {"Quiet Mode On/Off", 0x1000, G}, {"VT/HP Terminal Setup", 0x2F00, G}, {"Close Session", 0x1400, G},
         {"Previous Session", 0x8200, G}, {"Next Session", 0x8300, C}, {"Host Profiles Config", 0x1300, G},
         {"Terminal Config", 0x2E00, G}, {"Current Config", 0xB221, G}, {"Backspace", 0x0008, G},
         {"Backtab", 0x0F00, G}, {"Delete", 0x5300, G}, {"Enter", 0x000D, G}, {"Escape", 0x001B, G},
         {"Hard Terminal Reset", 0x2300, G}, {"Line Feed", 0x000A, G}, {"Tab", 0x0009, G},
         {"Cursor Left", 0x4B00, G}, {"Cursor Right", 0x4D00, C}, {"Cursor Up", 0x4800, G},
         {"Cursor Down", 0x5000, C}, {"F", 0x3B00, G, 4, 1}, {"Ctrl-", 0x0001, G, 26, 'A', true},
         {"Ctrl-\\", 0x001C, G}, {"Ctrl-]", 0x001D, C}, {"Ctrl-^", 0x001E, A}, {"Ctrl-;", 0x001F, C}},
        Ids::NUMBERED);
    return rows;
}

const std::vector<KeyFunctionName>& hp_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"Program Information", 0x1900, G}, {"Diagnostics", 0x2000, G}, {"Keyclicks On/Off", 0x2500, G},
         {"Quiet Mode On/Off", 0x1000, G}, {"VT/HP Terminal Setup", 0x2F00, G}, {"Close Session", 0x1400, G},
         {"Previous Session", 0x8200, G}, {"Next Session", 0x8300, C}, {"Host Profiles Config", 0x1300, G},
         {"Terminal Config", 0x2E00, G}, {"Current Config", 0xB221, G}, {"Backspace", 0x0008, G},
         {"Backtab", 0x0F00, G}, {"Delete Char", 0x4F00, G}, {"Delete Line", 0x4700, G}, {"Enter", 0x000D, G},
         {"Escape", 0x001B, G}, {"Hard Terminal Reset", 0x2300, G}, {"Insert Char", 0x5300, G},
         {"Insert Line", 0x5200, G}, {"Next Screen", 0x5100, G}, {"Prev Screen", 0x4900, C},
         {"Soft Terminal Reset", 0x1F00, G}, {"Tab", 0x0009, G}, {"Clear Display", 0x5700, G},
         {"Clear Line", 0x5600, C}, {"Delete Char With Wrap", 0x5900, C}, {"Insert Char With Wrap", 0x5800, C},
         {"Scroll Down", 0x5A00, C}, {"Scroll Up", 0x5B00, C}, {"Cursor Left", 0x4B00, G},
         {"Cursor Right", 0x4D00, C}, {"Cursor Up", 0x4800, G}, {"Cursor Down", 0x5000, C},
         {"F", 0x3B00, G, 8, 1}, {"Ctrl-", 0x0001, G, 26, 'A', true}, {"Ctrl-\\", 0x001C, G},
         {"Ctrl-]", 0x001D, C}, {"Ctrl-^", 0x001E, A}, {"Ctrl-;", 0x001F, C}},
        Ids::HP);
    return rows;
}

const std::vector<KeyFunctionName>& web_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"Program Information", 0x1900, G}, {"Keyclicks On/Off", 0x2500, G}, {"Quiet Mode On/Off", 0x1000, G},
         {"Diagnostics", 0x2000, G}, {"Close Session", 0x1400, G}, {"Previous Session", 0x8200, G},
         {"Next Session", 0x8300, C}, {"Host Profiles Config", 0x1300, G}, {"Terminal Config", 0x2E00, G},
         {"Current Config", 0xB221, G}, {"Browser Back", 0xB101, G}, {"Browser Forward", 0xB102, G},
         {"Browser Home", 0xB103, G}, {"Browser Refresh", 0xB104, G}, {"Browser Stop", 0xB105, G},
         {"Backspace", 0x0008, G}, {"Backtab", 0x0F00, G}, {"Delete", 0x5300, G}, {"Enter", 0x000D, G},
         {"Escape", 0x001B, G}, {"Tab", 0x0009, G}, {"Cursor Left", 0x4B00, G}, {"Cursor Right", 0x4D00, C},
         {"Cursor Up", 0x4800, G}, {"Cursor Down", 0x5000, C}, {"F", 0x3B00, G, 10, 1}, {"F", 0x5400, C, 14, 11},
         {"Ctrl-", 0xCC30, G, 10, 0}},
        Ids::WEB);
    return rows;
}

const std::vector<KeyFunctionName>& ibm5250_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"Program Information", 0x1900, G}, {"Diagnostics", 0x2000, G}, {"Keyclicks On/Off", 0x2500, G},
         {"Quiet Mode On/Off", 0x1000, G}, {"Message Recall", 0x3200, G}, {"Free Cursor Mode", 0x2100, G},
         {"Close Session", 0x1400, G}, {"Previous Session", 0x8200, G}, {"Next Session", 0x8300, C},
         {"Host Profiles Config", 0x1300, G}, {"Terminal Config", 0x2E00, G}, {"Current Config", 0xB221, G},
         {"Attention", 0x0001, G}, {"Backspace", 0x0008, G}, {"Backtab", 0x0F00, G}, {"Clear", 0x0003, G},
         {"Delete", 0x5300, G}, {"Dup", 0x4F00, G}, {"Enter/Send", 0x000A, G}, {"Erase Input", 0x0005, G},
         {"Field Exit", 0x000D, G}, {"Field Minus", 0x7600, G}, {"Field Plus", 0x8400, C}, {"Help", 0x0007, G},
         {"Home", 0x4700, G}, {"Insert", 0x5200, G}, {"Print", 0x0010, G}, {"Reset", 0x001B, G},
         {"Roll Up", 0x4900, G}, {"Roll Down", 0x5100, C}, {"System Request", 0x0013, G}, {"Tab", 0x0009, G},
         {"Cursor Left", 0x4B00, G}, {"Cursor Right", 0x4D00, C}, {"Cursor Up", 0x4800, G},
         {"Cursor Down", 0x5000, C}, {"Scroll Left", 0x9B00, G}, {"Scroll Right", 0x9D00, C},
         {"Scroll Up", 0x9800, G}, {"Scroll Down", 0xA000, C}, {"F", 0x3B00, G, 10, 1}, {"F", 0x5400, C, 14, 11}},
        Ids::NUMBERED);
    return rows;
}

const std::vector<KeyFunctionName>& ibm3270_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"Program Information", 0x1900, G}, {"Diagnostics", 0x2000, G}, {"Keyclicks On/Off", 0x2500, G},
         {"Quiet Mode On/Off", 0x1000, G}, {"Message Recall", 0x3200, G}, {"Free Cursor Mode", 0x2100, G},
         {"Close Session", 0x1400, G}, {"Previous Session", 0x8200, G}, {"Next Session", 0x8300, C},
         {"Host Profiles Config", 0x1300, G}, {"Terminal Config", 0x2E00, G}, {"Current Config", 0xB221, G},
         {"Attention", 0x0001, G}, {"Backspace", 0x0008, G}, {"Backtab", 0x0F00, G}, {"Clear", 0x001B, G},
         {"Clear EOF", 0x000F, G}, {"Delete", 0x5300, G}, {"Dup", 0x4F00, G}, {"Enter/Send", 0x000D, G},
         {"Erase Input", 0x0005, G}, {"Field Mark", 0x0006, G}, {"Home", 0x4700, G}, {"Insert", 0x5200, G},
         {"Reset", 0x0012, G}, {"System Request", 0x0013, G}, {"Tab", 0x0009, G}, {"Cursor Left", 0x4B00, G},
         {"Cursor Right", 0x4D00, C}, {"Cursor Up", 0x4800, G}, {"Cursor Down", 0x5000, C},
         {"Scroll Left", 0x9B00, G}, {"Scroll Right", 0x9D00, C}, {"Scroll Up", 0x9800, G},
         {"Scroll Down", 0xA000, C}, {"PA", 0xCE31, G, 3, 1}, {"F", 0x3B00, G, 10, 1}, {"F", 0x5400, C, 14, 11}},
        Ids::NUMBERED);
    return rows;
}

const std::vector<KeyFunctionName>& character_rows() {
    static const std::vector<KeyFunctionName> rows = build(
        {{"Lower-Case ", 0x0061, G, 26, 'A', true},
         {"Upper-Case ", 0x0041, G, 26, 'A', true},
         {"Digit ", 0x0030, G, 10, 0},
         {"Space", 0x0020, G},
         {"! - Exclamation Point", 0x21, G}, {"\" - Quotation Mark", 0x22, G}, {"# - Number/Pound", 0x23, G},
         {"$ - Dollar", 0x24, G}, {"% - Percent", 0x25, G}, {"& - Ampersand", 0x26, G}, {"' - Apostrophe", 0x27, G},
         {"( - Left Parenthesis", 0x28, G}, {") - Right Parenthesis", 0x29, C}, {"* - Asterisk (Star)", 0x2A, G},
         {"+ - Plus", 0x2B, G}, {", - Comma", 0x2C, G}, {"- - Hyphen/Minus", 0x2D, G}, {". - Period", 0x2E, G},
         {"/ - Slash", 0x2F, G}, {": - Colon", 0x3A, G}, {"; - Semicolon", 0x3B, G}, {"< - Less Than", 0x3C, G},
         {"= - Equal", 0x3D, G}, {"> - Greater Than", 0x3E, G}, {"? - Question Mark", 0x3F, G},
         {"@ - At Sign", 0x40, G}, {"[ - Left Square Bracket", 0x5B, G}, {"] - Right Square Bracket", 0x5D, C},
         {"\\ - Back Slash", 0x5C, G}, {"^ - Caret", 0x5E, G}, {"_ - Underscore", 0x5F, G}, {"` - Accent", 0x60, G},
         {"{ - Left Curly Bracket", 0x7B, G}, {"} - Right Curly Bracket", 0x7D, C}, {"| - Pipe", 0x7C, G},
         {"~ - Tilde", 0x7E, G},
         {"Ctrl-", 0xCC30, G, 10, 0},
         {"Ctrl-Backspace", 0x007F, G},
         {"Euro Sign (U+20AC)", 0xCE36, G}, {"Pound Sign (U+00A3)", 0xCE3A, C}, {"Yen Sign (U+00A5)", 0xCE3C, C},
         {"Currency Sign (U+00A4)", 0xCE3B, C}, {"Cents (U+00A2)", 0xCE39, C}, {"Bracket (U+00AC)", 0xCE37, A},
         {"Vertical Bar (U+2502)", 0xCE38, A}, {"Default Scanner", 0xB201, A}, {"Caps Lock Toggle", 0xB202, A},
         {"Caps Lock Set", 0xB203, A}, {"Caps Lock Clear", 0xB204, A}, {"Calibrate Microphone", 0xB205, A},
         {"Rotate Screen", 0xB206, A}, {"Restart Scanner", 0xB207, A}, {"Scanner Beam On", 0xB208, A},
         {"Scanner Beam Off", 0xB209, A}, {"Emul Kbd Show", 0xB210, A}, {"Emul Kbd Hide", 0xB211, A},
         {"Emul Kbd Toggle", 0xB212, A}, {"Num Kbd Show", 0xB213, A}, {"Num Kbd Hide", 0xB214, A},
         {"Num Kbd Toggle", 0xB215, A}, {"SIP Kbd Show", 0xB216, A}, {"SIP Kbd Hide", 0xB217, A},
         {"SIP Kbd Toggle", 0xB218, A}, {"System Volume Up", 0xB230, A}, {"System Volume Down", 0xB231, A},
         {"Wave Volume Up", 0xB232, A}, {"Wave Volume Down", 0xB233, A}, {"Scanner Clipboard Paste", 0xB291, A}},
        Ids::NONE);
    return rows;
}

const KeyFunctionName* const* own_tables(int kind) {
    static const KeyFunctionName* none[] = {nullptr};
    static const KeyFunctionName* vt[] = {Key_functions_vt220, Key_functions_vt100, nullptr};
    static const KeyFunctionName* hp[] = {Key_functions_hp, nullptr};
    static const KeyFunctionName* web[] = {Key_functions_web, nullptr};
    static const KeyFunctionName* ibm5250[] = {Key_functions_5250, nullptr};
    static const KeyFunctionName* ibm3270[] = {Key_functions_3270, nullptr};
    switch (kind) {
    case KEY_KIND_VT: return vt;
    case KEY_KIND_HP: return hp;
    case KEY_KIND_WEB: return web;
    case KEY_KIND_5250: return ibm5250;
    case KEY_KIND_3270: return ibm3270;
    default: return none;
    }
}

const char* find_in(const KeyFunctionName* table, std::uint32_t code) {
    for (const KeyFunctionName* row = table; row->label[0] != 0; ++row) {
        if (row->code == code) return row->label;
    }
    return nullptr;
}

bool same_row_in(const KeyFunctionName* table, const KeyFunctionName& row) {
    for (const KeyFunctionName* r = table; r->label[0] != 0; ++r) {
        if (r->code == row.code && std::strcmp(r->label, row.label) == 0 && r->group != -1) return true;
    }
    return false;
}

}  // namespace

const KeyFunctionName* const Key_functions_common = common_rows().data();
const KeyFunctionName* const Key_functions_vt220 = vt220_rows().data();
const KeyFunctionName* const Key_functions_vt100 = vt100_rows().data();
const KeyFunctionName* const Key_functions_hp = hp_rows().data();
const KeyFunctionName* const Key_functions_web = web_rows().data();
const KeyFunctionName* const Key_functions_5250 = ibm5250_rows().data();
const KeyFunctionName* const Key_functions_3270 = ibm3270_rows().data();
const KeyFunctionName* const Key_characters_common = character_rows().data();

const KeyFunctionName* const Key_functions_by_terminal_type[27] = {
    ibm5250_rows().data(), ibm5250_rows().data(), ibm5250_rows().data(), ibm5250_rows().data(),
    ibm5250_rows().data(), ibm5250_rows().data(), ibm5250_rows().data(), ibm5250_rows().data(),
    ibm5250_rows().data(), ibm5250_rows().data(), ibm3270_rows().data(), ibm3270_rows().data(),
    ibm3270_rows().data(), ibm3270_rows().data(), ibm3270_rows().data(), ibm3270_rows().data(),
    ibm3270_rows().data(), ibm3270_rows().data(), hp_rows().data(),      vt220_rows().data(),
    vt220_rows().data(),   vt100_rows().data(),   vt220_rows().data(),   vt220_rows().data(),
    vt220_rows().data(),   vt220_rows().data(),   web_rows().data(),
};

int Key_function_count(const KeyFunctionName* table) {
    int count = 0;
    while (table && table[count].label[0] != 0) ++count;
    return count;
}

std::u16string Key_display_name(UINT key) {
    char text[64];
    const char* name = key < 256 ? Virtual_key_names[key] : "";
    if (name[0] != 0) std::snprintf(text, sizeof text, "%s (Key 0x%02X)", name, key);
    else std::snprintf(text, sizeof text, "Key 0x%02X", key);
    return Utf8ToUtf16(text);
}

std::u16string Key_value_display(std::uint32_t entry) {
    char text[32];
    if (entry & KEY_ENTRY_UNICODE) std::snprintf(text, sizeof text, "Unicode Value 0x%04X", entry & 0xFFFF);
    else std::snprintf(text, sizeof text, "Value 0x%04X", entry & 0xFFFF);
    return Utf8ToUtf16(text);
}

std::string Find_key_value_name(std::uint32_t code, int kind) {
    if (code <= 0xFFFF) {
        for (const KeyFunctionName* const* table = own_tables(kind); *table; ++table) {
            if (const char* label = find_in(*table, code)) return label;
        }
        const KeyFunctionName* const rest[] = {Key_functions_common, Key_characters_common, Key_functions_vt220,
                                               Key_functions_vt100,  Key_functions_hp,      Key_functions_web,
                                               Key_functions_5250,   Key_functions_3270};
        for (const KeyFunctionName* table : rest) {
            if (const char* label = find_in(table, code)) return label;
        }
    }
    char text[64];
    if (code & KEY_ENTRY_UNICODE) {
        std::snprintf(text, sizeof text, "Unicode Value 0x%04X", code & 0xFFFF);
        return text;
    }
    const unsigned high = (code >> 8) & 0xFF;
    const char* name = Virtual_key_names[code & 0xFF];
    if (code <= 0xFFFF && high >= 0xCA && high <= 0xCD && name[0] != 0) {
        static constexpr const char* PREFIX[4] = {"Alt + ", "Shift + ", "Ctrl + ", ""};
        return std::string(PREFIX[high - 0xCA]) + name;
    }
    std::snprintf(text, sizeof text, "Value 0x%04X", code & 0xFFFF);
    return text;
}

bool Is_common_key_function(const KeyFunctionName& row) {
    return same_row_in(Key_functions_common, row) || same_row_in(Key_characters_common, row);
}

bool Is_vt220_key_function(const KeyFunctionName& row) { return same_row_in(Key_functions_vt220, row); }
