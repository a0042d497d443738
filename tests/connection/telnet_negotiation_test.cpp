// Telnet negotiation as replay tables: host bytes in (split into reads as
// listed), data, reply bytes and TCP events out. The replies are captured
// at the layer's one reply sink; the tests at the end go through the TCP
// library and a loopback peer.
#include "connection/connection_manager.h"
#include "connection/wire/telnet.h"
#include "connection/wire/telnet_constants.h"
#include "foundation/code_page_session.h"
#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "tcp_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// Takes ints so that values above 127 can be listed without a cast, and builds the string byte by
// byte so that zeros survive. B({0}) is a string of one byte, where a "\0" literal would convert
// to an empty one.
Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

std::string hex(const Bytes& b) { return tcp_test::hex(b.data(), static_cast<int>(b.size())); }

// Symbolic pieces of a Telnet stream.
const Bytes IAC = B({0xFF});
const Bytes SE = B({0xFF, 0xF0});
// Opens a sub-negotiation for the option, IAC SB option; the caller adds the body and SE. The body
// is taken as it stands, so a 255 in it has to be written doubled by the caller.
Bytes sb(int option) { return B({0xFF, 0xFA, option}); }
Bytes verb(int v, int option) { return B({0xFF, v, option}); }
Bytes will(int option) { return verb(0xFB, option); }
Bytes wont(int option) { return verb(0xFC, option); }
Bytes do_(int option) { return verb(0xFD, option); }
Bytes dont(int option) { return verb(0xFE, option); }
// After the option number, 1 is SEND and 0 is IS, in both TERMINAL-TYPE and NEW-ENVIRON. This
// request is thus FF FA 18 01 FF F0.
const Bytes TTYPE_SEND = sb(24) + B({1}) + SE;
const Bytes ENVIRON_SEND = sb(39) + B({1}) + SE;
Bytes ttype_is(const Bytes& name) { return sb(24) + B({0}) + name + SE; }
const Bytes DEVICE_TYPE_SEND = sb(40) + B({8, 2}) + SE;
// In TN3270E, 2 7 is DEVICE-TYPE REQUEST, and a 1 (CONNECT) puts the LU name after the type. With
// no LU the 1 must be absent too, which is the form expected after a REJECT.
Bytes device_type_request(const Bytes& type, const Bytes& lu = "") {
    return sb(40) + B({2, 7}) + type + (lu.empty() ? "" : B({1}) + lu) + SE;
}
const Bytes FUNCTIONS_REQUEST_NONE = sb(40) + B({3, 7}) + SE;
const Bytes FUNCTIONS_IS_NONE = sb(40) + B({3, 4}) + SE;
// None of these bytes is 255 or one of the codes 0 to 3, so the seed can stand in a
// sub-negotiation without escapes.
const Bytes HOST_SEED = B({0x5A, 0x13, 0xC4, 0x07, 0xE1, 0x9F, 0x22, 0x6B});
// A host's NEW-ENVIRON SEND as it writes it: 71 bytes asking for USER, the
// IBMRSEED seed, DEVNAME, KBDTYPE, CODEPAGE, CHARSET and IBMSUBSPW.
Bytes host_environ_send() {
    // The length adds up as 3 bytes of IAC SB option, 2 for SEND and VAR, 4 for USER, 1 + 8 + 8
    // for IBMRSEED with its seed, 43 for the five names with their 03 markers, and 2 for IAC SE:
    // 71. The seed lies at offsets 18 to 25, which matters for the tests that cut this request.
    Bytes out = sb(39) + B({1, 0}) + "USER" + B({3}) + "IBMRSEED" + HOST_SEED;
    for (const char* name : {"DEVNAME", "KBDTYPE", "CODEPAGE", "CHARSET", "IBMSUBSPW"}) out += B({3}) + name;
    return out + SE;
}

// The defaults describe a VT100 session with no variables to send, so {} in a table means exactly
// that and a row lists just the leading fields it changes, as in {0, "DEV"}.
struct SessionSetup {
    int term_type = 21;
    const char* device_name = "";
    int device_name_counter = 0;
    bool environ = false;
};

class TelnetNegotiation : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks, the connection manager and the session's code page live outside the fixture.
        // They are put into a known state before the hooks below are set, since a reset afterwards
        // could remove them again.
        Reset_telnet_for_testing();
        Reset_connection_manager();
        SessionSetServerCodePage(0, 1252);  // no IBM character set: no code-page variables
        // One entry is stored per call of the hook, so a test can count the replies as well as
        // compare their bytes.
        Telnet_hooks().Reply = [this](int session, const BYTE* data, int length) {
            EXPECT_EQ(session, 0);
            replies.push_back(Bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
        };
        Connection_manager_hooks().Tcp_event = [this](int session, int code, const void* payload, int length) {
            std::string line = tcp_test::event_line(session, code);
            // A terminal-type event carries the index of the type as four bytes. They are copied
            // out, as a void pointer promises no alignment, and the line becomes for example "s0
            // event 10 type 21".
            if (code == TCP_EVENT_TERM_TYPE && length == 4) {
                std::int32_t index = 0;
                std::memcpy(&index, payload, 4);
                line += " type " + std::to_string(index);
            }
            events.push_back(line);
        };
    }
    void TearDown() override {
        // The hooks capture this fixture, so they have to be gone before it is destroyed; a later
        // reply would otherwise write into a dead object.
        Reset_telnet_for_testing();
        Reset_connection_manager();
    }

    void Prepare(const SessionSetup& setup) {
        // Clears what negotiation changes in a session: the current type, a dropped LU, the state
        // of open commands. Anything a test sets by hand, such as the sign-on fields, must
        // therefore be set after Prepare.
        s = TcpSession{};
        s.session = 0;
        s.state = TCP_STATE_CONNECTED;
        s.term_type = setup.term_type;
        s.requested_term_type = static_cast<DWORD>(setup.term_type);
        // strncpy adds no terminator when the name fills all 10 bytes, as ABCDEFGHIJ does; the
        // zero behind it has to come from the cleared session.
        std::strncpy(s.device_name, setup.device_name, 10);
        s.device_name_counter = setup.device_name_counter;
        // A device name is itself a variable to send, so it enables NEW-ENVIRON without the
        // environ switch. The row {0, "DEV"} relies on this to get WILL 39.
        s.environ_enabled = setup.environ || setup.device_name[0];
        replies.clear();
        events.clear();
    }

    // Each chunk is one read; the data that reach the emulation.
    Bytes Feed(const std::vector<Bytes>& chunks) {
        Bytes data;
        // s lives on between chunks and between calls, so a command may begin in one Feed and end
        // in the next.
        for (const Bytes& chunk : chunks) {
            std::vector<BYTE> buffer(chunk.begin(), chunk.end());
            buffer.push_back(0);  // the filter may add one byte
            int length = static_cast<int>(chunk.size());
            Telnet_filter_stream(s, buffer.data(), &length);
            data.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
        }
        return data;
    }

    // Each chunk is one read as the receive path makes it: through the
    // filter when it holds a command, else with CR NUL undone.
    Bytes Receive(const std::vector<Bytes>& chunks) {
        Bytes data;
        for (const Bytes& chunk : chunks) {
            std::vector<BYTE> buffer(chunk.begin(), chunk.end());
            buffer.push_back(0);
            int length = static_cast<int>(chunk.size());
            // Data without commands take the second branch and do not pass through the filter, so
            // a test that ends with plain text, such as 'A' CR NUL 'B' byte by byte, covers both
            // ways of undoing CR NUL.
            if (Telnet_read_needs_filter(s, buffer.data(), length))
                Telnet_filter_stream(s, buffer.data(), &length);
            else
                Telnet_remove_cr_nul(s, buffer.data(), &length);
            data.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
        }
        return data;
    }

    // Joins the replies in the order they were sent. The division into calls is lost, so
    // comparisons made with it hold whether two answers went out together or apart.
    Bytes AllReplies() const {
        Bytes all;
        for (const Bytes& r : replies) all += r;
        return all;
    }

    TcpSession s;
    ScopedFakeClock fake_clock;
    test_support::TempDir dir;
    std::vector<Bytes> replies;
    std::vector<std::string> events;
};

struct Case {
    const char* name;
    SessionSetup setup;
    std::vector<Bytes> reads;
    Bytes data;     // what reaches the emulation
    Bytes replies;  // every reply, in order
    std::vector<std::string> events;
};

TEST_F(TelnetNegotiation, ReplayTable) {
    // The prefix of the lines the event hook writes for a terminal-type event; a row adds the
    // index. TTYPE SEND reports the type it has just named, so two SENDs on type 0 give the lines
    // for 0 and then 1.
    const std::string TYPE10 = "s0 event 10 type ";
    // The answer depends on the session as well as the request: EOR is accepted for type 0 but
    // refused for 21, TN3270E accepted for 13 but refused for 17. An LU is given up before the
    // type is: type 17 with LU1 answers three SENDs with IBM-3278-2@LU1, IBM-3278-2 and HP. A
    // TN3270E REJECT likewise first drops the LU, and the next REJECT raises event 3. Functions
    // are agreed on as none, so a host's list is met with a request for an empty one.
    const Case cases[] = {
        // Plain option replies.
        {"DO NAWS is refused", {}, {do_(31)}, "", wont(31), {}},
        {"WILL ECHO is accepted", {}, {will(1)}, "", do_(1), {}},
        {"DONT BINARY is answered WONT", {}, {dont(0)}, "", wont(0), {}},
        {"DO and WILL SGA accepted", {}, {do_(3) + will(3)}, "", will(3) + do_(3), {}},
        {"WONT ECHO is answered DONT", {}, {wont(1)}, "", dont(1), {}},
        {"DO TTYPE accepted for a named type", {}, {do_(24)}, "", will(24), {}},
        {"DO TTYPE refused for an empty row", {23}, {do_(24)}, "", wont(24), {}},
        {"DO EOR accepted for a 5250 type", {0}, {do_(25)}, "", will(25), {}},
        {"WILL EOR refused for VT100", {}, {will(25)}, "", dont(25), {}},
        {"DO TIMING-MARK is refused", {}, {do_(6)}, "", wont(6), {}},
        {"WILL TIMING-MARK answers our probe: no reply", {}, {will(6) + wont(6)}, "", "", {}},
        {"DO NEW-ENVIRON refused without variables", {}, {do_(39)}, "", wont(39), {}},
        {"DO NEW-ENVIRON accepted with a device name", {0, "DEV"}, {do_(39)}, "", will(39), {}},
        {"DO TN3270E accepted for IBM-3278-2-E", {13}, {do_(40)}, "", will(40), {}},
        {"DO TN3270E refused for IBM-3278-2", {17}, {do_(40)}, "", wont(40), {}},
        {"unknown options refused", {}, {do_(0x50) + will(0x24) + do_(5)}, "", wont(0x50) + dont(0x24) + wont(5), {}},
        {"repeated request answered again", {}, {will(1) + will(1)}, "", do_(1) + do_(1), {}},
        // The stream filter.
        {"doubled IAC is one data byte", {}, {B({0x41, 0xFF, 0xFF, 0x42})}, B({0x41, 0xFF, 0x42}), "", {}},
        {"IAC split across reads", {}, {B({0x41, 0xFF}), B({0xFD, 0x1F, 0x42})}, B({0x41, 0x42}), wont(31), {}},
        {"doubled IAC split across reads", {}, {B({0x41, 0xFF}), B({0xFF, 0x42})}, B({0x41, 0xFF, 0x42}), "", {}},
        {"verb cut from its option", {}, {B({0xFF, 0xFB}), B({0x01, 0x43})}, B({0x43}), do_(1), {}},
        {"two-byte command removed", {}, {B({0x41, 0xFF, 0xF1, 0x42})}, B({0x41, 0x42}), "", {}},
        {"IAC EOR stays in the data", {0}, {B({0x41, 0xFF, 0xEF})}, B({0x41, 0xFF, 0xEF}), "", {}},
        {"IAC EOR split across reads", {0}, {B({0x41, 0xFF}), B({0xEF})}, B({0x41, 0xFF, 0xEF}), "", {}},
        // TERMINAL-TYPE.
        {"TTYPE SEND answered with the type", {}, {TTYPE_SEND}, "", ttype_is("VT100"), {TYPE10 + "21"}},
        {"sub-negotiation cut after FF FA 18 answered once",
         {}, {sb(24), B({0x01, 0xFF, 0xF0, 0x44})}, B({0x44}), ttype_is("VT100"), {TYPE10 + "21"}},
        {"sub-negotiation cut between IAC and SE answered once",
         {}, {sb(24) + B({1, 0xFF}), B({0xF0})}, "", ttype_is("VT100"), {TYPE10 + "21"}},
        {"sub-negotiation fed byte by byte answered once",
         {}, {B({0xFF}), B({0xFA}), B({0x18}), B({0x01}), B({0xFF}), B({0xF0})}, "", ttype_is("VT100"),
         {TYPE10 + "21"}},
        {"second SEND falls back to the next type",
         {0}, {TTYPE_SEND, TTYPE_SEND}, "", ttype_is("IBM-3477-FC") + ttype_is("IBM-3477-FG"),
         {TYPE10 + "0", TYPE10 + "1"}},
        {"VT100 is the end of the list: sent again",
         {}, {TTYPE_SEND + TTYPE_SEND}, "", ttype_is("VT100") + ttype_is("VT100"), {TYPE10 + "21", TYPE10 + "21"}},
        {"3270 type with LU: the second SEND drops the LU, the third falls back",
         {17, "LU1"}, {TTYPE_SEND, TTYPE_SEND, TTYPE_SEND}, "",
         ttype_is("IBM-3278-2@LU1") + ttype_is("IBM-3278-2") + ttype_is("HP"),
         {TYPE10 + "17", TYPE10 + "17", TYPE10 + "18"}},
        {"TTYPE IS from the host is not a request", {}, {ttype_is("XYZ")}, "", "", {}},
        // NEW-ENVIRON: each further SEND in a connection names the device with the next letter.
        {"DEV, DEVA, DEVB",
         {0, "DEV", 1}, {ENVIRON_SEND, ENVIRON_SEND, ENVIRON_SEND}, "",
         sb(39) + B({0, 3}) + "IBMRSEED" + B({1, 3}) + "DEVNAME" + B({1}) + "DEV" + SE +
             sb(39) + B({0, 3}) + "IBMRSEED" + B({1, 3}) + "DEVNAME" + B({1}) + "DEVA" + SE +
             sb(39) + B({0, 3}) + "IBMRSEED" + B({1, 3}) + "DEVNAME" + B({1}) + "DEVB" + SE,
         {}},
        {"without the suffix switch the name stays",
         {0, "DEV", 0}, {ENVIRON_SEND + ENVIRON_SEND}, "",
         sb(39) + B({0, 3}) + "IBMRSEED" + B({1, 3}) + "DEVNAME" + B({1}) + "DEV" + SE +
             sb(39) + B({0, 3}) + "IBMRSEED" + B({1, 3}) + "DEVNAME" + B({1}) + "DEV" + SE,
         {}},
        // TN3270E.
        {"SEND DEVICE-TYPE on IBM-3279-2-E names IBM-3278-2-E",
         {12}, {DEVICE_TYPE_SEND}, "", device_type_request("IBM-3278-2-E"), {}},
        {"SEND DEVICE-TYPE on a model 5 type with an LU",
         {10, "LU1"}, {DEVICE_TYPE_SEND}, "", device_type_request("IBM-3278-5-E", "LU1"), {}},
        {"REJECT is answered by a request without the LU",
         {13, "LU1"}, {DEVICE_TYPE_SEND, sb(40) + B({2, 6, 3}) + SE}, "",
         device_type_request("IBM-3278-2-E", "LU1") + device_type_request("IBM-3278-2-E"), {}},
        {"a second REJECT fails the connection",
         {13, "LU1"}, {sb(40) + B({2, 6, 3}) + SE, sb(40) + B({2, 6, 3}) + SE}, "",
         device_type_request("IBM-3278-2-E"), {"s0 event 3"}},
        {"DEVICE-TYPE IS starts TN3270E and asks for no functions",
         {13}, {sb(40) + B({2, 4}) + "IBM-3278-2-E" + SE}, "", FUNCTIONS_REQUEST_NONE, {TYPE10 + "13"}},
        {"FUNCTIONS REQUEST listing functions is answered REQUEST with none",
         {13}, {sb(40) + B({3, 7, 0, 2, 4}) + SE}, "", FUNCTIONS_REQUEST_NONE, {}},
        {"FUNCTIONS REQUEST listing nothing is answered IS",
         {13}, {sb(40) + B({3, 7}) + SE}, "", FUNCTIONS_IS_NONE, {}},
        {"FUNCTIONS IS from the host ends the exchange", {13}, {FUNCTIONS_IS_NONE}, "", "", {}},
        // The host may only agree to what was asked: functions never asked
        // for are refused by asking again for none.
        {"FUNCTIONS IS with functions never requested is answered REQUEST with none",
         {13}, {sb(40) + B({3, 4, 0, 2, 4, 5}) + SE}, "", FUNCTIONS_REQUEST_NONE, {}},
        {"FUNCTIONS IS with one unrequested function cut by reads is answered once",
         {13}, {sb(40) + B({3, 4}), B({2}), B({0xFF}), B({0xF0, 0x41})}, B({0x41}), FUNCTIONS_REQUEST_NONE, {}},
        {"FUNCTIONS IS listing more functions than looked at is refused",
         {13}, {sb(40) + B({3, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}) + SE}, "",
         FUNCTIONS_REQUEST_NONE, {}},
        {"FUNCTIONS IS with an unrequested 0xFF function (doubled) is refused",
         {13}, {sb(40) + B({3, 4, 0xFF, 0xFF}) + SE}, "", FUNCTIONS_REQUEST_NONE, {}},
        {"TN3270E cut in the middle answered once",
         {12}, {sb(40) + B({3}), B({7, 0}), B({0xFF}), B({0xF0, 0x41})}, B({0x41}), FUNCTIONS_REQUEST_NONE, {}},
        // Sub-negotiations that break the rules.
        {"a verb inside a sub-negotiation ends it and is answered",
         {}, {sb(24) + B({1}) + do_(31) + B({0x41})}, B({0x41}), wont(31), {}},
        {"doubled IAC inside a sub-negotiation stays inside", {}, {sb(99) + B({0xFF, 0xFF, 1}) + SE + B({0x42})},
         B({0x42}), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.setup);
        // Compared as hex because most of the bytes are not printable; a mismatch then shows which
        // command differs.
        EXPECT_EQ(hex(Feed(c.reads)), hex(c.data));
        EXPECT_EQ(hex(AllReplies()), hex(c.replies));
        EXPECT_EQ(events, c.events);
        // Each row ends with its commands complete, also those cut over several reads, so neither
        // a partial command nor a lone IAC may be left waiting.
        EXPECT_EQ(s.partial_len, 0);
        EXPECT_EQ(s.iac_pending, 0);
    }
}

TEST_F(TelnetNegotiation, FallbackWalksTheTableToVt100) {
    Prepare({0});
    std::vector<Bytes> names;
    // Row i of the table is named by answer i. Rows 0 to 21 take 22 SENDs, and two more show that
    // the walk stays at VT100 instead of going on to the rows behind it. The 24 requests stay
    // below the 32 after which sub-negotiations go unanswered.
    for (int i = 0; i < 24; ++i) {
        replies.clear();
        Feed({TTYPE_SEND});
        ASSERT_EQ(replies.size(), 1u);
        // Cuts the name out of FF FA 18 00 name FF F0: four bytes before it and two after. For
        // VT100 the reply is 11 bytes and 11 - 6 = 5 are taken.
        names.push_back(replies[0].substr(4, replies[0].size() - 6));
    }
    // The 5250 types, the 3270 types, HP, XTERM, VT220, VT100, then VT100 again.
    EXPECT_EQ(names[0], "IBM-3477-FC");
    EXPECT_EQ(names[10], "IBM-3279-5-E");
    EXPECT_EQ(names[18], "HP");
    EXPECT_EQ(names[21], "VT100");
    EXPECT_EQ(names[22], "VT100");
    EXPECT_EQ(names[23], "VT100");
    EXPECT_EQ(s.term_type, 21);
}

TEST_F(TelnetNegotiation, OverrideNamesTypesAboveHp) {
    Set_terminal_type_override("ANSI-BBS");
    // Type 20 lies above HP, row 18, so its answer carries the override; the same request on row
    // 18 itself still says HP. The override is kept outside the session, so Prepare does not undo
    // it.
    Prepare({20});
    Feed({TTYPE_SEND});
    EXPECT_EQ(hex(AllReplies()), hex(ttype_is("ANSI-BBS")));
    Prepare({18});
    Feed({TTYPE_SEND});
    EXPECT_EQ(hex(AllReplies()), hex(ttype_is("HP")));
    EXPECT_STREQ(Terminal_type_negotiation_name(19), "ANSI-BBS");
    EXPECT_STREQ(Terminal_type_negotiation_name(5), "IBM-5292-2");
    // A null pointer takes the override away and row 19 is called XTERM again. The override would
    // otherwise still be in force for the checks that follow.
    Set_terminal_type_override(nullptr);
    EXPECT_STREQ(Terminal_type_negotiation_name(19), "XTERM");
    EXPECT_STREQ(Terminal_type_negotiation_name(27), "");
}

// Every variable in its fixed order, with the code-page variables of an IBM
// host page; bytes 0-3 of a value are ESC-prefixed, 255 doubled (RFC 1572).
TEST_F(TelnetNegotiation, NewEnvironReplyInOrderWithEscapedValues) {
    // With code page 37, CODEPAGE and CHARSET join the reply; the 1252 set in SetUp leaves them
    // out. Their expected numbers are read from the session, so the test follows its code-page
    // table and checks just that they are sent.
    ASSERT_TRUE(SessionSetServerCodePage(0, 37));
    const DWORD cpgid = SessionGetHostCodePageId(0);
    const DWORD gcsgid = SessionGetHostCharSetId(0);
    ASSERT_NE(gcsgid, 0u);
    Prepare({0, "QPADEV01", 0});
    // An empty keyboard type is not left out of the reply but sent as KBDTYPE USB.
    std::strcpy(s.keyboard_type, "");
    std::strcpy(s.signon_user, "bob");
    // The value holds a 01, which would read as the VALUE marker, and a 255, which would read as
    // IAC. It has to leave as p 02 01 w FF FF x. The library below ends in 03, the USERVAR marker,
    // and becomes LIB 02 03.
    std::strcpy(s.signon_password, "p\x01w\xFFx");
    std::strcpy(s.signon_library, "LIB\x03");
    std::strcpy(s.signon_menu, "MAIN");
    std::strcpy(s.signon_program, "PGM");
    // The seed bytes 1, 2 and 3 have the values of markers, yet all eight must be stored as the
    // seed, so they have to be taken by count and not up to the next marker. The request names no
    // other variable, and the reply still lists everything the session has.
    Feed({sb(39) + B({1, 3}) + "IBMRSEED" + B({1, 2, 3, 4, 5, 6, 7, 8}) + B({0, 3}) + SE});
    const Bytes expected = sb(39) + B({0, 3}) + "IBMRSEED" + B({1}) +                          //
                           B({3}) + "DEVNAME" + B({1}) + "QPADEV01" +                           //
                           B({3}) + "KBDTYPE" + B({1}) + "USB" +                                //
                           B({3}) + "CODEPAGE" + B({1}) + std::to_string(cpgid) +               //
                           B({3}) + "CHARSET" + B({1}) + std::to_string(gcsgid) +               //
                           B({0}) + "USER" + B({1}) + "bob" +                                   //
                           B({3}) + "IBMSUBSPW" + B({1}) + "p" + B({2, 1}) + "w" + B({0xFF, 0xFF}) + "x" +
                           B({3}) + "IBMCURLIB" + B({1}) + "LIB" + B({2, 3}) +                  //
                           B({3}) + "IBMIMENU" + B({1}) + "MAIN" +                              //
                           B({3}) + "IBMPROGRAM" + B({1}) + "PGM" + SE;
    EXPECT_EQ(hex(AllReplies()), hex(expected));
    EXPECT_EQ(hex(Bytes(reinterpret_cast<const char*>(s.rseed), 8)), hex(B({1, 2, 3, 4, 5, 6, 7, 8})));
    // The code page belongs to session 0 outside the fixture, so it is put back here.
    SessionSetServerCodePage(0, 1252);
}

TEST_F(TelnetNegotiation, DeviceNameSuffixRefreshesTheTitleAndStopsAfterZ) {
    int refreshed = 0;
    // The lambda refers to the local counter, so it may not be called after this test; the reset
    // in TearDown takes it away.
    Telnet_hooks().Title_refresh = [&](int session) {
        EXPECT_EQ(session, 0);
        ++refreshed;
    };
    // The third value switches the suffix letters on. With 0, as the replay table shows, a
    // repeated SEND gets the plain name again.
    Prepare({0, "DEV", 1});
    std::vector<Bytes> names;
    // Answer 0 is DEV, answers 1 to 26 are DEVA to DEVZ, and answer 27 is DEV again because no
    // letter is left. The title is refreshed for each of the 28, also when the name has no suffix.
    for (int i = 0; i < 28; ++i) {
        replies.clear();
        Feed({ENVIRON_SEND});
        ASSERT_EQ(replies.size(), 1u);
        const Bytes& r = replies[0];
        // Skips the seven letters of DEVNAME and the VALUE byte. DEVNAME is the last variable in
        // this setup, so the name runs up to the two bytes of IAC SE.
        const std::size_t at = r.find("DEVNAME") + 8;
        names.push_back(r.substr(at, r.size() - 2 - at));
    }
    EXPECT_EQ(names[0], "DEV");
    EXPECT_EQ(names[1], "DEVA");
    EXPECT_EQ(names[26], "DEVZ");
    EXPECT_EQ(names[27], "DEV");
    EXPECT_EQ(refreshed, 28);
}

// A ten-character name has no room for a letter.
TEST_F(TelnetNegotiation, FullLengthDeviceNameGetsNoLetter) {
    Prepare({0, "ABCDEFGHIJ", 1});
    Feed({ENVIRON_SEND, ENVIRON_SEND});
    ASSERT_EQ(replies.size(), 2u);
    // SE directly after the tenth character proves that no letter was added. A host that refuses
    // the name thus gets the same name again.
    EXPECT_NE(replies[1].find(Bytes("DEVNAME") + B({1}) + "ABCDEFGHIJ" + SE), Bytes::npos);
}

TEST_F(TelnetNegotiation, HostRepeatingARequestIsAnsweredABoundedNumberOfTimes) {
    const std::string log_path = dir.path() + "/telnet.log";
    ResetLogForTesting();
    SetLogSettings(2, 0xFFFFFFFF, log_path.c_str(), 1024 * 1024, 1);
    Prepare({});
    Bytes flood;
    // All 100 requests arrive in one read, with the fake clock standing still, so they fall into
    // one time window. An answer to each would let two sides that react to each other's replies go
    // on without end.
    for (int i = 0; i < 100; ++i) flood += will(1);
    Feed({flood});
    EXPECT_EQ(replies.size(), static_cast<std::size_t>(TELNET_REPEAT_LIMIT));
    // Another option is not affected; the same request after a pause is.
    replies.clear();
    // The count is kept by request, so the exhausted WILL ECHO does not stop the answer to WILL
    // SGA.
    Feed({will(3)});
    EXPECT_EQ(hex(AllReplies()), hex(do_(3)));
    replies.clear();
    // One millisecond past the window the count starts afresh and the same request is answered
    // again.
    fake_clock.clock.Advance(TELNET_REPEAT_WINDOW_MS + 1);
    Feed({will(1)});
    EXPECT_EQ(hex(AllReplies()), hex(do_(1)));
    // Requests spaced out (a host's keep-alive probes) are always answered.
    replies.clear();
    for (int i = 0; i < 50; ++i) {
        fake_clock.clock.Advance(5000);
        Feed({do_(6)});
    }
    EXPECT_EQ(replies.size(), 50u);
    // Sub-negotiation requests: a bounded number of answers per connection.
    replies.clear();
    Bytes sends;
    // The two kinds of request are mixed but counted apart, so each may use its whole limit; that
    // is why twice the limit is expected.
    for (int i = 0; i < 100; ++i) sends += TTYPE_SEND + DEVICE_TYPE_SEND;
    s.term_type = 13;
    Feed({sends});
    EXPECT_EQ(replies.size(), static_cast<std::size_t>(2 * TELNET_SUBNEGOTIATION_ANSWER_LIMIT));
    ResetLogForTesting();
    const std::string log = test_support::ReadFileBytes(log_path);
    // The log gives verb and option in hex: FB 01 is WILL ECHO, and sub-negotiations 18 and 28 are
    // options 24 and 40. The line appears once the ninth request in a window goes unanswered.
    EXPECT_NE(log.find("Host repeated TELNET FB 01 9 times; no longer answered on session 0"), std::string::npos);
    EXPECT_NE(log.find("Host repeated TELNET subnegotiation 18 32 times"), std::string::npos);
    EXPECT_NE(log.find("Host repeated TELNET subnegotiation 28 32 times"), std::string::npos);
}

// The same negotiation gives the same data, replies and events however the
// reads cut it.
TEST_F(TelnetNegotiation, SplittingTheStreamChangesNothing) {
    // Mixes data with requests so that a reply or event out of place would show. Of the bytes
    // outside the commands 41, 42, 43 and 44 remain, and FF FF adds one 255 after the 41.
    const Bytes stream = B({0x41}) + do_(24) + will(1) + B({0xFF, 0xFF}) + TTYPE_SEND + B({0x42}) + do_(40) +
                         DEVICE_TYPE_SEND + sb(40) + B({2, 4}) + "IBM-3278-2-E" + SE + B({0x43, 0xFF, 0xF1}) +
                         sb(40) + B({3, 7, 1}) + SE + TTYPE_SEND + B({0x44});
    Prepare({13, "LU7"});
    const Bytes data = Feed({stream});
    const Bytes whole = AllReplies();
    const std::vector<std::string> whole_events = events;
    EXPECT_EQ(hex(data), hex(B({0x41, 0xFF, 0x42, 0x43, 0x44})));
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        // cut2 starts equal to cut, so the first round for each cut has an empty middle read,
        // which must change nothing. Later rounds give three pieces with data in them.
        for (std::size_t cut2 = cut; cut2 < stream.size(); cut2 += 7) {
            SCOPED_TRACE(std::to_string(cut) + "/" + std::to_string(cut2));
            // The TTYPE SENDs drop the LU and may move the type on, so each round must start from
            // the same session again or its replies would differ from those of the whole stream.
            Prepare({13, "LU7"});
            const Bytes split = Feed({stream.substr(0, cut), stream.substr(cut, cut2 - cut), stream.substr(cut2)});
            ASSERT_EQ(hex(split), hex(data));
            ASSERT_EQ(hex(AllReplies()), hex(whole));
            ASSERT_EQ(events, whole_events);
        }
    }
}

// A host's NEW-ENVIRON SEND as it writes it and a long TERMINAL-TYPE SEND followed by short ones, whose answers move a 3270
// session on to HP, where a CR NUL is undone. Regression: a sub-negotiation
// of more than 49 bytes was answered whole and dropped when a read ended
// inside it, so the host's sign-on never came and the screen kept the NUL.
// Cut at every byte, and byte by byte, each gives the replies, events, data
// and session it gives whole.
TEST_F(TelnetNegotiation, LongRequestsGiveTheSameRepliesWhereverAReadEnds) {
    const Bytes environ_send = host_environ_send();
    ASSERT_EQ(environ_send.size(), 71u);
    // 3 bytes of header, the SEND code, 51 filler bytes and IAC SE make 57, more than the 49 bytes
    // partial_len may reach.
    const Bytes long_ttype_send = sb(24) + B({1}) + Bytes(51, '\0') + SE;
    ASSERT_GT(long_ttype_send.size(), 49u);

    const std::string TYPE10 = "s0 event 10 type ";
    // The 5250 row ends in a record whose zeros and FF EF must reach the emulation unchanged. The
    // second row starts as a 3270 type and is on XTERM, type 19, after three SENDs, so the NUL of
    // its last CR NUL is dropped. If a cut changed the number of answers, the type would differ
    // and with it the data.
    const struct {
        const char* name;
        SessionSetup setup;
        Bytes stream;
        Bytes data;
        Bytes replies;
        std::vector<std::string> events;
        int term_type;  // after the stream
    } cases[] = {
        {"NEW-ENVIRON SEND of 71 bytes on a 5250 session",
         {3, "DEV", 0, true},
         B({'A'}) + environ_send + B({0x00, 0x05, 0x12, 0xA0, 0x00, 0xFF, 0xEF}),
         B({'A', 0x00, 0x05, 0x12, 0xA0, 0x00, 0xFF, 0xEF}),
         sb(39) + B({0, 3}) + "IBMRSEED" + B({1, 3}) + "DEVNAME" + B({1}) + "DEV" + B({0}) + "USER" + B({1}) +
             "QUSER" + B({3}) + "IBMSUBSPW" + B({1}) + "pw" + SE,
         {},
         3},
        {"a long TERMINAL-TYPE SEND, then short ones",
         {17},
         long_ttype_send + TTYPE_SEND + TTYPE_SEND + B({'A', 0x0D, 0x00, 'B'}),
         B({'A', 0x0D, 'B'}),
         ttype_is("IBM-3278-2") + ttype_is("HP") + ttype_is("XTERM"),
         {TYPE10 + "17", TYPE10 + "18", TYPE10 + "19"},
         19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::vector<Bytes>>> reads{{"whole", {c.stream}}};
        std::vector<Bytes> single;
        for (char b : c.stream) single.push_back(Bytes(1, b));
        reads.push_back({"byte by byte", single});
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut)
            reads.push_back({"cut at " + std::to_string(cut), {c.stream.substr(0, cut), c.stream.substr(cut)}});
        for (const auto& [how, chunks] : reads) {
            SCOPED_TRACE(how);
            Prepare(c.setup);
            // Set after Prepare, which clears the session. The first row's reply has to carry both
            // values as USER and IBMSUBSPW.
            std::strcpy(s.signon_user, "QUSER");
            std::strcpy(s.signon_password, "pw");
            EXPECT_EQ(hex(Receive(chunks)), hex(c.data));
            EXPECT_EQ(hex(AllReplies()), hex(c.replies));
            EXPECT_EQ(events, c.events);
            EXPECT_EQ(s.term_type, c.term_type);
            // An open command would swallow the data of the next read, so the flag must be down
            // once the stream has ended.
            EXPECT_FALSE(s.telnet_command.open);
            EXPECT_EQ(s.partial_len, 0);
        }
    }
    // The seed the host sent is the one the session keeps, however it was cut.
    Prepare({3, "DEV", 0, true});
    // Offset 30 lies inside the name DEVNAME, four bytes past the end of the seed, so the request
    // is cut after its seed has already arrived.
    Receive({environ_send.substr(0, 30), environ_send.substr(30)});
    EXPECT_EQ(hex(Bytes(reinterpret_cast<const char*>(s.rseed), 8)), hex(HOST_SEED));
}

TEST_F(TelnetNegotiation, RandomBytesNoCrash) {
    std::mt19937 random(20261214);
    Telnet_hooks().Title_refresh = [](int) {};
    for (int round = 0; round < 4000; ++round) {
        // A new session every 200 rounds gives 20 sessions over a run. Between these points the
        // random reads build on each other's state, including type fallback and open commands.
        if (round % 200 == 0) {
            const int type = static_cast<int>(random() % 28);
            // The device name LU FF holds a byte that must be doubled in a reply, and half of the
            // sessions on average use it. The other two values switch the suffix letters and the
            // variables on or off.
            Prepare({type, random() % 2 ? "LU\xFF" : "", static_cast<int>(random() % 2), random() % 2 == 0});
            std::strcpy(s.signon_password, "pw");
        }
        Bytes chunk(random() % 120, '\0');
        for (char& b : chunk) {
            const unsigned r = random() % 8;
            // Mostly command bytes and the option codes this layer knows.
            b = static_cast<char>(r < 3 ? 0xF0 + random() % 16 : r < 5 ? random() % 41 : r < 6 ? 0xFF : random());
        }
        replies.clear();
        Feed({chunk});
        ASSERT_GE(s.partial_len, 0);
        ASSERT_LE(s.partial_len, 49);
        // Fallback changes the type while it runs, and the type is used as an index into the
        // table, so it has to stay within the table's rows.
        ASSERT_GE(s.term_type, 0);
        ASSERT_LT(s.term_type, TERMINAL_TYPE_COUNT);
        // Bounds the reply built from the session's values and from whatever the random request
        // asked for.
        for (const Bytes& r : replies) ASSERT_LE(r.size(), 200u);
    }
}

// The bytes of a non-display field an emulation sent are masked in every
// dump of the session's sent data: whole, with IAC doubled, or cut by the
// edge of a partial write; other sessions' dumps are left alone.
TEST(TelnetSecrets, FieldBytesAnEmulationNotedAreMaskedWholeDoubledOrCut) {
    Reset_telnet_for_testing();
    // The 255 makes the bytes on the wire differ from the field itself: E9 FF 98 F7 leaves as E9
    // FF FF 98 F7. Both forms have to be found in a dump.
    const BYTE secret[] = {0xE9, 0xFF, 0x98, 0xF7};
    Telnet_note_sent_secret(2, secret, 4);
    struct Case {
        const char* name;
        int session;
        std::vector<BYTE> dump;
        std::vector<BYTE> masked;
    };
    // In the doubled row five bytes are masked, one more than the secret has, while the FF EF
    // behind them is the record end and stays. A dump cut at its end shows the first bytes of the
    // secret, E9 FF, and one cut at its start the last ones, 98 F7; each piece is masked although
    // the rest is absent.
    const Case cases[] = {
        {"whole", 2, {0x11, 0xE9, 0xFF, 0x98, 0xF7, 0x40}, {0x11, '*', '*', '*', '*', 0x40}},
        {"IAC doubled", 2, {0x11, 0xE9, 0xFF, 0xFF, 0x98, 0xF7, 0xFF, 0xEF},
         {0x11, '*', '*', '*', '*', '*', 0xFF, 0xEF}},
        {"cut at the end", 2, {0x11, 0x40, 0xE9, 0xFF}, {0x11, 0x40, '*', '*'}},
        {"cut at the start", 2, {0x98, 0xF7, 0xFF, 0xEF}, {'*', '*', 0xFF, 0xEF}},
        {"another session", 1, {0x11, 0xE9, 0xFF, 0x98, 0xF7}, {0x11, 0xE9, 0xFF, 0x98, 0xF7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask is written into the buffer itself, so a copy is used and the table row stays as
        // it is.
        std::vector<BYTE> dump = c.dump;
        Telnet_mask_session_secrets(c.session, dump.data(), static_cast<int>(dump.size()));
        EXPECT_EQ(c.masked, dump);
    }
    // The noted bytes are kept by session number. If they outlived the session, the next one with
    // that number would have equal bytes of its own masked in its dumps.
    Telnet_forget_sent_secrets(2);
    std::vector<BYTE> after = {0xE9, 0xFF, 0x98, 0xF7};
    Telnet_mask_session_secrets(2, after.data(), 4);
    EXPECT_EQ(std::vector<BYTE>({0xE9, 0xFF, 0x98, 0xF7}), after) << "forgotten when the session closes";
}

TEST(TelnetSecrets, EscapedPasswordMaskedInADump) {
    // The password a 01 b FF c takes seven bytes on the wire, a 02 01 b FF FF c. The 01 after the
    // escape is part of the value and must not end the masking, so seven asterisks are expected
    // and the next variable begins right after them.
    const Bytes reply = sb(39) + B({0, 3}) + "IBMRSEED" + B({1, 3}) + "IBMSUBSPW" + B({1}) + "a" + B({2, 1}) + "b" +
                        B({0xFF, 0xFF}) + "c" + B({3}) + "IBMCURLIB" + B({1}) + "QGPL" + SE;
    std::vector<BYTE> data(reply.begin(), reply.end());
    EXPECT_TRUE(Telnet_mask_environ_secrets(data.data(), static_cast<int>(data.size())));
    const Bytes masked(data.begin(), data.end());
    EXPECT_NE(masked.find(Bytes("IBMSUBSPW") + B({1}) + "*******" + B({3}) + "IBMCURLIB" + B({1}) + "QGPL" + SE),
              Bytes::npos)
        << hex(masked);
    // Masking replaces bytes one for one; the size must not change, or offsets in the dump would
    // no longer match the data sent.
    EXPECT_EQ(masked.size(), reply.size());
}

}  // namespace

// Through the library and a loopback peer.
class TelnetOverTcp : public tcp_test::TcpFixture {
protected:
    void TearDown() override {
        // The Telnet state is reset before the TCP fixture takes down what it built.
        Reset_telnet_for_testing();
        TcpFixture::TearDown();
    }
};

TEST_F(TelnetOverTcp, RepliesAndCommandsReachTheHost) {
    tcp_test::Listener listener;
    SOCKET peer = Connect(0, listener, 21);
    ASSERT_NE(peer, INVALID_SOCKET);
    // Both verbs, the data and the TTYPE SEND go out in one write. The replies must come in the
    // order of the requests: 3 + 3 bytes for the verbs and 11 for the VT100 answer. The data keep
    // 41 and one 255.
    tcp_test::send_all(peer, do_(31) + will(1) + B({0x41, 0xFF, 0xFF}) + TTYPE_SEND);
    PollWhenReadable(0);
    EXPECT_EQ(hex(tcp_test::receive_n(peer, 6 + 11)), hex(wont(31) + do_(1) + ttype_is("VT100")));
    EXPECT_EQ(hex(data[0]), hex(B({0x41, 0xFF})));
    Tcp_send_telnet_command(0, TELNET_IP);
    EXPECT_EQ(hex(tcp_test::receive_n(peer, 2)), hex(B({0xFF, 0xF4})));
    SocketClose(peer);
}

// The keep-alive probe reaches a Telnet host, but a raw-mode (SSH shell)
// session gets no Telnet bytes in its data.
TEST_F(TelnetOverTcp, TimingMarkProbeOnlyOnTelnetConnections) {
    tcp_test::Listener listener;
    SOCKET peer = Connect(0, listener, 21);
    ASSERT_NE(peer, INVALID_SOCKET);
    Tcp_send_timing_mark(0);
    EXPECT_EQ(hex(tcp_test::receive_n(peer, 3)), hex(do_(6)));

    Tcp_get_session(0)->raw_mode = 1;
    Tcp_send_timing_mark(0);
    // The absence of a probe cannot be read from a socket directly, so a command is sent behind
    // it. If the next two bytes at the peer are FF F4, nothing of FF FD 06 went out before them.
    Tcp_send_telnet_command(0, TELNET_IP);  // a marker that does go out
    EXPECT_EQ(hex(tcp_test::receive_n(peer, 2)), hex(B({0xFF, 0xF4})));
    SocketClose(peer);
}

// A TN3270E device type the host rejects with no LU left to drop ends the
// connection; nothing of the read reaches the emulation afterwards.
TEST_F(TelnetOverTcp, RejectedDeviceTypeClosesWithoutDeliveringTheRest) {
    tcp_test::Listener listener;
    SOCKET peer = Connect(0, listener, 13);
    ASSERT_NE(peer, INVALID_SOCKET);
    events.clear();
    // Replaces the fixture's event hook with one that closes the session from inside the event,
    // while the read that caused it is still being worked on. The receive path has to notice the
    // closed session after the filter returns.
    Connection_manager_hooks().Tcp_event = [this](int session, int code, const void*, int) {
        events.push_back(tcp_test::event_line(session, code));
        if (code == TCP_EVENT_FAILED) Tcp_close(session, TUNNEL_CLOSE_BY_CLIENT);
    };
    // Type 13 was opened without an LU, so the first REJECT already fails the connection. The 41
    // 42 behind it in the same write are the bytes that must not be delivered.
    tcp_test::send_all(peer, sb(40) + B({2, 6, 3}) + SE + B({0x41, 0x42}));
    PollWhenReadable(0);
    EXPECT_EQ(events, (std::vector<std::string>{"s0 event 3"}));
    EXPECT_EQ(Tcp_get_session(0)->state, TCP_STATE_CLOSED);
    SocketClose(peer);
}

// A host that writes its NEW-ENVIRON SEND in two pieces, the second after
// the client has read the first, is answered as if it wrote it in one: its
// automatic sign-on starts from the answer.
TEST_F(TelnetOverTcp, NewEnvironSendWrittenInTwoPiecesIsAnswered) {
    tcp_test::Listener listener;
    // The sign-on user gives the session a variable to send, so the DO NEW-ENVIRON below is
    // answered WILL.
    TcpOpenRequest r;
    r.host = "127.0.0.1";
    r.port = listener.port;
    r.term_type = 3;
    r.signon_user = "QUSER";
    r.signon_password = "pw";
    Tcp_open_session(0, r);
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_CONNECTED));
    SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    const Bytes send = host_environ_send();
    tcp_test::send_all(peer, do_(39));
    PollWhenReadable(0);
    EXPECT_EQ(hex(tcp_test::receive_n(peer, 3)), hex(will(39)));
    // Offset 55 falls inside the name CHARSET, after its first three letters, and the 55 bytes are
    // more than partial_len may hold. Polling before the second write keeps the two pieces from
    // being read together.
    tcp_test::send_all(peer, send.substr(0, 55));
    PollWhenReadable(0);
    ASSERT_TRUE(Tcp_get_session(0)->telnet_command.open) << "the first piece was read on its own";
    tcp_test::send_all(peer, send.substr(55));
    PollWhenReadable(0);
    Bytes got;
    // Reads one byte at a time because the reply's length is not known in advance. The size test
    // comes first, as substr with got.size() - 2 would throw on an empty string; 400 rounds limit
    // the wait if no end arrives.
    for (int i = 0; i < 400 && (got.size() < 5 || got.substr(got.size() - 2) != SE); ++i)
        got += tcp_test::receive_n(peer, 1);  // up to the reply's IAC SE
    EXPECT_EQ(got.find(sb(39) + B({0, 3}) + "IBMRSEED" + B({1})), 0u) << hex(got);
    EXPECT_NE(got.find(B({0}) + "USER" + B({1}) + "QUSER"), Bytes::npos) << hex(got);
    EXPECT_NE(got.find(Bytes("IBMSUBSPW") + B({1}) + "pw"), Bytes::npos) << hex(got);
    EXPECT_EQ(hex(Bytes(reinterpret_cast<const char*>(Tcp_get_session(0)->rseed), 8)), hex(HOST_SEED));
    SocketClose(peer);
}

// The sign-on password in a NEW-ENVIRON reply reaches the host but no dump,
// also when a dump holds only a piece of the reply.
TEST_F(TelnetOverTcp, SignOnPasswordNeverReachesTheLog) {
    const std::string log_path = dir.path() + "/test.log";
    ResetLogForTesting();
    SetLogSettings(0, 0xFFFFFFFF, log_path.c_str(), 4 * 1024 * 1024, 1);
    tcp_test::Listener listener;
    TcpOpenRequest r;
    r.host = "127.0.0.1";
    r.port = listener.port;
    r.term_type = 0;
    r.signon_user = "bob";
    // The 01 inside the password is escaped on the wire, so the sent form, Zq7 02 01 Xy, differs
    // from the stored one. Masking has to recognise that form too.
    r.signon_password = "Zq7\x01Xy";
    Tcp_open_session(0, r);
    ASSERT_TRUE(PollUntilState(0, TCP_STATE_CONNECTED));
    SOCKET peer = listener.Accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    tcp_test::send_all(peer, do_(39) + ENVIRON_SEND);
    PollWhenReadable(0);
    Bytes got;
    for (int i = 0; i < 400 && (got.size() < 5 || got.substr(got.size() - 2) != SE); ++i)
        got += tcp_test::receive_n(peer, 1);  // up to the reply's IAC SE
    EXPECT_NE(got.find(Bytes("IBMSUBSPW") + B({1}) + "Zq7" + B({2, 1}) + "Xy"), Bytes::npos) << hex(got);
    // Pieces of the wire form alone, as a split write would dump them.
    const Bytes pieces[] = {"7" + B({2, 1}) + "Xy" + B({3}) + "IBMCURLIB", Bytes("data Zq"), Bytes("q7")};
    // The first piece starts within the value and runs into the next variable, the second holds
    // just the first two characters, the third two from the middle. No piece contains the name
    // IBMSUBSPW, so the mask must come from what the session knows of its password.
    for (const Bytes& piece : pieces) {
        std::vector<BYTE> copy(piece.begin(), piece.end());
        EXPECT_TRUE(Telnet_mask_session_secrets(0, copy.data(), static_cast<int>(copy.size()))) << hex(piece);
        LogHexDump(LOG_CORE | LOG_HEXDUMP, copy.data(), static_cast<DWORD>(copy.size()), "piece");
    }
    ResetLogForTesting();
    const std::string log = test_support::ReadFileBytes(log_path);
    // Shows that the sent data were dumped at all; without this the checks for absent text below
    // would also pass on an empty log.
    EXPECT_NE(log.find("SENT Data to the server"), std::string::npos);
    EXPECT_EQ(log.find("Zq7"), std::string::npos);
    EXPECT_EQ(log.find("5A 71 37"), std::string::npos) << "the password's bytes in hex";
    // The 7, the escaped 01 and the X as a hex dump would show them. The next check looks for the
    // last two characters, X and y.
    EXPECT_EQ(log.find("37 02 01 58"), std::string::npos);
    EXPECT_EQ(log.find("58 79"), std::string::npos);
    SocketClose(peer);
}

namespace {

// The profile editor offers the types of the table; one list must not drift
// from the other.
TEST(TerminalTypeTable, ProfilesOfferExactlyTheNamedRows) {
    std::vector<std::string> named;
    for (const TerminalTypeRow& row : Terminal_types)
        if (row.name[0]) named.emplace_back(row.name);
    // Compares order as well as content, so a row moved in the table fails here just like one
    // added or renamed. Rows with an empty name are left out, as there is nothing to offer for
    // them.
    EXPECT_EQ(named, HostProfileTerminalTypes());
    for (const std::string& name : named) EXPECT_EQ(Find_terminal_type(name.c_str()) >= 0, IsHostProfileTerminalType(name));
    // A name that merely begins with a valid one is refused, and so is the empty name, although
    // Find_terminal_type gives the latter the row of NONE. Case does not matter, as xterm shows.
    EXPECT_FALSE(IsHostProfileTerminalType("VT220VT220"));
    EXPECT_FALSE(IsHostProfileTerminalType(""));
    EXPECT_TRUE(IsHostProfileTerminalType("xterm"));
}

}  // namespace
