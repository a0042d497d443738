/*
 * Checks how configuration commands change a terminal record, given one at a time, as a packed
 * command area or as a complete file. Small helpers build the bytes, the fixture applies them to a
 * freshly reset record, and the tests then compare image bytes, fields beside the image, log text
 * or calls made to services. The services, the log and the COM capture settings are program-wide,
 * so the fixture resets them around the tests that use it. Later tests feed cut and random input
 * from exactly sized heap blocks or temporary files, where finishing within bounds is the main
 * result.
 */
#include "foundation/config_command.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/config_services.h"
#include "foundation/data_edit_rules.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "support/temp_dir.h"

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Builds a string from byte values. Bytes are pushed one by one so that 0 is kept as data; a plain
// literal converted to a string would end there.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Takes a byte snapshot of the record's image for comparing before and after. Values kept beside
// the image, such as DigitHoldTimeMs, do not appear in it and need checks of their own.
std::vector<std::uint8_t> Image(const TerminalConfig& record) {
    std::vector<std::uint8_t> bytes(TERMINAL_CONFIG_IMAGE_SIZE);
    WriteTerminalConfigImage(record, bytes.data());
    return bytes;
}

// Packs one command as it stands in a command area: group, data length, id, then the data. The
// length comes before the id and is a single byte, so data must not exceed 255 bytes. Command(0,
// 20, "Q") gives 0, 1, 20, 'Q'.
std::string Command(int group, int id, const std::string& data) {
    return B({group, static_cast<int>(data.size()), id}) + data;
}

// Puts a file header before a command area. Version 1.01 goes through the program's own header
// writer; the others are formatted here, so that the older form and an unsupported version can be
// produced as well.
std::string FileImage(const char* version, const std::string& area) {
    if (std::string(version) == "1.01") return TerminalConfigFileHeader(area.size()) + area;
    char header[64];
    if (std::string(version) == "1.00") {
        // Version 1.00 has three length digits instead of five, so its header is 40 bytes and not
        // 42. The version is padded to five characters, which puts the 0x1A byte at offset 36 in
        // both forms.
        std::snprintf(header, sizeof header, "TERMINAL CONFIG FILE - VERSION %-5s\x1a%03d", version,
                      static_cast<int>(area.size()));
    } else {
        std::snprintf(header, sizeof header, "TERMINAL CONFIG FILE - VERSION %-5s\x1a%05d", version,
                      static_cast<int>(area.size()));
    }
    return std::string(header) + area;
}

// Locates a field by its bytes in the image, so that one table can hold fields of different types
// and widths.
struct FieldRef {
    std::size_t offset;
    std::size_t size;
};
// Takes offset and size from the structure itself, so the expectations follow the layout if fields
// move or change width.
#define AT(field) FieldRef{offsetof(TerminalConfigImage, field), sizeof(TerminalConfigImage::field)}
// The same for one array element: the element size times the index is added to the array's offset,
// and only that element counts as expected. A write to the next element is then reported.
#define AT_INDEX(field, i) \
    FieldRef{offsetof(TerminalConfigImage, field) + (i) * sizeof(TerminalConfigImage::field[0]), \
             sizeof(TerminalConfigImage::field[0])}

// An expected field: either a little-endian value or a text (compared up to
// the field's first 0 byte, or `length` bytes when given).
struct Expect {
    FieldRef field;
    std::uint32_t value;
    // Null selects the numeric comparison. When a text is given, value is not looked at, which is
    // why those rows carry 0 there.
    const char* text = nullptr;
};

// Gives a test a reset record and default program-wide state. Tests install their own service
// functions, so these must be put back afterwards or a later test would call into them.
class ConfigCommandTest : public ::testing::Test {
protected:
    // Services and globals are reset before the record is made and filled, so nothing set by an
    // earlier test can take part in building it.
    void SetUp() override {
        ResetConfigServices();
        ResetConfigCommandGlobals();
        ResetLogForTesting();
        record = std::make_unique<TerminalConfig>();
        ResetTerminalConfig(record.get());
        SetComCaptureDefaults();
    }
    void TearDown() override {
        ResetLogForTesting();
        ResetConfigServices();
    }

    void Apply(int group, int id, const std::string& data) {
        // An exact heap copy, so a read past the data is a sanitizer error.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[data.size()]);
        std::memcpy(copy.get(), data.data(), data.size());
        ApplyConfigCommand(record.get(), static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(id), copy.get(),
                           data.size());
    }

    // Assembles up to four image bytes, lowest first. For the bytes 20 03 00 00 this is 0x20 +
    // 0x03 * 256 = 800. One- and two-byte fields are widened with zeros, so expected values are
    // unsigned.
    std::uint32_t Value(FieldRef f) const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record->Image());
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < f.size && i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[f.offset + i]) << (8 * i);
        return v;
    }
    // Reads up to the first 0 byte but no further than the field, so a text that fills its field
    // completely is still read within bounds.
    std::string Text(FieldRef f) const {
        const char* p = reinterpret_cast<const char*>(&record->Image()) + f.offset;
        return std::string(p, strnlen(p, f.size));
    }

    // Directs logging to a file in the test's temporary directory and returns its path. The tests
    // call CloseLog before reading that file, so that what was logged has reached it.
    std::string StartLog(const TempDir& dir, const std::string& name = "qvlog.log") {
        std::string path = dir.file(name);
        SetLogSettings(0, 0xFFFFFFFF, path.c_str(), 1 << 20, 0);
        return path;
    }

    std::unique_ptr<TerminalConfig> record;
};

struct CommandCase {
    const char* name;
    int group;
    int id;
    std::string data;
    // Fields that may change and what they must hold afterwards. An empty list means the image
    // must stay as it was, which is how ignored commands and refused values are described.
    std::vector<Expect> expect;
};

// Group, id and data to field, one or more rows per group and path (plain
// tables, fallbacks, special commands, strip-count table). Every changed byte
// of the image must belong to an expected field, so a write into a
// neighbour fails too.
TEST_F(ConfigCommandTest, CommandsSetTheirFieldsAndNothingElse) {
    // Multi-byte numbers are mostly little-endian: 00 C2 01 00 for 0/184 is 0x1C200 = 115200. Rows
    // named big-endian are the exception, such as 12 34 giving 0x1234 for 9/166. Where 1 is
    // subtracted, 0 wraps to 0xFFFFFFFF, the last row for 0/115. Command 9/36 stores a shifted
    // bit: 3 gives 1 << 3 = 8, while 8 would leave the byte and is ignored.
    const CommandCase cases[] = {
        {"0/1 byte", 0, 1, B({1}), {{AT(SwapEnterNewLine), 1}}},
        {"0/7 32-bit", 0, 7, B({0x20, 0x03, 0, 0}), {{AT(BeepFrequencyHz), 800}}},
        {"0/7 one byte widened", 0, 7, B({0x58}), {{AT(BeepFrequencyHz), 0x58}}},
        {"0/24 int16 widened without sign", 0, 24, B({0xFF}), {{AT(ScanFullFieldAction), 255}}},
        {"0/5 both toggles", 0, 5, B({1}), {{AT(KeyToggleOption), 1}, {AT(VtKeyToggleOption), 1}}},
        {"0/20 scan prefix", 0, 20, "AB", {{AT(ScanPrefix), 0, "AB"}, {AT(ScanPrefixLength), 2}}},
        {"0/20 prefix cut to its field", 0, 20, std::string(30, 'x'),
         {{AT(ScanPrefix), 0, "xxxxxxxxxxxxxxxxxxxx"}, {AT(ScanPrefixLength), 20}}},
        {"0/27 byte into 16 bits", 0, 27, B({0x90}), {{AT(ScannerOption27), 0x90}}},
        {"0/99 value - 1", 0, 99, B({5}), {{AT(PrintTriggerRow), 4}}},
        {"0/115 value - 1", 0, 115, B({10}), {{AT(MessageLineRow), 9}}},
        {"0/115 0 is the last row", 0, 115, B({0}), {{AT(MessageLineRow), 0xFFFFFFFF}}},
        {"0/101 marker", 0, 101, std::string("BEGIN\0junk", 10), {{AT(PrintStartMarker), 0, "BEGIN"}}},
        {"0/125 password cut to 15", 0, 125, "0123456789abcdefgh",
         {{AT(AdvancedConfigPassword), 0, "0123456789abcde"}}},
        {"0/130 offset clears auto", 0, 130, B({7}), {{AT(CursorColumnOffset), 7}, {AT(CursorColumnAuto), 0}}},
        {"0/131 offset clears auto", 0, 131, B({3}), {{AT(CursorRowOffset), 3}, {AT(CursorRowAuto), 0}}},
        {"0/133 strip text", 0, 133, "ID", {{AT(ScanStripText), 0, "ID"}, {AT(ScanStripTextLength), 2}}},
        {"0/184 baud", 0, 184, B({0x00, 0xC2, 0x01, 0x00}), {{AT(SerialPrinterBaud), 115200}}},
        {"0/185 parity E", 0, 185, "E", {{AT(SerialPrinterParity), 2}}},
        {"0/186 seven bits", 0, 186, B({0}), {{AT(SerialPrinterDataBits), 7}}},
        {"0/189 hardware only", 0, 189, "H", {{AT(SerialPrinterHardwareFlow), 1}, {AT(SerialPrinterSoftwareFlow), 0}}},
        {"0/229 port", 0, 229, B({0x2C, 0x11}), {{AT(MonitorPort), 4396}}},
        {"0/252 32-bit", 0, 252, B({0x10, 0x0E, 0, 0}), {{AT(AutoKeyInterval), 3600}}},
        {"0/255 last id", 0, 255, B({0}), {{AT(ScanSound), 0}}},
        {"0/47 strip all", 0, 47, B({3}), {{AT(ScanStripStartAll), 3}}},
        {"0/49 strip start index 0", 0, 49, B({2}), {{AT_INDEX(ScanStripStart, 0), 2}}},
        {"0/63 two indexes", 0, 63, B({4}), {{AT_INDEX(ScanStripStart, 8), 4}, {AT_INDEX(ScanStripStart, 14), 4}}},
        {"0/76 strip end index 15", 0, 76, B({1}), {{AT_INDEX(ScanStripEnd, 15), 1}}},
        {"0/200 fallback table", 0, 200, B({1}), {{AT(MsrEnabled), 1}}},
        {"0/40 fallback 16-bit", 0, 40, B({30, 0}), {{AT(MsrTimeoutSeconds), 30}}},
        {"0/41 key table", 0, 41, B({8}), {{AT(MsrTriggerKey), 0x3B00}}},
        {"0/41 beyond the table", 0, 41, B({50}), {}},
        {"0/143 literal key", 0, 143, B({1, 0x34, 0x12}), {{AT_INDEX(SpecialKeys, 0), 0x1234}}},
        {"0/155 key from table", 0, 155, B({0, 33}), {{AT_INDEX(SpecialKeys, 5), 0x001B}}},
        {"0/143 other form ignored", 0, 143, B({2, 1, 1}), {}},
        {"0/169 beep sound", 0, 169, "COM:07", {{AT(MessageBeepSound), 0, "COM:07"}}},
        {"0/173 key and code", 0, 173, "<C><41>[B012]",
         {{AT(ShowKeyboardKeyVk), 0x41}, {AT(ShowKeyboardKeyModifiers), 0x11}, {AT(ShowKeyboardKeyCode), 0xB012}}},
        {"0/173 code alone", 0, 173, "<S>[B012]", {{AT(ShowKeyboardKeyModifiers), 0}, {AT(ShowKeyboardKeyCode), 0xB012}}},
        {"0/174 inverted", 0, 174, B({0}), {{AT(ScreenVerticalScrollBar), 1}}},
        {"0/175 inverted", 0, 175, B({1}), {{AT(ScreenHorizontalScrollBar), 0}}},
        {"0/179 500 refused", 0, 179, B({0xF4, 0x01, 0, 0}), {}},
        {"0/179 700", 0, 179, B({0xBC, 0x02, 0, 0}), {{AT(ScreenFontWeight), 700}}},
        {"0/132 no effect", 0, 132, B({1}), {}},
        {"0/28 in no table", 0, 28, B({1}), {}},
        {"3/4 prefix index 0", 3, 4, "AB", {{AT_INDEX(ScanSymbologyPrefix, 0), 0, "AB"}, {AT_INDEX(ScanSymbologyPrefixLength, 0), 2}}},
        {"3/47 suffix index 21", 3, 47, "X", {{AT_INDEX(ScanSymbologySuffix, 21), 0, "X"}, {AT_INDEX(ScanSymbologySuffixLength, 21), 1}}},
        {"3/150 strip start index 13", 3, 150, B({3}), {{AT_INDEX(ScanStripStart, 13), 3}}},
        {"3/227 strip end index 14", 3, 227, B({2}), {{AT_INDEX(ScanStripEnd, 14), 2}}},
        {"3/120 no effect", 3, 120, "X", {}},
        {"3/230 no effect", 3, 230, B({1}), {}},
        {"4/61 rows", 4, 61, B({28}), {{AT(VtRows), 28}}},
        {"4/1 colour", 4, 1, B({3}), {{AT(Foreground5250), 3}}},
        {"4/6 auto enter", 4, 6, B({1}), {{AT(AutoEnterMode), 2}}},
        {"4/6 zero does nothing", 4, 6, B({0}), {}},
        {"4/9 text form", 4, 9, B({0, 'I', 'D'}), {{AT(VtAnswerback), 0, "ID"}}},
        {"4/24 key text", 4, 24, "\x1b[", {{AT(VtKeyText), 0, "\x1b["}, {AT(VtKeyTextLength), 2}}},
        {"4/36 backspace key", 4, 36, B({8, 0, 9}), {{AT(VtBackspaceKey), 8}}},
        {"4/38 answerback", 4, 38, "TERM01", {{AT(VtAnswerback), 0, "TERM01"}}},
        {"4/71 reply text", 4, 71, "OK", {{AT(DeviceReplyText), 0, "OK"}, {AT(DeviceReplyTextLength), 2}}},
        {"6/8 16-bit", 6, 8, B({100, 0}), {{AT(RfidMaxTags), 100}}},
        {"6/2 key fallback", 6, 2, "<C><41>", {{AT(RfidStartStopKey), 0x41}, {AT(RfidStartStopModifiers), 0x11}}},
        {"6/3 failed parse changes nothing", 6, 3, "41", {}},
        {"6/14 prefix", 6, 14, "PRE", {{AT(RfidPrefix), 0, "PRE"}, {AT(RfidPrefixLength), 3}}},
        {"7/3 rekey time", 7, 3, B({120, 0}), {{AT(RekeyTime), 120}}},
        {"7/4 rekey bytes", 7, 4, "512Mxxxxx", {{AT(RekeyBytes), 0, "512Mxxx"}}},
        {"7/14 last id", 7, 14, B({1}), {{AT(Bugrekey2), 1}}},
        {"8/1 byte", 8, 1, B({0}), {{AT(WebKeyIndicator), 0}}},
        {"8/14 zoom value - 1", 8, 14, B({3}), {{AT(nWebDefaultZoomLevel), 2}}},
        {"8/35 zoom scaling", 8, 35, B({125, 0}), {{AT(nWebDefaultZoomLevelScaling), 125}}},
        {"8/39 time-out", 8, 39, B({10, 0}), {{AT(WebTimeout1Seconds), 10}}},
        {"8/9 start text", 8, 9, "http://h/", {{AT(WebStartText), 0, "http://h/"}}},
        {"8/28 no effect", 8, 28, B({1}), {}},
        {"9/24 32-bit", 9, 24, B({0, 8, 0, 0}), {{AT(NetworkLogMaxKb), 2048}}},
        {"9/36 shift", 9, 36, B({3}), {{AT(ScannerParameter24), 8}}},
        {"9/36 8 ignored", 9, 36, B({8}), {}},
        {"9/37 scanner key", 9, 37, "<A>1B", {{AT_INDEX(ScannerKeys, 0), 0x1B}, {AT_INDEX(ScannerKeyModifiers, 0), 18}, {AT(ScannerKeyCount), 1}}},
        {"9/49 prompt", 9, 49, "Scan to start", {{AT(ConnectPromptText), 0, "Scan to start"}}},
        {"9/151 ping host", 9, 151, "host", {{AT(PingHost), 0, "host"}}},
        {"9/152 ping interval", 9, 152, B({20, 0}), {{AT(PingIntervalUp), 20}}},
        {"9/160 job end text", 9, 160, B({0x0C, 0x1B}), {{AT(PrintJobEndText), 0, "\x0C\x1B"}, {AT(PrintJobEndTextLength), 2}}},
        {"9/166 big-endian key", 9, 166, B({0x12, 0x34}), {{AT(LocalKey166), 0x1234}}},
        {"9/177 last table id", 9, 177, B({1}), {{AT(Ibm5250OrderOption177), 1}}},
        {"9/3 fallback below 10", 9, 3, B({2}), {{AT(Code100StripStart), 2}}},
        {"9/5 fallback prefix", 9, 5, "PFX", {{AT(Code100Prefix), 0, "PFX"}, {AT(Code100PrefixLength), 3}}},
        {"9/61 fallback big-endian", 9, 61, B({0xB0, 0x11}), {{AT(MouseKeyCode), 0xB011}}},
        {"9/174 fallback above the table", 9, 174, B({1}), {{AT(ProfileSelectionOption), 1}}},
        {"9/1 sound folder", 9, 1, "sounds", {{AT(SoundFolder), 0, "sounds"}}},
        {"9/178 digit-hold time lives beside the image", 9, 178, B({0xF4, 0x01, 0, 0}), {}},
        {"9/179 no effect", 9, 179, B({1}), {}},
        {"2/1 group 2 ignored", 2, 1, B({1}), {}},
        {"11/1 group 11 ignored", 11, 1, B({1}), {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows start from the defaults, so a value set by one row can neither satisfy the next nor
        // show up there as an unexpected change.
        ResetTerminalConfig(record.get());
        const std::vector<std::uint8_t> before = Image(*record);
        Apply(c.group, c.id, c.data);
        const std::vector<std::uint8_t> after = Image(*record);
        for (const Expect& e : c.expect) {
            if (e.text) {
                EXPECT_EQ(Text(e.field), e.text);
            } else {
                EXPECT_EQ(Value(e.field), e.value);
            }
        }
        // Compares the whole image, not just the listed fields. A command that sets two fields,
        // such as 0/130 with its offset and its auto flag, must therefore list both.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i]) continue;
            bool expected = false;
            // The range is half open: the byte at offset + size belongs to the neighbour, so a
            // field written one byte too long fails here.
            for (const Expect& e : c.expect) expected |= i >= e.field.offset && i < e.field.offset + e.field.size;
            EXPECT_TRUE(expected) << "unexpected change at offset " << i;
        }
    }
}

// The value lies outside the image, so the table test above can only show that the image stays
// unchanged. The number itself is checked here.
TEST_F(ConfigCommandTest, DigitHoldTimeIsA32BitValueBesideTheImage) {
    struct Case {
        const char* name;
        std::string data;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"500 ms", B({0xF4, 0x01, 0, 0}), 500},
        {"all four bytes", B({0x78, 0x56, 0x34, 0x12}), 0x12345678},
        {"short data widened", B({0x2C, 0x01}), 300},
        {"no data keeps the value", "", 700},
        {"0 turns it off", B({0, 0, 0, 0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTerminalConfig(record.get());
        EXPECT_EQ(record->DigitHoldTimeMs, 0u) << "default off";
        // A value other than the default tells the rows apart: empty data must leave 700 in place,
        // while four 0 bytes must really store 0.
        record->DigitHoldTimeMs = 700;
        Apply(9, DIGIT_HOLD_TIME_COMMAND, c.data);
        EXPECT_EQ(record->DigitHoldTimeMs, c.expected);
    }
    // A reload starts from the default; a copy takes the value along.
    record->DigitHoldTimeMs = 250;
    TerminalConfig copy;
    // The copy must be made by CopyTerminalConfig and include this field although it is not part
    // of the image bytes. The reset that follows must clear the record without help from a
    // command.
    CopyTerminalConfig(&copy, *record);
    EXPECT_EQ(copy.DigitHoldTimeMs, 250u);
    ResetTerminalConfig(record.get());
    EXPECT_EQ(record->DigitHoldTimeMs, 0u);
}

// Group 5 writes the program-wide ComCaptureSettings instead of the record, so the checks look
// there. The number forms differ: ComPort keeps the character '2', while 2C 01 for ComCharTimeout
// is read as 0x012C = 300.
TEST_F(ConfigCommandTest, Group5SetsTheComCaptureSettings) {
    Apply(5, 1, B({2, 0, 0, 0}));
    Apply(5, 2, "2");
    Apply(5, 22, B({9, 0, 0, 0}));
    Apply(5, 11, B({0x2C, 0x01}));
    Apply(5, 14, "COM7");
    Apply(5, 20, B({1}));
    EXPECT_EQ(ComCaptureSettings.ComMode, 2u);
    EXPECT_EQ(ComCaptureSettings.ComPort, '2');
    EXPECT_EQ(ComCaptureSettings.ComBaudIndex, 9u);
    EXPECT_EQ(ComCaptureSettings.ComCharTimeout, 300);
    EXPECT_STREQ(ComCaptureSettings.ComName, "COM7");
    EXPECT_EQ(ComCaptureSettings.ComDiscardNul, 1);
    // Forty characters are cut to the 20 the name can hold, and the result must still be
    // terminated, since it is read back as a C string.
    Apply(5, 14, std::string(40, 'n'));
    EXPECT_EQ(std::string(ComCaptureSettings.ComName), std::string(20, 'n'));
    // Restores the defaults, both to check them and because these settings outlive the record.
    SetComCaptureDefaults();
    EXPECT_STREQ(ComCaptureSettings.ComName, "OUTCOM");
    EXPECT_EQ(ComCaptureSettings.ComBaudIndex, 7u);
    EXPECT_EQ(ComCaptureSettings.ComParityIndex, 4u);
    EXPECT_EQ(ComCaptureSettings.ComMask, 255);
}

TEST_F(ConfigCommandTest, Group1WalksPairsAndHandsScannerItemsOn) {
    // Static, so that the lambdas below can reach it without a capture. It must be cleared at the
    // start, since it keeps its contents if the test is repeated in one process.
    static std::vector<std::string> calls;
    calls.clear();
    ConfigServices& services = GetConfigServices();
    services.Restore_symbology_defaults = [](TerminalConfig*) { calls.push_back("restore"); };
    // Plays the scanner's part: it notes where it was called, then moves the shared position over
    // the pairs it takes, two bytes at a time. It stops at codes below 60 and at 150 to 214, which
    // belong to the walk itself.
    services.Update_scanning_parameters = [](TerminalConfig*, const std::uint8_t* data, int* position, int length) {
        calls.push_back("params at " + std::to_string(*position) + " code " + std::to_string(data[*position]));
        while (*position < length && data[*position] >= 60 && !(data[*position] >= 150 && data[*position] <= 214))
            *position += 2;
    };
    record->SymbologyCount = 3;
    std::strcpy(record->Symbologies[0].Name, "UPC_A");
    std::strcpy(record->Symbologies[1].Name, "GS1LIM");
    std::strcpy(record->Symbologies[2].Name, "GS1");

    // [0 x] [3 1] [26 5] [70 9] [71 8] [153 1]
    Apply(1, 0, B({0, 3, 1, 26, 5, 70, 9, 71, 8, 153, 1}));
    // The command id is the first code, so it sits at position 0 and code 70 at position 6. The
    // scanner takes 70 and 71 in one call and leaves position 10, where the walk goes on with 153.
    // Hence one call, not two.
    EXPECT_EQ(calls, (std::vector<std::string>{"restore", "params at 6 code 70"}));
    EXPECT_EQ(record->Symbologies[0].Enabled, 1);
    EXPECT_EQ(record->Symbologies[0].Parameter1, 5u);
    EXPECT_EQ(record->Symbologies[1].Enabled, 1);  // "GS1" matches the first name that begins with it
    EXPECT_EQ(record->Symbologies[2].Enabled, 0);

    // A pair cut after its code stops the walk without reading further.
    calls.clear();
    Apply(1, 27, B({9, 4}));
    // The pair 27 9 is complete and is applied. Code 4 has no value after it, so the walk ends
    // there and the earlier settings stay.
    EXPECT_EQ(record->Symbologies[0].Parameter2, 9u);
    EXPECT_EQ(record->Symbologies[0].Enabled, 1);
}

// The scanner function here leaves the position where it was. The walk must notice that nothing
// was consumed and stop, otherwise it would offer code 70 again without end.
TEST_F(ConfigCommandTest, Group1WalkEndsWhenTheScannerConsumesNothing) {
    GetConfigServices().Update_scanning_parameters = [](TerminalConfig*, const std::uint8_t*, int*, int) {};
    Apply(1, 70, B({1, 3, 1}));  // must return
    SUCCEED();
}

// A code selects both a symbology, found by name, and one of its attributes: 7, 37, 38 and 39 all
// go to CODE_39 but to four different fields. A code that is unknown, or whose symbology has no
// entry, leaves the record alone.
TEST_F(ConfigCommandTest, SetSymbologyAttributeKinds) {
    record->SymbologyCount = 2;
    std::strcpy(record->Symbologies[0].Name, "CODE_39");
    std::strcpy(record->Symbologies[1].Name, "MSI");
    SetSymbologyAttribute(record.get(), 7, 1);    // Enabled
    SetSymbologyAttribute(record.get(), 38, 2);   // Parameter2
    SetSymbologyAttribute(record.get(), 37, 3);   // Parameter1
    SetSymbologyAttribute(record.get(), 39, 4);   // Option
    SetSymbologyAttribute(record.get(), 30, 5);   // MSI Option
    SetSymbologyAttribute(record.get(), 60, 9);   // no such code
    SetSymbologyAttribute(record.get(), 3, 9);    // UPC_A: no entry
    EXPECT_EQ(record->Symbologies[0].Enabled, 1);
    EXPECT_EQ(record->Symbologies[0].Parameter2, 2u);
    EXPECT_EQ(record->Symbologies[0].Parameter1, 3u);
    EXPECT_EQ(record->Symbologies[0].Option, 4);
    EXPECT_EQ(record->Symbologies[1].Option, 5);
    // Entries past SymbologyCount are not searched.
    std::strcpy(record->Symbologies[2].Name, "UPC_A");
    SetSymbologyAttribute(record.get(), 3, 1);
    EXPECT_EQ(record->Symbologies[2].Enabled, 0);
}

// The command id is itself the first scanner code, so the scanner must get it in front of the
// data. The function takes two bytes per call, so it is called twice: for 41 1 and for 42 2, both
// in hex.
TEST_F(ConfigCommandTest, Group10HandsTheWholeCommandToTheScanner) {
    static std::vector<std::uint8_t> seen;
    seen.clear();
    GetConfigServices().Update_additional_scanning_parameters = [](TerminalConfig*, const std::uint8_t* data,
                                                                   int* position, int length) {
        for (int i = *position; i < length && i < *position + 2; ++i) seen.push_back(data[i]);
        *position += 2;
    };
    Apply(10, 0x41, B({1, 0x42, 2}));
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x41, 1, 0x42, 2}));
}

TEST_F(ConfigCommandTest, ListCommandsAddAndKeepTheirLimits) {
    for (int i = 0; i < 11; ++i) Apply(0, 116, B({i, 1, 2, 3}));
    EXPECT_EQ(record->AttributeMapCount, 10);
    // The tenth map still carries its own first byte, 9, so the eleventh was dropped and did not
    // replace an earlier one.
    EXPECT_EQ(record->AttributeMaps[9][0], 9);

    // Fifteen characters are the longest peer name accepted. The one with sixteen is refused as a
    // whole rather than cut, so the list ends after the first entry.
    Apply(0, 228, std::string(15, 'p'));
    Apply(0, 228, std::string(16, 'q'));
    ASSERT_NE(record->MonitorPeers, nullptr);
    EXPECT_EQ(std::string(record->MonitorPeers->Text), std::string(15, 'p'));
    EXPECT_EQ(record->MonitorPeers->Next, nullptr);

    for (int i = 0; i < 30; ++i) Apply(9, 37, "41");
    EXPECT_EQ(record->ScannerKeyCount, 25);
    Apply(9, 37, "0");  // a zero key is not added
    EXPECT_EQ(record->ScannerKeyCount, 25);

    // A macro whose stated length exceeds its data keeps only what is there.
    Apply(0, 124, B({0x3B, 0x00, 200, 'a', 'b'}));
    ASSERT_NE(record->KeyMacros, nullptr);
    EXPECT_EQ(record->KeyMacros->Length, 2);
    EXPECT_EQ(record->KeyMacros->Bytes, "ab");
}

// Ten maps fit, so of the eleven only the last is refused and one message is expected. The second
// search starts one past the first hit to prove there is no other.
TEST_F(ConfigCommandTest, TooManyAttributeMapsIsLoggedOnce) {
    TempDir dir;
    std::string log = StartLog(dir);
    for (int i = 0; i < 11; ++i) Apply(0, 116, B({i, 1, 2, 3}));
    CloseLog();
    std::string text = ReadFileBytes(log);
    std::size_t first = text.find("Too many attribute maps");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Too many attribute maps", first + 1), std::string::npos);
}

TEST_F(ConfigCommandTest, ProgramWideValuesGoThroughTheServices) {
    // The -1 values cannot come from the commands below, so a service that was not called is told
    // apart from one called with 0.
    static int last = -1, flush = -1, sticky = -1, keyboard = -1, caps = -1;
    static std::string netlog, printer;
    static bool has_printer = false;
    ConfigServices& s = GetConfigServices();
    s.Set_last_session_index = [](int v) { last = v; };
    s.Set_session_flush_flag = [](std::uint8_t v) { flush = v; };
    s.Set_sticky_keys_setting = [](std::uint8_t v) { sticky = v; };
    s.Set_startup_keyboard = [](std::uint8_t v) { keyboard = v; };
    s.Set_caps_lock_mode = [](std::uint8_t v) { caps = v; };
    s.Netlog_set_file_name = [](const char* name) { netlog = name; };
    s.TCPPrinterHasAddress = [] { return has_printer; };
    s.Select_tcp_printer = [](const char* text, int) { printer = text; };
    // Supplies fixed hardware and network address bytes so that the answerback texts can be
    // predicted. The network address is copied bytewise, which keeps its order in memory the same
    // on machines of either byte order.
    s.Get_local_addresses = [](std::uint8_t* mac) -> std::uint32_t {
        const std::uint8_t m[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        std::memcpy(mac, m, 6);
        const std::uint8_t ip[4] = {192, 168, 0, 1};
        std::uint32_t v;
        std::memcpy(&v, ip, 4);
        return v;
    };

    // The number in the command counts from 1 and the service gets it less 1, so 3 arrives as 2.
    // The value 5 is not passed on, and the 2 stays.
    Apply(0, 83, B({3}));
    EXPECT_EQ(last, 2);
    Apply(0, 83, B({5}));
    EXPECT_EQ(last, 2);
    Apply(0, 168, B({0}));
    EXPECT_EQ(flush, 0);
    Apply(0, 198, B({0}));
    Apply(0, 199, B({2}));
    Apply(0, 212, B({2}));
    // Of the two values, 2 is passed on and 3 is dropped, so caps still holds 2 below.
    Apply(0, 212, B({3}));
    EXPECT_EQ(sticky, 0);
    EXPECT_EQ(keyboard, 2);
    EXPECT_EQ(caps, 2);
    Apply(9, 13, "net.log");
    EXPECT_EQ(netlog, "net.log");
    Apply(9, 32, "10.1.1.9:9100");
    EXPECT_EQ(printer, "10.1.1.9:9100");
    has_printer = true;
    // Once a printer address is present the command must not replace it, so the first address
    // remains.
    Apply(9, 32, "10.1.1.8");
    EXPECT_EQ(printer, "10.1.1.9:9100");
    Apply(9, 30, B({4}));
    EXPECT_EQ(Config_command_values().scan_dispatch_option30, 4);
    Apply(4, 35, "abcde");
    // The first block is kept; a later command does not overwrite it.
    Apply(4, 35, "vwxyz");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Config_command_values().vthp_block35), 5), "abcde");
    // The first data byte chooses the form and the second how many address bytes to use. Form 1
    // with 2 gives the last two network address bytes, 0 and 1, as three digits each; form 2 with
    // 3 gives the last three hardware address bytes in hex. Both end in a carriage return.
    Apply(4, 9, B({1, 2}));
    EXPECT_STREQ(record->VtAnswerback, "000001\r");
    Apply(4, 9, B({2, 3}));
    EXPECT_STREQ(record->VtAnswerback, "3C4D5E\r");
    Apply(4, 9, B({2, 3, 0}));  // forms 1 and 2 take exactly one byte more
    EXPECT_STREQ(record->VtAnswerback, "3C4D5E\r");
}

TEST_F(ConfigCommandTest, HeapTextsAreReplacedAndKeptWhileASessionStops) {
    static bool stopping = false;
    GetConfigServices().Is_session_stopping = [] { return stopping; };
    Apply(8, 12, "first");
    Apply(8, 12, "second");
    ASSERT_TRUE(record->NetworkOutOfRangeText);
    EXPECT_EQ(*record->NetworkOutOfRangeText, "second");
    // While a session stops, 8/12 and 9/70 must leave their texts alone: one keeps its earlier
    // text and the other stays unset. Command 8/22 is not held back and still stores its text.
    stopping = true;
    Apply(8, 12, "third");
    Apply(9, 70, "voice");
    Apply(8, 22, "web");
    stopping = false;
    EXPECT_EQ(*record->NetworkOutOfRangeText, "second");
    EXPECT_FALSE(record->VoiceScreenText);
    ASSERT_TRUE(record->WebSessionText1);
    EXPECT_EQ(*record->WebSessionText1, "web");
}

// The three commands share one rule syntax but must not share a list. Their texts differ in the
// last digit only, so a rule that lands in the wrong list is noticed.
TEST_F(ConfigCommandTest, RuleCommandsFillTheirOwnLists) {
    Apply(0, 128, "A(0)[A1]");
    Apply(6, 16, "A(0)[A2]");
    Apply(9, 2, "A(0)[A3]");
    ASSERT_TRUE(record->ScanDataRules && record->RfidDataRules && record->Code100DataRules);
    EXPECT_STREQ(record->ScanDataRules->Text, "1");
    EXPECT_STREQ(record->RfidDataRules->Text, "2");
    EXPECT_STREQ(record->Code100DataRules->Text, "3");
}

TEST(ConfigKeyTextTest, ParseModifierKeySpecExamples) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t key;
        std::uint8_t modifier;
    };
    // The modifiers show in the low bits: S gives 0x10, C 0x11 and A 0x12. The row with S and a
    // bracketed code fails for lack of a key yet still reports 0x10, which lets a caller use the
    // modifier with the bracket code, as 0/173 does.
    const Case cases[] = {
        {"<C><41>", true, 0x41, 0x11}, {"<A>1Bx", true, 0x1B, 0x12}, {"<0x0D>", true, 0x0D, 0},
        {"41", false, 0, 0},           {"<S>[B012]", false, 0, 0x10}, {"<<41>", false, 0, 0},
        {"<123>", false, 0, 0},        {"0x0x", false, 0, 0},          {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t key = 0;
        // The start value is expected in no row, so the parser must write the modifier on failure
        // too.
        std::uint8_t modifier = 0xEE;
        EXPECT_EQ(ParseModifierKeySpec(c.text, std::strlen(c.text), &key, &modifier), c.ok);
        // The key is compared only after success; its content after a failure is not part of the
        // contract.
        if (c.ok) {
            EXPECT_EQ(key, c.key);
        }
        EXPECT_EQ(modifier, c.modifier);
    }
    std::uint16_t code = 0;
    // The bracket form needs exactly four hex digits and a closing bracket, and may follow other
    // text. Three digits, a missing bracket and the letter G are each refused.
    EXPECT_TRUE(ParseBracketKeyCode("<S>[B012]", 9, &code));
    EXPECT_EQ(code, 0xB012);
    EXPECT_FALSE(ParseBracketKeyCode("[B01]", 5, &code));
    EXPECT_FALSE(ParseBracketKeyCode("[B012", 5, &code));
    EXPECT_FALSE(ParseBracketKeyCode("x[G012]", 7, &code));
}

// --- the file ------------------------------------------------------------

struct FileCase {
    const char* name;
    std::string bytes;
    const char* log_text;  // null: nothing logged
    // False means the record must still equal the defaults, so a refused file may not leave some
    // of its commands applied.
    bool applied;
};

TEST_F(ConfigCommandTest, FileHeaderCases) {
    const std::string area = Command(0, 1, B({1})) + Command(0, 20, "Q");
    std::string damaged_length = FileImage("1.01", area);
    // The header is 42 bytes and its five length digits stand at offsets 37 to 41, so offset 39
    // damages the middle one.
    damaged_length[39] = 'x';
    // The cuts hit chosen places. Keeping 39 bytes leaves two of the five length digits, and
    // leaving off the last byte makes the declared length one more than the data. An empty file
    // and a length of 0 are no errors: they change nothing and log nothing.
    const FileCase cases[] = {
        {"version 1.01", FileImage("1.01", area), nullptr, true},
        {"version 1.00", FileImage("1.00", area), nullptr, true},
        {"wrong version", FileImage("1.02", area), "Invalid version in binary terminal config file", false},
        {"wrong text", "TERMINAL CONFIG FILE - VERSIOM 1.01 \x1a" "00000", "Invalid header in binary terminal config file", false},
        {"short header", "TERMINAL CONFIG", "Insufficient header data in binary terminal config file", false},
        {"length digits cut", FileImage("1.01", area).substr(0, 39),
         "Insufficient config data length bytes in binary terminal config file", false},
        {"damaged length", damaged_length, "Invalid config data length in binary terminal config file", false},
        {"declared longer than the data", FileImage("1.01", area).substr(0, 42 + area.size() - 1),
         "Insufficient config data in binary terminal config file", false},
        {"empty file", "", nullptr, false},
        {"length 0", FileImage("1.01", ""), nullptr, false},
    };
    TempDir dir;
    int index = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Logging starts afresh with a new file for each row, so the message count below belongs
        // to that row alone.
        ResetLogForTesting();
        std::string log = StartLog(dir, "log" + std::to_string(index++) + ".log");
        std::string path = dir.file("TERMCFG.BIN");
        WriteFileBytes(path, c.bytes);
        ResetTerminalConfig(record.get());
        // Built by the same reset as the record, so that the two images can be compared as a whole
        // when a file is refused.
        TerminalConfig defaults;
        ResetTerminalConfig(&defaults);

        LoadTerminalConfigFile(record.get(), path.c_str());
        CloseLog();

        if (c.applied) {
            EXPECT_EQ(record->SwapEnterNewLine, 1);
            EXPECT_STREQ(record->ScanPrefix, "Q");
        } else {
            EXPECT_EQ(Image(*record), Image(defaults));
        }
        std::string text = ReadFileBytes(log);
        std::size_t count = 0;
        // Counts the phrase that the expected messages have in common, so a second, different
        // complaint about the same file is found as well. Moving on by one after a hit keeps the
        // search from finding the same place again.
        for (std::size_t at = 0; (at = text.find("terminal config file", at)) != std::string::npos; ++at) ++count;
        if (c.log_text) {
            EXPECT_NE(text.find(c.log_text), std::string::npos) << text;
            EXPECT_EQ(count, 1u) << text;
        } else {
            EXPECT_EQ(count, 0u) << text;
        }
    }
}

// The parts add up to 42: 31 characters of fixed text, 5 for the padded version, the 0x1A byte and
// 5 digits padded with zeros.
TEST(ConfigFileHeaderTest, WriterGivesTheFortyTwoByteHeader) {
    EXPECT_EQ(TerminalConfigFileHeader(9), std::string("TERMINAL CONFIG FILE - VERSION 1.01 \x1a" "00009"));
    EXPECT_EQ(TerminalConfigFileHeader(0).size(), 42u);
}

// The current record is made on first request and later requests return the same one, so pointers
// to it stay good until it is freed. Making it does not apply the defaults: the beep frequency is
// 0 until the reset sets 1000.
TEST_F(ConfigCommandTest, CurrentRecordIsMadeOnceAndFreed) {
    TerminalConfig* first = EnsureCurrentTerminalConfig();
    EXPECT_EQ(EnsureCurrentTerminalConfig(), first);
    EXPECT_EQ(first->BeepFrequencyHz, 0u);  // zero-filled until the first reset
    ResetTerminalConfig(pConfig);
    Apply(0, 0, "");  // group 0 command 0 on another record leaves it alone
    EXPECT_EQ(pConfig->BeepFrequencyHz, 1000u);
    // Freeing must also clear pConfig, so that no one is left with a pointer to the released
    // record.
    FreeCurrentTerminalConfig();
    EXPECT_EQ(pConfig, nullptr);
}

TEST_F(ConfigCommandTest, MissingFileLogsAndKeepsDefaults) {
    TempDir dir;
    std::string log = StartLog(dir);
    // Each session start reads the file; the missing file is logged once.
    for (int i = 0; i < 3; ++i) LoadTerminalConfigFile(record.get(), dir.file("nothing.bin").c_str());
    CloseLog();
    const std::string text = ReadFileBytes(log);
    // The message includes the path, so the search matches this file's line and not some other
    // read failure.
    const std::string line = "Unable to read binary terminal config file. (" + dir.file("nothing.bin") + ")";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

TEST_F(ConfigCommandTest, LoaderLogsEachCommandAndMasksPasswords) {
    TempDir dir;
    std::string log = StartLog(dir);
    // Three of the four commands carry passwords. The first does not, and shows that ordinary data
    // are still dumped.
    std::string area = Command(0, 20, "P1") + Command(0, 125, "s3cret") + Command(0, 227, "monpw!") +
                       Command(9, 157, "cfgpw");
    std::string path = dir.file("TERMCFG.BIN");
    WriteFileBytes(path, FileImage("1.01", area));
    LoadTerminalConfigFile(record.get(), path.c_str());
    CloseLog();
    std::string text = ReadFileBytes(log);
    // The log names commands by group and id in hex, so 0/20 appears as 00:14 and 0/125 as 00:7D.
    // The password command is still listed; only its data are withheld.
    EXPECT_NE(text.find("Config command '00:14'"), std::string::npos);
    EXPECT_NE(text.find("Config command '00:7D'"), std::string::npos);
    EXPECT_NE(text.find("50 31"), std::string::npos) << "ordinary data are dumped";
    // Passwords are looked for both as text and as the hex bytes of a dump, since either form
    // would reveal them.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("73 33 63 72 65 74"), std::string::npos);
    EXPECT_EQ(text.find("monpw"), std::string::npos);
    EXPECT_EQ(text.find("6D 6F 6E 70 77"), std::string::npos);
    EXPECT_EQ(text.find("cfgpw"), std::string::npos);
    EXPECT_EQ(text.find("63 66 67 70 77"), std::string::npos);
    // Masking concerns the log only: the record must still receive the real password.
    EXPECT_STREQ(record->AdvancedConfigPassword, "s3cret");
}

// A representative command area: every group, texts, lists, rules.
std::string RepresentativeArea() {
    return Command(0, 1, B({1})) + Command(0, 7, B({0x20, 0x03, 0, 0})) + Command(0, 20, "PFX") +
           Command(0, 124, B({0x3B, 0, 3, 'a', 'b', 'c'})) + Command(0, 128, "A(0)[AXYZ]B(!10-12)[R\\2C\\2E]") +
           Command(0, 143, B({1, 0x34, 0x12})) + Command(0, 173, "<C><41>[B012]") + Command(0, 228, "peer") +
           Command(1, 3, B({1, 70, 9})) + Command(3, 4, "AB") + Command(4, 9, B({0, 'I', 'D'})) +
           Command(4, 36, B({8, 0})) + Command(5, 14, "COM1") + Command(6, 2, "<A>1Bx") + Command(6, 16, "A(5)[S3E2]") +
           Command(7, 4, "1M") + Command(8, 12, "offline") + Command(9, 2, "A(0)[X1;2]") + Command(9, 37, "<S>41") +
           Command(9, 166, B({1, 2})) + Command(10, 80, B({1, 81, 2}));
}

TEST_F(ConfigCommandTest, AnAreaCutAtEveryOffsetNeverReadsPastIt) {
    // Both scanner services move the position forward, so the walks in groups 1 and 10 go on past
    // the scanner codes and reach the cut end of the data.
    GetConfigServices().Update_scanning_parameters = [](TerminalConfig*, const std::uint8_t* data, int* position,
                                                        int length) {
        while (*position < length && data[*position] >= 60) *position += 2;
    };
    GetConfigServices().Update_additional_scanning_parameters = [](TerminalConfig*, const std::uint8_t*,
                                                                   int* position, int) { *position += 2; };
    const std::string area = RepresentativeArea();
    // Runs from no bytes up to the complete area, both included, so cuts fall within group,
    // length, id and data of the commands.
    for (std::size_t cut = 0; cut <= area.size(); ++cut) {
        SCOPED_TRACE(cut);
        ResetTerminalConfig(record.get());
        // Exactly `cut` bytes on the heap: one byte more read is a sanitizer error.
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[cut == 0 ? 1 : cut]);
        std::memcpy(bytes.get(), area.data(), cut);
        ApplyConfigCommandArea(record.get(), bytes.get(), cut);
    }
    ResetTerminalConfig(record.get());
    // The uncut area is applied last to show that it is valid to its end. The beep frequency comes
    // from its second command, while LocalKey166, bytes 1 and 2 read high byte first as 0x0102,
    // comes from the last but one.
    ApplyConfigCommandArea(record.get(), reinterpret_cast<const std::uint8_t*>(area.data()), area.size());
    EXPECT_EQ(record->BeepFrequencyHz, 800u);
    EXPECT_EQ(record->VtBackspaceKey, 8);
    EXPECT_EQ(record->LocalKey166, 0x0102);
}

TEST_F(ConfigCommandTest, EveryCommandCutAtEveryDataLengthStaysInsideItsData) {
    // Covers 12 groups, 256 ids and 5 data lengths, 15,360 commands, with ids and groups that have
    // no effect among them. Apply copies the data to a block of exactly their size, so a handler
    // that expects more than it got is caught by a sanitizer.
    for (int group = 0; group <= 11; ++group) {
        for (int id = 0; id < 256; ++id) {
            for (std::size_t n : {0, 1, 2, 3, 5}) {
                // The first byte is 1 and the rest are digits, so handlers that read numbers and
                // handlers that read text both get something to work on. The explicit count takes
                // the first n bytes.
                std::string data = std::string("\x01\x30\x31\x32\x33", n);
                Apply(group, id, data);
            }
        }
        ResetTerminalConfig(record.get());
    }
    SUCCEED();
}

TEST_F(ConfigCommandTest, RandomAreasDoNotCrash) {
    // A fixed seed gives the same areas on each run, so a failing round can be repeated.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 3000; ++round) {
        std::size_t size = static_cast<std::size_t>(byte(random)) * 2;
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size + 1]);
        for (std::size_t i = 0; i < size; ++i) {
            int b = byte(random);
            // Keep groups mostly in range so that every handler is reached.
            bytes[i] = static_cast<std::uint8_t>(i % 7 == 0 ? b % 12 : b);
        }
        ApplyConfigCommandArea(record.get(), bytes.get(), size);
        // The record is reset only every 50 rounds, so list commands pile up in between and the
        // limits checked below are put under load.
        if (round % 50 == 0) ResetTerminalConfig(record.get());
        ASSERT_LE(record->AttributeMapCount, ATTRIBUTE_MAP_LIMIT);
        // The counts serve as bounds for the fixed arrays, so they must stay within their limits
        // whatever bytes arrive.
        ASSERT_GE(record->ScannerKeyCount, 0);
        ASSERT_LE(record->ScannerKeyCount, SCANNER_KEY_LIMIT);
    }
}

TEST_F(ConfigCommandTest, RandomFilesDoNotCrash) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    TempDir dir;
    std::string path = dir.file("TERMCFG.BIN");
    for (int round = 0; round < 200; ++round) {
        std::string body;
        std::size_t size = static_cast<std::size_t>(byte(random));
        for (std::size_t i = 0; i < size; ++i) body.push_back(static_cast<char>(byte(random)));
        // Odd rounds carry a proper header, so their random body gets as far as the command
        // reader. Even rounds are random from the first byte and exercise the header checks.
        std::string file = round % 2 ? FileImage("1.01", body) : body;
        if (round % 3 == 0 && file.size() > 40) file[37 + byte(random) % 5] = static_cast<char>(byte(random));
        WriteFileBytes(path, file);
        LoadTerminalConfigFile(record.get(), path.c_str());
    }
    SUCCEED();
}

}  // namespace
