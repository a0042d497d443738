#include "devices/device_config_services.h"

#include "session/screen_port.h"
#include "session/session_modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "foundation/terminal_config.h"

namespace {

class DeviceConfigServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetConfigServices();
        Reset_device_config_services();
        Install_device_config_services();
        record = std::make_unique<TerminalConfig>();
        ResetTerminalConfig(record.get());
    }
    void TearDown() override {
        Reset_ports();
        ResetConfigServices();
        Reset_device_config_services();
    }
    void Apply(int group, int id, const std::vector<std::uint8_t>& data) {
        ApplyConfigCommand(record.get(), static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(id), data.data(),
                           data.size());
    }
    std::unique_ptr<TerminalConfig> record;
};

std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (const ScannerParameterItem& item : PendingScannerParameterItems)
        out.push_back(std::string(item.additional ? "+" : "") + std::to_string(item.code) + "=" +
                      std::to_string(item.value));
    return out;
}

TEST_F(DeviceConfigServicesTest, Group1ScannerItemsAreConsumedUpToTheNextAttributeCode) {
    record->SymbologyCount = 1;
    std::strcpy(record->Symbologies[0].Name, "UPC_A");
    // [70 1] [191 2] [215 3] [3 1] [80 4]
    Apply(1, 70, {1, 191, 2, 215, 3, 3, 1, 80, 4});
    EXPECT_EQ(Items(), (std::vector<std::string>{"70=1", "191=2", "215=3", "80=4"}));
    EXPECT_EQ(record->Symbologies[0].Enabled, 1);
}

TEST_F(DeviceConfigServicesTest, Group1ItemCutAfterItsCodeEndsTheWalk) {
    Apply(1, 70, {1, 71});
    EXPECT_EQ(Items(), (std::vector<std::string>{"70=1", "71=0"}));
}

TEST_F(DeviceConfigServicesTest, Group10ItemsAreConsumedOneByOne) {
    Apply(10, 5, {6, 7, 8});
    EXPECT_EQ(Items(), (std::vector<std::string>{"+5=6", "+7=8"}));
}

TEST_F(DeviceConfigServicesTest, Group10SetsTheWedgeKeysAndHandsTheRestOn) {
    // [36 2] [5 6] [37 3]; a cut item at the end sets its key to 0.
    Apply(10, 36, {2, 5, 6, 37, 3});
    EXPECT_EQ(record->WedgeStartKey, 2);
    EXPECT_EQ(record->WedgeEndKey, 3);
    EXPECT_EQ(Items(), (std::vector<std::string>{"+5=6"}));
    Apply(10, 37, {});
    EXPECT_EQ(record->WedgeEndKey, 0);
    EXPECT_EQ(record->WedgeStartKey, 2);
}

TEST_F(DeviceConfigServicesTest, UpdateScanningParametersOutOfScopeSkipsTwoBytes) {
    const std::uint8_t data[] = {5, 1, 70, 2};
    int position = 0;
    Update_scanning_parameters(record.get(), data, &position, 4);
    EXPECT_EQ(position, 2);
    EXPECT_TRUE(PendingScannerParameterItems.empty());
}

TEST_F(DeviceConfigServicesTest, TcpPrinterIsSelectedOnceByConfiguration) {
    TerminalConfig* saved = pConfig;
    pConfig = record.get();
    struct Case {
        const char* text;
        const char* address;
        std::uint16_t port;
    };
    // A refused text (a 40-character address, a port that is not one)
    // clears the address with the error beep.
    const Case cases[] = {
        {"10.0.0.5:9100", "10.0.0.5", 9100},
        {"printer", "printer", 515},
        {"printer:65535", "printer", 65535},
        {"printer:", "", 0},
        {"printer:99999", "", 0},
        {"printer:0", "", 0},
        {"printer:x1", "", 0},
        {"012345678901234567890123456789012345678", "012345678901234567890123456789012345678", 515},
        {"0123456789012345678901234567890123456789", "", 0},  // 40 characters
    };
    static int beeps = 0;
    Screen().SignalErrorBeep = [] { ++beeps; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reset_device_config_services();
        TcpPrinterAddress = "old";
        record->PrinterConnection = 0;
        beeps = 0;
        Select_tcp_printer(c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(TcpPrinterAddress, c.address);
        if (*c.address) {
            EXPECT_EQ(TcpPrinterPort, c.port);
            EXPECT_EQ(record->PrinterConnection, 1);
            EXPECT_EQ(beeps, 0);
        } else {
            EXPECT_EQ(record->PrinterConnection, 0);
            EXPECT_EQ(beeps, 1);
        }
    }
    // 9/32 selects only while no address is set.
    Reset_device_config_services();
    const std::string first = "a:1", second = "b:2";
    ApplyConfigCommand(record.get(), 9, 32, reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
    ApplyConfigCommand(record.get(), 9, 32, reinterpret_cast<const std::uint8_t*>(second.data()), second.size());
    EXPECT_EQ(TcpPrinterAddress, "a");
    pConfig = saved;
}

}  // namespace
