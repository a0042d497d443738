// What a 3270 session sends to the host, as bytes: AID records, the read
// replies, the query replies, records cut at the send capacity (with the
// TN3270E header on the first piece only), the screen-completion step, and
// the keyboard: the key mapping and the keys' effects.

#include "emulation/ibm3270/ibm3270_session.h"
#include "emulation/ibm3270/orders_3270.h"
#include "emulation/ibm_common/host_keys.h"
#include "foundation/log.h"
#include "ibm3270_test_support.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/input_state.h"
#include "session/reformatter_port.h"
#include "session/terminal_port.h"
#include "support/temp_dir.h"
#include "terminal/print_data.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace ibm3270_test;

// Host traffic is captured here as it leaves the emulation: SetUp replaces the host link's send
// callback with one that appends a Piece, holding the bytes of one send call and whether that call
// ended the record. Tests feed a host screen, press keys or feed a read command, and then compare
// the captured pieces, the session's planes and the beep count with what they expect. A long
// record arrives as several pieces with the flag set on the last. The capture lists and flags are
// shared by the tests, so they have to be cleared before each measurement.
struct Piece {
    bool eor;
    Bytes bytes;
};
std::vector<Piece> pieces;
// Telnet commands travel through their own callback and never show up in pieces, so a key such as
// Attn can be checked for sending a command and no record.
std::vector<BYTE> telnet_commands;
// Answer given by the stubbed network test. One test turns it off, and SetUp turns it on again.
bool network_up = true;

// Text in the host code page of session 0.
Bytes ebcdic_text(const std::string& text) {
    Bytes out;
    // The lookup reads the live session's table, so it can be called only while session 0 exists;
    // this is why the tables below wrap such text in lambdas or build it inside a test body. The
    // cast to BYTE keeps a char above 0x7F from becoming a negative index.
    for (char c : text) out.push_back(Sessions_3270[0]->display_to_host[static_cast<BYTE>(c)]);
    return out;
}

// The view's follow of the cursor resumed by the terminal core (KeyRows).
int follows_resumed = 0;

Bytes joined() {
    // The end-of-record flags are dropped, so this serves checks on a record's content where the
    // cut points do not matter. Tests on the cutting walk the pieces themselves.
    Bytes all;
    for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

// The table rows below act on the fixture through its public helpers.
class Ibm3270InboundTest : public Session3270Test {
public:
    using Session3270Test::feed;
    using Session3270Test::s;

    void SetUp() override {
        // The emulation's port, for the keys the keyboard gives (once bound it
        // is bound again by every reset).
        Bind_ibm3270_emulation();
        // The base SetUp comes after the emulation is bound and before the host link and terminal
        // ports are changed, so the replacements below start from the ports it leaves in place.
        Session3270Test::SetUp();
        pieces.clear();
        telnet_commands.clear();
        network_up = true;
        // The current port is copied and then changed, so callbacks that are not replaced here
        // keep the fixture's behaviour.
        HostLinkPort link = Host_link();
        link.Send_to_host = [](int, bool eor, const void* data, int length) {
            const auto* b = static_cast<const BYTE*>(data);
            // The bytes are copied at once because the pointer belongs to the sender, whose buffer
            // may hold other data by the time a test compares it.
            pieces.push_back({eor, Bytes(b, b + length)});
            return length;
        };
        link.Send_telnet_command = [](int, BYTE command) { telnet_commands.push_back(command); };
        link.Network_is_available = [] { return network_up; };
        Bind_host_link_port(link);
        // The core's inhibited test, as the terminal core answers it for a 3270 session.
        TerminalPort terminal = Terminal();
        // Routing the question to the emulation port lets code that asks the terminal core see the
        // same lock state as Is_3270_input_inhibited.
        terminal.Input_is_inhibited = [](int index) { return Emulation_port(EMULATION_3270).Input_inhibited(index); };
        Bind_terminal_port(terminal);
        // State 3 is the one in which keys are accepted: the key rows below show that 2 takes no
        // typed key and 0 refuses keys. Every test that resets the session sets it again for this
        // reason.
        Session_table[0]->host_state = 3;
        Terminal_display_active = 1;
    }

    // A host screen (one record), then the records the keys sent only.
    void screen(const Bytes& record) {
        feed(record);
        pieces.clear();
    }
    void keys(const std::vector<WORD>& host_keys) {
        // Codes given here are already host keys, so the PC key mapping plays no part. Rows that
        // test the mapping, the readiness check or the panned view call Typed_key on the emulation
        // port instead.
        for (WORD k : host_keys) Handle_3270_key(0, k, 1);
    }
    void type(const std::string& text) {
        // A letter's host key code is the letter itself, so plain text needs no mapping.
        for (char c : text) Handle_3270_key(0, static_cast<BYTE>(c), 1);
    }
    Bytes host(const std::string& text) const { return ebcdic(text); }
};

const Bytes EW{0x05, 0xC3};        // Erase/Write, restore the keyboard, reset MDTs
// The Insert Cursor order places the cursor at the current buffer address, so in a form it follows
// the attribute or address of the field meant to receive the typing.
const Bytes IC{0x13};

// ---- AID records

struct AidCase {
    // Shown by SCOPED_TRACE, so a failure in the shared loop names its row.
    const char* name;
    std::function<Bytes()> host_screen;  // empty: the session stays unbound
    // Runs after the host screen and must not send anything itself, which the loop asserts before
    // it presses the key.
    std::function<void(Ibm3270InboundTest&)> typing;
    WORD key;
    // Evaluated after the key was handled, when the host code page table of the session can be
    // read.
    std::function<Bytes(const Ibm3270InboundTest&)> expected;
};

TEST_F(Ibm3270InboundTest, AidRecords) {
    // A label at 0-5, an input field from 7 to 29 with the cursor at 7.
    const auto form = [] { return EW + sf(0x60) + ebcdic_text("NAME:") + sf(0x40) + IC + sba(30) + sf(0x60); };
    // Positions follow from the forms. In the second row A lands at 7, two steps right lead to 10,
    // B lands there and the cursor ends at 11. With leading nulls X lands at 9, yet the address
    // sent is still 7, the start of the field. The wrapping field starts at 1916 and ABCD fills
    // 1918, 1919, 0 and 1, so the cursor ends at 2 and one address covers the whole text.
    const std::vector<AidCase> cases = {
        {"no modified field: the AID and the cursor address",
         form, [](Ibm3270InboundTest&) {}, HOST_KEY_ENTER,
         [](const Ibm3270InboundTest&) { return Bytes{AID_ENTER} + address(7); }},
        {"A, two nulls, B: the nulls between go as spaces",
         form, [](Ibm3270InboundTest& t) { t.type("A"); t.keys({HOST_KEY_RIGHT, HOST_KEY_RIGHT}); t.type("B"); },
         HOST_KEY_ENTER,
         [](const Ibm3270InboundTest& t) { return Bytes{AID_ENTER} + address(11) + sba(7) + t.host("A  B"); }},
        {"leading and trailing nulls are not sent",
         form, [](Ibm3270InboundTest& t) { t.keys({HOST_KEY_RIGHT, HOST_KEY_RIGHT}); t.type("X"); },
         HOST_KEY_ENTER,
         [](const Ibm3270InboundTest& t) { return Bytes{AID_ENTER} + address(10) + sba(7) + t.host("X"); }},
        {"a modified field that wraps the buffer end goes once",
         [] { return EW + sba(1915) + sf(0x40) + sba(1918) + IC + sba(10) + sf(0x60); },
         [](Ibm3270InboundTest& t) { t.type("ABCD"); }, HOST_KEY_ENTER,
         [](const Ibm3270InboundTest& t) { return Bytes{AID_ENTER} + address(2) + sba(1916) + t.host("ABCD"); }},
        {"two modified fields in buffer order",
         [] { return EW + sf(0x40) + sba(10) + sf(0x60) + sba(20) + sf(0x40) + sba(30) + sf(0x60) + sba(21) + IC; },
         [](Ibm3270InboundTest& t) { t.type("Y"); t.keys({HOST_KEY_BACKTAB, HOST_KEY_BACKTAB}); t.type("X"); }, 0x07,  // PF4
         [](const Ibm3270InboundTest& t) {
             // Y was typed first but goes second, as the fields are sent by position. The first
             // Backtab returns from 22 to the start of the same field, 21, and the second reaches
             // the field at 1. PF4 is host key 0x07 and goes out as AID 0xF4.
             return Bytes{0xF4} + address(2) + sba(1) + t.host("X") + sba(21) + t.host("Y");
         }},
        {"PA1 is a short read", form, [](Ibm3270InboundTest& t) { t.type("A"); }, HOST_KEY_PA1,
         [](const Ibm3270InboundTest&) { return Bytes{AID_PA1}; }},
        {"PA2 is a short read", form, [](Ibm3270InboundTest&) {}, HOST_KEY_PA2,
         [](const Ibm3270InboundTest&) { return Bytes{AID_PA2}; }},
        {"PA3 is a short read", form, [](Ibm3270InboundTest&) {}, HOST_KEY_PA3,
         [](const Ibm3270InboundTest&) { return Bytes{AID_PA3}; }},
        {"Clear is a short read", form, [](Ibm3270InboundTest& t) { t.type("A"); }, HOST_KEY_CLEAR,
         [](const Ibm3270InboundTest&) { return Bytes{AID_CLEAR}; }},
        {"unformatted screen: the text with the null rule",
         [] { return EW + sba(3) + IC; },
         [](Ibm3270InboundTest& t) { t.type("LOGON"); t.keys({HOST_KEY_RIGHT}); t.type("X"); }, HOST_KEY_ENTER,
         [](const Ibm3270InboundTest& t) { return Bytes{AID_ENTER} + address(10) + t.host("LOGON X"); }},
        {"unbound session: no AID and no cursor, the text from the input start",
         nullptr, [](Ibm3270InboundTest& t) { t.type("LOGON"); }, HOST_KEY_ENTER,
         [](const Ibm3270InboundTest& t) { return t.host("LOGON"); }},
    };
    for (const AidCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_3270_session(0);
        // The bound state is cleared on its own so that every row begins unbound. Rows with a host
        // screen become bound when that record is fed; the last row feeds none and therefore sends
        // bare text without an AID or cursor address.
        Set_3270_bound_state(0, false);
        Session_table[0]->host_state = 3;
        if (c.host_screen) screen(c.host_screen());
        pieces.clear();
        c.typing(*this);
        ASSERT_TRUE(pieces.empty());
        EXPECT_TRUE(Handle_3270_key(0, c.key, 1));
        // One key press must give one complete record. A second piece here would mean that it had
        // been cut or sent twice.
        ASSERT_EQ(1u, pieces.size());
        EXPECT_TRUE(pieces[0].eor);
        EXPECT_EQ(c.expected(*this), pieces[0].bytes);
        EXPECT_TRUE(Is_3270_input_inhibited(0)) << "an AID locks the keyboard";
    }
}

TEST_F(Ibm3270InboundTest, AnUnboundSessionSendsAShortReadAsAnEmptyRecordAndItsClearKeyOnlyClears) {
    type("LOGON");
    // Calling the sender directly skips the key handler, which refuses PA1 on an unbound session.
    // With no AID to send and no text in a short read, what remains is an empty record that still
    // carries its end mark.
    EXPECT_TRUE(Send_3270_aid(0, AID_PA1));
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ(Bytes{}, pieces[0].bytes);
    EXPECT_TRUE(pieces[0].eor);
    // The AID above locked the keyboard, so the session is reset before the same text is typed for
    // the key checks.
    Reset_3270_session(0);
    Session_table[0]->host_state = 3;
    pieces.clear();
    beeps = 0;
    type("LOGON");
    keys({HOST_KEY_PA1});
    EXPECT_EQ(1, beeps) << "PA1 is not handled on an unbound session";
    keys({HOST_KEY_CLEAR});
    EXPECT_TRUE(pieces.empty());
    // The screen must be blank, since on an unbound session Clear acts locally and LOGON has to be
    // gone without a record being sent.
    EXPECT_EQ(std::vector<std::string>(24), rows(*s));
}

TEST_F(Ibm3270InboundTest, WithoutTheNetworkAnAidSendsNothingAndTheKeyboardStaysUnlocked) {
    screen(EW + sf(0x40) + IC);
    // Cut off only after the screen arrived, so that Enter has a valid form to send and fails
    // because of the network alone. The lock belongs to a sent AID; locking here would leave the
    // operator waiting for a host that never got the record.
    network_up = false;
    EXPECT_FALSE(Handle_3270_key(0, HOST_KEY_ENTER, 1));
    EXPECT_TRUE(pieces.empty());
    EXPECT_FALSE(Is_3270_input_inhibited(0));
}

// While the SSCP talks to the terminal (TN3270E SSCP-LU data, no BIND yet)
// the operator's answer goes as SSCP-LU data: no AID, no cursor address, the
// text typed after the SSCP's; after a BIND the AID record goes as 3270 data.
TEST_F(Ibm3270InboundTest, AnswerToTheSscpGoesAsSscpLuDataUntilABind) {
    // With TN3270E on, the records fed below must begin with the five-byte header, whose first
    // byte is the data type: 0x07 for SSCP-LU data, 0x03 for a BIND image and 0x00 for 3270 data.
    // The last two bytes are the sequence number.
    tn3270e = true;
    Reset_3270_session(0);
    Set_3270_bound_state(0, false);
    Session_table[0]->host_state = 3;
    screen(Bytes{0x07, 0x00, 0x00, 0x00, 0x00} + ebcdic_text("USS:"));
    type("LOGON");
    EXPECT_TRUE(Handle_3270_key(0, HOST_KEY_ENTER, 1));
    ASSERT_EQ(1u, pieces.size());
    // USS: came from the host and is not echoed back: the reply holds just the text typed behind
    // it, under the data type of the conversation it answers.
    EXPECT_EQ((Bytes{0x07, 0x00, 0x00, 0x00, 0x00} + host("LOGON")), pieces[0].bytes);

    // The BIND image switches the session from SSCP-LU to 3270 data. The form in the next record
    // then lets Enter send a normal AID record with the cursor at 0.
    screen(Bytes{0x03, 0x00, 0x00, 0x00, 0x01, 0x31, 0x01});
    screen(Bytes{0x00, 0x00, 0x00, 0x00, 0x02} + EW + IC);
    EXPECT_TRUE(Handle_3270_key(0, HOST_KEY_ENTER, 1));
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ((Bytes{0x00, 0x00, 0x00, 0x00, 0x00, AID_ENTER} + address(0)), pieces[0].bytes);
}

// ---- Read replies

// Read Buffer gives every position, field attributes in their data-stream
// form; Read Modified gives what the last AID key sent (its AID, the cursor
// and the modified fields after Set Buffer Address), or the AID alone after a
// short read; Read Modified All also gives the fields after a short read.
TEST_F(Ibm3270InboundTest, ReadBufferReadModifiedAndReadModifiedAll) {
    struct Case {
        const char* name;
        // Puts the session in the state to be read. Whatever it sends is discarded, and the read
        // command follows directly.
        std::function<void(Ibm3270InboundTest&)> before;  // after the form arrived
        Bytes command;
        std::function<Bytes(const Ibm3270InboundTest&)> expected;
    };
    // A protected "AB" field, a non-display input field holding "PW", an
    // empty input field with the cursor, a protected field from 40.
    const Bytes form = EW + sf(0x60) + ebcdic_text("AB") + sba(10) + sf(0x4C) + ebcdic_text("PW") + sba(20) +
                       sf(0x40) + IC + sba(40) + sf(0x60);
    const auto nothing = [](Ibm3270InboundTest&) {};
    // The typing leaves XY at 21 and 22 and the cursor at 23. Enter both records the AID and locks
    // the keyboard, which the write after it must not undo.
    const auto typed_then_enter = [](Ibm3270InboundTest& t) {
        t.type("XY");
        t.keys({HOST_KEY_ENTER});
        t.feed({0x01, 0x00});  // a write that leaves the keyboard locked keeps the AID
    };
    // The row on the keyboard restore shows that AID and modified flags live apart: the write
    // control 0x02 unlocks and ends the AID, but does not reset the MDTs, so Q is still reported
    // from 21. After PA1 the two read commands differ, as Read Modified repeats the short read
    // while Read Modified All adds the cursor and Z.
    const std::vector<Case> cases = {
        {"Read Buffer: every position, attributes as graphics", nothing, {0xF2},
         [](const Ibm3270InboundTest& t) {
             // An attribute holds one screen position but takes two bytes in the reply, the order
             // and its graphic form. The gaps follow from the form: seven nulls after AB at 3 to
             // 9, seven after PW at 13 to 19, nineteen in the empty field at 21 to 39, and 1920 -
             // 41 after the last attribute at 40.
             Bytes out = Bytes{AID_NONE} + address(21) + Bytes{ORDER_SF, 0x60} + t.host("AB");
             out.resize(out.size() + 7, 0x00);
             out = out + Bytes{ORDER_SF, 0x4C} + t.host("PW");
             out.resize(out.size() + 7, 0x00);
             out = out + Bytes{ORDER_SF, 0x40};
             out.resize(out.size() + 19, 0x00);
             out = out + Bytes{ORDER_SF, 0x60};
             out.resize(out.size() + 1920 - 41, 0x00);
             return out;
         }},
        {"Read Modified, no key yet and nothing modified: no AID and the cursor", nothing, {0xF6},
         [](const Ibm3270InboundTest&) { return Bytes{AID_NONE} + address(21); }},
        {"Read Modified after Enter: its AID, the cursor, the field typed in", typed_then_enter, {0x06},
         [](const Ibm3270InboundTest& t) { return Bytes{AID_ENTER} + address(23) + sba(21) + t.host("XY"); }},
        {"Read Modified All after Enter: the same", typed_then_enter, {0x6E},
         [](const Ibm3270InboundTest& t) { return Bytes{AID_ENTER} + address(23) + sba(21) + t.host("XY"); }},
        {"a keyboard restore ends the AID", [](Ibm3270InboundTest& t) { t.type("Q"); t.keys({HOST_KEY_ENTER}); t.feed({0x01, 0x02}); },
         {0xF6}, [](const Ibm3270InboundTest& t) { return Bytes{AID_NONE} + address(22) + sba(21) + t.host("Q"); }},
        {"Read Modified after PA1: the AID alone",
         [](Ibm3270InboundTest& t) { t.type("Z"); t.keys({HOST_KEY_PA1}); }, {0xF6},
         [](const Ibm3270InboundTest&) { return Bytes{AID_PA1}; }},
        {"Read Modified All after PA1: the fields too",
         [](Ibm3270InboundTest& t) { t.type("Z"); t.keys({HOST_KEY_PA1}); }, {0x6E},
         [](const Ibm3270InboundTest& t) { return Bytes{AID_PA1} + address(22) + sba(21) + t.host("Z"); }},
        {"Read Modified on an unformatted screen: its text", [](Ibm3270InboundTest& t) {
             t.screen(EW + sba(3) + IC);
             t.type("LOGON");
         }, {0xF6},
         [](const Ibm3270InboundTest& t) { return Bytes{AID_NONE} + address(8) + t.host("LOGON"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_3270_session(0);
        Session_table[0]->host_state = 3;
        // The form is fed again for each row because typing sets modified flags and text that
        // would otherwise appear in the next row's reply.
        screen(form);
        c.before(*this);
        pieces.clear();
        feed(c.command);
        // Read Buffer answers with more bytes than one piece takes, so the rows compare the joined
        // bytes and then check that the last piece ends the record.
        EXPECT_EQ(c.expected(*this), joined());
        ASSERT_FALSE(pieces.empty());
        EXPECT_TRUE(pieces.back().eor);
    }
}

TEST_F(Ibm3270InboundTest, ReadBufferSendsEveryPositionInPiecesBelow536Bytes) {
    // No cursor order is given, so the reply reports address 0. A character at 1919 proves that
    // the read goes as far as the final position.
    screen(EW + sf(0x60) + ebcdic_text("AB") + sba(1919) + ebcdic_text("Z"));
    feed({0x02});
    Bytes expected = Bytes{AID_NONE} + address(0) + Bytes{ORDER_SF, 0x60} + host("AB");
    expected.resize(expected.size() + 1916, 0x00);  // positions 3-1918 are nulls, sent as they are
    expected.push_back(host("Z")[0]);
    EXPECT_EQ(expected, joined());
    // The reply has 3 bytes of AID and address, 2 for the attribute, 2 for AB, 1916 nulls and Z:
    // 1924 bytes. At 536 bytes a piece this cannot fit in three.
    ASSERT_GT(pieces.size(), 3u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(pieces[i].bytes.size(), 536u);
        EXPECT_EQ(i + 1 == pieces.size(), pieces[i].eor);
    }
}

// ---- Records cut at the send capacity

TEST_F(Ibm3270InboundTest, RecordsAreCutAtTheSendCapacityWithTheHeaderOnTheFirstPieceOnly) {
    struct Case {
        const char* name;
        // A value of 0 stands for an unset size, which selects the capacity of the whole send
        // buffer less five bytes.
        int max_send_size;
        bool tn3270e;
        std::size_t capacity;
    };
    // Five bytes are kept back for the TN3270E header whether it is used or not: size 100 gives
    // 95, and a first piece with the header comes to 100 again. Sizes 5 and 3 would leave zero or
    // less, so the floor applies and each piece can still carry data forward.
    const Case cases[] = {
        {"size 100: pieces of 95", 100, false, 95},
        {"size 100 over TN3270E", 100, true, 95},
        {"size 5 would leave no room: the floor", 5, false, SEND_FLOOR_3270},
        {"size 3 over TN3270E: the floor", 3, true, SEND_FLOOR_3270},
        {"unset: the whole buffer", 0, false, SEND_BUFFER_3270_SIZE - 5},
    };
    // Ten 78-character input fields, each filled.
    Bytes form = EW;
    // Each row has its attribute in column 0 and a protected one in column 79, leaving columns 1
    // to 78 for input.
    for (int row = 0; row < 10; ++row) form = form + sba(row * 80) + sf(0x40) + sba(row * 80 + 79) + sf(0x60);
    form = form + sba(1) + IC;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset_3270_session(0);
        Session_table[0]->host_state = 3;
        Session_table[0]->max_send_size = c.max_send_size;
        EXPECT_EQ(static_cast<int>(c.capacity), Send_capacity_3270(0));
        // The form carries no TN3270E header, so the mode has to be off while it is fed and is
        // switched on just before the sending part.
        tn3270e = false;
        screen(form);
        tn3270e = c.tn3270e;
        Bytes expected = Bytes{AID_ENTER} + address(1);
        for (int row = 0; row < 10; ++row) {
            // The cursor is placed directly instead of by tabbing, so each text begins in column 1
            // wherever the previous full field left the cursor.
            s->cursor = static_cast<WORD>(row * 80 + 1);
            const std::string text(78, static_cast<char>('A' + row));
            type(text);
            // A field adds a three-byte address order and 78 characters. Ten of them and the
            // leading AID and cursor address make 813 bytes, far above a capacity of 95.
            expected = expected + sba(row * 80 + 1) + host(text);
        }
        // Typing moved the cursor away, and the expected record starts with address 1.
        s->cursor = 1;
        for (int round = 0; round < 2; ++round) {  // the second record is led by the header again
            pieces.clear();
            // The previous Enter locked the keyboard. The text and modified flags remain after it,
            // so the second round must yield the same record.
            Unlock_3270_keyboard(0, true);
            ASSERT_TRUE(Handle_3270_key(0, HOST_KEY_ENTER, 1));
            Bytes all = joined();
            if (c.tn3270e) {
                ASSERT_GE(all.size(), 5u);
                EXPECT_EQ((Bytes{0, 0, 0, 0, 0}), Bytes(all.begin(), all.begin() + 5));
                // The header is taken off once, from the front of the joined bytes. If a later
                // piece repeated it, its five zeros would stay in the text and break the
                // comparison.
                all.erase(all.begin(), all.begin() + 5);
            }
            EXPECT_EQ(expected, all);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_LE(pieces[i].bytes.size(), c.capacity + (i == 0 && c.tn3270e ? 5 : 0));
                EXPECT_EQ(i + 1 == pieces.size(), pieces[i].eor);
            }
            // Checked only where the record exceeds the capacity, because the other rows may send
            // it whole.
            if (c.capacity < expected.size()) {
                EXPECT_GT(pieces.size(), 1u);
            }
        }
    }
}

// ---- Query replies

const Bytes SUMMARY{0x00, 0x0B, 0x81, 0x80, 0x80, 0x86, 0x87, 0x88, 0x81, 0xA6, 0x85};
// These constants are complete replies without the leading 0x88, so the tests can join them in the
// order a query asks for.
const Bytes COLOR{0x00, 0x16, 0x81, 0x86, 0x00, 0x08, 0x00, 0xF4, 0xF1, 0xF1, 0xF2,
                  0xF2, 0xF3, 0xF3, 0xF4, 0xF4, 0xF5, 0xF5, 0xF6, 0xF6, 0xF7, 0xF7};
const Bytes HIGHLIGHTING{0x00, 0x0D, 0x81, 0x87, 0x04, 0x00, 0xF0, 0xF1, 0xF1, 0xF2, 0xF2, 0xF4, 0xF4};
const Bytes REPLY_MODES{0x00, 0x05, 0x81, 0x88, 0x00};
const Bytes USABLE_AREA_3278{0x00, 0x17, 0x81, 0x81, 0x00, 0x00, 0x00, 0x50, 0x00, 0x18, 0x01, 0x00,
                             0x02, 0x00, 0x89, 0x00, 0x02, 0x00, 0x85, 0x09, 0x10, 0x07, 0x80};
const Bytes USABLE_AREA_3279{0x00, 0x17, 0x81, 0x81, 0x00, 0x00, 0x00, 0x50, 0x00, 0x18, 0x01, 0x00,
                             0x0A, 0x02, 0xE5, 0x00, 0x02, 0x00, 0x6F, 0x09, 0x0C, 0x07, 0x80};
const Bytes IMPLICIT{0x00, 0x11, 0x81, 0xA6, 0x00, 0x00, 0x0B, 0x01, 0x00,
                     0x00, 0x50, 0x00, 0x18, 0x00, 0x50, 0x00, 0x18};
const Bytes NULL_REPLY{0x00, 0x04, 0x81, 0xFF};

Bytes character_sets() {
    // Built on each call because the character set and code page follow the session's host code
    // page. The low 16 bits of each identifier go out, high byte first, at the end of the 20-byte
    // reply.
    const DWORD gcsgid = SessionGetHostCharSetId(0);
    const DWORD cpgid = SessionGetHostCodePageId(0);
    return Bytes{0x00, 0x14, 0x81, 0x85, 0x02, 0x00, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                 static_cast<BYTE>(gcsgid >> 8), static_cast<BYTE>(gcsgid), static_cast<BYTE>(cpgid >> 8),
                 static_cast<BYTE>(cpgid)};
}

TEST_F(Ibm3270InboundTest, QueryReplies) {
    struct Case {
        const char* name;
        BYTE model;
        // Starts with its own length, which includes the two length bytes: 0x000E covers the 14
        // bytes of the longest list.
        Bytes structured_field;  // after the WSF command
        std::function<Bytes()> expected;
    };
    // A Query gets the seven replies in a fixed order, whereas a Query List is answered in the
    // order of its codes, as the last row shows. The unknown code 0x99 is passed over when other
    // codes are answered and brings the Null reply when it stands alone. Models 0 and 2 share one
    // usable area; model 3 has another.
    const std::vector<Case> cases = {
        {"Query: all seven, 3278", 2, {0x00, 0x05, 0x01, 0xFF, 0x02},
         [] { return Bytes{0x88} + SUMMARY + COLOR + HIGHLIGHTING + REPLY_MODES + USABLE_AREA_3278 + IMPLICIT + character_sets(); }},
        {"Query: a colour model's usable area", 3, {0x00, 0x05, 0x01, 0xFF, 0x02},
         [] { return Bytes{0x88} + SUMMARY + COLOR + HIGHLIGHTING + REPLY_MODES + USABLE_AREA_3279 + IMPLICIT + character_sets(); }},
        {"Query List of 0x81 and 0x86, in list order", 0, {0x00, 0x08, 0x01, 0xFF, 0x03, 0x00, 0x81, 0x86},
         [] { return Bytes{0x88} + USABLE_AREA_3278 + COLOR; }},
        {"Query List of 0x99 only gives the Null reply", 2, {0x00, 0x07, 0x01, 0xFF, 0x03, 0x00, 0x99},
         [] { return Bytes{0x88} + NULL_REPLY; }},
        {"Query List naming every reply and an unknown one", 2,
         {0x00, 0x0E, 0x01, 0xFF, 0x03, 0x00, 0x85, 0x99, 0xA6, 0x88, 0x87, 0x86, 0x81, 0x80},
         [] { return Bytes{0x88} + character_sets() + IMPLICIT + REPLY_MODES + HIGHLIGHTING + COLOR + USABLE_AREA_3278 + SUMMARY; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is set straight in the record, with no session reset between rows, because the
        // replies are the only thing compared here.
        s->model = c.model;
        pieces.clear();
        feed(Bytes{0xF3} + c.structured_field);
        // The replies share a single record with one leading 0x88, so a piece for each reply would
        // be wrong.
        ASSERT_EQ(1u, pieces.size());
        EXPECT_TRUE(pieces[0].eor);
        EXPECT_EQ(c.expected(), pieces[0].bytes);
    }
}

TEST_F(Ibm3270InboundTest, QueryRepliesThatDoNotFitAreLeftOut) {
    struct Case {
        const char* name;
        int capacity;
        BYTE qcode;
        bool built;
        std::size_t length_after;
    };
    // The buffer already holds 10 bytes, so the space left is the capacity less 10: 32 leaves 22,
    // one short of the 23 for Usable Area, and 33 is exactly enough. Character Sets demands 46
    // bytes of room although it adds 20, which makes 56 the first capacity that works and 30 the
    // length afterwards.
    const Case cases[] = {
        {"under 4 bytes left", 13, QR_NULL, false, 10},
        {"the Null reply fits in 4", 14, QR_NULL, true, 14},
        {"Usable Area needs 23", 32, QR_USABLE_AREA, false, 10},
        {"Usable Area fits in 23", 33, QR_USABLE_AREA, true, 33},
        {"Character Sets asks 46, not its 20 bytes", 55, QR_CHARACTER_SETS, false, 10},
        {"Character Sets with 46", 56, QR_CHARACTER_SETS, true, 30},
        {"an unsupported code", 5000, 0x99, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE buffer[5941] = {};
        int length = 10;
        EXPECT_EQ(c.built, Build_3270_query_reply(0, c.qcode, buffer, &length, c.capacity, true));
        // A reply that was not built must leave the length at 10, or the record would include
        // bytes nobody wrote.
        EXPECT_EQ(static_cast<int>(c.length_after), length);
    }
}

// ---- Screen completion

TEST_F(Ibm3270InboundTest, ScreenCommandsAtTheConfiguredRowAndColumnSetTheScannerRequests) {
    struct Case {
        const char* name;
        int row;
        int column;
        std::string text;  // at row 2, column 0
        BYTE off;
        BYTE forward;
    };
    // The command has to start exactly at the configured position, so three leading spaces hide it
    // until the column is set to 3. Row 200 would begin at position 16000, beyond the 1920 of the
    // screen, and row 23, column 78 leaves two positions, too few for a command; neither may read
    // past the buffer.
    const Case cases[] = {
        {"SS0 turns the scanner off", 2, 0, "CMD:SS0", 1, 0},
        {"SS2 forwards the trigger", 2, 0, "CMD:SS2", 7, 1},
        {"SS1 clears both", 2, 0, "CMD:SS1", 0, 0},
        {"elsewhere on the screen: nothing", 2, 0, "   CMD:SS0", 7, 7},
        {"another command: nothing", 2, 0, "CMD:SS9", 7, 7},
        {"the configured column", 2, 3, "   CMD:SS0", 1, 0},
        {"a configured row outside the screen reads nothing", 200, 0, "CMD:SS0", 7, 7},
        {"a configured column at the buffer end reads nothing outside", 23, 78, "CMD:SS0", 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pConfig->ScreenCommandRow = static_cast<std::uint8_t>(c.row);
        pConfig->ScreenCommandColumn = static_cast<std::uint8_t>(c.column);
        // The value 7 is one that no command sets, so it separates an untouched request from one
        // set to 0. SS2 for example gives 7 and 1, because it writes the forward request and
        // leaves the other alone.
        Set_3270_scanner_request(7, 7);
        // Position 160 is row 2, column 0. The feed ends the record, and that completes the screen
        // and starts the search for a command.
        feed(EW + sba(160) + ebcdic(c.text));
        EXPECT_EQ(c.off, Ibm3270_request_state().scanner_off);
        EXPECT_EQ(c.forward, Ibm3270_request_state().scanner_forward);
    }
}

// Kept outside the test because the callbacks capture nothing; the test zeroes both counters
// first.
int completed_transactions = 0;
int reformatter_notes = 0;

// A host screen completed by its end of record is one transaction, and the
// reformatter hears of it; a block that does not end the record is neither.
TEST_F(Ibm3270InboundTest, EachCompletedHostScreenCountsATransactionAndNotesTheReformatter) {
    completed_transactions = reformatter_notes = 0;
    // The bound port is changed in place here. Adding the comparison counts calls for session 0
    // and ignores others.
    Host_link().StatsCountTransaction = [](int session) { completed_transactions += session == 0; };
    Reformatter().Note_reformatted_screen_change = [](int session) {
        reformatter_notes += session == 0;
        return session;
    };
    screen(EW + sf(0x40) + IC);
    EXPECT_EQ(completed_transactions, 1);
    EXPECT_EQ(reformatter_notes, 1);
    // Enter, then the host's answer in two blocks: one transaction.
    keys({HOST_KEY_ENTER});
    // Passing false leaves the record open, so the count must stay at 1. The next feed carries on
    // the same record, which is why it holds plain text and no command byte, and its end completes
    // the transaction.
    feed(Bytes{0xF1, 0xC3} + sba(80), false);
    EXPECT_EQ(completed_transactions, 1);
    feed(ebcdic("OK"));
    EXPECT_EQ(completed_transactions, 2);
    EXPECT_EQ(reformatter_notes, 2);
}

// Collects what the print job received, over as many data calls as the emulation makes.
std::string printed_3270;
int print_jobs_closed_3270 = 0;
int com_screens_sent_3270 = 0;

TEST_F(Ibm3270InboundTest, PrintDataOnAScreenGoToThePrinterWithoutItsFieldAttributes) {
    // Device and terminal ports outlive the test, so both are saved here and bound again at the
    // end.
    const DevicePort saved = Devices();
    DevicePort devices = saved;
    devices.Open_print_job = [](int) { return true; };
    devices.Print_job_data = [](int, const BYTE* data, int length) {
        printed_3270.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        return true;
    };
    devices.Close_print_job = [](int) { ++print_jobs_closed_3270; };
    // Claims a match for every screen, so the count of sends depends on whether the emulation
    // offers the screen to the serial port at all.
    devices.Com_screen_trigger_found = [](int, const PrintScreen&) { return true; };
    devices.Com_screen_trigger_send = [](int, const PrintScreen&) { return ++com_screens_sent_3270 > 0; };
    Bind_device_port(devices);
    com_screens_sent_3270 = 0;
    Serial_input_enabled = true;
    const TerminalPort saved_terminal = Terminal();
    TerminalPort terminal = saved_terminal;
    // The fixture's entries are replaced by the real functions for finding the markers and parsing
    // the data, since the result depends on both.
    terminal.Configured_text_on_screen = Configured_text_on_screen;
    terminal.Parse_print_data = Parse_print_data;
    Bind_terminal_port(terminal);
    printed_3270.clear();
    print_jobs_closed_3270 = 0;
    pConfig->PrintTriggerRow = 0;
    pConfig->PrintTriggerColumn = 0;
    std::strcpy(pConfig->PrintStartMarker, "PRN:");
    std::strcpy(pConfig->PrintEndMarker, ":PRN");
    pConfig->ScreenCommandRow = 2;
    pConfig->ScreenCommandColumn = 0;
    // The off request gets the marker value 7 while the forward request is passed back unchanged,
    // so a scanner command acted upon would be visible as 1.
    Set_3270_scanner_request(7, Ibm3270_request_state().scanner_forward);
    pConfig->PrintDataDetect = 1;
    // The attribute lies at position 6, between HE and LLO, and must not reach the printer as a
    // blank. The 1 behind the end marker is outside the print data. The same screen also has a
    // valid scanner command in row 2, which must be ignored while printing takes precedence.
    feed(EW + sba(0) + ebcdic("PRN:HE") + sf(0x20) + ebcdic("LLO:PRN1") + sba(160) + ebcdic("CMD:SS0"));
    EXPECT_EQ(printed_3270, "HELLO");
    EXPECT_EQ(print_jobs_closed_3270, 1) << "the job ends with its end marker";
    EXPECT_EQ(7, Ibm3270_request_state().scanner_off) << "a print screen is no screen of commands";
    EXPECT_EQ(0, com_screens_sent_3270) << "nor a screen for the serial port's trigger";
    // With detection off the same screen is an ordinary one.
    printed_3270.clear();
    pConfig->PrintDataDetect = 0;
    // The identical screen now runs the scanner command and goes to the serial trigger, which
    // shows that the print detection alone held both back.
    feed(EW + sba(0) + ebcdic("PRN:HE") + sf(0x20) + ebcdic("LLO:PRN1") + sba(160) + ebcdic("CMD:SS0"));
    EXPECT_EQ(printed_3270, "");
    EXPECT_EQ(1, Ibm3270_request_state().scanner_off);
    EXPECT_EQ(1, com_screens_sent_3270);
    Serial_input_enabled = false;
    Bind_device_port(saved);
    Bind_terminal_port(saved_terminal);
}

TEST_F(Ibm3270InboundTest, AHostMessageScreenLocksTheKeyboardUntilReset) {
    pConfig->MessageDisplayMode = 2;
    ScreenPort port = Screen();
    // The stub reports each screen as a message shown to the operator, which makes the emulation
    // lock input although the form's write control asks for the keyboard to be restored.
    port.Display_incoming_message = [](int, bool) { return true; };
    Bind_screen_port(port);
    screen(EW + sf(0x40) + IC);
    EXPECT_TRUE(Is_3270_input_inhibited(0));
    type("A");
    // Position 1 is the first of the input field, where A would have landed had the key been
    // taken.
    EXPECT_EQ(0, s->characters[1]);
    keys({HOST_KEY_RESET});
    EXPECT_FALSE(Is_3270_input_inhibited(0));
    // Reset has to do two things: release the lock and mark the message as dismissed.
    EXPECT_EQ(1, Session_table[0]->message_dismissed);
}

// ---- Secrets stay out of the log

TEST_F(Ibm3270InboundTest, TypedTextNeverReachesTheLog) {
    test_support::TempDir dir;
    const std::string log_file = dir.file("3270.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
    // An unformatted logon line and a non-display password field.
    screen(EW + IC);
    // The letters of the secret parts are checked both as text and as key codes, for example 0051h
    // for Q. LOGON itself is not on the list of forbidden strings.
    type("LOGON QZXJ");
    keys({HOST_KEY_ENTER});
    screen(EW + sf(0x60) + ebcdic_text("PASSWORD") + sf(0x4C) + IC + sba(30) + sf(0x60));
    type("WQVY");
    keys({HOST_KEY_ENTER});
    // The reply to this command holds the whole buffer, the password field included, so it tests a
    // second way for the text to reach the log.
    feed({0x02});  // Read Buffer
    // The log is reset before its file is read. The check that follows then requires a known line,
    // because the searches for forbidden strings would also succeed on an empty file.
    ResetLogForTesting();
    const std::string log = test_support::ReadFileBytes(log_file);
    EXPECT_NE(std::string::npos, log.find("Sending bound data to host")) << "the log was written";
    // Neither the text nor the key codes of its letters.
    for (const char* secret : {"QZXJ", "WQVY", "0051h", "005Ah", "0058h", "004Ah", "0057h", "0056h", "0059h"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, log.find("Adding pos")) << "no per-character trace";
}

namespace {
std::vector<Bytes> noted_secrets;
// The number of pieces already sent when a secret was noted. Zero proves the order, which the two
// lists could not show by themselves.
std::size_t pieces_when_noted = 0;
}  // namespace

// Regression: the bytes of a non-display field went into the dumps of sent
// data (the log, the network log, the console's trace). The emulation now
// hands them to the connection, which masks them, before any is sent; and
// the cursor in such a field is reported as in a hidden one (keys there are
// traced masked and not captured into scripts).
TEST_F(Ibm3270InboundTest, NonDisplayFieldBytesAreHandedOverToBeMaskedBeforeTheyAreSent) {
    noted_secrets.clear();
    HostLinkPort link = Host_link();
    link.Note_sent_secret = [](int, const BYTE* data, int length) {
        // Copied like the sent pieces, since the data pointer is only known to be good during the
        // call.
        noted_secrets.emplace_back(data, data + length);
        pieces_when_noted = pieces.size();
    };
    Bind_host_link_port(link);
    // The visible input field runs from 6 to 19. The attribute 0x4C at 29 opens the non-display
    // field from 30 to 39, so one Tab leads from the first to the second.
    screen(EW + sf(0x60) + ebcdic_text("USER") + sf(0x40) + IC + sba(20) + sf(0x60) + ebcdic_text("PASSWORD") +
           sf(0x4C) + sba(40) + sf(0x60));
    EXPECT_FALSE(Emulation_port(EMULATION_3270).Cursor_in_hidden_field(0));
    type("ALICE");
    keys({HOST_KEY_TAB});
    EXPECT_TRUE(Emulation_port(EMULATION_3270).Cursor_in_hidden_field(0));
    type("Zq7 pw");
    keys({HOST_KEY_ENTER});
    // Exactly one entry is expected although two fields were typed: ALICE is in a displayed field
    // and must not be noted. The entry is compared in host code, the form in which the bytes
    // leave.
    ASSERT_EQ(1u, noted_secrets.size());
    EXPECT_EQ(host("Zq7 pw"), noted_secrets[0]);
    EXPECT_EQ(0u, pieces_when_noted) << "noted after the record went";
    ASSERT_FALSE(pieces.empty());
    const Bytes& sent = pieces.back().bytes;
    // Masking applies to the dumps and must not change the record, so the noted bytes have to
    // appear in it unaltered.
    EXPECT_NE(sent.end(), std::search(sent.begin(), sent.end(), noted_secrets[0].begin(), noted_secrets[0].end()))
        << "the host still gets the password";
}

// ---- Keys

TEST(Ibm3270KeyMapTest, PcKeysOntoHostKeys) {
    Reset_core_state();
    // The session count comes before the records are created from it. This test has no fixture, so
    // it builds its own core state and takes it down again at the end.
    Session_count = 1;
    Create_session_records();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    Current_session = 0;
    struct Case {
        const char* name;
        EmulationType type;
        // Copied to the global Cursor_move_mode, which decides whether Up and Down step the cursor
        // or move between fields.
        bool cursor_keys;
        WORD pc;
        bool mapped;
        // For a key that is not mapped this is the PC code again, as the mapping then leaves the
        // value alone.
        WORD host;
    };
    // Function keys run on in tens through the shifts: F1 to F10 give PF1 to PF10, Shift begins at
    // PF11 and Ctrl at PF21, so Ctrl+F4 is PF24. The host code is the PF number plus 3, hence 27
    // or 0x1B. A raw byte is returned with 0xC000 added, as in 0xC0E9 for 0xE9.
    const Case cases[] = {
        {"3270 Enter", EMULATION_3270, false, 13, true, HOST_KEY_ENTER},
        {"3270 Esc is Clear", EMULATION_3270, false, 27, true, HOST_KEY_CLEAR},
        {"3270 Ctrl+R is Reset", EMULATION_3270, false, 18, true, HOST_KEY_RESET},
        {"5250 Esc is Reset", EMULATION_5250, false, 27, true, HOST_KEY_RESET},
        {"5250 LF is Enter", EMULATION_5250, false, 10, true, HOST_KEY_ENTER},
        {"5250 CR is a raw byte", EMULATION_5250, false, 13, true, 0xC00D},
        {"F1 is PF1", EMULATION_3270, false, 0x3B00, true, 0x0004},
        {"F10 is PF10", EMULATION_3270, false, 0x4400, true, 0x000D},
        {"Shift+F1 is PF11", EMULATION_3270, false, 0x5400, true, 0x000E},
        {"Shift+F3 is PF13", EMULATION_3270, false, 0x5600, true, 0x0010},
        {"Ctrl+F4 is PF24", EMULATION_5250, false, 0x6100, true, 0x001B},
        {"Up outside cursor-keys mode is Backtab", EMULATION_3270, false, 0x4800, true, HOST_KEY_BACKTAB},
        {"Up in cursor-keys mode", EMULATION_3270, true, 0x4800, true, HOST_KEY_UP},
        {"Down outside cursor-keys mode is Tab", EMULATION_3270, false, 0x5000, true, HOST_KEY_TAB},
        {"End is Dup", EMULATION_3270, false, 0x4F00, true, HOST_KEY_DUP},
        {"Ctrl+S is SysReq", EMULATION_3270, false, 19, true, HOST_KEY_SYSREQ},
        {"PA3", EMULATION_3270, false, 0xCE33, true, HOST_KEY_PA3},
        {"Ctrl+PgDn for 5250", EMULATION_5250, false, 0x7600, true, 0x00E8},
        {"a letter is itself", EMULATION_3270, false, 'q', true, 'q'},
        {"another byte is raw", EMULATION_3270, false, 0xE9, true, 0xC0E9},
        {"an unknown code is no key", EMULATION_3270, false, 0x8800, false, 0x8800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session_table[0]->emulation_type = c.type;
        Cursor_move_mode = c.cursor_keys;
        // The mapping overwrites its argument, so it works on a copy and the row keeps the
        // original code.
        WORD key = c.pc;
        EXPECT_EQ(c.mapped, Map_pc_key_to_host_key(&key));
        EXPECT_EQ(c.host, key);
    }
    // The mode is global and would change the Up and Down keys of later tests if it stayed on.
    Cursor_move_mode = false;
    Reset_session_table();
    FreeCurrentTerminalConfig();
    Reset_core_state();
}

// Form for the key rows: input fields 1-3 (then an autoskip attribute at 4),
// 21-39 and 61-79, each ended by a protected attribute.
Bytes key_form() {
    // The cursor order comes last, after a return to position 1, so each row begins in the first
    // input field.
    return EW + sf(0x40) + sba(4) + sf(0xF0) + sba(20) + sf(0x40) + sba(40) + sf(0x60) + sba(60) + sf(0x40) +
           sba(80) + sf(0x60) + sba(1) + IC;
}

TEST_F(Ibm3270InboundTest, KeyRows) {
    struct Case {
        const char* name;
        // Changes the configuration or state as needed and presses the keys; the loop has already
        // prepared a fresh session and form.
        std::function<void(Ibm3270InboundTest&)> act;
        std::function<void(Ibm3270InboundTest&)> check;
    };
    // Rows are independent of one another. Those that need the 3270 key mapping or the terminal
    // core's view use Typed_key, the others hand over host key codes directly.
    const std::vector<Case> cases = {
        {"locked after Enter: keys are refused until Reset",
         [](Ibm3270InboundTest& t) {
             t.keys({HOST_KEY_ENTER});
             pieces.clear();
             t.type("A");
             t.keys({HOST_KEY_PF1, HOST_KEY_TAB});
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_TRUE(pieces.empty());
             EXPECT_EQ(0, t.s->characters[1]);
             // The letter, PF1 and Tab were each refused with a beep. Reset is the key that still
             // works in this state.
             EXPECT_EQ(3, beeps);
             t.keys({HOST_KEY_RESET});
             EXPECT_FALSE(Is_3270_input_inhibited(0));
             t.type("A");
             EXPECT_EQ('A', t.s->characters[1]);
         }},
        {"a typed key before the host session is ready is not taken",
         [](Ibm3270InboundTest&) {
             Session_table[0]->host_state = 2;
             // Panning is switched on so that the row can also show that an ignored key leaves the
             // view where it is.
             Pan_mode = true;
             Emulation_port(EMULATION_3270).Typed_key(0, 'A');
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ(0, t.s->characters[1]);
             EXPECT_EQ(0, beeps);
             EXPECT_EQ(0, follows_resumed);
             // A key that is not taken does not end panning, so the global has to be cleared by
             // hand before the next row.
             Pan_mode = false;
         }},
        {"a typed key brings a panned view back to the cursor",
         [](Ibm3270InboundTest&) {
             Pan_mode = true;
             Emulation_port(EMULATION_3270).Typed_key(0, 'A');
             Emulation_port(EMULATION_3270).Typed_key(0, 'B');
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ('A', t.s->characters[1]);
             EXPECT_EQ('B', t.s->characters[2]);
             EXPECT_EQ(1, follows_resumed) << "once: the second key finds the view following";
         }},
        {"Enter while locked acts as Reset with the setting",
         [](Ibm3270InboundTest&) {
             pConfig->NewLineIsEnter = 1;
             // The same key is pressed twice with different results: unlocked it sends Enter, and
             // locked it acts as Reset and must send nothing.
             Emulation_port(EMULATION_3270).Typed_key(0, 13);  // locks
             pieces.clear();
             Emulation_port(EMULATION_3270).Typed_key(0, 13);  // Reset
         },
         [](Ibm3270InboundTest&) {
             EXPECT_TRUE(pieces.empty());
             EXPECT_FALSE(Is_3270_input_inhibited(0));
         }},
        {"autoskip at a field's end tabs on, and auto-enter mode 3 sends Enter",
         [](Ibm3270InboundTest& t) {
             pConfig->AutoEnterMode3270 = 3;
             t.type("ABC");
         },
         [](Ibm3270InboundTest& t) {
             ASSERT_EQ(1u, pieces.size());
             // ABC fills 1 to 3, and the autoskip attribute at 4 moves the cursor on to 21 before
             // Enter goes out. The record therefore reports 21 as the cursor, while the modified
             // field still starts at 1.
             EXPECT_EQ(Bytes{AID_ENTER} + address(21) + sba(1) + t.host("ABC"), pieces[0].bytes);
         }},
        {"autoskip without auto-enter only moves",
         [](Ibm3270InboundTest& t) { t.type("ABC"); },
         [](Ibm3270InboundTest& t) {
             EXPECT_TRUE(pieces.empty());
             EXPECT_EQ(21, t.s->cursor);
         }},
        {"Dup in mid-field stores 0x1C and tabs to the next field",
         [](Ibm3270InboundTest& t) {
             // Tab leads to 21, AB takes 21 and 22, and Dup is stored at 23 before the cursor
             // jumps to the next field at 61.
             t.keys({HOST_KEY_TAB});
             t.type("AB");
             t.keys({HOST_KEY_DUP});
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ(0x1C, t.s->characters[23]);
             EXPECT_EQ(61, t.s->cursor);
         }},
        {"PF13 sends 0xC1", [](Ibm3270InboundTest& t) { t.keys({0x0010}); },
         [](Ibm3270InboundTest&) {
             // Host key 0x0010 is PF13 by the rule of number plus 3. Nothing was typed, so the AID
             // is followed by the cursor address and no field.
             ASSERT_EQ(1u, pieces.size());
             EXPECT_EQ(Bytes{0xC1} + address(1), pieces[0].bytes);
         }},
        {"PF24 sends 0x4C", [](Ibm3270InboundTest& t) { t.keys({0x001B}); },
         [](Ibm3270InboundTest&) {
             ASSERT_EQ(1u, pieces.size());
             EXPECT_EQ(0x4C, pieces[0].bytes[0]);
         }},
        {"PA3 sends 0x6B", [](Ibm3270InboundTest& t) { t.keys({HOST_KEY_PA3}); },
         [](Ibm3270InboundTest&) {
             ASSERT_EQ(1u, pieces.size());
             EXPECT_EQ(Bytes{0x6B}, pieces[0].bytes);
         }},
        {"SysReq without Test Request clears the screen and sends Telnet IP",
         [](Ibm3270InboundTest& t) {
             t.type("A");
             t.keys({HOST_KEY_SYSREQ});
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ(std::vector<BYTE>{244}, telnet_commands);
             EXPECT_TRUE(pieces.empty());
             EXPECT_EQ(std::vector<std::string>(24), rows(*t.s));
         }},
        {"SysReq with Test Request sends AID 0xF0",
         [](Ibm3270InboundTest& t) {
             pConfig->SysReqAsAid3270 = 1;
             t.keys({HOST_KEY_SYSREQ});
         },
         [](Ibm3270InboundTest&) {
             EXPECT_TRUE(telnet_commands.empty());
             ASSERT_EQ(1u, pieces.size());
             EXPECT_EQ(0xF0, pieces[0].bytes[0]);
         }},
        {"Attn sends Telnet BRK", [](Ibm3270InboundTest& t) { t.keys({HOST_KEY_ATTN}); },
         [](Ibm3270InboundTest&) { EXPECT_EQ(std::vector<BYTE>{243}, telnet_commands); }},
        {"Up outside cursor-keys mode acts as Backtab",
         [](Ibm3270InboundTest& t) {
             // From the start of the second field at 21, Backtab goes to the field before it, at
             // 1.
             t.keys({HOST_KEY_TAB});
             Emulation_port(EMULATION_3270).Typed_key(0, 0x4800);
         },
         [](Ibm3270InboundTest& t) { EXPECT_EQ(1, t.s->cursor); }},
        {"Delete at a field's end clears the last position",
         [](Ibm3270InboundTest& t) {
             t.keys({HOST_KEY_TAB});
             t.type(std::string(19, 'X'));  // fills 21-39
             // Filling the field moved the cursor beyond it, so it is set back to the last
             // position by hand.
             t.s->cursor = 39;
             t.keys({HOST_KEY_DELETE});
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ(0, t.s->characters[39]);
             EXPECT_EQ('X', t.s->characters[38]);
             // Deleting at 39 has no character to pull in from the right. The attribute at 40 must
             // stay where it is, or the field would lose its end.
             EXPECT_TRUE(t.s->attributes[40] & AP_FIELD);
         }},
        {"insert into a full field is refused and loses nothing",
         [](Ibm3270InboundTest& t) {
             t.keys({HOST_KEY_TAB});
             // Nineteen characters fill 21 to 39 completely. Shifting right on its own would drop
             // the Y, so the key has to look for room first and refuse with a beep.
             t.type(std::string(18, 'X') + "Y");
             t.s->cursor = 21;
             t.keys({HOST_KEY_INSERT});
             t.type("Z");
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ('X', t.s->characters[21]);
             EXPECT_EQ('Y', t.s->characters[39]);
             EXPECT_EQ(1, beeps);
         }},
        {"insert at a field's end with room takes the last position",
         [](Ibm3270InboundTest& t) {
             t.keys({HOST_KEY_TAB});
             // Eighteen characters leave 39 empty, and the cursor stands on it when insert mode is
             // turned on.
             t.type(std::string(18, 'X'));
             t.keys({HOST_KEY_INSERT});
             t.type("Z");
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ('Z', t.s->characters[39]);
             // The attribute at 40 is protected without autoskip, so the cursor just passes over
             // it to 41. The first field's attribute, in contrast, makes it tab to the next field.
             EXPECT_EQ(41, t.s->cursor) << "past a protected attribute that is not autoskip";
             EXPECT_EQ(0, beeps);
         }},
        {"typing onto a protected position is refused",
         [](Ibm3270InboundTest& t) {
             // Position 45 lies in the protected area between 40 and 60.
             t.s->cursor = 45;
             t.type("Q");
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ(0, t.s->characters[45]);
             EXPECT_EQ(1, beeps);
         }},
        {"an inactive session refuses every key",
         [](Ibm3270InboundTest& t) {
             Session_table[0]->host_state = 0;
             t.keys({HOST_KEY_ENTER});
             t.type("A");
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_TRUE(pieces.empty());
             EXPECT_EQ(0, t.s->characters[1]);
         }},
        {"Erase EOF outside an input field is refused; inside it erases",
         [](Ibm3270InboundTest& t) {
             t.type("AB");
             // Erasing from 2 removes B and keeps A in front of the cursor. The second press at 45
             // is in a protected field and accounts for the single beep.
             t.s->cursor = 2;
             t.keys({HOST_KEY_ERASE_EOF});
             t.s->cursor = 45;
             t.keys({HOST_KEY_ERASE_EOF});
         },
         [](Ibm3270InboundTest& t) {
             EXPECT_EQ('A', t.s->characters[1]);
             EXPECT_EQ(0, t.s->characters[2]);
             EXPECT_EQ(1, beeps);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows change settings such as AutoEnterMode3270, so the defaults are restored before each
        // of them.
        ResetTerminalConfig(EnsureCurrentTerminalConfig());
        Reset_3270_session(0);
        Session_table[0]->host_state = 3;
        // Insert mode is cleared separately so that a row that turned it on cannot affect the
        // typing in the next.
        Set_3270_insert_mode(false);
        screen(key_form());
        // Cleared after the form was fed, so that the counts contain what the row itself causes.
        beeps = 0;
        telnet_commands.clear();
        follows_resumed = 0;
        // Stands in for the terminal core: it ends panning as well as counting, which is what lets
        // a second key find the view already following.
        Terminal().ResumeCursorFollow = [] {
            Pan_mode = false;
            ++follows_resumed;
        };
        c.act(*this);
        c.check(*this);
    }
}

TEST_F(Ibm3270InboundTest, RandomKeysKeepTheSessionInRange) {
    // A fixed seed gives the same key sequence in every run, so a failure can be repeated.
    std::mt19937 random(3270);
    screen(key_form());
    // Besides the editing and AID keys the list holds letters, a raw byte code, a PF key and
    // 0x00E8, so codes of quite different kinds follow one another in any order.
    static constexpr WORD KEYS[] = {HOST_KEY_ENTER, HOST_KEY_CLEAR, HOST_KEY_PA1, HOST_KEY_RIGHT, HOST_KEY_LEFT,
                                    HOST_KEY_UP, HOST_KEY_DOWN, HOST_KEY_HOME, HOST_KEY_NEW_LINE, HOST_KEY_TAB,
                                    HOST_KEY_BACKTAB, HOST_KEY_ERASE_INPUT, HOST_KEY_DUP, HOST_KEY_INSERT,
                                    HOST_KEY_DELETE, HOST_KEY_RESET, HOST_KEY_FIELD_MARK, HOST_KEY_ERASE_EOF,
                                    HOST_KEY_RIGHT_TWO, HOST_KEY_LEFT_TWO, 'A', 'z', 0xC041, 0x0005, 0x00E8};
    pConfig->AutoEnterMode = 3;
    pConfig->AutoEnterMode3270 = 4;
    for (int i = 0; i < 20000; ++i) {
        Handle_3270_key(0, KEYS[random() % std::size(KEYS)], 1);
        // About one key in fifty is followed by a fresh form, which restores the keyboard; without
        // it an AID key would leave most later keys refused. Feeding the form also empties the
        // pieces, so the size check at the end covers those sent since the last form.
        if (random() % 50 == 0) screen(key_form());
        // The cursor is an index into the session's planes, so it is tested after each key, and
        // the first one out of range stops the run.
        ASSERT_LT(s->cursor, Total_3270(*s));
    }
    for (const Piece& p : pieces) EXPECT_LE(p.bytes.size(), static_cast<std::size_t>(Send_capacity_3270(0)));
}

// ---- Cursor keys

TEST_F(Ibm3270InboundTest, CursorKeysFromTheCornersAndTheMiddle) {
    // One unprotected field at row 5, column 10 on a protected screen.
    screen(EW + Bytes{0x02} + sf(0x60) + sba(5 * 80 + 9) + sf(0x40) + sba(5 * 80 + 20) + sf(0x60));
    struct Case {
        const char* name;
        int from;
        // A PC key code, which goes through the mapping first, so that the effect of
        // Cursor_move_mode is part of what is tested.
        WORD pc_key;  // the terminal core's key code
        int to;
    };
    const WORD UP = 0x4800, DOWN = 0x5000, LEFT = 0x4B00, RIGHT = 0x4D00;
    // The last position, 1919. Steps are taken modulo the 1920 positions: down from here is 1999,
    // which becomes 79, and up from 79 is -1, which becomes 1919.
    const int last = 24 * 80 - 1;
    // Cursor-keys mode: a step of one cell or one row, wrapping round the buffer.
    const Case moves[] = {
        {"top left, up", 0, UP, 23 * 80},           {"top left, left", 0, LEFT, last},
        {"top left, right", 0, RIGHT, 1},           {"top left, down", 0, DOWN, 80},
        {"top right, right", 79, RIGHT, 80},         {"top right, up", 79, UP, last},
        {"bottom left, down", 23 * 80, DOWN, 0},     {"bottom left, left", 23 * 80, LEFT, 22 * 80 + 79},
        {"bottom right, right", last, RIGHT, 0},     {"bottom right, down", last, DOWN, 79},
        {"middle, up", 12 * 80 + 40, UP, 11 * 80 + 40}, {"middle, down", 12 * 80 + 40, DOWN, 13 * 80 + 40},
        {"middle, left", 12 * 80 + 40, LEFT, 12 * 80 + 39}, {"middle, right", 12 * 80 + 40, RIGHT, 12 * 80 + 41},
    };
    Cursor_move_mode = true;
    for (const Case& c : moves) {
        SCOPED_TRACE(c.name);
        s->cursor = static_cast<WORD>(c.from);
        WORD host_key = c.pc_key;
        // Asserted because an unmapped key would pass its PC code to the key handler and make the
        // cursor check meaningless.
        ASSERT_TRUE(Map_pc_key_to_host_key(&host_key));
        Handle_3270_key(0, host_key, 1);
        EXPECT_EQ(c.to, s->cursor);
    }
    // Outside it Up and Down go to the previous and the next input field;
    // Left and Right still step.
    Cursor_move_mode = false;
    // The single input field starts at 410. Down from 1000 finds no field before the buffer's end
    // and comes round to it, and Up from 0 reaches it by wrapping backwards.
    const Case tabs[] = {
        {"middle, down: the next field, wrapping", 12 * 80 + 40, DOWN, 5 * 80 + 10},
        {"top left, up: the field before, wrapping", 0, UP, 5 * 80 + 10},
        {"middle, left", 12 * 80 + 40, LEFT, 12 * 80 + 39},
    };
    for (const Case& c : tabs) {
        SCOPED_TRACE(c.name);
        s->cursor = static_cast<WORD>(c.from);
        WORD host_key = c.pc_key;
        ASSERT_TRUE(Map_pc_key_to_host_key(&host_key));
        Handle_3270_key(0, host_key, 1);
        EXPECT_EQ(c.to, s->cursor);
    }
    // Most of these moves pass through protected positions. Moving there is allowed and must not
    // beep; it is typing there that gets refused.
    EXPECT_EQ(0, beeps);
}

}  // namespace
