// Print data painted on a host screen: bytes 0-1 the screen's rows and
// columns (1 up), 2-3 the trigger row and column, byte 4 the NUL option and
// whether field-attribute marks follow; then the cells (and, with marks, one
// mark a cell). The cells come from a host; the trigger position and the
// markers from the configuration. Nothing may be read outside the screen.
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "terminal/core_services.h"
#include "terminal/print_data.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const int rows = 1 + data[0] % 40;
    const int columns = 1 + data[1] % 140;
    const bool marks = data[4] & 0x02;
    const std::size_t cells = static_cast<std::size_t>(rows * columns);

    TerminalConfig config{};
    TerminalConfig* saved = pConfig;
    pConfig = &config;
    std::strcpy(config.PrintStartMarker, "PRN:");
    std::strcpy(config.PrintEndMarker, ":PRN");
    config.PrintDataEscapeChar = '\\';
    config.PrintTriggerRow = data[2];
    config.PrintTriggerColumn = data[3];
    config.PrintDataOption106 = data[4] & 0x01;
    static SessionRecord record{};
    Session_table[0] = &record;
    Devices().Open_print_job = [](int) { return true; };
    Devices().Print_job_data = [](int, const BYTE* bytes, int length) {
        if (length <= 0 || length > 200 || !bytes) std::abort();
        return true;
    };
    Core().CheckActivityTimeouts = [](int) {};

    // Exactly the screen's cells, so a read past them is caught.
    std::vector<BYTE> characters(cells, ' ');
    std::vector<BYTE> attributes(cells, 0);
    std::size_t at = 5;
    for (std::size_t i = 0; i < cells && at < size; ++i) characters[i] = data[at++];
    if (marks)
        for (std::size_t i = 0; i < cells && at < size; ++i) attributes[i] = data[at++];
    PrintScreen screen;
    screen.characters = characters.data();
    screen.field_attributes = marks ? attributes.data() : nullptr;
    screen.rows = rows;
    screen.columns = columns;
    Configured_text_on_screen(0, screen);
    Parse_print_data(0, screen);
    if (record.print_screen_active > 1) std::abort();

    Session_table[0] = nullptr;
    pConfig = saved;
    return 0;
}
