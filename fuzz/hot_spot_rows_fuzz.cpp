// Host screen rows through the hot-spot finder: byte 0 is the clicked
// column, byte 1 the switches (bit 0 menu numbers, bit 1 function keys,
// bit 2 bracketed key names), the rest the row's characters. The row is an
// exact-size heap copy, so a scan past its end is seen; a hot spot found must
// lie inside the row and keep at most 20 characters.
#include "foundation/terminal_config.h"
#include "terminal/screen_hot_spot.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    TerminalConfig config{};
    TerminalConfig* saved = pConfig;
    pConfig = &config;
    config.HotSpotMenuNumbers = data[1] & 1;
    config.HotSpotFunctionKeys = (data[1] >> 1) & 1;
    config.KeyNamesInBrackets = (data[1] >> 2) & 1;
    const std::size_t length = size - 2;
    std::unique_ptr<char16_t[]> row(new char16_t[length + 1]);
    for (std::size_t i = 0; i < length; ++i) row[i] = data[2 + i] ? data[2 + i] : u' ';
    row[length] = 0;
    ScreenHotSpot spot;
    HotSpotColumns found;
    if (spot.Detect(&found, row.get(), data[0])) {
        if (found.start < 0 || found.length <= 0 || static_cast<std::size_t>(found.start + found.length) > length)
            std::abort();
        if (std::char_traits<char16_t>::length(spot.m_szText) > HOT_SPOT_TEXT_MAX) std::abort();
    }
    pConfig = saved;
    return 0;
}
