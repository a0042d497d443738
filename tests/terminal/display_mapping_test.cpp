// The display mapping: emulation attributes to screen attributes for each
// emulation type, with and without configured colours, and display
// characters through the Unicode tables.
#include "core_test_support.h"

#include "session/emulation_port.h"
#include "session/unicode_tables.h"
#include "terminal/display_mapping.h"

namespace {

// Both hooks reset the mapping so that no test starts from what another left in it. The base SetUp
// runs first and the base TearDown last, which keeps the core state in place for as long as this
// fixture works with it.
class DisplayMapping : public core_test::CoreTest {
protected:
    void SetUp() override {
        core_test::CoreTest::SetUp();
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        Reset_display_mapping();
    }
    void TearDown() override {
        Reset_display_mapping();
        core_test::CoreTest::TearDown();
    }
};

// The table rows fill this by position and five neighbouring members share one type, so reordering
// them would still compile while feeding colours to the wrong setting.
struct AttributeCase {
    const char* name;
    EmulationType type;  // emulation type
    // The low byte is the field or flag byte. For 3270 the second byte carries the extended
    // attribute, for VT the colour pair: 0x09 | (0x70 << 8) is flags 0x09 on colour 0x70.
    DWORD attribute;
    // Zero means not configured; other values are one above the screen colour, so a VT foreground
    // of 5 yields 4 and a 5250 background of 6 yields 5, seen as 0x500 in the result.
    std::uint8_t vt_foreground, vt_background, foreground_5250, background_5250, ibm_foreground;
    // Foreground sits in bits 0-3 and background in bits 8-11, with flags above: 0x10000 bold,
    // 0x20000 underline, 0x40000 reverse, 0x80000 blink, 0x200000 invisible, 0x8000000 column
    // separators. Red reverse blink is therefore 0x40000 + 0x80000 + 1 = 0xC0001.
    DWORD expected;
};

TEST_F(DisplayMapping, AttributesByEmulationType) {
    const AttributeCase cases[] = {
        {"5250 white, nothing configured", EMULATION_5250, 0x22, 0, 0, 0, 0, 0, 0xF},
        {"5250 green", EMULATION_5250, 0x20, 0, 0, 0, 0, 0, 0x2},
        {"5250 green takes the VT foreground", EMULATION_5250, 0x20, 5, 0, 0, 0, 0, 0x4},
        {"5250 own foreground before the VT one", EMULATION_5250, 0x20, 5, 0, 10, 0, 0, 0x9},
        {"5250 white keeps its colour over a configured foreground", EMULATION_5250, 0x22, 5, 0, 10, 0, 0, 0xF},
        {"5250 invisible: foreground 0", EMULATION_5250, 0x27, 0, 0, 0, 0, 0, 0x200000},
        {"5250 byte without a colour: green, no flags", EMULATION_5250, 0x10, 0, 0, 0, 0, 0, 0x2},
        {"5250 red reverse blink", EMULATION_5250, 0x2B, 0, 0, 0, 0, 0, 0xC0001},
        {"5250 turquoise column separators", EMULATION_5250, 0x30, 0, 0, 0, 0, 0, 0x8000006},
        {"5250 blue underline", EMULATION_5250, 0x3E, 0, 0, 0, 0, 0, 0x2000C},
        {"5250 background: own before VT", EMULATION_5250, 0x22, 0, 4, 0, 6, 0, 0x50F},
        {"5250 background: VT when own unset", EMULATION_5250, 0x22, 0, 4, 0, 0, 0, 0x30F},
        {"3270 protected intensified, no extended", EMULATION_3270, 0x28, 0, 0, 0, 0, 0, 15},
        {"3270 unprotected normal, no extended", EMULATION_3270, 0x00, 0, 0, 0, 0, 0, 2},
        {"3270 unprotected intensified", EMULATION_3270, 0x08, 0, 0, 0, 0, 0, 1},
        {"3270 protected normal", EMULATION_3270, 0x20, 0, 0, 0, 0, 0, 6},
        {"3270 IBM foreground replaces the field colour", EMULATION_3270, 0x28, 3, 0, 0, 0, 8, 7},
        {"3270 VT foreground when no IBM one", EMULATION_3270, 0x28, 3, 0, 0, 0, 0, 2},
        {"3270 extended red reverse", EMULATION_3270, 0x20 | (0xC2u << 8), 0, 0, 0, 0, 0, 0x40001},
        {"3270 extended underscore: bold and underline", EMULATION_3270, 0x20 | (0x90u << 8), 0, 0, 0, 0, 0, 0x30006},
        {"3270 extended blink: bold and blink", EMULATION_3270, 0x20 | (0xA0u << 8), 0, 0, 0, 0, 0, 0x90006},
        {"3270 extended intensified display bits: bold", EMULATION_3270, 0x28 | (0x88u << 8), 0, 0, 0, 0, 0, 0x1000F},
        {"3270 non-display field: background colour, invisible", EMULATION_3270, 0x2C | (0x87u << 8), 0, 4, 0, 0, 0,
         0x200303},
        {"3270 extended colour 15 keeps the field colour", EMULATION_3270, 0x20 | (0x8Fu << 8), 0, 0, 0, 0, 0, 0x6},
        {"VT bold and reverse", EMULATION_VTHP, 0x09 | (0x70u << 8), 0, 0, 0, 0, 0, 0x50700},
        {"VT every flag", EMULATION_VTHP, 0xFF | (0x12u << 8), 0, 0, 0, 0, 0, 0x59F0102},
        {"VT underline blink on colour 0x4F", EMULATION_VTHP, 0x06 | (0x4Fu << 8), 0, 0, 0, 0, 0, 0xA040F},
        {"web 0x70", EMULATION_WEB, 0x70, 0, 0, 0, 0, 0, 0x40001},
        {"web other", EMULATION_WEB, 0x71, 0, 0, 0, 0, 0, 7},
        {"none 0x70", EMULATION_NONE, 0x70, 0, 0, 0, 0, 0, 0x40001},
        {"type no emulation serves: unmapped", static_cast<EmulationType>(9), 0x22, 0, 0, 0, 0, 0, 7},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh configuration, so settings outside the five colours cannot
        // influence the result either.
        ResetTerminalConfig(pConfig);
        pConfig->VtForeground = c.vt_foreground;
        pConfig->VtBackground = c.vt_background;
        pConfig->Foreground5250 = c.foreground_5250;
        pConfig->Background5250 = c.background_5250;
        pConfig->IbmForeground = c.ibm_foreground;
        // The second call runs only when the comparison fails, to print the actual value in hex,
        // the notation of most expected values.
        EXPECT_EQ(MapAttribute(c.type, c.attribute), c.expected) << std::hex << MapAttribute(c.type, c.attribute);
    }
}

TEST_F(DisplayMapping, UnprotectedFieldsAreUnderlinedOnAFormattedScreenWhenConfigured) {
    // Static storage lets the lambda below read the flag without capturing it, while the loop
    // still changes it between cases.
    static bool formatted = false;
    EmulationPort port = Emulation_port(EMULATION_3270);
    port.Has_input_fields = [](int) { return formatted; };
    // The override sits in a local copy of the port, so it has to be bound before the mapping can
    // ask it about input fields.
    Bind_emulation_port(EMULATION_3270, port);
    const struct {
        const char* name;
        bool underline_setting, formatted_screen;
        BYTE field;
        DWORD expected;
    } cases[] = {
        {"set and formatted", true, true, 0x00, 0x20002},
        {"not set", false, true, 0x00, 0x2},
        {"unformatted screen", true, false, 0x00, 0x2},
        {"protected field", true, true, 0x20, 0x2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->UnderlineInputFields = c.underline_setting;
        formatted = c.formatted_screen;
        // Extended byte 0x84 gives colour 2 in every case, so only the underline flag 0x20000 can
        // differ. It needs the setting, a formatted screen and a field byte without the protected
        // bit 0x20.
        EXPECT_EQ(Map3270Attribute(c.field, 0x84), c.expected);
    }
}

TEST_F(DisplayMapping, DisplayCharactersGoThroughTheTableOfTheEmulation) {
    // Index 0x41 is changed in the IBM table alone, so the VT case that expects 0x41 back would
    // expose a lookup in the wrong table. The 0x141 case shares that low byte and would give
    // 0x0391 if the index were cut to eight bits.
    Ibm_unicode_table[0x41] = 0x0391;
    Vt_unicode_table[0x80] = 0x20AC;
    Vt_unicode_table[0x05] = 0x250C;
    const struct {
        const char* name;
        EmulationType type;
        WORD character, expected;
    } cases[] = {
        {"5250 through the IBM table", EMULATION_5250, 0x41, 0x0391},
        {"3270 through the IBM table", EMULATION_3270, 0x41, 0x0391},
        {"VT through the VT table", EMULATION_VTHP, 0x80, 0x20AC},
        {"VT line drawing", EMULATION_VTHP, 0x05, 0x250C},
        {"VT does not use the IBM table", EMULATION_VTHP, 0x41, 0x41},
        {"character above 255 unchanged", EMULATION_5250, 0x141, 0x141},
        {"web unchanged", EMULATION_WEB, 0x80, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapDisplayCharacter(c.type, c.character), c.expected);
    }
}

TEST_F(DisplayMapping, TableEntriesThatWouldBeCellMarkersOrControlsShowAsBlanks) {
    // Identity entries 0-4 and loaded entries 0-4 alike.
    Vt_unicode_table[0x41] = 2;
    // The inputs 0x41 and 0x42 are ordinary letters; only their table entries are low values. This
    // shows that blanking judges the looked-up character, not the input byte.
    Ibm_unicode_table[0x42] = 3;
    for (WORD c = 0; c <= 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(MapDisplayCharacter(EMULATION_VTHP, c), 0x20);
        EXPECT_EQ(MapDisplayCharacter(EMULATION_5250, c), 0x20);
    }
    EXPECT_EQ(MapDisplayCharacter(EMULATION_VTHP, 0x41), 0x20);
    EXPECT_EQ(MapDisplayCharacter(EMULATION_3270, 0x42), 0x20);
    // An unloaded control code turns blank too, while 0x21, just above the blank itself, passes
    // through unchanged.
    EXPECT_EQ(MapDisplayCharacter(EMULATION_VTHP, 0x1F), 0x20);
    EXPECT_EQ(MapDisplayCharacter(EMULATION_VTHP, 0x21), 0x21);
}

}  // namespace
