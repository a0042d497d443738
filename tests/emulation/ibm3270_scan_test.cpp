// 3270 scan input and string typing as tables: a two-field screen from the
// host, scans handed in where the terminal core's scan routing hands them
// (the emulation port's scan entry), and the screen and the records sent
// compared afterwards. Screen output must be back on after every scan.

#include "emulation/ibm3270/ibm3270_session.h"
#include "emulation/ibm3270/orders_3270.h"
#include "emulation/ibm3270/scan_input.h"
#include "emulation/ibm_common/host_keys.h"
#include "ibm3270_test_support.h"
#include "session/emulation_port.h"
#include "session/terminal_port.h"

#include <cstring>

namespace {

using namespace ibm3270_test;

Bytes sent_bytes;
std::vector<int> groups;
std::vector<int> message_seconds;

class Ibm3270ScanTest : public Session3270Test {
protected:
    void SetUp() override {
        Bind_ibm3270_emulation();
        Session3270Test::SetUp();
        sent_bytes.clear();
        groups.clear();
        message_seconds.clear();
        HostLinkPort link = Host_link();
        link.Send_to_host = [](int, bool, const void* data, int length) {
            const auto* b = static_cast<const BYTE*>(data);
            sent_bytes.insert(sent_bytes.end(), b, b + length);
            return length;
        };
        link.Network_is_available = [] { return true; };
        Bind_host_link_port(link);
        ScreenPort screen = Screen();
        screen.Display_catalog_message = [](int group, int, int, int seconds) {
            groups.push_back(group);
            message_seconds.push_back(seconds);
        };
        Bind_screen_port(screen);
        TerminalPort terminal = Terminal();
        terminal.Input_is_inhibited = [](int index) { return Emulation_port(EMULATION_3270).Input_inhibited(index); };
        Bind_terminal_port(terminal);
        Session_table[0]->host_state = 3;
        Terminal_display_active = 1;
        pConfig->ScanCommandChar = '~';
        // A label, field A (7-16), an autoskip field, field B (21-29).
        const Bytes ew{0x05, 0xC3};
        feed(ew + sf(0x60) + ebcdic("NAME:") + sf(0x40) + Bytes{0x13} + sba(17) + sf(0xF0) + sba(20) + sf(0x40) +
             sba(30) + sf(0x60));
        sent_bytes.clear();
    }
    void scan(const std::string& data, int symbology = 7) {
        Emulation_port(EMULATION_3270).Scan_data(0, reinterpret_cast<const BYTE*>(data.data()),
                                                 static_cast<DWORD>(symbology), static_cast<WORD>(data.size()));
    }
    std::string field(int from, int length) const {
        std::string out;
        for (int i = 0; i < length; ++i) {
            const BYTE b = s->characters[from + i];
            out += b == 0 ? '.' : static_cast<char>(b);
        }
        return out;
    }
    Bytes enter_record(int cursor, int field_start, const std::string& text) const {
        return Bytes{AID_ENTER} + address(cursor) + sba(field_start) + ebcdic(text);
    }
};

struct ScanCase {
    const char* name;
    std::string scan;
    int overflow;
    int auto_enter;
    std::string field_a, field_b;
    std::vector<int> groups;
    bool enter;
};

TEST_F(Ibm3270ScanTest, ScansTypeWithEscapesOverflowAndAutoEnter) {
    const ScanCase cases[] = {
        {"tilde 0 presses Enter", "123~0", 2, 0, "123.......", ".........", {}, true},
        {"tilde #7D presses key 7D", "1~#7D", 2, 0, "1}........", ".........", {}, false},
        {"tilde # with one digit left is no key", "1~#7", 2, 0, "1.........", ".........", {}, false},
        {"tilde last is typed", "12~", 2, 0, "12~.......", ".........", {}, false},
        {"overflow action 0 clears and warns", "ABCDEFGHIJKL", 0, 0, "..........", ".........", {4}, false},
        {"overflow action 1 stops after the field", "ABCDEFGHIJKL", 1, 0, "ABCDEFGHIJ", ".........", {2}, false},
        {"other actions go on into the next field", "ABCDEFGHIJKL", 2, 0, "ABCDEFGHIJ", "KL.......", {}, false},
        {"auto-enter 2 into an earlier field: no Enter", "XY", 2, 2, "XY........", ".........", {}, false},
        {"auto-enter 1: Enter after every scan", "XY", 2, 1, "XY........", ".........", {}, true},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        pConfig->ScanFullFieldAction = static_cast<std::int16_t>(c.overflow);
        pConfig->ScanFullFieldBeep = 1;
        pConfig->AutoEnterMode = static_cast<std::int16_t>(c.auto_enter);
        scan(c.scan);
        EXPECT_EQ(c.field_a, field(7, 10));
        EXPECT_EQ(c.field_b, field(21, 9));
        EXPECT_EQ(c.groups, groups);
        // A time-out keeps the warning through the scan's closing redraw.
        for (int seconds : message_seconds) EXPECT_GT(seconds, 0);
        EXPECT_EQ(c.enter, !sent_bytes.empty() && sent_bytes[0] == AID_ENTER);
        EXPECT_EQ(1, Terminal_display_active);
    }
}

// A scan that exactly fills its field leaves the cursor behind it: on the
// protected text that follows, or (after an autoskip field) in the next input
// field. The next scan goes to the next input field and never back into the
// full one. Field A is 7-12, a label field 13-18 (protected, or autoskip),
// field B 20-25.
TEST_F(Ibm3270ScanTest, AScanThatFillsItsFieldIsKeptByTheNextScan) {
    struct FullCase {
        const char* name;
        BYTE label_attribute;
        BYTE field_mode;
        WORD cursor_after_first;
    };
    const FullCase cases[] = {
        {"protected label after the field", 0x60, 0, 14},
        {"autoskip label after the field", 0xF0, 0, 20},
        {"protected label, scans at the cursor", 0x60, 1, 14},
        {"autoskip label, scans at the cursor", 0xF0, 1, 20},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        pConfig->ScanFieldMode = c.field_mode;
        feed(Bytes{0x05, 0xC3} + sf(0x60) + ebcdic("NAME:") + sf(0x40) + Bytes{0x13} + sba(13) +
             sf(c.label_attribute) + ebcdic(" QTY:") + sf(0x40) + sba(26) + sf(0x60));
        sent_bytes.clear();
        scan("ABCDEF");
        EXPECT_EQ("ABCDEF", field(7, 6));
        EXPECT_EQ(c.cursor_after_first, s->cursor);
        scan("123");
        EXPECT_EQ("ABCDEF", field(7, 6));
        EXPECT_EQ("123...", field(20, 6));
        EXPECT_TRUE(groups.empty());
        EXPECT_EQ(0, beeps);
        EXPECT_TRUE(sent_bytes.empty());
    }
}

TEST_F(Ibm3270ScanTest, AutoEnterModeTwoInTheLastField) {
    pConfig->AutoEnterMode = 2;
    pConfig->ScanEndKey3270 = 0;  // the cursor stays behind the scan
    Handle_3270_key(0, HOST_KEY_TAB, 0);
    scan("QQ");
    EXPECT_EQ("QQ.......", field(21, 9));
    EXPECT_EQ(enter_record(23, 21, "QQ"), sent_bytes);
}

// The scan options as the configuration record holds them: ScanEndKey3270
// (0/137) tabs on after a scan that stayed in its field, ScanExtraKey3270
// (0/87) erases the rest of that field first, and ScanFieldMode (0/209) = 1
// types at the cursor rather than from the field's start. Field A holds text
// before each scan, typed from its start.
TEST_F(Ibm3270ScanTest, EndKeysAndScanAtTheCursorFollowTheRecord) {
    struct OptionCase {
        const char* name;
        BYTE end_key, extra_key, field_mode;
        std::string before, field_a;
        WORD cursor;
    };
    const OptionCase cases[] = {
        {"the record's defaults: Erase EOF, then Tab", 1, 1, 0, "ABCDEFGH", "XY........", 21},
        {"Tab only: the rest of the field stays", 1, 0, 0, "ABCDEFGH", "XYCDEFGH..", 21},
        {"neither: the cursor stays behind the scan", 0, 0, 0, "ABCDEFGH", "XYCDEFGH..", 9},
        {"Erase EOF comes only with the Tab", 0, 1, 0, "ABCDEFGH", "XYCDEFGH..", 9},
        {"0/209 = 1 types at the cursor", 0, 0, 1, "ABC", "ABCXY.....", 12},
        {"0/209 = 1 at the cursor, then the end keys", 1, 1, 1, "ABCDEF", "ABCDEFXY..", 21},
        {"0/209 = 2 is not the cursor", 0, 0, 2, "ABC", "XYC.......", 9},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        pConfig->ScanFullFieldAction = 2;
        ASSERT_EQ(1, pConfig->ScanEndKey3270);  // the defaults the first row shows
        ASSERT_EQ(1, pConfig->ScanExtraKey3270);
        pConfig->ScanEndKey3270 = c.end_key;
        pConfig->ScanExtraKey3270 = c.extra_key;
        pConfig->ScanFieldMode = c.field_mode;
        for (char ch : c.before) Handle_3270_key(0, static_cast<BYTE>(ch), 1);
        scan("XY");
        EXPECT_EQ(c.field_a, field(7, 10));
        EXPECT_EQ(".........", field(21, 9));
        EXPECT_EQ(c.cursor, s->cursor);
        EXPECT_TRUE(sent_bytes.empty());
        EXPECT_EQ(1, Terminal_display_active);
    }
}

// ScanKeyMapping3270 (0/107): Enter after a scan when the next field (here
// the autoskip field after field A, written by the host) begins with an
// asterisk; off, the scan sends nothing.
TEST_F(Ibm3270ScanTest, EnterOnAsteriskFollowsTheRecord) {
    for (BYTE on : {BYTE{1}, BYTE{0}}) {
        SCOPED_TRACE(on ? "on" : "off");
        TearDown();
        SetUp();
        pConfig->ScanEndKey3270 = 0;
        pConfig->ScanKeyMapping3270 = on;
        feed(Bytes{0x01, 0xC3} + sba(18) + ebcdic("*"));
        sent_bytes.clear();
        scan("XY");
        EXPECT_EQ("XY........", field(7, 10));
        if (on)
            EXPECT_EQ(enter_record(9, 7, "XY"), sent_bytes);
        else
            EXPECT_TRUE(sent_bytes.empty());
    }
}

TEST_F(Ibm3270ScanTest, TheStripTextAloneTypesNothing) {
    std::memcpy(pConfig->ScanStripText, "ST", 2);
    pConfig->ScanStripTextLength = 2;
    pConfig->ScanEndKey3270 = 0;  // each scan starts again in field A
    Terminal_display_active = 1;
    Redisplay_needed = 0;
    scan("ST");
    EXPECT_EQ("..........", field(7, 10));
    EXPECT_EQ(1, Terminal_display_active);
    EXPECT_EQ(1, Redisplay_needed);
    scan("ST42");
    EXPECT_EQ("42........", field(7, 10));
    // Symbology 100 keeps the strip text.
    scan("ST9", 100);
    EXPECT_EQ("ST9.......", field(7, 10));
}

TEST_F(Ibm3270ScanTest, AffixesAreCutToTheirSlotsAndSignedLengthsCountFromZero) {
    pConfig->ScanFullFieldAction = 2;
    std::memset(pConfig->ScanSymbologyPrefix[7], 'P', 20);
    pConfig->ScanSymbologyPrefixLength[7] = 0xF0;  // -16: none
    std::memset(pConfig->ScanSymbologySuffix[7], 'S', 20);
    pConfig->ScanSymbologySuffixLength[7] = 3;
    std::memcpy(pConfig->ScanPrefix, "G", 2);
    pConfig->ScanPrefixLength = 200;  // cut to the slot, and the text ends at its terminator
    pConfig->ScanPrefixOn = 1;
    scan("12");
    EXPECT_EQ("G12SSS....", field(7, 10));
    // A scan as long as the buffer: the joins are cut, never written past it.
    TearDown();
    SetUp();
    pConfig->ScanFullFieldAction = 1;
    pConfig->ScanSymbologySuffixLength[7] = 20;
    std::memset(pConfig->ScanSymbologySuffix[7], 'S', 20);
    scan(std::string(SCAN_WORK_CAPACITY_3270, 'X'));
    EXPECT_EQ("XXXXXXXXXX", field(7, 10));
}

TEST_F(Ibm3270ScanTest, StoredStringGoesToTheNextFieldWithEraseEofAndEnter) {
    // Field B holds text beyond what is typed: Erase EOF clears it.
    Handle_3270_key(0, HOST_KEY_TAB, 0);
    for (char c : std::string("ABCDEF")) Handle_3270_key(0, static_cast<BYTE>(c), 1);
    Handle_3270_key(0, HOST_KEY_TAB, 0);  // back to field A
    sent_bytes.clear();
    const std::string text = "HI";
    Emulation_port(EMULATION_3270).Type_text(0, reinterpret_cast<const BYTE*>(text.data()), 2);
    EXPECT_EQ("HI.......", field(21, 9));
    EXPECT_EQ(enter_record(23, 21, "HI"), sent_bytes);
    EXPECT_EQ(1, Terminal_display_active);
}

}  // namespace
