// TERMCFG.BIN as a file, and the configuration command area alone (as the
// host's configuration download gives it): header, commands, lengths; with
// the device layer's readers of the scanner command sets installed.
#include "devices/device_config_services.h"
#include "foundation/config_command.h"
#include "foundation/config_command_catalog.h"
#include "foundation/terminal_config.h"
#include "fuzz_input.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

    std::vector<ConfigCommandRecord> commands, again;
    std::string error, file;
    if (ParseTerminalConfigFile(std::string_view(reinterpret_cast<const char*>(data), size), &commands, &error)) {
        // Whatever the file held, the commands fit a file again and read back
        // the same.
        if (!FormatTerminalConfigFile(commands, &file, &error)) std::abort();
        if (!ParseTerminalConfigFile(file, &again, &error) || again != commands) std::abort();
    } else if (error.empty() || !commands.empty()) {
        std::abort();
    }
    return 0;
}
