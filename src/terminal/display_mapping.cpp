// The emulations' characters and attribute bytes as the screen object's
// display characters and screen attributes. Called by the host services and
// the screen copies (through the screen port) for every cell they draw.
#include "terminal/display_mapping.h"

#include "foundation/terminal_config.h"
#include "session/emulation_port.h"
#include "session/session_state.h"
#include "session/unicode_tables.h"

namespace {

// Marks a table entry without a colour of its own; Map5250Attribute replaces it before composing,
// so 0xFF never reaches the screen attribute.
constexpr BYTE NO_COLOUR = 0xFF;

struct Entry5250 {
    BYTE colour;
    DWORD flags;
};

constexpr DWORD R = DISPLAY_REVERSE, U = DISPLAY_UNDERLINE, B = DISPLAY_BLINK, C = DISPLAY_COLUMN_SEPARATORS;
constexpr DWORD I = DISPLAY_INVISIBLE;

// 5250 attribute bytes 0x20-0x3F.
constexpr Entry5250 TABLE_5250[32] = {
    {COLOUR_GREEN, 0},         {COLOUR_GREEN, R},         {COLOUR_WHITE, 0},         {COLOUR_WHITE, R},
    {COLOUR_GREEN, U},         {COLOUR_GREEN, U | R},     {COLOUR_WHITE, U},         {NO_COLOUR, I},
    {COLOUR_RED, 0},           {COLOUR_RED, R},           {COLOUR_RED, B},           {COLOUR_RED, R | B},
    {COLOUR_RED, U},           {COLOUR_RED, U | R},       {COLOUR_RED, U | B},       {NO_COLOUR, I},
    {COLOUR_TURQUOISE, C},     {COLOUR_TURQUOISE, C | R}, {COLOUR_YELLOW, C},        {COLOUR_YELLOW, C | R},
    {COLOUR_TURQUOISE, U},     {COLOUR_TURQUOISE, U | R}, {COLOUR_YELLOW, U},        {NO_COLOUR, I},
    {COLOUR_PINK, 0},          {COLOUR_PINK, R},          {COLOUR_BLUE, 0},          {COLOUR_BLUE, R},
    {COLOUR_PINK, U},          {COLOUR_PINK, U | R},      {COLOUR_BLUE, U},          {NO_COLOUR, I},
};

// 3270 extended colours 1-7.
constexpr BYTE COLOURS_3270[8] = {0, COLOUR_BLUE, COLOUR_RED, COLOUR_PINK, COLOUR_GREEN, COLOUR_TURQUOISE,
                                  COLOUR_YELLOW, COLOUR_WHITE};

// A configured colour is stored as index + 1, 0 meaning unset.
bool configured(std::uint8_t value, BYTE* colour) {
    // An unset value leaves *colour untouched, so callers preload a default and chain a second
    // setting on false. A stored 3 yields colour 2.
    if (value == 0) return false;
    *colour = static_cast<BYTE>(value - 1);
    return true;
}

// Packs flags from bit 16 up, background in bits 8-15 and foreground in bits 0-7: flags 1,
// background 2, foreground 4 give 0x10204.
DWORD compose(DWORD flags, BYTE background, BYTE foreground) {
    return flags * 0x10000 + static_cast<DWORD>(background) * 0x100 + foreground;
}

// Already in composed form: 0x70 gives flag value 4 with foreground 1, anything else plain
// foreground 7 on background 0.
DWORD unmapped(BYTE attribute) { return attribute == 0x70 ? 0x40001 : 7; }

}  // namespace

WORD MapDisplayCharacter(EmulationType emulation_type, WORD character) {
    // The tables are indexed by one byte; without this return the casts below would cut a wide
    // character such as 0x2510 down to 0x10.
    if (character >= 256) return character;
    switch (emulation_type) {
    case EMULATION_5250:
    case EMULATION_3270: return Unicode_table_char(Ibm_unicode_table, static_cast<BYTE>(character));
    case EMULATION_VTHP: return Unicode_table_char(Vt_unicode_table, static_cast<BYTE>(character));
    case EMULATION_NONE:
    case EMULATION_WEB: break;
    }
    return character;
}

// The low byte is the attribute proper and the next byte its extension or colours; higher bits are
// dropped, and 5250 uses the low byte alone.
DWORD MapAttribute(EmulationType emulation_type, DWORD attribute) {
    const BYTE low = static_cast<BYTE>(attribute & 0xFF);
    const BYTE high = static_cast<BYTE>((attribute >> 8) & 0xFF);
    switch (emulation_type) {
    case EMULATION_5250: return Map5250Attribute(low);
    case EMULATION_3270: return Map3270Attribute(low, high);
    case EMULATION_VTHP: return MapVtHpAttribute(low, high);
    case EMULATION_NONE:
    case EMULATION_WEB: break;
    }
    return unmapped(low);
}

DWORD Map5250Attribute(BYTE attribute) {
    const bool known = attribute >= 0x20 && attribute <= 0x3F;
    // A byte outside 0x20-0x3F must not index the table; it becomes an entry without flags that
    // takes the default foreground.
    const Entry5250 entry = known ? TABLE_5250[attribute - 0x20] : Entry5250{NO_COLOUR, 0};
    BYTE background = 0;
    // The 5250 setting wins, then the VT one; with neither, or without a configuration, the
    // background stays 0.
    if (pConfig && !configured(pConfig->Background5250, &background)) configured(pConfig->VtBackground, &background);
    BYTE foreground = entry.colour;
    if (entry.flags & DISPLAY_INVISIBLE) {
        foreground = 0;
    } else if (entry.colour == COLOUR_GREEN || entry.colour == NO_COLOUR) {
        // Only green and colourless entries follow the configured foreground; red, white and the
        // others keep their table colour. With Foreground5250 at 5, attribute 0x21 becomes colour
        // 4, still reversed.
        foreground = COLOUR_GREEN;
        if (pConfig && !configured(pConfig->Foreground5250, &foreground)) configured(pConfig->VtForeground, &foreground);
    }
    return compose(entry.flags, background, foreground);
}

DWORD Map3270Attribute(BYTE attribute, BYTE extended) {
    BYTE foreground = 0;
    if (pConfig) {
        // Bits 0x20, 0x08 and 0x04 choose the base colour, used as stored without the minus one:
        // 0x08 takes colour 2, 0x20 colour 3, 0x28 colour 4, while 0x0C and 0x2C fall through to
        // colour 1.
        if ((attribute & 0x2C) == 0x08) foreground = pConfig->AttributeColour2;
        else if ((attribute & 0x28) == 0x20) foreground = pConfig->AttributeColour3;
        else if ((attribute & 0x2C) == 0x28) foreground = pConfig->AttributeColour4;
        else foreground = pConfig->AttributeColour1;
        // A configured foreground replaces the colour just chosen, which therefore survives only
        // when both settings are unset.
        if (!configured(pConfig->IbmForeground, &foreground)) configured(pConfig->VtForeground, &foreground);
    }
    BYTE background = 0;
    if (pConfig && !configured(pConfig->IbmBackground, &background)) configured(pConfig->VtBackground, &background);
    DWORD flags = 0;
    // Bit 0x80 gates all that follows; without it the flags stay 0 and the base colours stand.
    if (extended & 0x80) {
        if ((attribute & 0x0C) == 0x0C) {
            foreground = background;
            flags = DISPLAY_INVISIBLE;
        } else {
            const BYTE colour = extended & 0x0F;
            // Values 0 and 8-15 keep the base foreground. The bold test below needs 8-11 in these
            // same four bits, so it never coincides with a colour from the table: 0x8A is bold in
            // the base colour.
            if (colour >= 1 && colour <= 7) foreground = COLOURS_3270[colour];
            if (extended & 0x40) flags |= DISPLAY_REVERSE;
            if ((extended & 0x0C) == 0x08) flags |= DISPLAY_BOLD;
            if (extended & 0x10) flags |= DISPLAY_BOLD | DISPLAY_UNDERLINE;
            if (extended & 0x20) flags |= DISPLAY_BOLD | DISPLAY_BLINK;
            // The field itself is an input field, so an unprotected field
            // attribute on the screen means the screen is formatted.
            if (!(attribute & 0x20) && pConfig && pConfig->UnderlineInputFields &&
                Emulation_port(EMULATION_3270).Has_input_fields(Current_session))
                flags |= DISPLAY_UNDERLINE;
        }
    }
    return compose(flags, background, foreground);
}

DWORD MapVtHpAttribute(BYTE attribute, BYTE colour) {
    // Indexed by bit number, so the order is the meaning: attribute 0x05 gives bold and underline.
    static constexpr DWORD FLAGS[8] = {DISPLAY_BOLD,    DISPLAY_BLINK,  DISPLAY_UNDERLINE,   DISPLAY_REVERSE,
                                       DISPLAY_VT_0x10, DISPLAY_ITALIC, DISPLAY_MIDDLE_LINE, DISPLAY_LIGHT};
    DWORD flags = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (attribute & (1u << bit)) flags |= FLAGS[bit];
    }
    // High four bits are the background, low four the foreground: 0x17 is 7 on 1. The configured
    // colours play no part here.
    return compose(flags, static_cast<BYTE>(colour >> 4), static_cast<BYTE>(colour & 0x0F));
}

void Reset_display_mapping() { Reset_unicode_tables(); }
