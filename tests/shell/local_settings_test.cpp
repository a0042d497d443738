// The local settings sheet: the serial printer's settings from a
// configuration, the escaped wake-up string, the recording rule of the four
// pages (exactly the host's differences again at an unchanged OK, a value
// set back disappears, a page left out keeps its differences), the printer
// page's model values, Cancel after a model change, refused numbers, the
// unassigned hide key, Tab through a page, and a picture of every page and
// of dialog 190.
#include "devices/serial_printer_settings.h"
#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "foundation/escaped_text.h"
#include "foundation/host_diff_recorder.h"
#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window.h"
#include "session/session_values.h"
#include "shell/app/local_settings.h"
#include "terminal/terminal_config_services.h"
#include "devices/printer_settings.h"
#include "support/temp_dir.h"
#include "app_window_fixture.h"
#include "foundation/record_chain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QTimer>

// After the headers above: its Qt headers define names they use.
#include "terminal/paint/screen_fonts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- Commands as text lines: "cmd:hex bytes".

std::string command_line(int command, const std::string& value) {
    // Turns a command into text that a failed comparison can show. Command 178 with the single
    // byte 0x10 becomes "178:10", and an empty value leaves just "178:".
    std::string line = std::to_string(command) + ":";
    char hex[4];
    // The unsigned type matters: a byte such as 0xC8 would otherwise be widened as a negative
    // number and would not print as "C8".
    for (unsigned char c : value) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        line += hex;
    }
    return line;
}

// One configuration command and its raw value. Tests use the same list to build files, fill
// configurations and state what should be recorded. The value is a std::string because it may
// contain zero bytes.
struct Diff {
    int command;
    std::string value;
};

// Sorting takes the order of recording out of the comparison, but a command recorded twice still
// shows up as an extra line.
std::vector<std::string> lines_of(const std::vector<Diff>& diffs) {
    std::vector<std::string> out;
    for (const Diff& d : diffs) out.push_back(command_line(d.command, d.value));
    std::sort(out.begin(), out.end());
    return out;
}

// The commands of a configuration file image (header, then [group][length][command][data]).
std::vector<std::string> commands_of_file(const std::string& bytes) {
    std::vector<std::string> out;
    // The first entry follows a header of 42 bytes, which is skipped unread.
    std::size_t at = 42;
    while (at + 3 <= bytes.size()) {
        // The length counts the data alone, without the three bytes before it. The entry 00 01 B2
        // 10 has length 1, gives "178:10" and moves on by 4.
        const std::size_t length = static_cast<unsigned char>(bytes[at + 1]);
        const int command = static_cast<unsigned char>(bytes[at + 2]);
        // An entry that claims more data than is left ends the reading, so a cut file yields the
        // complete entries before the cut.
        if (at + 3 + length > bytes.size()) break;
        out.push_back(command_line(command, bytes.substr(at + 3, length)));
        at += 3 + length;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sends each difference through the same command handler that loads a configuration, always with 0
// as the second argument. The size is passed along, so zeros inside a value survive.
void apply_diffs(TerminalConfig& config, const std::vector<Diff>& diffs) {
    for (const Diff& d : diffs)
        ApplyConfigCommand(&config, 0, static_cast<std::uint8_t>(d.command),
                           reinterpret_cast<const std::uint8_t*>(d.value.data()), d.value.size());
}

// Makes a one-byte value. The argument must fit in a byte: b(200) is the byte C8.
std::string b(int value) { return std::string(1, static_cast<char>(value)); }
// Text commands carry their terminating zero as part of the value, so text("") is one zero byte
// and not an empty value.
std::string text(const char* t) { return std::string(t) + '\0'; }

// ---- The serial printer's settings.

TEST(ApplyPrinterSettings, ListedModelsAndUserDefined) {
    // Pairs a configuration with every serial setting it should lead to, so a value left over from
    // another printer cannot go unnoticed.
    struct Case {
        const char* name;
        std::vector<Diff> config;
        std::uint32_t baud;
        std::uint8_t rts;
        std::uint32_t cts;
        std::string wake_up;
        std::uint32_t delay;
        std::uint32_t dtr_hold;
        std::uint8_t parity, stop_bits, data_bits;
        std::uint32_t xon;
    };
    // The baud rate is four bytes, low byte first: 00 4B 00 00 is 0x4B00 = 19200. Such strings are
    // given their length because they contain zeros. "\x1B\x0D" "A" is split because the hex
    // escape would otherwise take the A as another digit. Flow "B" turns both kinds on, while "S"
    // gives only the software kind.
    const Case cases[] = {
        {"RENEGADE", {{12, b(8)}}, 9600, 2, 0, "{~05}", 100, 0, 0, 2, 8, 0},
        {"PS1004", {{12, b(2)}}, 9600, 2, 0, std::string(80, 'C'), 500, 0, 0, 2, 8, 0},
        {"LINEPRINTER", {{12, b(3)}}, 9600, 2, 0, std::string(2, '\0'), 500, 0, 0, 2, 8, 0},
        {"COMTEC", {{12, b(5)}}, 19200, 2, 1, std::string(1, '\0'), 1000, 1000, 0, 2, 8, 0},
        {"PATHFINDER", {{12, b(6)}}, 9600, 0, 1, "", 100, 0, 0, 2, 8, 0},
        {"RASCAL", {{12, b(7)}}, 9600, 2, 0, "\r", 100, 0, 0, 2, 8, 0},
        {"CODE_COURIER", {{12, b(10)}}, 9600, 0, 1, std::string(80, 'C'), 500, 0, 0, 2, 8, 0},
        {"TEC keeps the start values", {{12, b(13)}}, 9600, 0, 1, "", 100, 0, 0, 2, 8, 0},
        {"User Defined",
         {{12, b(50)}, {184, std::string("\x00\x4B\x00\x00", 4)}, {185, "M"}, {186, b(0)}, {187, b(1)},
          {188, text("<1B>(0d)A")}, {189, "B"}},
         19200, 2, 1, "\x1B\x0D" "A", 100, 0, 3, 2, 7, 1},
        {"User Defined with software flow only", {{12, b(50)}, {189, "S"}}, 9600, 0, 0, "", 100, 0, 0, 0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A user-defined printer first, so every value must be set again.
        ResetSerialPrinterSettings();
        // Software flow and a wake-up length are planted before each case, so a model that fails
        // to set them itself is caught.
        SerialPrinterSettings.xon_xoff = 1;
        SerialPrinterSettings.wake_up_length = 7;
        TerminalConfig config;
        ResetTerminalConfig(&config);
        apply_diffs(config, c.config);
        Apply_printer_settings(config);
        const SerialPrinterSettingsRecord& s = SerialPrinterSettings;
        EXPECT_EQ(s.baud_rate, c.baud);
        EXPECT_EQ(s.rts_control, c.rts);
        EXPECT_EQ(s.check_cts, c.cts);
        // Compared by length and not as a C string: the wake-up text of LINEPRINTER is two zero
        // bytes, which would otherwise look empty.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.wake_up), s.wake_up_length), c.wake_up);
        EXPECT_EQ(s.wake_up_delay_ms, c.delay);
        EXPECT_EQ(s.dtr_hold_ms, c.dtr_hold);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.stop_bits, c.stop_bits);
        EXPECT_EQ(s.data_bits, c.data_bits);
        EXPECT_EQ(s.xon_xoff, c.xon);
        ResetTerminalConfig(&config);
    }
}

TEST(EscapedText, BytesAndTextBothWays) {
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"angle brackets", "<1B>@", "\x1B@"},
        {"parentheses, lower case", "(0d)(0a)", "\r\n"},
        {"not two digits stays text", "<1>(XY)<123>", "<1>(XY)<123>"},
        {"mismatched closers stay text", "<1B)(1B>", "<1B)(1B>"},
        {"cut at the end", "ab<1", "ab<1"},
        {"zero byte", "<00>x", std::string("\0x", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t out[100];
        // The result is the number of bytes written. It has to be used as the length, since
        // "<00>x" gives a zero byte followed by x.
        const std::size_t n = EscapedTextToBytes(out, c.text.c_str(), sizeof out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
    }
    std::uint8_t limited[3];
    // Four bytes are asked for and three fit. The conversion fills the buffer completely and
    // stops, leaving no room for a terminator.
    EXPECT_EQ(EscapedTextToBytes(limited, "<41><42><43><44>", sizeof limited), 3u);

    const std::uint8_t bytes[] = {0x1B, '@', 0x7F, 0xC2, ' '};
    char16_t shown[32];
    // The lengths add up as 4 for <1B>, 1 for @, 4 for <7F>, 4 for <C2> and 1 for the space, 14 in
    // all. The terminator is not counted.
    EXPECT_EQ(BytesToEscapedText(shown, std::size(shown), bytes, sizeof bytes), 14);
    EXPECT_EQ(std::u16string(shown), u"<1B>@<7F><C2> ");
    // A byte whose text does not fit ends the text there.
    char16_t small[6];
    // Six places hold "<1B>@" and the terminator. The next byte needs four more characters, so it
    // is dropped whole and not cut in the middle.
    EXPECT_EQ(BytesToEscapedText(small, std::size(small), bytes, sizeof bytes), 5);
    EXPECT_EQ(std::u16string(small), u"<1B>@");
}

TEST(EscapedText, RandomBytesSurviveTheRoundTrip) {
    // The fixed seed gives the same bytes in every run, so a failing round can be repeated.
    std::mt19937 random(117);
    for (int round = 0; round < 500; ++round) {
        std::uint8_t bytes[40];
        const std::size_t n = random() % sizeof bytes;
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(random());
        // At most 39 bytes are converted, and each takes up to four characters. That is 156 and a
        // terminator, so 200 is enough and nothing is cut.
        char16_t shown[200];
        const int length = BytesToEscapedText(shown, std::size(shown), bytes, n);
        std::string narrow;
        for (int i = 0; i < length; ++i) narrow.push_back(static_cast<char>(shown[i]));
        std::uint8_t back[200];
        const std::size_t m = EscapedTextToBytes(back, narrow.c_str(), sizeof back);
        // '<' followed by two hex digits and '>' in the data reads back as a
        // byte: only data without that pattern survives unchanged.
        if (narrow.find('<') == std::string::npos || std::memchr(bytes, '<', n) == nullptr) {
            // The length is checked before the contents, so that memcmp compares two runs of n
            // valid bytes.
            ASSERT_EQ(m, n);
            ASSERT_EQ(std::memcmp(back, bytes, n), 0);
        }
        // This bound is checked in every round, including those whose bytes may legitimately read
        // back differently.
        ASSERT_LE(m, sizeof back);
    }
}

// ---- The recording rule, with a recording sink.

struct RecordingSink {
    // Holds the recorded commands as text lines in the order they came. Tests that do not care
    // about the order sort them first.
    std::vector<std::string> lines;
    // Counts how often a page reported that a difference the host used to have is gone. Such a
    // change leaves no command behind, so it would be invisible in lines.
    int marks = 0;
    // Both callbacks keep a pointer to this object, so it must outlive the sink and stay where it
    // is. Assigning a fresh RecordingSink to the same variable, as the table test does, keeps the
    // pointer valid.
    LocalSettingsSink sink() {
        LocalSettingsSink s;
        s.append = [this](std::uint8_t command, const std::string& value) { lines.push_back(command_line(command, value)); };
        s.mark_changed = [this] { ++marks; };
        return s;
    }
};

// Works on the recording functions without any window. The reference copy stands for the host's
// own configuration, and the shown copy adds the local differences. A page records what differs
// from the reference and marks a change when a difference in the shown copy has gone.
class LocalSettingsRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSerialPrinterSettings();
        ResetTerminalConfig(&reference);
        ResetTerminalConfig(&shown);
    }
    void TearDown() override {
        ResetTerminalConfig(&reference);
        ResetTerminalConfig(&shown);
        ResetSerialPrinterSettings();
    }
    // Every page records from the shown copy, as at an OK with no page opened.
    void record_all_unchanged() {
        const LocalSettingsSink s = recorded.sink();
        RecordFontPage(FontValuesFromConfig(shown), reference, shown, s);
        RecordDisplayPage(DisplayValuesFromConfig(shown), reference, shown, s);
        RecordSoundsPage(SoundsValuesFromConfig(shown), reference, shown, s);
        // The printer page takes its values from the global serial settings and not from a
        // configuration, so the shown copy must be applied to them just before. Without this it
        // would record whatever printer was set last.
        Apply_printer_settings(shown);
        RecordPrinterPage(PrinterValuesFromWorkingSettings(), reference, shown, s);
    }
    TerminalConfig reference;
    TerminalConfig shown;
    RecordingSink recorded;
};

TEST_F(LocalSettingsRecordTest, UnchangedPagesRecordExactlyTheHostsDifferences) {
    const std::vector<Diff> host = {{178, b(16)},
                                    {179, std::string("\xBC\x02\x00\x00", 4)},
                                    {205, b(200)},
                                    {208, b(3)},
                                    {174, b(1)},
                                    {176, text("<C><0x41>")},
                                    {6, b(1)},
                                    {169, text("SystemHand")},
                                    {12, b(50)},
                                    {183, b(2)},
                                    {184, std::string("\x00\x4B\x00\x00", 4)},
                                    {185, "O"},
                                    {186, b(0)},
                                    {187, b(1)},
                                    {188, text("<1B>@")},
                                    {189, "H"}};
    // The reference stays at the defaults, so each of these commands is a difference and has to
    // come back once with the same bytes.
    apply_diffs(shown, host);
    record_all_unchanged();
    EXPECT_EQ(recorded.lines.size(), host.size());
    std::sort(recorded.lines.begin(), recorded.lines.end());
    EXPECT_EQ(recorded.lines, lines_of(host));
    // Nothing was set back, so no mark is expected. A mark here would mean that an unchanged OK is
    // taken for a change.
    EXPECT_EQ(recorded.marks, 0);
}

TEST_F(LocalSettingsRecordTest, NoDifferencesRecordNothing) {
    record_all_unchanged();
    EXPECT_TRUE(recorded.lines.empty()) << ::testing::PrintToString(recorded.lines);
    EXPECT_EQ(recorded.marks, 0);
}

TEST_F(LocalSettingsRecordTest, AValueSetBackDisappearsAndMarksTheRecordChanged) {
    apply_diffs(shown, {{178, b(16)}, {6, b(1)}});
    FontPageValues font = FontValuesFromConfig(shown);
    font.size = reference.ScreenFontSize;  // the user chose the host's own size again
    SoundsPageValues sounds = SoundsValuesFromConfig(shown);
    const LocalSettingsSink s = recorded.sink();
    RecordFontPage(font, reference, shown, s);
    RecordSoundsPage(sounds, reference, shown, s);
    // The size now equals the reference and leaves no line. The quiet mode still differs and is
    // recorded again, although nobody touched it.
    EXPECT_EQ(recorded.lines, std::vector<std::string>{command_line(6, b(1))});
    // The one mark comes from the font size: it was a difference in the shown copy and is not one
    // any more.
    EXPECT_EQ(recorded.marks, 1);
}

TEST_F(LocalSettingsRecordTest, ValuesAsTheCommandsCarryThem) {
    // Each change alters one thing in the page values, and expected is the single command line
    // that must follow from it.
    struct Case {
        const char* name;
        std::function<void(FontPageValues&, DisplayPageValues&, SoundsPageValues&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"a screen value of 200 is the byte 200",
         [](FontPageValues& f, DisplayPageValues&, SoundsPageValues&) { f.screen_values[2] = 200; },
         command_line(206, b(200))},
        {"an unassigned hide key records <0x00>",
         [](FontPageValues&, DisplayPageValues& d, SoundsPageValues&) {
             // A key value with no entry in the key table is recorded as <0x00>, but its modifier
             // is kept: 17 gives <C>, 16 gives <S> and 18 gives <A>.
             d.hide_key = 0xFFFFFFFF;
             d.hide_modifier = 17;
         },
         command_line(176, text("<C><0x00>"))},
        {"a key past the table is unassigned too",
         [](FontPageValues&, DisplayPageValues& d, SoundsPageValues&) {
             d.hide_key = 0x1234;
             d.hide_modifier = 18;
         },
         command_line(176, text("<A><0x00>"))},
        {"a hide key with Shift",
         [](FontPageValues&, DisplayPageValues& d, SoundsPageValues&) {
             d.hide_key = 0x74;
             d.hide_modifier = 16;
         },
         command_line(176, text("<S><0x74>"))},
        {"the scroll-bar command carries the inverse",
         [](FontPageValues&, DisplayPageValues& d, SoundsPageValues&) { d.vertical_scroll = 0; },
         command_line(174, b(1))},
        {"a sound left at <default> is the empty text",
         [](FontPageValues&, DisplayPageValues&, SoundsPageValues& s) { s.error_sound.clear(); },
         command_line(170, text(""))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTerminalConfig(&shown);
        // Both copies get the same sound and hide key, so these are no differences by themselves.
        // They are set at all so that clearing the sound, or choosing another key, has something
        // to differ from.
        apply_diffs(shown, {{170, text("SystemExit")}, {176, text("<S><0x41>")}});
        ResetTerminalConfig(&reference);
        apply_diffs(reference, {{170, text("SystemExit")}, {176, text("<S><0x41>")}});
        FontPageValues font = FontValuesFromConfig(shown);
        DisplayPageValues display = DisplayValuesFromConfig(shown);
        SoundsPageValues sounds = SoundsValuesFromConfig(shown);
        c.change(font, display, sounds);
        // The sink below points at this variable, so it is emptied before the sink is made and
        // each case starts without lines.
        recorded = RecordingSink{};
        const LocalSettingsSink s = recorded.sink();
        RecordFontPage(font, reference, shown, s);
        RecordDisplayPage(display, reference, shown, s);
        RecordSoundsPage(sounds, reference, shown, s);
        EXPECT_EQ(recorded.lines, std::vector<std::string>{c.expected});
    }
}

TEST_F(LocalSettingsRecordTest, PortTextsFromControlsOrTheDialog) {
    PrinterPageValues values;
    values.model = PRINTER_MODEL_USER_DEFINED;
    // Texts as they stand in the controls. Each one is optional, and one that was not given leaves
    // its port value unset.
    PrinterPortTexts texts;
    texts.baud = u"38400";
    texts.parity = u"Space";
    texts.data_bits = u"7";
    texts.stop_bits = u"2";
    texts.wake_up = u"<1B>E";
    texts.hardware_flow = false;
    texts.software_flow = true;
    PrinterPortValuesFromTexts(texts, values);
    RecordPrinterPage(values, reference, shown, recorded.sink());
    std::sort(recorded.lines.begin(), recorded.lines.end());
    // 38400 is 0x9600 and is stored as 00 96 00 00. Seven data bits become 0, two stop bits become
    // 1, and software flow alone becomes "S".
    EXPECT_EQ(recorded.lines, lines_of({{12, b(50)},
                                        {184, std::string("\x00\x96\x00\x00", 4)},
                                        {185, "S"},
                                        {186, b(0)},
                                        {187, b(1)},
                                        {188, text("<1B>E")},
                                        {189, "S"}}));
    // Texts nobody gave are skipped; a baud rate that is no number too.
    PrinterPageValues sparse;
    sparse.model = PRINTER_MODEL_USER_DEFINED;
    PrinterPortTexts few;
    few.baud = u"fast";
    few.parity = u"Other";
    PrinterPortValuesFromTexts(few, sparse);
    EXPECT_FALSE(sparse.baud);
    // A parity text that is not in the list gives 0, no parity, whereas the unreadable baud rate
    // leaves its value unset.
    EXPECT_EQ(sparse.parity, std::optional<std::uint8_t>(0));
    EXPECT_FALSE(sparse.flow);
    EXPECT_FALSE(sparse.wake_up);
}

TEST_F(LocalSettingsRecordTest, RecordedPortValuesLoadBackAsTheyWereChosen) {
    // Parity recorded as its code and data bits as their count used to load
    // back as no parity and 8 bits: the record is checked through the loader.
    struct Case {
        const char* parity;
        const char* data_bits;
        // The code the serial settings should hold afterwards, 1 to 4 for odd, even, mark and
        // space, and 0 for none.
        std::uint8_t parity_code;
        std::uint8_t bits;
    };
    const Case cases[] = {{"Odd", "7", 1, 7}, {"Even", "8", 2, 8}, {"Mark", "7", 3, 7}, {"Space", "8", 4, 8},
                          {"None", "7", 0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parity);
        PrinterPageValues values;
        values.model = PRINTER_MODEL_USER_DEFINED;
        PrinterPortTexts texts;
        texts.parity = Utf8ToUtf16(c.parity);
        texts.data_bits = Utf8ToUtf16(c.data_bits);
        texts.stop_bits = u"2";
        PrinterPortValuesFromTexts(texts, values);
        std::vector<Diff> recorded_diffs;
        LocalSettingsSink sink;
        // Only append is filled in. Both copies are at their defaults, so no earlier difference
        // can disappear and there is nothing to mark as changed.
        sink.append = [&](std::uint8_t command, const std::string& value) { recorded_diffs.push_back({command, value}); };
        RecordPrinterPage(values, reference, shown, sink);
        TerminalConfig loaded;
        ResetTerminalConfig(&loaded);
        // The recorded commands go into a new configuration and from there into the serial
        // settings. This checks that writer and reader agree on the encoding, which comparing the
        // recorded bytes alone would not show.
        apply_diffs(loaded, recorded_diffs);
        Apply_printer_settings(loaded);
        EXPECT_EQ(SerialPrinterSettings.parity, c.parity_code);
        EXPECT_EQ(SerialPrinterSettings.data_bits, c.bits);
        EXPECT_EQ(SerialPrinterSettings.stop_bits, SERIAL_TWO_STOP_BITS);
        ResetTerminalConfig(&loaded);
    }
}

TEST(ParsePageNumber, RangesAndText) {
    struct Case {
        std::u16string text;
        int low, high;
        std::optional<int> expected;
    };
    // A leading space is accepted, while a trailing letter, a sign or an empty text is refused.
    // The lower limit depends on the field: "0" fails where 1 is the lowest value. The long row of
    // nines checks that an overflow is refused and does not wrap into the range.
    const Case cases[] = {{u"200", 0, 255, 200}, {u"300", 0, 255, std::nullopt}, {u" 12", 1, 255, 12},
                          {u"0", 1, 255, std::nullopt}, {u"", 0, 255, std::nullopt}, {u"-1", 0, 255, std::nullopt},
                          {u"1x", 0, 255, std::nullopt}, {u"99999999999999999999", 0, 255, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        EXPECT_EQ(ParsePageNumber(c.text, c.low, c.high), c.expected);
    }
}

// ---- The sheet itself.

class LocalSettingsSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication refers to these for as long as it lives, so they are static. The check
        // below keeps a second application from being made in the same process.
        static int argc = 1;
        static char name[] = "local_settings_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    // Builds what the sheet needs before it can open: the dialog templates, a configuration folder
    // known through the registry, empty host configurations, a default face and one loaded
    // profile. The folder must exist before the profile file is written to it.
    void SetUp() override {
        module_ = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(module_, nullptr);
        SetResourceModule(module_);
        std::filesystem::create_directory(config_folder());
        g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        const std::string folder = config_folder();
        // Each char is widened as it is, which holds for a folder path in plain ASCII.
        RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir", std::u16string(folder.begin(), folder.end()));
        ResetHostDiffRecorderForTesting();
        ResetSerialPrinterSettings();
        ResetPrinterSettingsDialogForTesting();
        ResetHostProfilesForTesting();
        ResetTerminalConfig(&HostBaseConfig);
        ResetTerminalConfig(&HostLocalConfig);
        // This is the running session's configuration, separate from the two host copies. The
        // printer page borrows the global serial settings while it is open, and they must match
        // this configuration again afterwards.
        live_ = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(live_);
        std::snprintf(Default_face_name, sizeof Default_face_name, "Courier New");
        // One VT host profile named "plant".
        HostProfileList list;
        list.push_back(NewHostProfileNode());
        std::snprintf(list.back()->data.AliasName, sizeof list.back()->data.AliasName, "plant");
        std::snprintf(list.back()->data.TerminalType, sizeof list.back()->data.TerminalType, "VT220");
        // The profile goes through a file and LoadHostProfiles, the way the application gets it,
        // and not straight into memory.
        test_support::WriteFileBytes(config_folder() + "/profiles.dat", WriteProfilesText(list));
        SetHostProfileFolder(config_folder());
        ASSERT_EQ(LoadHostProfiles(), 1);
    }
    void TearDown() override {
        // The hooks are cleared first because they may hold references to locals of a test that
        // has ended early.
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor({});
        ResetHostDiffRecorderForTesting();
        ResetHostProfilesForTesting();
        ResetTerminalConfig(&HostBaseConfig);
        ResetTerminalConfig(&HostLocalConfig);
        FreeCurrentTerminalConfig();
        ResetSerialPrinterSettings();
        ResetPrinterSettingsDialogForTesting();
        SetResourceModule(nullptr);
        FreeResourceModule(module_);
        ResetUtilitiesForTesting();
    }
    std::string config_folder() const { return root_.file("Config"); }

    // The host: its own configuration (reference and shown) and its local differences (shown only).
    void host(const std::vector<Diff>& own, const std::vector<Diff>& local) {
        // The host's own commands go into both copies and the local ones into the shown copy
        // alone, so comparing the copies yields exactly the local differences.
        apply_diffs(HostBaseConfig, own);
        apply_diffs(HostLocalConfig, own);
        apply_diffs(HostLocalConfig, local);
    }

    // Lets the posted page messages run.
    static void pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    static HWND current_page(HWND sheet) {
        return reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    }
    static HWND open_page(HWND sheet, int index) {
        // Choosing a page creates it when needed and posts messages to it. They must run before
        // the page handle and its controls are used.
        SendMessage(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
        pump();
        return current_page(sheet);
    }

    // Shows the sheet with `pages`, runs `act` on it once shown, records
    // through the real recorder and returns the recorded commands.
    std::vector<std::string> run(DWORD pages, const std::function<void(HWND sheet)>& act, INT_PTR* result = nullptr) {
        // The sheet is modal, so the test's steps have to be started from inside it. The hook is
        // told of every dialog shown; the sheet comes with id 0, and others, such as the key
        // capture dialog, are passed over.
        Dialog_hooks().Shown = [&](HWND sheet, UINT id) {
            if (id != 0) return;
            // Delays the steps until the sheet's own message loop runs, because act usually ends
            // by closing the sheet. The sheet handle is copied since it is a parameter of the
            // hook, while the other names live until run() returns.
            QTimer::singleShot(0, [&, sheet] {
                pump();
                caption_ = GetWindowText(sheet);
                act(sheet);
            });
        };
        // Recording has to begin before the sheet opens, since OK writes its commands into the
        // recording under way.
        BeginHostDiffRecording(0);
        const INT_PTR r = ShowLocalSettingsSheet(nullptr, pages, 0, 0);
        Dialog_hooks().Shown = nullptr;
        if (result) *result = r;
        // The path, the file and the change flag are read before EndHostDiffRecording below, which
        // finishes the recording. An empty path means that nothing was recorded, as after Cancel,
        // and yields no commands.
        const std::string path = HostDiffRecordingPath();
        std::vector<std::string> commands;
        if (!path.empty()) commands = commands_of_file(test_support::ReadFileBytes(path));
        changed_ = LocalSettingsChanged;
        EndHostDiffRecording(config_folder().c_str(), HOST_DIFFS_FILE_NAME, 0);
        return commands;
    }

    // With all four pages in the sheet the indexes are 0 for font, 1 for display, 2 for sounds and
    // 3 for printer. The tests pass these numbers to open_page.
    static constexpr DWORD ALL_PAGES = LOCAL_PAGE_FONT | LOCAL_PAGE_DISPLAY | LOCAL_PAGE_SOUNDS | LOCAL_PAGE_PRINTER;

    HMODULE module_ = nullptr;
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir root_;
    TerminalConfig* live_ = nullptr;
    std::u16string caption_;
    bool changed_ = false;
};

// Holds at least one difference for each page. The font size must stay first, because one test
// replaces expected[0] with another size.
const std::vector<Diff> LOCAL_DIFFS = {{178, b(16)},          {205, b(200)},       {176, text("<C><0x41>")},
                                       {6, b(1)},             {169, text("SystemHand")}, {12, b(8)},
                                       {183, b(2)}};

TEST_F(LocalSettingsSheetTest, TheFontListOffersFixedPitchFacesOnly) {
    DialogTemplate t;
    t.title = u"Faces";
    t.cx = 200;
    t.cy = 100;
    DialogItemTemplate combo;
    combo.class_name = WC_COMBOBOX;
    combo.id = 77;
    combo.style = WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST;
    combo.cx = 150;
    combo.cy = 20;
    t.items.push_back(combo);
    // The dialog procedure handles nothing, since the dialog is just a parent for the combo box.
    // It is modeless, so the test goes on at once and must destroy it at the end.
    const HWND dialog = CreateDialogIndirectParam(t, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    ASSERT_TRUE(dialog);
    const HWND list = GetDlgItem(dialog, 77);
    Fill_font_list(list);
    const int count = static_cast<int>(SendMessage(list, CB_GETCOUNT, 0, 0));
    const int selected = static_cast<int>(SendMessage(list, CB_GETCURSEL, 0, 0));
    int fixed = 0;
    for (int i = 0; i < count; ++i) {
        char16_t name[256] = {};
        SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
        const QString family = QString::fromUtf16(name);
        SCOPED_TRACE(family.toStdString());
        // The default face is shown even when it is not installed.
        if (i == selected && !QFontDatabase::families().contains(family)) continue;
        EXPECT_TRUE(QFontDatabase::isFixedPitch(family));
        // Counts the listed faces that are installed. A default face that is not installed was
        // skipped above and does not count.
        ++fixed;
    }
    int installed_fixed = 0;
    for (const QString& family : QFontDatabase::families()) installed_fixed += QFontDatabase::isFixedPitch(family);
    // Every counted face is fixed-pitch, so equal counts show that no installed fixed-pitch face
    // was left out either.
    EXPECT_EQ(fixed, installed_fixed);
    DestroyWindow(dialog);
}

// The font page of the sheet (the real template) lists the faces and shows
// the one in force: the face box was empty.
TEST_F(LocalSettingsSheetTest, TheFontPageFaceBoxListsFacesAndShowsTheFaceInForce) {
    int count = 0;
    std::u16string shown;
    run(LOCAL_PAGE_FONT, [&](HWND sheet) {
        const HWND page = open_page(sheet, 0);
        const HWND faces = GetDlgItem(page, FONT_FACE_COMBO);
        ASSERT_TRUE(faces);
        count = static_cast<int>(SendMessage(faces, CB_GETCOUNT, 0, 0));
        shown = GetWindowText(faces);
        // Closes the modal sheet. Without it run() would not return.
        SendMessage(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_GT(count, 1);
    EXPECT_EQ(shown, u"Courier New");
}

// No face configured and no default face installed: the box shows the face
// the screen draws with, and OK without a change records no face.
TEST_F(LocalSettingsSheetTest, WithoutAnyFaceTheFaceBoxShowsTheOneTheScreenDrawsWith) {
    // Takes away the default that SetUp gave, so that neither the host nor the program names a
    // face.
    Default_face_name[0] = 0;
    host({}, LOCAL_DIFFS);
    std::u16string shown;
    const std::vector<std::string> recorded = run(LOCAL_PAGE_FONT, [&](HWND sheet) {
        const HWND page = open_page(sheet, 0);
        shown = GetWindowText(GetDlgItem(page, FONT_FACE_COMBO));
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    // An empty name makes the screen code choose its own face. The test asks it for the answer
    // because that depends on the fonts of the machine.
    const QString drawn = ResolveScreenFace(std::u16string());
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_EQ(QString::fromStdU16String(shown), drawn);
    EXPECT_EQ(recorded, lines_of(LOCAL_DIFFS));
}

TEST_F(LocalSettingsSheetTest, OkWithoutChangesRecordsTheHostsDifferencesAgain) {
    // Commands 10 and 207 are the host's own and are in both copies, so they must not turn up
    // among the recorded differences.
    host({{10, b(1)}, {207, b(4)}}, LOCAL_DIFFS);
    const std::vector<std::string> recorded = run(ALL_PAGES, [](HWND sheet) {
        // Opening each page makes OK read the values back from its controls. This also checks that
        // filling and reading a control does not alter a value.
        for (int i = 0; i < 4; ++i) open_page(sheet, i);
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(recorded, lines_of(LOCAL_DIFFS));
    EXPECT_EQ(caption_, u"plant Local Settings");
}

TEST_F(LocalSettingsSheetTest, APageLeftOutOrNeverOpenedKeepsItsDifferences) {
    host({}, LOCAL_DIFFS);
    // Only the font page is in the sheet, and the user changes the size.
    const std::vector<std::string> recorded = run(LOCAL_PAGE_FONT, [](HWND sheet) {
        const HWND page = current_page(sheet);
        SetDlgItemText(page, FONT_SIZE_COMBO, u"20");
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    std::vector<Diff> expected = LOCAL_DIFFS;
    // Only the size changes. The display, sounds and printer differences must still be there,
    // though their pages were not in the sheet.
    expected[0] = {178, b(20)};
    EXPECT_EQ(recorded, lines_of(expected));
}

TEST_F(LocalSettingsSheetTest, AValueSetBackDisappears) {
    host({}, LOCAL_DIFFS);
    const std::vector<std::string> recorded = run(ALL_PAGES, [](HWND sheet) {
        const HWND sounds = open_page(sheet, 2);
        CheckDlgButton(sounds, QUIET_MODE_CHECK, BST_UNCHECKED);
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    std::vector<Diff> expected;
    // Command 6 is the quiet mode that was unchecked. Everything else is expected exactly as it
    // was.
    for (const Diff& d : LOCAL_DIFFS)
        if (d.command != 6) expected.push_back(d);
    EXPECT_EQ(recorded, lines_of(expected));
    EXPECT_TRUE(changed_);
}

TEST_F(LocalSettingsSheetTest, OutOfRangeNumbersAreRefusedAndTheSheetStaysOpen) {
    host({}, {});
    struct Case {
        const char* name;
        int control;
        std::u16string bad;
        std::u16string good;
        // The command that the corrected value should record. It is empty where that value equals
        // the reference: 0 for screen value 208 is no difference.
        std::string command;
    };
    const Case cases[] = {
        {"screen value 300", SCREEN_VALUE_205_EDIT, u"300", u"255", command_line(205, b(255))},
        {"screen value not a number", SCREEN_VALUE_208_EDIT, u"-1", u"0", ""},
        {"size 0", FONT_SIZE_COMBO, u"0", u"255", command_line(178, b(255))},
        {"size 300", FONT_SIZE_COMBO, u"300", u"1", command_line(178, b(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> boxes;
        // Answers each message box with OK at once, since a real one would wait for a user. It
        // also keeps the text, so the test can tell that exactly one box appeared.
        SetBoxInterceptor([&](const BoxRequest& request) -> std::optional<BoxAnswer> {
            boxes.push_back(request.text);
            return BoxAnswer{IDOK, {}};
        });
        bool open_after_refusal = false;
        const std::vector<std::string> recorded = run(LOCAL_PAGE_FONT, [&](HWND sheet) {
            const HWND page = current_page(sheet);
            SetDlgItemText(page, c.control, c.bad.c_str());
            SendMessage(sheet, WM_COMMAND, IDOK, 0);
            // Read directly after the refused OK. Once an OK is accepted the sheet closes, so this
            // cannot be checked after run().
            open_after_refusal = IsWindow(sheet) && IsWindowVisible(sheet);
            SetDlgItemText(page, c.control, c.good.c_str());
            SendMessage(sheet, WM_COMMAND, IDOK, 0);
        });
        SetBoxInterceptor({});
        EXPECT_TRUE(open_after_refusal);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(u"from"), std::u16string::npos);
        EXPECT_EQ(recorded, c.command.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.command})
            << "recorded once, with the corrected value";
    }
}

TEST_F(LocalSettingsSheetTest, PrinterModelsShowTheirPortValuesAndCancelRestoresTheLiveSettings) {
    // The host's printer and the live one differ on purpose, user-defined against LINEPRINTER.
    // After Cancel the test can then tell whose settings are in force. The stop bits are not
    // given, so the page must show 1.
    host({{12, b(50)}, {184, std::string("\x00\x4B\x00\x00", 4)}, {185, "E"}, {186, b(0)}, {188, text("<1B>@")},
          {189, "B"}},
         {});
    apply_diffs(*live_, {{12, b(3)}});  // the live printer: LINEPRINTER
    Apply_printer_settings(*live_);
    struct Shown {
        std::u16string model, baud, parity, data_bits, stop_bits, wake_up;
        bool hardware = false, software = false, enabled = false;
    };
    // Copies the control texts into plain values, because the controls are gone once the sheet has
    // closed. The baud box stands for the port controls when asking whether they are enabled.
    auto read = [](HWND page) {
        Shown s;
        s.model = GetDlgItemText(page, PRINTER_MODEL_COMBO);
        s.baud = GetDlgItemText(page, PRINTER_BAUD_COMBO);
        s.parity = GetDlgItemText(page, PRINTER_PARITY_COMBO);
        s.data_bits = GetDlgItemText(page, PRINTER_DATA_BITS_COMBO);
        s.stop_bits = GetDlgItemText(page, PRINTER_STOP_BITS_COMBO);
        s.wake_up = GetDlgItemText(page, PRINTER_WAKE_UP_EDIT);
        s.hardware = IsDlgButtonChecked(page, PRINTER_HARDWARE_FLOW_CHECK) == BST_CHECKED;
        s.software = IsDlgButtonChecked(page, PRINTER_SOFTWARE_FLOW_CHECK) == BST_CHECKED;
        s.enabled = IsWindowEnabled(GetDlgItem(page, PRINTER_BAUD_COMBO));
        return s;
    };
    auto choose = [](HWND page, const char16_t* model) {
        const LRESULT at = SendDlgItemMessage(page, PRINTER_MODEL_COMBO, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(model));
        SendDlgItemMessage(page, PRINTER_MODEL_COMBO, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        // CB_SETCURSEL does not send a selection notice, so it is sent by hand. Without it the
        // page would keep the port values of the earlier model.
        SendMessage(page, WM_COMMAND, MakeWParam(PRINTER_MODEL_COMBO, CBN_SELCHANGE),
                    reinterpret_cast<LPARAM>(GetDlgItem(page, PRINTER_MODEL_COMBO)));
        pump();
    };
    Shown user, renegade;
    const std::string shots = GetExecutableFolder() + "/../screenshots";
    std::filesystem::create_directories(shots);
    // Starts at 1, so that the 0 expected after Cancel must have come from the sheet.
    INT_PTR result = 1;
    const std::vector<std::string> recorded = run(
        LOCAL_PAGE_PRINTER,
        [&](HWND sheet) {
            const HWND page = current_page(sheet);
            user = read(page);
            SaveWindowSnapshot(sheet, shots + "/local_settings_printer_user_defined.png");
            choose(page, u"RENEGADE");
            renegade = read(page);
            SaveWindowSnapshot(sheet, shots + "/local_settings_printer.png");
            SendMessage(sheet, WM_COMMAND, IDCANCEL, 0);
        },
        &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(user.model, u"User Defined");
    EXPECT_EQ(user.baud, u"19200");
    EXPECT_EQ(user.parity, u"Even");
    EXPECT_EQ(user.data_bits, u"7");
    EXPECT_EQ(user.stop_bits, u"1");
    EXPECT_EQ(user.wake_up, u"<1B>@");
    EXPECT_TRUE(user.hardware);
    EXPECT_TRUE(user.software);
    EXPECT_TRUE(user.enabled);
    EXPECT_EQ(renegade.model, u"RENEGADE");
    EXPECT_EQ(renegade.baud, u"9600");
    EXPECT_EQ(renegade.parity, u"None");
    EXPECT_EQ(renegade.data_bits, u"8");
    EXPECT_EQ(renegade.stop_bits, u"2");
    EXPECT_EQ(renegade.wake_up, u"{~05}");
    EXPECT_FALSE(renegade.enabled);
    // Cancel put the live printer's settings back.
    EXPECT_EQ(SerialPrinterSettings.model, 3u);
    // Two wake-up bytes and a delay of 500 ms are the values of LINEPRINTER. RENEGADE, the last
    // model chosen on the page, has a delay of 100.
    EXPECT_EQ(SerialPrinterSettings.wake_up_length, 2u);
    EXPECT_EQ(SerialPrinterSettings.wake_up_delay_ms, 500u);
    EXPECT_EQ(HostLocalConfig.PrinterType, 50u) << "the shown copy keeps its model";
}

TEST_F(LocalSettingsSheetTest, UserDefinedPortValuesTypedOnThePageAreRecorded) {
    host({}, {});
    // The live printer gets model 0, which differs from the chosen 50, so the last check can tell
    // whether the live settings came back.
    apply_diffs(*live_, {{12, b(0)}});
    Apply_printer_settings(*live_);
    const std::vector<std::string> recorded = run(LOCAL_PAGE_PRINTER, [](HWND sheet) {
        const HWND page = current_page(sheet);
        const LRESULT at = SendDlgItemMessage(page, PRINTER_MODEL_COMBO, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(u"User Defined"));
        SendDlgItemMessage(page, PRINTER_MODEL_COMBO, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        SendMessage(page, WM_COMMAND, MakeWParam(PRINTER_MODEL_COMBO, CBN_SELCHANGE), 0);
        pump();
        // 115200 is 0x1C200 and is recorded low byte first as 00 C2 01 00. The entry is chosen
        // through its text, so the test does not depend on its place in the list.
        SendDlgItemMessage(page, PRINTER_BAUD_COMBO, CB_SETCURSEL,
                           SendDlgItemMessage(page, PRINTER_BAUD_COMBO, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(u"115200")),
                           0);
        // The text is recorded as typed, with its parentheses and lower case. It is not turned
        // into bytes and back on the way.
        SetDlgItemText(page, PRINTER_WAKE_UP_EDIT, u"(1b)W");
        CheckDlgButton(page, PRINTER_HARDWARE_FLOW_CHECK, BST_CHECKED);
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    // The port values that equal the host's (data bits 8, no parity, one
    // stop bit) are not differences.
    EXPECT_EQ(recorded, lines_of({{12, b(50)},
                                  {184, std::string("\x00\xC2\x01\x00", 4)},
                                  {188, text("(1b)W")},
                                  {189, "H"}}));
    EXPECT_EQ(SerialPrinterSettings.model, 0u) << "OK also puts the live settings back";
}

TEST_F(LocalSettingsSheetTest, TheHideKeyIsCapturedIntoTheShownCopy) {
    host({}, {});
    std::u16string shown_before, shown_after;
    Dialog_hooks().Shown = nullptr;
    const std::vector<std::string> recorded = run(LOCAL_PAGE_DISPLAY, [&](HWND sheet) {
        const HWND page = current_page(sheet);
        shown_before = GetDlgItemText(page, HIDE_KEY_TEXT);
        // The capture dialog: Ctrl alone, then Close.
        const DialogShownHook previous = std::exchange(Dialog_hooks().Shown, [&](HWND dialog, UINT id) {
            // 185 is the capture dialog opened by the page's button. This hook replaces the one
            // from run() for the time being, as only one can be set.
            if (id != 185) return;
            QTimer::singleShot(0, [dialog] {
                const HWND edit = GetDlgItem(dialog, 1135);
                SendMessage(edit, WM_KEYDOWN, VK_F5, 1);
                // A real key-up message has bits 30 and 31 set, for a key that was down and is now
                // being released. 3 shifted by 30 sets both.
                SendMessage(edit, WM_KEYUP, VK_F5, LPARAM(3) << 30);
                SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
            });
        });
        // The message returns once the capture dialog has closed, so the earlier hook can be put
        // back and the new text read directly after it.
        SendMessage(page, WM_COMMAND, MakeWParam(HIDE_KEY_BUTTON, BN_CLICKED), 0);
        Dialog_hooks().Shown = previous;
        shown_after = GetDlgItemText(page, HIDE_KEY_TEXT);
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(shown_before, u"Unassigned");
    EXPECT_EQ(shown_after, u"F5");
    // F5 has the key code 0x74. It was pressed without a modifier, so no letter in angle brackets
    // stands before it.
    EXPECT_EQ(recorded, lines_of({{176, text("<0x74>")}}));
}

TEST_F(LocalSettingsSheetTest, TabWalksThePagesControlsAndTheSheetsButtons) {
    host({}, {});
    std::vector<int> order;
    std::vector<int> back;
    run(LOCAL_PAGE_SOUNDS, [&](HWND sheet) {
        const HWND page = current_page(sheet);
        SetFocus(GetDlgItem(page, QUIET_MODE_CHECK));
        // Seven steps are the page's five tab stops and the sheet's two buttons, so the last one
        // must land on the quiet mode box again.
        for (int i = 0; i < 7; ++i) {
            MSG tab;
            tab.hwnd = GetFocus();
            tab.message = WM_KEYDOWN;
            tab.wParam = VK_TAB;
            tab.lParam = 1;
            // Handles Tab the way a dialog's message loop does. Sending the key straight to the
            // control would not move the focus between page and sheet.
            EXPECT_TRUE(IsDialogMessage(sheet, &tab));
            order.push_back(GetDlgCtrlID(GetFocus()));
        }
        SendMessage(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    // Every tab stop of the page, OK and Cancel, and round again.
    EXPECT_EQ(order, (std::vector<int>{MESSAGE_TONES_CHECK, MESSAGE_BEEP_COMBO, ERROR_BEEP_COMBO, SOUND_TEST_BUTTON,
                                       IDOK, IDCANCEL, QUIET_MODE_CHECK}));
}

TEST_F(LocalSettingsSheetTest, PicturesOfEveryPageAndTheSettingsDialog) {
    host({}, LOCAL_DIFFS);
    const std::string shots = GetExecutableFolder() + "/../screenshots";
    std::filesystem::create_directories(shots);
    // The order follows the page indexes. The last name fits because LOCAL_DIFFS selects model 8,
    // RENEGADE.
    const char* names[] = {"font", "display", "sounds", "printer_renegade"};
    run(ALL_PAGES, [&](HWND sheet) {
        for (int i = 0; i < 4; ++i) {
            open_page(sheet, i);
            const std::string path = shots + "/local_settings_" + names[i] + ".png";
            EXPECT_TRUE(SaveWindowSnapshot(sheet, path));
        }
        SendMessage(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    // Dialog 190 over a user-defined printer, confirmed with OK: it keeps its texts.
    TerminalConfig user;
    ResetTerminalConfig(&user);
    // The baud bytes 80 25 00 00 are 0x2580 = 9600. No flow command is given, so the dialog must
    // save hardware flow as off and not as unset.
    apply_diffs(user, {{12, b(50)}, {184, std::string("\x80\x25\x00\x00", 4)}, {185, "O"}, {188, text("<0D>")}});
    // The dialog reads the global serial settings, which is why the configuration can be reset
    // before the dialog is shown.
    Apply_printer_settings(user);
    ResetTerminalConfig(&user);
    Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
        if (id != PRINTER_SETTINGS_DIALOG) return;
        QTimer::singleShot(0, [&, dialog] {
            pump();
            EXPECT_TRUE(SaveWindowSnapshot(dialog, shots + "/printer_settings_190.png"));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, PRINTER_BAUD_COMBO)));
            // The dialog's own OK button has an id of its own, yet the dialog returns IDOK to its
            // caller.
            SendMessage(dialog, WM_COMMAND, PRINTER_SETTINGS_OK, 0);
        });
    };
    EXPECT_EQ(Show_printer_settings_dialog(nullptr), IDOK);
    Dialog_hooks().Shown = nullptr;
    const PrinterSettingsDialogState& saved = PrinterSettingsDialogSaved();
    EXPECT_TRUE(saved.confirmed);
    EXPECT_EQ(saved.baud, u"9600");
    EXPECT_EQ(saved.parity, u"Odd");
    EXPECT_EQ(saved.wake_up, u"<0D>");
    EXPECT_EQ(saved.hardware_flow, std::optional<bool>(false));
}

// ---- The menu command's whole path: the host's files in, HostDffs.bin out.

std::string config_file(const std::vector<Diff>& diffs) {
    // Builds a configuration file image that commands_of_file can take apart again. Each command
    // becomes group 0, length, command and data, so {10, b(1)} is 00 01 0A 01. The length is one
    // byte, so a value may have at most 255.
    std::string area;
    for (const Diff& d : diffs)
        area += std::string{'\0', static_cast<char>(d.value.size()), static_cast<char>(d.command)} + d.value;
    return TerminalConfigFileHeader(area.size()) + area;
}

std::string chain(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& r : records) {
        // Each record is preceded by its length in two bytes, low byte first. A configuration with
        // the one entry above has 42 + 4 = 46 bytes and so starts with 2E 00.
        bytes.push_back(static_cast<char>(r.size() & 0xFF));
        bytes.push_back(static_cast<char>(r.size() >> 8));
        bytes += r;
    }
    return bytes;
}

// Runs the menu command against real files in a temporary folder and reads back what it wrote. The
// main window comes from the base fixture, which is therefore set up first and torn down last.
class ShowLocalSettingsTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        module_ = LoadResourceModule(GetExecutableFolder() + "/Ostravin.kvc");
        ASSERT_NE(module_, nullptr);
        SetResourceModule(module_);
        std::filesystem::create_directory(folder());
        g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
        const std::string path = folder();
        RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir", std::u16string(path.begin(), path.end()));
        ResetHostDiffRecorderForTesting();
        ResetHostProfilesForTesting();
        HostProfileList list;
        list.push_back(NewHostProfileNode());
        std::snprintf(list.back()->data.AliasName, sizeof list.back()->data.AliasName, "plant");
        std::snprintf(list.back()->data.TerminalType, sizeof list.back()->data.TerminalType, "VT220");
        test_support::WriteFileBytes(folder() + "/profiles.dat", WriteProfilesText(list));
        SetHostProfileFolder(folder());
        ASSERT_EQ(LoadHostProfiles(), 1);
        // The host's own values come from two files: this one, and the first record of
        // HostCfgs.bin. HostDffs.bin is left out here, so each test starts without local
        // differences unless it writes them.
        test_support::WriteFileBytes(folder() + "/TERMCFG.BIN", config_file({{10, b(1)}}));
        test_support::WriteFileBytes(folder() + "/HostCfgs.bin", chain({config_file({{207, b(4)}, {169, text("SystemExit")}})}));
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        ResetHostDiffRecorderForTesting();
        ResetHostProfilesForTesting();
        ResetTerminalConfig(&HostBaseConfig);
        ResetTerminalConfig(&HostLocalConfig);
        ResetSerialPrinterSettings();
        SetResourceModule(nullptr);
        FreeResourceModule(module_);
        ResetUtilitiesForTesting();
        AppWindowTest::TearDown();
    }
    std::string folder() const { return root_.file("Config"); }

    // Runs the menu command with every page; `act` on the shown sheet.
    int show(const std::function<void(HWND sheet)>& act) {
        // As in the sheet tests, the steps wait for the sheet's message loop, because they end by
        // closing it.
        Dialog_hooks().Shown = [&](HWND sheet, UINT id) {
            if (id != 0) return;
            QTimer::singleShot(0, [&, sheet] { act(sheet); });
        };
        const int written = application_->ShowLocalSettings(nullptr, 0x80190000, 0);
        Dialog_hooks().Shown = nullptr;
        return written;
    }
    std::vector<std::string> host_record() const {
        std::string data;
        // Reads record 0, the one for the single profile. A missing file or record counts as no
        // differences, so an expected list must not be empty if the test is to prove that
        // something was written.
        if (ReadChainRecord((folder() + "/HostDffs.bin").c_str(), 0, &data) != CHAIN_EXTRACT_OK) return {};
        return commands_of_file(data);
    }

    HMODULE module_ = nullptr;
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir root_;
};

void pump_all() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

TEST_F(ShowLocalSettingsTest, OkKeepsTheHostsDifferencesAndASetBackValueLeavesThem) {
    // Sound 170 and the other values differ from what the host's files hold, so each must be kept
    // by an unchanged OK.
    const std::vector<Diff> local = {{178, b(16)}, {6, b(1)}, {170, text("SystemHand")}, {12, b(8)}};
    test_support::WriteFileBytes(folder() + "/HostDffs.bin", chain({config_file(local)}));
    const int unchanged = show([](HWND sheet) {
        // Visits each page, so that every value passes through its controls before OK.
        for (int i = 0; i < 4; ++i) {
            SendMessage(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
            pump_all();
        }
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    EXPECT_GT(unchanged, 0);
    EXPECT_EQ(host_record(), lines_of(local));
    EXPECT_FALSE(LocalSettingsChanged) << "cleared once the sessions were told";

    // The quiet mode set back to the host's own value leaves the record.
    const int set_back = show([](HWND sheet) {
        SendMessage(sheet, PSM_SETCURSEL, 2, 0);
        pump_all();
        const HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        CheckDlgButton(page, QUIET_MODE_CHECK, BST_UNCHECKED);
        SendMessage(sheet, WM_COMMAND, IDOK, 0);
    });
    EXPECT_GT(set_back, 0);
    // The second run starts from the file that the first one wrote. Only command 6 may be missing
    // now.
    EXPECT_EQ(host_record(), lines_of({{178, b(16)}, {170, text("SystemHand")}, {12, b(8)}}));

    // Cancel writes nothing.
    const std::string before = test_support::ReadFileBytes(folder() + "/HostDffs.bin");
    EXPECT_EQ(show([](HWND sheet) { SendMessage(sheet, WM_COMMAND, IDCANCEL, 0); }), 0);
    EXPECT_EQ(test_support::ReadFileBytes(folder() + "/HostDffs.bin"), before);
}

// Asked without a host, the editor lets the user pick one first through the
// core's profile choice: with a single profile that profile is edited.
TEST_F(ShowLocalSettingsTest, WithoutAProfileTheUserPicksOneFirst) {
    // Provides the profile choice that the editor asks for when it is given no host. The services
    // are global, so they are reset before the test ends.
    Install_terminal_config_services();
    std::u16string caption;
    Dialog_hooks().Shown = [&](HWND sheet, UINT id) {
        if (id != 0) return;
        // The caption is read as soon as the sheet is shown, because the timer below closes it.
        caption = GetWindowText(sheet);
        QTimer::singleShot(0, [sheet] { SendMessage(sheet, WM_COMMAND, IDCANCEL, 0); });
    };
    // The -1 takes the place of a profile index and means that none was chosen. The result is 0
    // because the sheet is cancelled, so the caption is what shows that a profile was picked.
    EXPECT_EQ(application_->ShowLocalSettings(nullptr, 0x80190000, -1), 0);
    Dialog_hooks().Shown = nullptr;
    ResetConfigServices();
    EXPECT_EQ(caption, u"plant Local Settings");
}

}  // namespace
