#pragma once
// The terminal-type index of a session (the row of the Telnet terminal-type
// table a connection negotiates, 0-26, with 23 for none and 27 for a name
// the table lacks): each type's family and limits in one table, and the
// questions callers ask of an index. No other file tests the index against
// numbers; a layering test keeps it so.

#include <cstdint>

enum class TerminalFamily : std::uint8_t {
    Ibm5250,      // 24x80 and 27x132 5250 displays
    Ibm5250Dbcs,  // the double-byte 5250 displays
    Ibm3270E,     // 3270 displays negotiating TN3270E
    Ibm3270,      // plain TN3270 displays
    Hp,           // HP 700/92
    Vt,           // XTERM, VT220, VT100
    Web,          // a web session's row
    None,         // an empty row, none chosen yet, or a name the table lacks
};

struct TerminalTypeInfo {
    TerminalFamily family;
    bool wide;  // a 5250 display of 27x132
};

constexpr int TERMINAL_TYPE_COUNT = 27;  // rows of the table, 0-26
constexpr int TERM_TYPE_HP = 18;
constexpr int TERM_TYPE_XTERM = 19;  // hosts use xterm's terminfo
constexpr int TERM_TYPE_VT220 = 20;
constexpr int TERM_TYPE_VT100 = 21;
constexpr int TERM_TYPE_NONE = 23;  // at start and after the emulation stops
constexpr int TERM_TYPE_WEB = 26;
constexpr int TERM_TYPE_INVALID = 27;  // the profile names a type the table lacks

inline constexpr TerminalTypeInfo TERMINAL_TYPES[TERMINAL_TYPE_COUNT] = {
    {TerminalFamily::Ibm5250, true},      {TerminalFamily::Ibm5250, true},      {TerminalFamily::Ibm5250, true},
    {TerminalFamily::Ibm5250, false},     {TerminalFamily::Ibm5250, false},     {TerminalFamily::Ibm5250, false},
    {TerminalFamily::Ibm5250, false},     {TerminalFamily::Ibm5250, false},     {TerminalFamily::Ibm5250Dbcs, false},
    {TerminalFamily::Ibm5250Dbcs, false}, {TerminalFamily::Ibm3270E, false},    {TerminalFamily::Ibm3270E, false},
    {TerminalFamily::Ibm3270E, false},    {TerminalFamily::Ibm3270E, false},    {TerminalFamily::Ibm3270, false},
    {TerminalFamily::Ibm3270, false},     {TerminalFamily::Ibm3270, false},     {TerminalFamily::Ibm3270, false},
    {TerminalFamily::Hp, false},          {TerminalFamily::Vt, false},          {TerminalFamily::Vt, false},
    {TerminalFamily::Vt, false},          {TerminalFamily::None, false},        {TerminalFamily::None, false},
    {TerminalFamily::None, false},        {TerminalFamily::None, false},        {TerminalFamily::Web, false},
};

// True for an index of the table (0-26), whatever its row holds.
constexpr bool Is_listed_terminal_type(int type) { return type >= 0 && type < TERMINAL_TYPE_COUNT; }

constexpr TerminalFamily Terminal_type_family(int type) {
    return Is_listed_terminal_type(type) ? TERMINAL_TYPES[type].family : TerminalFamily::None;
}

constexpr bool Is_5250_terminal_type(int type) {
    const TerminalFamily f = Terminal_type_family(type);
    return f == TerminalFamily::Ibm5250 || f == TerminalFamily::Ibm5250Dbcs;
}
constexpr bool Is_wide_5250_terminal_type(int type) { return Is_listed_terminal_type(type) && TERMINAL_TYPES[type].wide; }
constexpr bool Is_3270_terminal_type(int type) {
    const TerminalFamily f = Terminal_type_family(type);
    return f == TerminalFamily::Ibm3270E || f == TerminalFamily::Ibm3270;
}
// The IBM displays: EBCDIC data streams, records ended by IAC EOR.
constexpr bool Is_ibm_terminal_type(int type) { return Is_5250_terminal_type(type) || Is_3270_terminal_type(type); }
// HP, XTERM, VT220 and VT100.
constexpr bool Is_vthp_terminal_type(int type) {
    const TerminalFamily f = Terminal_type_family(type);
    return f == TerminalFamily::Hp || f == TerminalFamily::Vt;
}
constexpr bool Is_web_terminal_type(int type) { return Terminal_type_family(type) == TerminalFamily::Web; }
// Rows from HP on (and the indices past the table): the host's text is in
// the display's own code page rather than an EBCDIC one.
constexpr bool Is_character_terminal_type(int type) { return type >= TERM_TYPE_HP; }

// Which server code page a session takes when its profile names none: by
// the family (5250 2, double-byte 5250 3, TN3270E 1, TN3270 0, HP 5), else 4.
constexpr std::uint32_t Server_code_page_selector(int type) {
    switch (Terminal_type_family(type)) {
    case TerminalFamily::Ibm5250: return 2;
    case TerminalFamily::Ibm5250Dbcs: return 3;
    case TerminalFamily::Ibm3270E: return 1;
    case TerminalFamily::Ibm3270: return 0;
    case TerminalFamily::Hp: return 5;
    case TerminalFamily::Vt:
    case TerminalFamily::Web:
    case TerminalFamily::None: return 4;
    }
    return 4;
}

static_assert(Is_wide_5250_terminal_type(2) && !Is_wide_5250_terminal_type(3));
static_assert(Is_5250_terminal_type(9) && !Is_5250_terminal_type(10) && Is_3270_terminal_type(17));
static_assert(Is_vthp_terminal_type(TERM_TYPE_HP) && Is_vthp_terminal_type(TERM_TYPE_VT100) &&
              !Is_vthp_terminal_type(TERM_TYPE_NONE));
static_assert(Is_web_terminal_type(TERM_TYPE_WEB) && !Is_listed_terminal_type(TERM_TYPE_INVALID));
