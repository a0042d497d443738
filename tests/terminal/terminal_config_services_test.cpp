/*
 * Checks that config commands and resets applied to a TerminalConfig record also reach the
 * terminal's own global values through the installed services. SetUp clears both service tables
 * before installing, so a test never sees another test's hooks. The tests then send raw command
 * bytes through Apply and compare the globals, the per-session flags or the record.
 */
#include "session/config_port.h"
#include "terminal/terminal_config_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "foundation/terminal_config.h"
#include "terminal/core_services.h"
#include "terminal/session_table.h"

namespace {

class TerminalConfigServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfigServices();
        Reset_terminal_config_services();
        Install_terminal_config_services();
        record = std::make_unique<TerminalConfig>();
    }
    void TearDown() override {
        ResetConfigServices();
        Reset_terminal_config_services();
    }
    // The length travels with the bytes, so data may hold NULs.
    void Apply(int group, int id, const std::string& data) {
        ApplyConfigCommand(record.get(), static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(id),
                           reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    std::unique_ptr<TerminalConfig> record;
};

TEST_F(TerminalConfigServicesTest, CommandsAndResetReachTheTerminalValues) {
    ResetTerminalConfig(record.get());
    // The session number counts from one in the command and from zero in the global: 2 gives index
    // 1.
    Apply(0, 83, "\x02");
    // Built with an explicit count, since the literal "\0" would convert to an empty string and
    // send no data byte.
    Apply(0, 168, std::string(1, '\0'));
    Apply(0, 198, std::string(1, '\0'));
    Apply(0, 199, "\x01");
    Apply(0, 212, "\x02");
    EXPECT_EQ(LastSessionIndex, 1);
    EXPECT_EQ(SessionFlushFlag, 0);
    EXPECT_EQ(StickyKeysSetting, 0);
    EXPECT_EQ(StartupKeyboard, 1);
    EXPECT_EQ(CapsLockMode, 2);

    ResetTerminalConfig(record.get());
    EXPECT_EQ(LastSessionIndex, 0);
    EXPECT_EQ(SessionFlushFlag, 1);
    EXPECT_EQ(StickyKeysSetting, 1);
    EXPECT_EQ(StartupKeyboard, 0);
}

TEST_F(TerminalConfigServicesTest, FlushFlagBelongsToTheCurrentSession) {
    Current_session = 2;
    Apply(0, 168, std::string(1, '\0'));
    EXPECT_EQ(0, Session_flush_flags[2]);
    EXPECT_EQ(1, Session_flush_flags[0]);
    Current_session = 0;
    ResetTerminalConfig(record.get());
    EXPECT_EQ(0, Session_flush_flags[2]) << "a reset sets only the current session's";
    EXPECT_EQ(1, Session_flush_flags[0]);
}

TEST_F(TerminalConfigServicesTest, CurrentSessionAndWatchdogReachTheStore) {
    Current_session = 3;
    EXPECT_EQ(3, GetConfigServices().Get_current_session());
    Current_session = 0;
    // Static, so that the lambda below can write it without a capture.
    static int reset_seen;
    reset_seen = -1;
    Core().CheckActivityTimeouts = [](int reset) { reset_seen = reset; };
    GetConfigServices().CheckActivityTimeouts(true);
    EXPECT_EQ(1, reset_seen);
    Reset_core_services();
}

TEST_F(TerminalConfigServicesTest, WithoutAScreenTheDeviceScreenSizeGivesTheCursorOffsets) {
    ResetTerminalConfig(record.get());
    EXPECT_EQ(record->CursorRowOffset, 6);      // 8 rows * 3 / 4
    EXPECT_EQ(record->CursorColumnOffset, 13);  // 20 columns * 65 %
}

TEST_F(TerminalConfigServicesTest, StoppingSessionKeepsHeapTexts) {
    // While the session is stopping the text command leaves the pointer empty; the same command
    // sets it once the flag is off.
    SessionStopping = true;
    Apply(8, 12, "offline");
    EXPECT_FALSE(record->NetworkOutOfRangeText);
    SessionStopping = false;
    Apply(8, 12, "offline");
    EXPECT_TRUE(record->NetworkOutOfRangeText);
}

}  // namespace
