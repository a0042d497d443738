/*
 * Drives the device side of the configuration with raw command bytes and checks what ends up in a
 * terminal record and in the selected TCP printer. Before a test the services are reset and
 * installed and a fresh record is made, so commands sent through ApplyConfigCommand can reach the
 * scanner and printer setters. The scanner tests then read back symbology slots, the wedge keys or
 * the parse position. The printer test also swaps the global configuration pointer, because the
 * selection call takes no record.
 */
#include "devices/device_config_services.h"

#include "devices/scanner_symbology.h"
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
        // Drops the beep callback that the printer test binds, so it does not outlive that test.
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

// The table's rows the scanner commands address: UPC_A and CODE_128.
void add_rows(TerminalConfig* record) {
    // Rows past this count do not exist for the commands, which is what leaves 191 and 215 below
    // without a target.
    record->SymbologyCount = 2;
    std::strcpy(record->Symbologies[0].Name, "UPC_A");
    record->Symbologies[0].DecoderCode = 0x32;
    std::strcpy(record->Symbologies[1].Name, "CODE_128");
    record->Symbologies[1].DecoderCode = 0x3C;
}

TEST_F(DeviceConfigServicesTest, Group1ScannerCommandsSetTheTableUpToTheNextAttributeCode) {
    add_rows(record.get());
    // [64 3] [191 2] [215 3] [3 1] [80 4]: 191 and 215 address rows the table
    // lacks; the attribute code 3 goes to the configuration's own setter.
    Apply(1, 64, {3, 191, 2, 215, 3, 3, 1, 80, 4});
    // The first data byte is the value of the command's own id, so 64 puts 3 in the first row.
    // Unknown ids are skipped together with their value, which keeps the pairs aligned until 80
    // puts 4 in the second row.
    EXPECT_EQ(Symbology_slot(record->Symbologies[0], 0), 3u);
    EXPECT_EQ(Symbology_slot(record->Symbologies[0], 2), 3u) << "UPC_A commands also set slot 2";
    EXPECT_EQ(Symbology_slot(record->Symbologies[1], 0), 4u);
    EXPECT_EQ(record->Symbologies[0].Enabled, 1);
}

TEST_F(DeviceConfigServicesTest, Group1CommandCutAfterItsCodeIsRefused) {
    add_rows(record.get());
    // Id 64 takes the 1; id 65 then has no value byte left. What was stored before the cut stays.
    Apply(1, 64, {1, 65});
    EXPECT_EQ(Symbology_slot(record->Symbologies[0], 0), 1u);
    EXPECT_EQ(Symbology_slot(record->Symbologies[0], 1), 0u);
}

TEST_F(DeviceConfigServicesTest, Group10CommandsSetTheirSlots) {
    add_rows(record.get());
    // Read as the pairs [5 6] and [7 8]: id 5 fills slot 4 and id 7 fills slot 3.
    Apply(10, 5, {6, 7, 8});
    EXPECT_EQ(Symbology_slot(record->Symbologies[1], 4), 6u);
    EXPECT_EQ(Symbology_slot(record->Symbologies[1], 3), 8u);
}

TEST_F(DeviceConfigServicesTest, Group10SetsTheWedgeKeysAndTheRestOfTheRecord) {
    add_rows(record.get());
    // [36 2] [5 6] [37 3]; a command cut after its code sets nothing.
    Apply(10, 36, {2, 5, 6, 37, 3});
    EXPECT_EQ(record->WedgeStartKey, 2);
    EXPECT_EQ(record->WedgeEndKey, 3);
    EXPECT_EQ(Symbology_slot(record->Symbologies[1], 4), 6u);
    Apply(10, 37, {});
    EXPECT_EQ(record->WedgeEndKey, 3);
    EXPECT_EQ(record->WedgeStartKey, 2);
}

TEST_F(DeviceConfigServicesTest, UpdateScanningParametersLeavesAFirstCommandBelow60) {
    // The leading 5 is below 60, so the parse stops at once with the position unmoved, although 70
    // further on would be in range.
    const std::uint8_t data[] = {5, 1, 70, 2};
    int position = 0;
    Update_scanning_parameters(record.get(), data, &position, 4);
    EXPECT_EQ(position, 0);
}

TEST_F(DeviceConfigServicesTest, TcpPrinterIsSelectedOnceByConfiguration) {
    // Select_tcp_printer works on the global configuration. The old pointer must come back at the
    // end, because the record dies with the fixture.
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
        // Starts from an address already set, so an empty result proves that a refused text clears
        // it. The connection and beep count are zeroed afterwards to hide what this first
        // selection did.
        Select_tcp_printer("old", 3);
        record->PrinterConnection = 0;
        beeps = 0;
        Select_tcp_printer(c.text, static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(Tcp_printer().address, c.address);
        // An empty expected address marks a refused row. The longest address accepted is 39
        // characters, ports run from 1 to 65535, and a text without a colon gets 515.
        if (*c.address) {
            EXPECT_EQ(Tcp_printer().port, c.port);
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
    // The first command stores "a"; the second finds an address and is ignored. A direct
    // Select_tcp_printer call does replace an existing one, as the rows above show.
    ApplyConfigCommand(record.get(), 9, 32, reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
    ApplyConfigCommand(record.get(), 9, 32, reinterpret_cast<const std::uint8_t*>(second.data()), second.size());
    EXPECT_EQ(Tcp_printer().address, "a");
    pConfig = saved;
}

}  // namespace
