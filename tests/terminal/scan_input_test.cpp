// Scan data taken from the pending-input queue: refused when longer than the
// scan buffer, recognised as scanned configuration commands, or handed to
// the current session's scan handler with data identifiers stripped.

#include "core_test_support.h"

#include "foundation/config_services.h"
#include "foundation/log.h"
#include "platform/process.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/session_values.h"
#include "terminal/key_input.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "support/recording_sound_sink.h"
#include "terminal/sounds.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// One call of the scan handler. A scan that never reached the handler leaves no entry, which
// differs from one delivered with empty data.
struct Delivered {
    std::string data;
    DWORD source;
    bool terminated;
};
// Kept at namespace scope because the handler lambda in SetUp captures nothing and still needs
// somewhere to record.
std::vector<Delivered> delivered;

class ScanInputTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions(1);
        Current_session = 0;
        set_type(0, EMULATION_VTHP);
        delivered.clear();
        // A copy of the bound port with only Scan_data replaced, so the other entries keep working
        // when it is bound again.
        EmulationPort port = Emulation_port(EMULATION_VTHP);
        // The data may hold NUL bytes, so the string is built from the length. The handler also
        // reads data[length], one byte past the scan, to record whether the caller put a zero
        // there.
        port.Scan_data = [](int, const BYTE* data, DWORD source, WORD length) {
            delivered.push_back({std::string(reinterpret_cast<const char*>(data), length), source, data[length] == 0});
        };
        Bind_emulation_port(EMULATION_VTHP, port);
    }
    void TearDown() override {
        Install_folder.clear();
        CoreTest::TearDown();
    }
    // Queues the bytes as one INPUT_SCAN sequence on an emptied queue and processes it before
    // returning, so results can be checked at once. A failed ASSERT_TRUE leaves only this helper,
    // not the calling test. The length goes through a WORD, so data must stay below 65536 bytes.
    static void scan(const std::string& data, BYTE source = 7) {
        Reset_pending_input();
        ASSERT_TRUE(Append_key_sequence(static_cast<WORD>(data.size()), reinterpret_cast<const BYTE*>(data.data()),
                                        INPUT_SCAN, source));
        Process_pending_input();
    }
    static std::vector<std::string> data_delivered() {
        std::vector<std::string> out;
        for (const Delivered& d : delivered) out.push_back(d.data);
        return out;
    }
};

TEST_F(ScanInputTest, ScansReachTheScanHandlerWithIdentifiersStripped) {
    pConfig->StripDataIdentifiers = 1;
    struct Row {
        std::string scan;
        // A list rather than a string, so {} means that the handler was not called at all.
        std::vector<std::string> expected;
    } rows[] = {
        {"1PABC", {"ABC"}},
        {"1P", {}},               // no longer than its identifier: not delivered
        {"2QX", {"X"}},
        {"KABC", {"ABC"}},
        {"V", {}},
        {"ABC", {"ABC"}},
        {std::string("S\0B", 3), {std::string("\0B", 2)}},  // the tail after a NUL is kept
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scan);
        delivered.clear();
        scan(row.scan);
        EXPECT_EQ(data_delivered(), row.expected);
        for (const Delivered& d : delivered) EXPECT_TRUE(d.terminated);
        // The scan has left the queue even in the rows where nothing is delivered.
        EXPECT_FALSE(Key_available());
    }
    pConfig->StripDataIdentifiers = 0;
    delivered.clear();
    // With stripping off, the same "1PABC" that gave "ABC" above arrives with all five bytes.
    // Source 42 differs from the default 7 of scan(), so a source that is not passed through would
    // show.
    scan("1PABC", 42);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].data, "1PABC");
    EXPECT_EQ(delivered[0].source, 42u);
    EXPECT_EQ(Last_scan_source, 42u);
    EXPECT_EQ(Input_is_data, 1);
}

TEST_F(ScanInputTest, ScanAtTheBufferCapacityIsTakenWholeAndOnePastIsRefused) {
    // One below the limit, the limit itself and one above, so that an off-by-one in the length
    // check fails on one side or the other.
    for (int length : {SCAN_DATA_CAPACITY - 1, SCAN_DATA_CAPACITY, SCAN_DATA_CAPACITY + 1}) {
        SCOPED_TRACE(length);
        delivered.clear();
        RecordingSoundSink sounds;
        beeps_as_tones();
        Clear_message_screen_lines();
        scan(std::string(static_cast<std::size_t>(length), 'x'));
        // A refused scan must leave the queue as well, or it would come up again at the next
        // processing.
        EXPECT_FALSE(Key_available());
        if (length <= SCAN_DATA_CAPACITY) {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0].data.size(), static_cast<std::size_t>(length));
            // At exactly SCAN_DATA_CAPACITY the zero still has to follow the data, so the
            // receiving storage needs one byte more than the capacity.
            EXPECT_TRUE(delivered[0].terminated);
            EXPECT_EQ(sounds.ErrorBeeps(), 0u);
        } else {
            EXPECT_TRUE(delivered.empty());
            EXPECT_EQ(sounds.ErrorBeeps(), 1u);
            EXPECT_EQ(Message_screen().Message_screen_lines, (std::vector<std::string>{"   Scan TOO Long    "}));
        }
    }
}

TEST_F(ScanInputTest, RecognisesScannedCommands) {
    struct Row {
        std::string scan;
        int command;
        // Offset of the first byte after the command. Form B is "%$." and two letters, so 5; form
        // A is two letters and "%$$%.", so 7, and in "SP%$$%.12" the parameters are "12". Letter
        // case does not matter in either form.
        int parameters_at;
    } rows[] = {
        {"%$.ep0105s7", SCANNED_EP, 5},
        {"%$.SP50", SCANNED_SP, 5},
        {"%$.rf", SCANNED_RF, 5},
        {"SP%$$%.12", SCANNED_SP, 7},
        {"sp%$$%.", -1, 0},        // form A needs nine bytes
        {"%$.S", -1, 0},           // form B needs five
        {"%$.XX", -1, 0},
        {"XX%$$%.12", -1, 0},
        {"%$$.SP50", -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scan);
        // Starts at a value that no row expects, so a rejected scan passes only if the parser
        // itself stores -1.
        int command = 99;
        int at = 0;
        EXPECT_EQ(Parse_config_barcode(reinterpret_cast<const BYTE*>(row.scan.data()), static_cast<int>(row.scan.size()),
                                       &command, &at),
                  row.command >= 0);
        EXPECT_EQ(command, row.command);
        // For a rejected scan the offset has no meaning and is not compared.
        if (row.command >= 0) {
            EXPECT_EQ(at, row.parameters_at);
        }
    }
    EXPECT_EQ(Hex_pair_to_int("8b"), 0x8B);
    EXPECT_EQ(Hex_pair_to_int("G1"), -1);
    // A single digit is not a short number: both characters have to be there and be hexadecimal.
    EXPECT_EQ(Hex_pair_to_int("1"), -1);
}

TEST_F(ScanInputTest, PrinterCommandsChangeThePrinterOnlyForAcceptedNumbers) {
    struct Row {
        std::string scan;
        // Expected settings after the scan. Since 7 and 9 are put in before each row, they mean
        // "unchanged" here: SP14 keeps both, SP50 stores type 50 with connection 0, and NP sets
        // connection 4 without touching the type.
        std::uint32_t type;
        int connection;
        bool message;
    } rows[] = {
        {"%$.SP14", 7, 9, false},
        {"%$.SP50", 50, 0, true},
        {"SP%$$%.12", 12, 0, true},   // the number after the marker, not the '%' in it
        {"%$.SP", 7, 9, false},        // no digits
        {"%$.IP3", 3, 2, true},
        {"%$.BP13", 13, 3, true},
        {"%$.BP99999999999999999999", 7, 9, false},  // overflowing number
        {"%$.IPx", 7, 9, false},
        {"%$.NP", 7, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scan);
        // Set again for every row, so that a printer accepted by one row cannot pass for the
        // result of the next.
        pConfig->PrinterType = 7;
        pConfig->PrinterConnection = 9;
        Clear_message_screen_lines();
        scan(row.scan);
        EXPECT_EQ(pConfig->PrinterType, row.type);
        EXPECT_EQ(pConfig->PrinterConnection, row.connection);
        EXPECT_EQ(!Message_screen().Message_screen_lines.empty(), row.message);
        if (row.message) {
            EXPECT_EQ(Message_screen().Message_screen_lines, (std::vector<std::string>{"  Printer selected."}));
        }
        // A command is consumed even when its number is refused; it does not fall back to being
        // delivered as data.
        EXPECT_TRUE(delivered.empty()) << "a command is not scan data";
    }
}

TEST_F(ScanInputTest, OtherCommands) {
    RecordingSoundSink sounds;
    beeps_as_tones();
    scan("%$.LP");
    EXPECT_EQ(sounds.ErrorBeeps(), 1u);
    scan("%$.RF");
    EXPECT_TRUE(delivered.empty());
    // Static so that the captureless lambda below can reach it. It therefore outlives the test,
    // and is cleared in case the test runs twice in one process.
    static std::vector<std::uint16_t> commands;
    commands.clear();
    ConfigServices& services = GetConfigServices();
    // The services are shared by the whole process, so the replaced entry is put back right after
    // the one scan that needs it, before any check.
    const ConfigServices saved = services;
    services.Post_main_window_command = [](std::uint16_t command, std::intptr_t parameter) {
        // A command posted with a nonzero parameter is recorded as 0, so the comparison with 40158
        // also proves that the parameter was 0.
        commands.push_back(parameter == 0 ? command : 0);
        return true;
    };
    Redisplay_needed = 0;
    scan("%$.TC");
    services = saved;
    EXPECT_EQ(commands, (std::vector<std::uint16_t>{40158}));
    EXPECT_EQ(Redisplay_needed, 1);
    Terminal_display_active = 1;
    scan("%$.TS");
    EXPECT_EQ(Terminal_display_active, 0);
    EXPECT_EQ(Modal_state, 5u);
}

TEST_F(ScanInputTest, ScannedRecordSetsTheExitPasswordWithoutLoggingIt) {
    test_support::TempDir logs;
    const std::string log_file = logs.file("scan.log");
    SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1 << 20, 0);
    // The parameters are "008Bssecret7": the pairs 00 and 8B name the record, and after the "s"
    // the rest is taken as plain text.
    scan("%$.EP008Bssecret7");
    EXPECT_STREQ(pConfig->ExitPassword, "secret7");
    scan("%$.EP01");  // fewer than four parameter characters
    // 41 and 42 are good pairs, but the bad "zz" rejects the whole value; the password does not
    // become "AB".
    scan("%$.EP008B4142zz");  // a pair that is not hexadecimal: nothing
    EXPECT_STREQ(pConfig->ExitPassword, "secret7");
    // Without the "s" the value is read as hexadecimal pairs: 41 42 43 gives "ABC".
    scan("%$.EP008B414243");
    EXPECT_STREQ(pConfig->ExitPassword, "ABC");
    ResetLogForTesting();
    const std::string log = test_support::ReadFileBytes(log_file);
    // Shows that the command was logged at all; without this the searches below would also succeed
    // on an empty log.
    EXPECT_NE(log.find("Config command '00:8B'"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("73 65 63"), std::string::npos);  // "sec" as hex
    EXPECT_EQ(log.find("41 42 43"), std::string::npos);
}

TEST_F(ScanInputTest, UpdaterGetsTheScannedTextAsOneArgument) {
    test_support::TempDir install;
    const std::string script = install.file("Tolvery.exe");
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.txt\npwd > folder.txt\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    Install_folder = install.path();
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);

    // The text holds a space, quotes and shell syntax, all of which must arrive unchanged. The
    // byte 0x01 ends it, so "tail" is not passed on.
    scan("%$.TUa b;$(touch x)'\"`c\x01tail");
    int status = 0;
    // Blocks until the started script has ended, because its two output files are complete only
    // then.
    ASSERT_GT(waitpid(-1, &status, 0), 0);
    EXPECT_EQ(test_support::ReadFileBytes(install.file("args.txt")), "[/agent:a b;$(touch x)'\"`c]\n");
    EXPECT_EQ(test_support::ReadFileBytes(install.file("folder.txt")), install.path() + "\n");
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // The script ran in the install folder, yet the folder of this process has to stay the same.
    EXPECT_STREQ(before, after);
    // The file x would exist if a shell had interpreted $(touch x).
    EXPECT_FALSE(FileExists(install.file("x")));
    ASSERT_FALSE(Posted_main_window_messages.empty());
    EXPECT_EQ(Posted_main_window_messages.back(), WM_KELVARACE_TERMINATE);

    // Without the updater nothing happens.
    Posted_main_window_messages.clear();
    // A folder that does not exist, so there is no updater to start and the program must not be
    // told to terminate.
    Install_folder = install.path() + "/missing";
    scan("%$.TUx");
    EXPECT_TRUE(Posted_main_window_messages.empty());
}

// ---- Keyboard-wedge scans: a scanner that types its data between a start
// and an end key.

struct WedgeScan {
    std::string data;
    int symbology;
};
// Filled by the captureless ProcessScanData lambda in WedgeScanTest::SetUp, hence not a member of
// the fixture.
std::vector<WedgeScan> wedge_scans;

class WedgeScanTest : public core_test::CoreTest {
protected:
    static constexpr BYTE START = 0x02;  // STX, as wedge scanners are usually set up
    static constexpr BYTE END = 0x03;
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions(1);
        Current_session = 0;
        set_type(0, EMULATION_VTHP);
        wedge_scans.clear();
        pConfig->WedgeStartKey = START;
        pConfig->WedgeEndKey = END;
        DevicePort port = Devices();
        port.ProcessScanData = [](const char* text, int length, int symbology) {
            wedge_scans.push_back({std::string(text, static_cast<std::size_t>(length)), symbology});
        };
        Bind_device_port(port);
    }
    static void type(const std::string& keys) {
        // Going through unsigned char keeps bytes above 0x7F from turning into negative key
        // values.
        for (unsigned char c : keys) AddKey(c);
    }
    static void type_scan(const std::string& data) { type(std::string(1, char(START)) + data + char(END)); }
};

// An identifier is "]", a letter and a digit with data after it. The digit can matter: "]C1" gives
// 63 and "]C0" gives 60. So does the case of the letter: "]E0" gives 241 and "]e0" gives 76. The
// unlisted "]Z0" is stripped too, but gets 242, the value of a scan without identifier.
TEST_F(WedgeScanTest, AimIdentifiersChooseTheSymbologyAndAreStripped) {
    const struct {
        const char* typed;
        const char* data;
        int symbology;
    } rows[] = {
        {"]A0123", "123", 55},   {"]C1123", "123", 63},  {"]C0123", "123", 60}, {"]E4123", "123", 52},
        {"]E0123", "123", 241},  {"]F0X", "X", 54},      {"]G0X", "X", 59},     {"]H0X", "X", 58},
        {"]I0X", "X", 57},       {"]M0X", "X", 51},      {"]S0X", "X", 56},     {"]X0X", "X", 66},
        {"]e0X", "X", 76},       {"]Z0X", "X", 242},
        // Not an identifier: three bytes only, a digit for the letter, a letter for the digit.
        {"]A1", "]A1", 242},     {"]11X", "]11X", 242},  {"]AAX", "]AAX", 242}, {"plain", "plain", 242},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        wedge_scans.clear();
        type_scan(row.typed);
        ASSERT_EQ(wedge_scans.size(), 1u);
        EXPECT_EQ(wedge_scans[0].data, row.data);
        EXPECT_EQ(wedge_scans[0].symbology, row.symbology);
        EXPECT_FALSE(Key_available()) << "a wedge scan reached the queue as keys";
        // The end key has to leave wedge mode, or the keys typed next would be collected as scan
        // data.
        EXPECT_EQ(Key_input().Wedge_mode, 0);
    }
}

TEST_F(WedgeScanTest, CapsLockSwapsTheCaseOfLettersBeforeTheIdentifierIsRead) {
    Main_window().Set_caps_lock(true);
    // The scanner's "]a0" under caps lock arrives as "]A0" after the swap.
    type_scan("]a0aBc1");
    ASSERT_EQ(wedge_scans.size(), 1u);
    EXPECT_EQ(wedge_scans[0].data, "AbC1");
    // 55 belongs to "]A0", while "]a0" was typed, so the swap came before the lookup. The data was
    // swapped as well, "aBc1" to "AbC1", with the digit left alone.
    EXPECT_EQ(wedge_scans[0].symbology, 55);
}

TEST_F(WedgeScanTest, KeysOutsideAScanStillReachTheQueue) {
    type("x");
    type_scan("123");
    type("y");
    ASSERT_EQ(wedge_scans.size(), 1u);
    // The scan between the two keys neither reorders them nor leaves its start or end key in the
    // queue.
    EXPECT_EQ(Read_key(), 'x');
    EXPECT_EQ(Read_key(), 'y');
    EXPECT_FALSE(Key_available());
    // With no start key configured, the start byte is a plain key.
    pConfig->WedgeStartKey = 0;
    AddKey(START);
    EXPECT_EQ(Read_key(), START);
    EXPECT_EQ(Key_input().Wedge_mode, 0);
}

TEST_F(WedgeScanTest, ScanOfFiftyNineCharactersIsDeliveredAndLongerOnesAreRefusedWhole) {
    // The longest scan accepted is WEDGE_BUFFER_SIZE - 1. The last length runs 40 past the buffer,
    // so the characters after the overflow must be swallowed too instead of reaching the queue as
    // keys.
    for (int length : {WEDGE_BUFFER_SIZE - 2, WEDGE_BUFFER_SIZE - 1, WEDGE_BUFFER_SIZE, WEDGE_BUFFER_SIZE + 40}) {
        SCOPED_TRACE(length);
        wedge_scans.clear();
        Clear_message_screen_lines();
        RecordingSoundSink sounds;
        beeps_as_tones();
        std::string data;
        // Runs through A to Z, so a lost or shifted character shows in the comparison, as it would
        // not with one repeated letter.
        for (int i = 0; i < length; ++i) data += static_cast<char>('A' + i % 26);
        type_scan(data);
        EXPECT_FALSE(Key_available());
        if (length <= WEDGE_BUFFER_SIZE - 1) {
            ASSERT_EQ(wedge_scans.size(), 1u);
            EXPECT_EQ(wedge_scans[0].data, data);
            EXPECT_EQ(sounds.ErrorBeeps(), 0u);
        } else {
            EXPECT_TRUE(wedge_scans.empty()) << "a cut scan was delivered";
            // One beep for the refused scan, not one for each character beyond the limit.
            EXPECT_EQ(sounds.ErrorBeeps(), 1u);
            EXPECT_EQ(Message_screen().Message_screen_lines, (std::vector<std::string>{"   Scan TOO Long    "}));
        }
        // The next scan starts clean.
        wedge_scans.clear();
        // A short scan straight after a refused one would fail if the overflow state or old
        // characters were left behind.
        type_scan("OK");
        ASSERT_EQ(wedge_scans.size(), 1u);
        EXPECT_EQ(wedge_scans[0].data, "OK");
    }
}

}  // namespace
