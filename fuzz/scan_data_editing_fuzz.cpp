// Scan data through the data-edit rules: byte 0 picks the symbology (its top
// bit the fallback buffer of 50 bytes), byte 1 the length of the rule text
// that follows, the rest is the scan. Rules and data are both outside input
// (rules from scanned or host configuration commands, data from bar codes).
// The result must stay within the capacity and be terminated at its length.
#include "foundation/data_edit_rules.h"
#include "foundation/terminal_config.h"
#include "terminal/scan_data_editing.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int capacity = data[0] & 0x80 ? 50 : 4299;
    int symbology = data[0] & 0x7F;
    if (symbology > 101) symbology = 101;
    const std::size_t rule_length = std::min<std::size_t>(data[1], size - 2);
    TerminalConfig config{};
    TerminalConfig* saved = pConfig;
    pConfig = &config;
    DataEditRule** list = symbology == 100 ? &config.Code100DataRules : &config.ScanDataRules;
    ParseDataEditRules(list, data + 2, rule_length);
    config.Code100StripStart = 1;
    std::memcpy(config.Code100Prefix, "<<", 2);
    config.Code100PrefixLength = 2;
    const std::uint8_t* scan = data + 2 + rule_length;
    const std::size_t scan_length = std::min<std::size_t>(size - 2 - rule_length, static_cast<std::size_t>(capacity));
    std::unique_ptr<BYTE[]> buffer(new BYTE[capacity + 1]);
    std::memcpy(buffer.get(), scan, scan_length);
    buffer[scan_length] = 0;
    WORD length = static_cast<WORD>(scan_length);
    Apply_scan_handlers(buffer.get(), symbology, &length, capacity);
    if (length > capacity || buffer[length] != 0) std::abort();
    FreeDataEditRuleLists(&config);
    pConfig = saved;
    return 0;
}
