// The shell's settings come from the terminal configuration's commands: each
// command sets the one setting it names and no other, a reload's reset turns
// them off again, and without a configuration every setting reads as off.
#include "shell/shell_settings.h"

#include "foundation/config_command.h"
#include "foundation/terminal_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Builds configuration commands as raw bytes, applies them to a TerminalConfig that the fixture
// puts behind pConfig, and compares a snapshot of ten getters with the expected one. Comparing
// whole snapshots is what catches a command that also changes another setting. The getters take no
// argument and read through the global pConfig, so the fixture must install its own configuration
// before a test reads and put the old one back afterwards.
struct Settings {
    std::uint8_t resume = 0;
    std::uint8_t hot_key_mask = 0;
    std::uint8_t caps_lock_mode = 0;
    bool unload_scanner = false;
    bool scanner_active = false;
    std::uint32_t taskbar_mode = 0;
    bool menu_key_disabled = false;
    bool keymap_editor = false;
    bool keymap_tester = false;
    bool view_fixed = false;
    bool operator==(const Settings&) const = default;
};

// The braces fill Settings by position, so the calls must stay in the order of its fields; two
// swapped bool getters would still compile.
Settings read_settings() {
    return {Resume_setting(),        Background_hot_key_mask(), Caps_lock_mode(),        Unload_scanner_in_background(),
            Scanner_active_in_background(), Taskbar_mode(),     Menu_key_disabled(),     Keymap_editor_allowed(),
            Keymap_tester_allowed(), View_fixed()};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Settings. The int casts print the byte-sized fields as numbers, not as characters.
void PrintTo(const Settings& s, std::ostream* os) {
    *os << "resume " << int(s.resume) << ", hot key " << int(s.hot_key_mask) << ", caps " << int(s.caps_lock_mode)
        << ", unload " << s.unload_scanner << ", active " << s.scanner_active << ", taskbar " << s.taskbar_mode
        << ", menu key off " << s.menu_key_disabled << ", editor " << s.keymap_editor << ", tester "
        << s.keymap_tester << ", view fixed " << s.view_fixed;
}

// The length byte counts the data alone: command(9, 73, "\x16") gives the bytes 09 01 49 16. It is
// a single byte, so the data must stay below 256 bytes.
std::string command(int group, int id, const std::string& data) {
    return std::string(1, static_cast<char>(group)) + static_cast<char>(data.size()) + static_cast<char>(id) + data;
}

class ShellSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the switch, so that TearDown can restore it even after a test has set
        // pConfig to null.
        saved_ = pConfig;
        ResetTerminalConfig(&config_);
        pConfig = &config_;
    }
    void TearDown() override { pConfig = saved_; }
    void apply(const std::string& area) {
        ApplyConfigCommandArea(&config_, reinterpret_cast<const std::uint8_t*>(area.data()), area.size());
    }
    TerminalConfig config_;
    TerminalConfig* saved_ = nullptr;
};

TEST_F(ShellSettingsTest, EachCommandSetsItsOwnSetting) {
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    // Data with zero bytes is given an explicit length, as a plain literal would end at its first
    // zero. Four-byte values go low byte first: 05 00 00 00 is 5, and 00 00 00 01 is 0x01000000,
    // which a check of the low byte alone would take for off.
    const struct Case {
        const char* name;
        std::string commands;
        Settings expected;
    } cases[] = {
        {"no commands: everything off", "", Settings{}},
        {"resume from both stores", command(0, 247, "\x03"), with([](Settings& s) { s.resume = 3; })},
        {"hot key Ctrl+Alt+Tab", command(9, 73, "\x16"), with([](Settings& s) { s.hot_key_mask = 0x16; })},
        {"caps lock left alone", command(0, 164, "\x03"), with([](Settings& s) { s.caps_lock_mode = 3; })},
        {"scanner unloaded in the background (32-bit, high byte only)", command(9, 165, std::string("\0\0\0\x01", 4)),
         with([](Settings& s) { s.unload_scanner = true; })},
        {"scanner active in the background", command(9, 72, "\x01"),
         with([](Settings& s) { s.scanner_active = true; })},
        {"taskbar hidden, shown in the background", command(0, 196, std::string("\x05\0\0\0", 4)),
         with([](Settings& s) { s.taskbar_mode = 5; })},
        {"menu key disabled", command(0, 172, "\x01"), with([](Settings& s) { s.menu_key_disabled = true; })},
        {"key-map editor and tester allowed", command(9, 156, "\x01") + command(9, 158, "\x01"),
         with([](Settings& s) { s.keymap_editor = s.keymap_tester = true; })},
        {"only the tester allowed", command(9, 158, "\x01"), with([](Settings& s) { s.keymap_tester = true; })},
        {"view fixed", command(0, 136, "\x01"), with([](Settings& s) { s.view_fixed = true; })},
        {"a command without data changes nothing", command(9, 73, ""), Settings{}},
        {"set and cleared again", command(9, 73, "\x16") + command(9, 73, std::string(1, '\0')), Settings{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share config_, so without this a setting from one row would still be on in the
        // next.
        ResetTerminalConfig(&config_);
        apply(c.commands);
        EXPECT_EQ(read_settings(), c.expected);
    }
}

TEST_F(ShellSettingsTest, AReloadsResetTurnsThemOffAgain) {
    apply(command(9, 73, "\x16") + command(0, 196, std::string("\x02\0\0\0", 4)) + command(9, 156, "\x01"));
    ASSERT_NE(read_settings(), Settings{});
    ResetTerminalConfig(&config_);
    EXPECT_EQ(read_settings(), Settings{});
}

TEST_F(ShellSettingsTest, WithoutAConfigurationEverythingIsOff) {
    apply(command(9, 73, "\x16") + command(9, 72, "\x01") + command(0, 136, "\x01"));
    // config_ still holds the three settings, so reading them as off shows that the getters go
    // through pConfig.
    pConfig = nullptr;
    EXPECT_EQ(read_settings(), Settings{});
    Toggle_view_fixed();  // nothing to toggle, and no crash
    EXPECT_FALSE(View_fixed());
}

TEST_F(ShellSettingsTest, TheViewMenuTogglesTheViewFixedFlag) {
    Toggle_view_fixed();
    EXPECT_TRUE(View_fixed());
    EXPECT_EQ(config_.ViewFixed, 1);
    Toggle_view_fixed();
    EXPECT_FALSE(View_fixed());
}

}  // namespace
