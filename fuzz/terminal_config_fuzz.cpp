// TERMCFG.BIN as a file, and the configuration command area alone (as the
// host's configuration download gives it): header, commands, lengths; with
// the device layer's readers of the scanner command sets installed.
#include "devices/device_config_services.h"
#include "foundation/config_command.h"
#include "foundation/terminal_config.h"
#include "fuzz_input.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Install_device_config_services();
    auto record = std::make_unique<TerminalConfig>();
    ResetTerminalConfig(record.get());
    {
        const fuzz::ScratchFile file(data, size, "TERMCFG.BIN");
        LoadTerminalConfigFile(record.get(), file.path().c_str());
    }
    ResetTerminalConfig(record.get());
    ApplyConfigCommandArea(record.get(), data, size);
    ResetTerminalConfig(record.get());
    ResetConfigCommandGlobals();
    return 0;
}
