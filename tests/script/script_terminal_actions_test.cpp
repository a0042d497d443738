// The terminal actions of scripts against a fake terminal: keys typed,
// key names, cursor clamps, screen reading and searching, the script
// message layout, key captures, the keyboard lock, escape sequences and
// the 5250 field actions outside a 5250 session.

#include "script_action_fixture.h"

#include "platform/deadlines.h"
#include "platform/format.h"
#include "script/script_action_state.h"
#include "session/device_port.h"
#include "session/host_link_port.h"

#include <algorithm>
#include <cstring>

using namespace script_test;

namespace {

// Drives script actions one at a time by their number: Act builds the action, Exec runs it, and a
// test then judges the result, the log text and what the fake terminal recorded. Only the layout
// test calls its function directly. HostFake is one shared object whose records grow from call to
// call, so table tests that read them clear them before each row. Callbacks put into the ports are
// lambdas without captures, so what they record lives in static variables, which outlast the test
// and have to be emptied or set back by hand.
class TerminalActions : public ActionTest {};

TEST_F(TerminalActions, KeypressStringFeedsEachByteAsACharacterCode) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<WORD> keys;
    };
    // The display code page is 1252 by default: é is the byte 0xE9.
    const Case cases[] = {
        {"ASCII", "ab", {0x61, 0x62}},
        {"a byte above 0x7F is not sign-extended into a function key", "\xC3\xA9", {0x00E9}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFake::get().keys.clear();
        // The text goes in as UTF-8 and must come out in the display code page: the two bytes C3
        // A9 become the single code 0x00E9. Widened through a signed char, that byte would turn
        // into 0xFFE9 instead.
        Exec(Act(19, {S(c.text)}));
        std::vector<WORD> got;
        for (const auto& [key, type] : HostFake::get().keys) {
            got.push_back(key);
            EXPECT_EQ(type, 6);
        }
        EXPECT_EQ(got, c.keys);
    }
}

TEST_F(TerminalActions, KeypressStringLogsASecretValueAsStars) {
    StringValueEntry* e = Find_instance_string_variable(instance(), text_);
    // The final true marks the value as secret, and 7 is the length of the text.
    Set_instance_string_value(e, "hunter2", 7, true);
    const Outcome o = Exec(Act(19, {Var(text_)}));
    EXPECT_EQ(o.log.find("hunter2"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("****"), std::string::npos) << o.log;
    // Secrecy changes the log alone: the terminal still has to receive all seven characters.
    EXPECT_EQ(HostFake::get().keys.size(), 7u);
}

TEST_F(TerminalActions, KeypressKeyValues) {
    struct Case {
        const char* name;
        std::int32_t value;
        std::vector<WORD> keys;
        const char* log;
    };
    // The top byte of a packed value carries the terminal type: 0x14 is 20 and 0x1B is 27. A
    // recognized value is converted first, so the log shows 0x000D and not the packed number. An
    // unknown type feeds nothing, while a small raw code passes through unconverted.
    const Case cases[] = {
        {"Enter of terminal type 20", 0x14010018, {0x0D}, "Keypress key is \"Enter\" (Value 0x000D)"},
        {"terminal type 27 is not known", 0x1B010018, {}, "Keypress key value (0x1B010018) is not recognized.  No action taken."},
        {"a raw code is fed as it is", 0x0041, {0x41}, "Keypress key value (0x0041) used without conversion."},
        {"0 feeds nothing", 0, {}, "Keypress key value (0x0000) used without conversion."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFake::get().keys.clear();
        const Outcome o = Exec(Act(20, {N(c.value)}));
        std::vector<WORD> got;
        for (const auto& k : HostFake::get().keys) got.push_back(k.first);
        EXPECT_EQ(got, c.keys);
        EXPECT_NE(o.log.find(c.log), std::string::npos) << o.log;
    }
}

TEST_F(TerminalActions, BeepPlaysItsToneAtTheVolumeAsked) {
    // Static because the callback below has to convert to a plain function pointer and so cannot
    // capture a local.
    static std::vector<std::string> tones;
    Screen().Queue_tone_at_volume = [](DWORD frequency, DWORD duration, BYTE volume) {
        tones.push_back(FormatString("%u Hz %u ms volume %u", static_cast<unsigned>(frequency),
                                     static_cast<unsigned>(duration), static_cast<unsigned>(volume)));
    };
    struct Case {
        const char* name;
        std::int32_t frequency, duration, volume;
        std::vector<std::string> tones;
    };
    // Volume steps 0-9 spread over 0-255; arguments out of range play nothing.
    const Case cases[] = {
        {"loudest", 440, 200, 9, {"440 Hz 200 ms volume 255"}},
        {"a middle step", 1000, 50, 3, {"1000 Hz 50 ms volume 85"}},
        {"silent, the lowest of every range", 10, 1, 0, {"10 Hz 1 ms volume 0"}},
        {"the highest frequency and duration", 19999, 10000, 1, {"19999 Hz 10000 ms volume 28"}},
        {"volume past 9", 440, 200, 10, {}},
        {"negative volume", 440, 200, -1, {}},
        {"frequency below 10", 9, 200, 5, {}},
        {"duration 0", 440, 0, 5, {}},
        {"duration past 10 seconds", 440, 10001, 5, {}},
    };
    // The volume is step * 255 / 9 in whole numbers: 9 gives 255, 3 gives 85, and 1 gives 28 from
    // 28.3. A bad argument suppresses the tone altogether; it is not clamped into range as a
    // cursor position is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tones.clear();
        Exec(Act(25, {N(c.frequency), N(c.duration), N(c.volume)}));
        EXPECT_EQ(tones, c.tones);
    }
}

TEST_F(TerminalActions, SetCursorPositionClampsToTheScreen) {
    struct Case {
        const char* name;
        std::int32_t row, column;
        int expected_row, expected_column;  // 0-based as the terminal takes them
    };
    // Arguments are 1-based, so one is taken off and the rest is held within 0-23 and 0-79. Row 12
    // becomes 11, row 0 and row 1 both become 0, row 99 becomes 23 and column 200 becomes 79.
    const Case cases[] = {
        {"row 0 and column 200", 0, 200, 0, 79},
        {"negative values", -5, -1, 0, 0},
        {"1 is the first", 1, 1, 0, 0},
        {"inside", 12, 40, 11, 39},
        {"beyond the last row", 99, 80, 23, 79},
    };
    // The console hears the position asked for (the emulation's own cursor
    // may follow only when the host answers), except under its own control.
    static std::vector<std::string> console;
    static bool remote = false;
    Host_link().SM_send_cursor_position = [](int session, int row, int column) {
        console.push_back(FormatString("%d %d,%d", session, row, column));
    };
    // Reads the static at call time, so changing it further down switches the answer without
    // binding a new callback.
    Host_link().SM_is_remote_control_active = [] { return remote; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFake::get().cursor_moves.clear();
        console.clear();
        Exec(Act(22, {N(c.row), N(c.column)}));
        ASSERT_EQ(HostFake::get().cursor_moves.size(), 1u);
        EXPECT_EQ(HostFake::get().cursor_moves[0], std::make_pair(c.expected_row, c.expected_column));
        // The leading 0 is the session. The console gets the clamped 0-based position, the same
        // pair as the terminal, and exactly once.
        EXPECT_EQ(console, std::vector<std::string>{FormatString("0 %d,%d", c.expected_row, c.expected_column)});
    }
    remote = true;
    console.clear();
    Exec(Act(22, {N(3), N(4)}));
    EXPECT_TRUE(console.empty());
    // Put back because the static survives the test; a repeated run in the same process would
    // otherwise start with the console silent.
    remote = false;
}

TEST_F(TerminalActions, ScreenTextReading) {
    HostFake& f = HostFake::get();
    // Both rows are exactly 80 cells: 78 + 2 and 11 + 69. That puts A in column 79 and B in column
    // 80, so reads near the edge have known answers.
    f.screen = {std::u16string(78, u'x') + u"AB", u"Hello world" + std::u16string(69, u' ')};
    struct Case {
        const char* name;
        std::uint32_t type;
        std::int32_t row, column, third;
        std::string expected;
    };
    // The third value is a column count for type 61 and a length limit for type 60; type 59 reads
    // to the row's end and gets 0. Row 2 from column 7 yields "world" and 69 blanks, which the
    // limit of 5000 leaves whole. Positions off the screen give an empty string, still of string
    // type.
    const Case cases[] = {
        {"columns at the row's end are cut to two", 61, 1, 79, 5, "AB"},
        {"no columns", 61, 1, 1, 0, ""},
        {"off the screen", 61, 25, 1, 5, ""},
        {"text to the end of the row", 59, 1, 79, 0, "AB"},
        {"row 0 counts as 1", 59, 0, 80, 0, "B"},
        {"column beyond the screen", 59, 1, 81, 0, ""},
        {"length cut", 60, 2, 1, 5, "Hello"},
        {"a length out of range does not cut", 60, 2, 7, 5000, std::string("world") + std::string(69, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Exec(Act(c.type, {N(c.row), N(c.column), N(c.third)}));
        EXPECT_EQ(o.result.type, SCRIPT_DATA_STRING);
        EXPECT_EQ(o.result.text, c.expected);
    }
}

TEST_F(TerminalActions, SearchScreenFindsTheFirstHitInTheRows) {
    HostFake& f = HostFake::get();
    f.rows = 4;
    f.screen = {u"nothing here", u"   login:", u"Password:", u"login: again"};
    struct Case {
        const char* name;
        std::string text;
        std::int32_t top, bottom;
        bool ignore_case;
        bool found;
        const char* log;
    };
    // A bottom row of 0 means the last row: from top row 3 the hit is in row 4, while bottom row 3
    // excludes it. A bottom row of 99, below this four-row screen, is accepted too. Three blanks
    // before "login:" in row 2 make its column 4.
    const Case cases[] = {
        {"first hit, 1-based column and row", "login:", 1, 0, false, true, "Text detected at column 4, row 2."},
        {"top row limits", "login:", 3, 0, false, true, "Text detected at column 1, row 4."},
        {"bottom row limits", "login:", 3, 3, false, false, nullptr},
        {"case matters unless ignored", "PASSWORD", 1, 99, false, false, nullptr},
        {"ignoring case", "PASSWORD", 1, 99, true, true, "Text detected at column 1, row 3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Exec(Act(56, {S(c.text), N(c.top), N(c.bottom), B(c.ignore_case)}));
        EXPECT_EQ(o.result.boolean != 0, c.found);
        if (c.log) {
            EXPECT_NE(o.log.find(c.log), std::string::npos) << o.log;
        }
    }
}

TEST_F(TerminalActions, MessageLayout) {
    struct Case {
        const char* name;
        std::u16string text;
        int per_row;
        std::vector<std::u16string> segments;
    };
    // Five words of ten letters with a blank after each, plus seven letters, make 62 characters,
    // hence the cut to 60 in the table.
    const std::u16string sixty = u"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee fffffff";
    // A full-width character (placeholder 1 after it) must never be split
    // from its placeholder.
    const std::u16string wide = std::u16string(19, u'a') + u"\u4E2D\u0001" + u"bc";
    // Segments hold 20 cells. With four per row, text is cut at 20 even inside a word; with one
    // per row it breaks at a blank, which is dropped. In the wide text a cut at 20 would fall
    // between the character and its placeholder, so the first segment ends at 19. Six segments
    // keep 120 of the 200 characters in the last row.
    const Case cases[] = {
        {"60 characters, four per row: filled", sixty.substr(0, 60), 4,
         {sixty.substr(0, 20), sixty.substr(20, 20), sixty.substr(40, 20)}},
        {"one per row: broken at words", u"the quick brown fox jumps over the lazy dog", 1,
         {u"the quick brown fox", u"jumps over the lazy", u"dog"}},
        {"a word of 21 cells or more is cut", std::u16string(25, u'w') + u" end", 1,
         {std::u16string(20, u'w'), u"wwwww end"}},
        {"a cut never falls on a placeholder", wide, 4, {std::u16string(19, u'a'), u"\u4E2D\u0001bc"}},
        {"per row 0 counts as 1", u"one two", 0, {u"one two"}},
        {"at most six segments", std::u16string(200, u'z'), 4,
         {std::u16string(20, u'z'), std::u16string(20, u'z'), std::u16string(20, u'z'), std::u16string(20, u'z'),
          std::u16string(20, u'z'), std::u16string(20, u'z')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Layout_script_message(c.text, c.per_row), c.segments);
    }
}

TEST_F(TerminalActions, MessageShowsItsSegmentsAndKeepsItsDeadline) {
    HostFake::get().visible_columns = 20;
    // Any earlier deadline left from elsewhere would be the nearest one and hide the 5000 ms
    // expected below.
    Reset_deadlines();
    Exec(Act(23, {S("the quick brown fox jumps over"), N(5)}));
    EXPECT_EQ(Milliseconds_to_next_deadline(), 5000) << "the idle pacing knows when the message goes";
    ASSERT_EQ(HostFake::get().overlays.size(), 1u);
    // The overlay is handed six lines whatever the text needs; unused ones are empty.
    const std::vector<std::u16string> expected = {u"the quick brown fox", u"jumps over", u"", u"", u"", u""};
    EXPECT_EQ(HostFake::get().overlays[0], expected);
    // The time-out is given in seconds and kept as an absolute tick count. The exact match needs a
    // clock that does not move between the action and this line.
    EXPECT_EQ(Script_runner_state().message_deadline, GetTickCount() + 5000);
    Exec(Act(23, {S("x"), N(3601)}));
    EXPECT_EQ(Script_runner_state().message_deadline, 0xFFFFFFFFu) << "a time-out above an hour counts as none";
    Exec(Act(24));
    // 0 stands for no message at all, unlike 0xFFFFFFFF, which is a message without an end.
    EXPECT_EQ(Script_runner_state().message_deadline, 0u);
    Reset_deadlines();
}

// The console's copy of a script message: the segments laid out (no more),
// 20 characters wide, and a clear when the message's time is up.
TEST_F(TerminalActions, MessageIsMirroredToTheConsoleAndClearedWhenItsTimeIsUp) {
    static std::vector<std::u16string> mirrored;
    mirrored.clear();
    // Encodes each number as one digit to keep the expected text short, with the width divided by
    // ten, so 20 appears as 2. A null line is recorded as "(none)" and not dereferenced.
    Host_link().SM_send_message_screen = [](int count, int width, DWORD flag, const char16_t* const* lines) {
        std::u16string line = u"count " + std::u16string(1, char16_t(u'0' + count)) + u" width " +
                              std::u16string(1, char16_t(u'0' + width / 10)) + u" flag " +
                              std::u16string(1, char16_t(u'0' + flag));
        for (int i = 0; i < count; ++i) line += u"|" + std::u16string(lines[i] ? lines[i] : u"(none)");
        mirrored.push_back(line);
    };
    HostFake::get().visible_columns = 20;
    Exec(Act(23, {S("the quick brown fox jumps over"), N(5)}));
    ASSERT_EQ(1u, mirrored.size());
    EXPECT_EQ(u"count 2 width 2 flag 0|the quick brown fox|jumps over", mirrored[0]);
    Run_scripts(1);
    EXPECT_EQ(1u, mirrored.size()) << "the message is still up";
    // Reaches the five-second deadline exactly. The clear goes out when the scripts next run, not
    // when the clock moves.
    clock_.clock.Advance(5000);
    Run_scripts(1);
    ASSERT_EQ(2u, mirrored.size());
    EXPECT_EQ(u"count 0 width 0 flag 0", mirrored[1]);
}

TEST_F(TerminalActions, KeyCapturesTakeTheKeyAndSetTheVariable) {
    Exec(Act(161, {N(0x70), S("ctrl"), Var(flag_)}));
    // A key that no capture matches is reported as not taken and must leave the variable alone.
    EXPECT_FALSE(Scripts_on_key(0, 0x70, 0)) << "another modifier";
    EXPECT_FALSE(Flag_value());
    EXPECT_TRUE(Scripts_on_key(0, 0x70, 0x11));
    EXPECT_TRUE(Flag_value());
    // "C" names the same modifier as the "ctrl" used for the capture, so this releases it, and the
    // key is no longer taken.
    Exec(Act(162, {N(0x70), S("C")}));
    EXPECT_FALSE(Scripts_on_key(0, 0x70, 0x11));
    Exec(Act(161, {N(0x71), S("Alt"), Var(flag_)}));
    Exec(Act(161, {N(0x72), S(""), Var(flag_)}));
    // Drops all the captures at once; the two keys just registered have different modifiers and
    // both must be free again.
    Exec(Act(163));
    EXPECT_FALSE(Scripts_on_key(0, 0x71, 0x12));
    EXPECT_FALSE(Scripts_on_key(0, 0x72, 0));
}

TEST_F(TerminalActions, KeyboardDisableLocksTheSessionsKeys) {
    Outcome o = Exec(Act(164, {B(true)}));
    EXPECT_NE(o.log.find("Keyboard is Disabled."), std::string::npos) << o.log;
    // No capture is registered for this key: the lock alone makes the call report it as taken.
    EXPECT_TRUE(Scripts_on_key(0, 'A', 0));
    o = Exec(Act(164, {B(false)}));
    EXPECT_NE(o.log.find("Keyboard is Enabled."), std::string::npos) << o.log;
    EXPECT_FALSE(Scripts_on_key(0, 'A', 0));
}

TEST_F(TerminalActions, FieldActionsOutsideA5250SessionGiveTheirDefaults) {
    static int calls = 0;
    calls = 0;
    // Copies the bound port and replaces one function, so the other host calls keep working after
    // the new bind.
    ScriptHostPort p = Script_host();
    p.fields.Field_row = [](int, int) {
        ++calls;
        return 7;
    };
    Bind_script_host_port(p);
    SessionRecord record{};
    SessionRecord* const saved = Session_table[0];
    // The table now points at a local record, so the saved pointer must go back before the test
    // returns. Checks up to there are EXPECT and not ASSERT, since a fatal one would return early
    // and leave a dangling pointer.
    Session_table[0] = &record;
    record.emulation_type = EMULATION_3270;
    EXPECT_EQ(Exec(Act(115, {N(0)})).result.number, -1);
    // The emulation type is tested before the host is asked: -1 comes from the action itself, and
    // the callback's 7 appears only once the record says 5250.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Exec(Act(111)).result.number, 0);
    EXPECT_EQ(Exec(Act(124, {N(0), B(true)})).result.boolean, 0);
    EXPECT_EQ(Exec(Act(129, {N(0)})).result.text, "");
    record.emulation_type = EMULATION_5250;
    EXPECT_EQ(Exec(Act(115, {N(0)})).result.number, 7);
    EXPECT_EQ(calls, 1);
    Session_table[0] = saved;
}

TEST_F(TerminalActions, EscapeSequenceResultAndRefusal) {
    static std::string seen;
    static bool valid = true;
    ScriptHostPort p = Script_host();
    p.Run_escape_sequence = [](int, const BYTE* text, int length, char* reply) {
        seen.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        // The doubled percent sign is printf's escape, so the reply is ESC followed by "%12;34Z".
        std::snprintf(reply, SCRIPT_ESCAPE_REPLY_SIZE, "\x1b%%12;34Z");
        return valid;
    };
    Bind_script_host_port(p);
    Outcome o = Exec(Act(64, {S("\x1b%1Z")}));
    EXPECT_EQ(seen, "%1Z") << "the leading ESC is dropped";
    EXPECT_EQ(o.result.text, "%12;34Z") << "the reply without its ESC";
    // The callback still fills in its reply, but a false return must make the action discard it.
    valid = false;
    o = Exec(Act(64, {S("%9P")}));
    EXPECT_EQ(o.result.text, "");
    EXPECT_NE(o.log.find("The ESC Sequence is not valid.  No action taken."), std::string::npos);
}

// A reply that fills the whole capture is cut before its last byte, and the
// result never reads past the capture.
TEST_F(TerminalActions, EscapeSequenceReplyFillingTheCaptureIsCut) {
    ScriptHostPort p = Script_host();
    p.Run_escape_sequence = [](int, const BYTE*, int, char* reply) {
        // Fills the buffer with no terminating zero, so the action has to supply its own end. One
        // byte goes to that, leaving the size less one.
        std::memset(reply, 'r', SCRIPT_ESCAPE_REPLY_SIZE);
        return true;
    };
    Bind_script_host_port(p);
    const Outcome o = Exec(Act(64, {S("%1M")}));
    EXPECT_EQ(o.result.text, std::string(SCRIPT_ESCAPE_REPLY_SIZE - 1, 'r'));
}

TEST_F(TerminalActions, ScanTypesAndNumbers) {
    EXPECT_EQ(Exec(Act(63, {N(63)})).result.text, "GS1-128");
    // The lookup accepts another spelling than the one type 63 is shown with; an unknown name
    // gives 0.
    EXPECT_EQ(Exec(Act(94, {S("ucc128")})).result.number, 63);
    EXPECT_EQ(Exec(Act(94, {S("no such type")})).result.number, 0);
    EXPECT_EQ(Exec(Act(91)).result.number, 1);
    // The fake counts from 0 and scripts count from 1, so column 9 reads as 10 and row 4 as 5.
    HostFake::get().cursor_row = 4;
    HostFake::get().cursor_column = 9;
    EXPECT_EQ(Exec(Act(89)).result.number, 10);
    EXPECT_EQ(Exec(Act(90)).result.number, 5);
    EXPECT_EQ(Exec(Act(87)).result.number, 80);
    EXPECT_EQ(Exec(Act(88)).result.number, 24);
}

TEST_F(TerminalActions, ScanStringSendsTheDataAsScanned) {
    static std::string data;
    static int symbology = 0;
    Devices().ProcessScanData = [](const char* text, int length, int type) {
        // Copies by the given length, so the check covers the length passed as well as the bytes.
        data.assign(text, static_cast<std::size_t>(length));
        symbology = type;
    };
    Exec(Act(21, {S("12345"), N(47)}));
    EXPECT_EQ(data, "12345");
    EXPECT_EQ(symbology, 242) << "a type below 48 becomes 242";
    Exec(Act(21, {S("9"), N(100)}));
    EXPECT_EQ(symbology, 100);
}

}  // namespace
