// What reaches the readers from outside: a VT host's ESC $ command (the
// first byte is the final letter, the rest the parameter bytes), and the
// same bytes as a tag record and a swipe text posted by a module. The
// parameters never exceed their count or length; the records are read
// within their blocks only (the sanitizers check).
#include "devices/msr_extension.h"
#include "devices/rfid_extension.h"
#include "devices/rfid_host_command.h"

#include "foundation/terminal_config.h"
#include "session/session_modules.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 12) return 0;
    static TerminalConfig config;
    static const bool bound = [] {
        Reset_ports();
        ResetTerminalConfig(&config);
        pConfig = &config;
        return true;
    }();
    (void)bound;
    const BYTE final = data[0];
    const BYTE* parameters = data + 1;
    const int length = static_cast<int>(size - 1);

    RfidCommandParameters p;
    if (Parse_rfid_parameters(parameters, length, &p)) {
        if (p.count > RFID_COMMAND_PARAMETERS) std::abort();
        for (int i = 0; i < p.count; ++i)
            if (p.p[i].text.empty() || p.p[i].text.size() > RFID_PARAMETER_LIMIT) std::abort();
    }
    RfidHostCommand(0, parameters, length, final);

    // The bytes as the formats' and the joins' input.
    config.RfidOption10 = final & 3;
    config.RfidConfigureValue4 = final & 4;
    config.RfidOption21 = (final >> 3) & 7;
    config.RfidPrefixLength = final;
    config.RfidSuffixLength = static_cast<BYTE>(size);
    const std::vector<std::uint8_t> record(data, data + size);
    Rfid_tag_text(record);

    // A posted record and a posted swipe: blocks of exactly these bytes.
    auto* tag = static_cast<std::uint8_t*>(std::malloc(size));
    std::memcpy(tag, data, size);
    Rfid_handle_tag_message(reinterpret_cast<std::intptr_t>(tag));
    auto* swipe = static_cast<char*>(std::malloc(size));
    std::memcpy(swipe, data, size);
    MsrHandleData(reinterpret_cast<std::intptr_t>(swipe));
    return 0;
}
