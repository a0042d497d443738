/*
 * Feeds configuration commands, by group and id, through ApplyConfigCommand once the connection
 * layer's services are installed, and reads the effects back from the network log and the terminal
 * record. Both sets of services are reset before and after, so nothing installed here carries
 * over.
 */
#include "connection/connection_config_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "connection/network_log.h"
#include "foundation/terminal_config.h"
#include "platform/files.h"

namespace {

TEST(ConnectionConfigServicesTest, TraceLogSettingsAndAddressesThroughCommands) {
    ResetConfigServices();
    Reset_connection_config_services();
    Install_connection_config_services();
    auto record = std::make_unique<TerminalConfig>();
    ResetTerminalConfig(record.get());
    // The payload goes with its size, so it may be empty or hold bytes that are not text.
    auto apply = [&](int group, int id, const std::string& data) {
        ApplyConfigCommand(record.get(), static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(id),
                           reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    };
    apply(9, 13, "net.log");
    apply(9, 13, "");  // an empty name changes nothing
    apply(9, 57, "\x01");
    EXPECT_TRUE(Netlog_is_enabled());
    EXPECT_EQ(PathFileName(Netlog_file_path()), "net.log");
    // Without a started network the address forms give zero groups.
    apply(4, 9, std::string("\x01\x04", 2));
    EXPECT_STREQ(record->VtAnswerback, "000000000000\r");
    apply(4, 9, std::string("\x02\x02", 2));
    EXPECT_STREQ(record->VtAnswerback, "0000\r");
    ResetConfigServices();
    Reset_connection_config_services();
}

}  // namespace
