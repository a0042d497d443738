/*
 * Checks the terminal configuration record: its default values, its fixed byte image, the lists
 * and texts it owns, and copying it as a whole. The fixture resets the services and the command
 * globals and then fills a new record with defaults. Tests change settings as the program does,
 * through ApplyConfigCommand with a group, a command number and data bytes. The services are
 * replaceable functions, so tests plug in lambdas to supply a device type or to note which calls a
 * reset makes. A reset reads them while it runs, so they have to be set before it.
 */
#include "foundation/terminal_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "foundation/data_edit_rules.h"

namespace {

// WriteTerminalConfigImage gets a bare pointer and no length, so the buffer must have the full
// image size beforehand.
std::vector<std::uint8_t> Image(const TerminalConfig& record) {
    std::vector<std::uint8_t> bytes(TERMINAL_CONFIG_IMAGE_SIZE);
    WriteTerminalConfigImage(record, bytes.data());
    return bytes;
}

class TerminalConfigTest : public ::testing::Test {
protected:
    // The order matters: ResetTerminalConfig asks the services for the screen and device and calls
    // some of them, so those of an earlier test must be gone first.
    void SetUp() override {
        ResetConfigServices();
        ResetConfigCommandGlobals();
        record = std::make_unique<TerminalConfig>();
        ResetTerminalConfig(record.get());
    }
    void TearDown() override { ResetConfigServices(); }

    // The data goes in with its length and not as a terminated string, because several commands
    // carry zero bytes.
    void Apply(std::uint8_t group, std::uint8_t command, const std::string& data) {
        ApplyConfigCommand(record.get(), group, command, reinterpret_cast<const std::uint8_t*>(data.data()),
                           data.size());
    }

    // Held by pointer so that a test can destroy the record early and check that a copy outlives
    // it.
    std::unique_ptr<TerminalConfig> record;
};

// Golden bytes of the default image, written by hand from the field table.
TEST_F(TerminalConfigTest, DefaultImageHoldsTheDocumentedBytesAtTheirOffsets) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // Numbers are stored low byte first: E8 03 00 00 is 0x03E8 = 1000, and 80 25 is 0x2580 = 9600.
    // An offset counts from the start of the image, so a field that moves or changes size shows up
    // here. A change to a default value needs a matching change in its row.
    const Case cases[] = {
        {"ScanFullFieldBeep", 52, {1}},
        {"DeviceCommandMode", 73, {5}},
        {"ScanCommandChar", 81, {27}},
        {"BeepFrequencyHz", 84, {0xE8, 0x03, 0x00, 0x00}},
        {"MessagePauseMs", 92, {75, 0, 0, 0}},
        {"PrintDataEscapeChar", 220, {'\\'}},
        {"MessageLines", 4658, {2}},
        {"ScanPrefix", 4704, {'P', 0}},
        {"ScanPrefixLength", 4724, {1}},
        {"VtKeyText", 7254, {'\r', 0}},
        {"SerialPrinterBaud", 7304, {0x80, 0x25, 0, 0}},
        {"MessageLineRow", 7368, {26, 0, 0, 0}},
        {"PrintStartMarker", 7535, {'P', 'R', 'N', ':', 0}},
        {"PrintEndMarker", 7606, {':', 'P', 'R', 'N', 0}},
        {"SpecialKeys", 7730, {0x12, 0xB0, 0x13, 0xB0, 0x1B, 0x00, 0x11, 0xB0, 0x14, 0xB0, 0x15, 0xB0}},
        {"VtRows VtColumns", 7866, {24, 80}},
        {"ScreenFontWeight", 7928, {0x90, 0x01, 0, 0}},
        {"ShowKeyboardKeyVk", 8140, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"HotKey2Vk", 8148, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"MsrTriggerKey", 8168, {16, 0}},
        {"MsrOption", 8174, {51}},
        {"ScannerParameter3", 8228, {0xF4, 0x01, 0, 0}},
        {"RfidMaxTags", 8378, {200, 0}},
        {"MonitorPort", 8500, {0x44, 0x11}},
        {"RekeyBytes", 8530, {'1', 'G', 0}},
        {"nWebDefaultZoomLevel scaling", 8863, {255, 100, 0}},
        {"WebTimeouts", 9138, {30, 0, 30, 0}},
        {"NetworkLogMaxKb", 9172, {0x00, 0x04, 0, 0}},
        {"PingIntervals", 9354, {10, 0, 5, 0, 2, 2}},
        {"SerialPrinterTimeoutSeconds", 9408, {60, 0, 0, 0}},
        {"last reserved byte", 9543, {0}},
    };
    const std::vector<std::uint8_t> image = Image(*record);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes as many bytes as the row expects, so one row can cover several neighbouring
        // fields, as "VtRows VtColumns" does.
        std::vector<std::uint8_t> actual(image.begin() + c.offset, image.begin() + c.offset + c.bytes.size());
        EXPECT_EQ(actual, c.bytes);
    }
}

TEST_F(TerminalConfigTest, ComputedDefaultsFollowScreenDeviceAndVersion) {
    // The first two outputs are left unset, as this test checks values that depend on columns and
    // rows.
    GetConfigServices().GetScreenView = [](std::uint8_t*, std::uint8_t*, std::uint8_t* columns, std::uint8_t* rows) {
        *columns = 80;
        *rows = 24;
    };
    GetConfigServices().Get_device_type = [] { return 0x00820005u; };
    // The record was already filled once in SetUp. Computed defaults are worked out during a
    // reset, so a second one is needed after the services change.
    ResetTerminalConfig(record.get());
    EXPECT_EQ(record->CursorRowOffset, 18);     // 24 * 3 / 4
    EXPECT_EQ(record->CursorColumnOffset, 52);  // 80 * 65 %
    EXPECT_EQ(record->ScannerParameter38, 5000u);
    // Six bytes are read by count, so the comparison does not depend on a terminator in the field.
    EXPECT_EQ(std::string(record->ProgramVersion, 6), std::string(KELVARA_TEST_VERSION).substr(0, 6));

    GetConfigServices().Get_device_type = [] { return 0x00830005u; };
    // The two device types differ in one bit, 0x82 against 0x83, yet the parameter goes from 5000
    // to 0. A reset must therefore write the 0 and not keep the value from the run before.
    ResetTerminalConfig(record.get());
    EXPECT_EQ(record->ScannerParameter38, 0u);
}

TEST_F(TerminalConfigTest, PointerSlotsAreZeroInTheImageWhileListsAreHeld) {
    // The data is a key code, low byte first, a count and that many bytes: 3B 00 is key 0x003B,
    // and 02 covers "ab". The literal is split so that a and b are not read as hex digits.
    Apply(0, 124, std::string("\x3B\x00\x02" "ab", 5));
    Apply(0, 128, "A(0)[AX]");
    Apply(6, 16, "A(0)[AY]");
    Apply(9, 2, "A(0)[AZ]");
    Apply(0, 228, "10.0.0.1");
    Apply(8, 12, "out");
    Apply(8, 22, "one");
    Apply(8, 24, "two");
    Apply(9, 70, "voice");
    // Makes sure that lists are really held. With null pointers the zero bytes checked below would
    // prove nothing.
    ASSERT_NE(record->KeyMacros, nullptr);
    ASSERT_NE(record->MonitorPeers, nullptr);
    const std::vector<std::uint8_t> image = Image(*record);
    // The first 44 bytes are the places of the pointers. They have to stay zero, because addresses
    // differ from run to run and would make images of equal settings unequal.
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.begin() + 44), std::vector<std::uint8_t>(44, 0));
}

TEST_F(TerminalConfigTest, ResetFreesEveryListAndText) {
    Apply(0, 124, std::string("\x3B\x00\x02" "ab", 5));
    Apply(0, 124, std::string("\x3C\x00\x01" "c", 4));
    Apply(0, 128, "A(0)[AX]B(0)[PY]");
    Apply(6, 16, "A(0)[AY]");
    Apply(9, 2, "A(0)[AZ]");
    Apply(0, 228, "10.0.0.1");
    Apply(8, 12, "out");
    Apply(8, 22, "one");
    Apply(8, 24, "two");
    Apply(9, 70, "voice");
    Apply(0, 116, "abcd");
    Apply(9, 37, "1B");

    // Has to free what the commands above allocated before it clears the pointers, and to set the
    // counts back to 0. Two macros are added so that freeing goes beyond the first node.
    ResetTerminalConfig(record.get());

    EXPECT_EQ(record->KeyMacros, nullptr);
    EXPECT_EQ(record->ScanDataRules, nullptr);
    EXPECT_EQ(record->RfidDataRules, nullptr);
    EXPECT_EQ(record->Code100DataRules, nullptr);
    EXPECT_EQ(record->MonitorPeers, nullptr);
    EXPECT_FALSE(record->NetworkOutOfRangeText);
    EXPECT_FALSE(record->WebSessionText1);
    EXPECT_FALSE(record->WebSessionText2);
    EXPECT_FALSE(record->VoiceScreenText);
    EXPECT_EQ(record->AttributeMapCount, 0);
    EXPECT_EQ(record->ScannerKeyCount, 0);

    // A record that never saw a command is the measure: after a reset nothing of the earlier
    // settings may show in the image.
    TerminalConfig fresh;
    ResetTerminalConfig(&fresh);
    EXPECT_EQ(Image(*record), Image(fresh));
}

TEST_F(TerminalConfigTest, ResetLeavesScanPrefixReadyButOff) {
    Apply(0, 20, "XYZ");
    Apply(0, 19, std::string(1, '\1'));
    ResetTerminalConfig(record.get());
    EXPECT_EQ(std::string(record->ScanPrefix), "P");
    // The length is stored next to the text and must match it, so going from "XYZ" back to "P" has
    // to set both.
    EXPECT_EQ(record->ScanPrefixLength, 1);
    EXPECT_EQ(record->ScanPrefixOn, 0);
}

TEST_F(TerminalConfigTest, ResetKeepsTheScannersTableAndAsksTheScannerForDefaults) {
    // Static because a lambda without captures cannot reach a local variable. It is set to 0 again
    // below, since a static keeps its value when the test is repeated.
    static int restores = 0;
    restores = 0;
    GetConfigServices().Restore_symbology_defaults = [](TerminalConfig*) { ++restores; };
    // The symbology table is the exception to a reset: its entries stay, and the service is asked
    // once to restore their defaults.
    record->SymbologyCount = 1;
    std::strcpy(record->Symbologies[0].Name, "UPC_A");
    ResetTerminalConfig(record.get());
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(record->SymbologyCount, 1);
    EXPECT_STREQ(record->Symbologies[0].Name, "UPC_A");
}

TEST_F(TerminalConfigTest, ResetSetsProgramWideValuesThroughTheServices) {
    // Starting at -1 tells a service called with 0 apart from one that was not called at all.
    static int flush = -1, last = -1, sticky = -1, keyboard = -1;
    GetConfigServices().Set_session_flush_flag = [](std::uint8_t v) { flush = v; };
    GetConfigServices().Set_last_session_index = [](int v) { last = v; };
    GetConfigServices().Set_sticky_keys_setting = [](std::uint8_t v) { sticky = v; };
    GetConfigServices().Set_startup_keyboard = [](std::uint8_t v) { keyboard = v; };
    GetConfigServices().Get_device_type = [] { return 0x3C001Eu; };
    const std::uint8_t option = 9;
    ApplyConfigCommand(record.get(), 9, 30, &option, 1);
    // This value lives in the command globals and not in the record, so the reset has to clear it
    // separately.
    ASSERT_EQ(Config_command_values().scan_dispatch_option30, 9);
    ResetTerminalConfig(record.get());
    EXPECT_EQ(flush, 1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(sticky, 0);  // this device type has no sticky keys
    EXPECT_EQ(keyboard, 0);
    EXPECT_EQ(Config_command_values().scan_dispatch_option30, 0);
}

TEST_F(TerminalConfigTest, InstallationPasswordsBecomeTheDefaults) {
    // The passwords are kept outside the record and take effect at the next reset.
    SetInstallationConfigPasswords("adv", "a-very-long-password-indeed");
    ResetTerminalConfig(record.get());
    EXPECT_STREQ(record->AdvancedConfigPassword, "adv");
    EXPECT_EQ(std::string(record->TerminalConfigPassword), "a-very-long-pas");  // 15 and a terminator
    // Replaces both stored passwords, so the long one does not reach the defaults of later tests
    // either.
    SetInstallationConfigPasswords("", "");
    ResetTerminalConfig(record.get());
    EXPECT_STREQ(record->AdvancedConfigPassword, "");
}

TEST_F(TerminalConfigTest, ApplyTerminalConfigSkipsEverythingWhileASessionStops) {
    static std::vector<std::string> calls;
    calls.clear();
    static bool stopping = false;
    ConfigServices& services = GetConfigServices();
    services.Save_symbology_info = [](TerminalConfig*) { calls.push_back("save"); };
    services.ApplyMsrConfig = [] { calls.push_back("msr"); };
    services.ApplyRfidConfig = [] { calls.push_back("rfid"); };
    services.Is_session_stopping = [] { return stopping; };
    // ApplyTerminalConfig takes no argument and works on this global pointer. It is restored at
    // the end because the record is destroyed with the fixture and the pointer would then dangle.
    TerminalConfig* saved = pConfig;
    pConfig = record.get();
    stopping = true;
    ApplyTerminalConfig();
    EXPECT_TRUE(calls.empty());
    stopping = false;
    ApplyTerminalConfig();
    // The order counts as well as the calls: the symbology data is saved before the two readers
    // are set up.
    EXPECT_EQ(calls, (std::vector<std::string>{"save", "msr", "rfid"}));
    pConfig = saved;
}

TEST_F(TerminalConfigTest, VtHpDefaultsComeBackWithGroup4Command0) {
    // Two group 4 settings and one of group 0 are changed, so the test can show that command 0 of
    // group 4 resets its own fields and leaves the others alone.
    Apply(4, 61, std::string(1, '\x1C'));
    Apply(4, 38, "ANSWER");
    Apply(0, 1, std::string(1, '\1'));
    Apply(4, 0, "");
    EXPECT_EQ(record->VtRows, 24);
    EXPECT_STREQ(record->VtAnswerback, "");
    EXPECT_EQ(record->SwapEnterNewLine, 1);  // not a VT/HP field
}

TEST_F(TerminalConfigTest, KeyMacrosAreFoundNewestFirst) {
    Apply(0, 124, std::string("\x3B\x00\x02" "ab", 5));
    // A second macro for the same key does not replace the first. It goes to the front of the
    // list, so the search meets it first and returns "c".
    Apply(0, 124, std::string("\x3B\x00\x01" "c", 4));
    const KeyMacro* macro = FindKeyMacro(*record, 0x003B);
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(macro->Bytes, "c");
    EXPECT_EQ(FindKeyMacro(*record, 0x003C), nullptr);
}

TEST_F(TerminalConfigTest, AWholeCopyOwnsDuplicatesOfEveryListAndText) {
    Apply(0, 124, std::string("\x3B\x00\x02" "ab", 5));
    Apply(0, 124, std::string("\x3C\x00\x01" "c", 4));
    Apply(0, 128, "A(0-0)[AXYZ]");
    Apply(6, 16, "A(0-0)[ARF]");
    Apply(0, 228, "peer-1");
    Apply(0, 228, "peer-2");
    Apply(8, 22, "web text");
    Apply(0, 1, std::string(1, '\1'));

    // The target held lists of its own; they are freed (the leak checker
    // sees it otherwise).
    TerminalConfig copy;
    ResetTerminalConfig(&copy);
    // Gives the target a peer of its own, which the copy has to free before it takes over the
    // source's list.
    ApplyConfigCommand(&copy, 0, 228, reinterpret_cast<const std::uint8_t*>("old"), 3);
    CopyTerminalConfig(&copy, *record);
    // A copy that freed the target's lists first would destroy its own source here.
    CopyTerminalConfig(&copy, copy);  // a copy onto itself changes nothing

    // Pointer places are zero in the image, so equal images say nothing about who owns the lists.
    // The pointers are therefore compared separately below.
    EXPECT_EQ(Image(copy), Image(*record));
    ASSERT_NE(copy.KeyMacros, nullptr);
    EXPECT_NE(copy.KeyMacros, record->KeyMacros);
    EXPECT_NE(copy.ScanDataRules, record->ScanDataRules);
    EXPECT_NE(copy.RfidDataRules, record->RfidDataRules);
    EXPECT_NE(copy.MonitorPeers, record->MonitorPeers);

    // Freeing the source leaves the copy whole, in the source's order.
    record.reset();
    std::vector<std::string> macros, peers;
    for (const KeyMacro* m = copy.KeyMacros; m; m = m->Next) macros.push_back(m->Bytes);
    for (const MonitorPeer* p = copy.MonitorPeers; p; p = p->Next) peers.push_back(p->Text);
    // Both lists run from newest to oldest. Copying by adding each node at the front would turn
    // them round and change which macro is found first.
    EXPECT_EQ(macros, (std::vector<std::string>{"c", "ab"}));
    EXPECT_EQ(peers, (std::vector<std::string>{"peer-2", "peer-1"}));
    ASSERT_NE(copy.ScanDataRules, nullptr);
    // The rule text is kept with a length, and the A after the opening bracket is not part of it:
    // "[AXYZ]" holds "XYZ".
    EXPECT_EQ(std::string(copy.ScanDataRules->Text, copy.ScanDataRules->TextLength), "XYZ");
    ASSERT_NE(copy.RfidDataRules, nullptr);
    // The source has a single RFID rule, so the copied list must end after it. The Code100 list
    // was never set and stays null.
    EXPECT_EQ(copy.RfidDataRules->Next, nullptr);
    EXPECT_EQ(copy.Code100DataRules, nullptr);
    EXPECT_EQ(copy.WebSessionText1, std::optional<std::string>("web text"));
    EXPECT_EQ(copy.SwapEnterNewLine, 1);
}

}  // namespace
