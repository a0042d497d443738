// Keys as a keyboard-wedge scanner types them: anyone can print a bar code,
// so the scanner's keys are outside input. Bytes 0 and 1 are the start and
// end keys, bit 0 of byte 2 the caps-lock state; each following pair of bytes
// is one 16-bit key. A scan handed on must come from the 59 bytes the wedge
// buffer holds, and the wedge must end with its end key.
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/main_window_port.h"
#include "terminal/key_input.h"
#include "terminal/pending_input.h"

#include <cstdint>
#include <cstdio>

namespace {

int longest_scan = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    config->WedgeStartKey = data[0];
    config->WedgeEndKey = data[1];
    Main_window_caps_lock = (data[2] & 1) != 0;
    DevicePort port = Devices();
    port.ProcessScanData = [](const char* text, int length, int symbology) {
        if (!text || length < 0 || length > WEDGE_BUFFER_SIZE - 1 || symbology < 0 || symbology > 255) {
            std::fprintf(stderr, "wedge_keys: scan of %d bytes, symbology %d\n", length, symbology);
            __builtin_trap();
        }
        // Every byte is read, so an over-read is seen by the sanitizer.
        for (int i = 0; i < length; ++i) longest_scan += text[i] == 0;
    };
    Bind_device_port(port);
    for (std::size_t at = 3; at + 1 < size; at += 2) {
        AddKey(static_cast<WORD>(data[at] | (data[at + 1] << 8)));
        if (Key_input().Wedge_count < 0 || Key_input().Wedge_count > WEDGE_BUFFER_SIZE - 1) __builtin_trap();
    }
    Reset_key_input();
    Reset_pending_input();
    Main_window_caps_lock = false;
    return 0;
}
