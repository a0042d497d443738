// Bytes from a device on the serial capture port, and host screen text read
// as a trigger reply: both are outside input. The first bytes pick the
// capture settings; the rest arrive in pieces with the marker processed
// between them, then stand on a screen whose text after the trigger is
// turned into bytes. The buffer's counts never pass its size.
#include "devices/com_capture.h"

#include "foundation/terminal_config.h"
#include "session/session_modules.h"
#include "session/terminal_port.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > 1 << 16) return 0;
    static const bool bound = [] {
        Reset_ports();
        return true;
    }();
    (void)bound;
    Reset_com_capture();
    Com_capture_hooks().Pause = [](DWORD) {};
    SetComCaptureDefaults();
    ComCaptureSettingsRecord& s = ComCaptureSettings;
    s.ComFraming = data[0] % 3;
    s.ComMask = data[1];
    s.ComHexFlag = data[2] & 1;
    s.ComDiscardNul = data[2] & 2;
    s.ComTimeoutFlag = data[2] & 4;
    s.ComDeliveryType = (data[2] >> 3) % 3;
    s.ComStartChar = data[3];
    s.ComEndChar = data[4];
    s.ComTriggerRow = data[5] % 30;
    s.ComTriggerColumn = data[6];
    const std::size_t piece = 1 + data[7] % 64;
    data += 8;
    size -= 8;
    for (std::size_t at = 0; at < size; at += piece) {
        const int n = static_cast<int>(std::min(piece, size - at));
        Com_receive(data + at, n);
        if (Com_capture().count > COM_BUFFER_SIZE || Com_capture().consumed > Com_capture().count) std::abort();
        Com_data_process();
        if (Com_capture().count > COM_BUFFER_SIZE || Com_capture().consumed > Com_capture().count) std::abort();
    }
    // The same bytes as a 24 x 80 screen (a partial screen is filled with
    // zero cells) and as a reply text of their own.
    std::vector<BYTE> cells(24 * 80, 0);
    std::copy(data, data + std::min<std::size_t>(size, cells.size()), cells.begin());
    const PrintScreen screen{cells.data(), nullptr, 24, 80};
    Com_screen_trigger_found(0, screen);
    Com_screen_trigger_send(0, screen);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (Com_trigger_reply_bytes(text, false).size() > text.size()) std::abort();
    if (Com_trigger_reply_bytes(text, true).size() > text.size() / 2) std::abort();
    return 0;
}
