/*
 * Splits the host's bytes in a single pass, checking each limit before it stores anything, and
 * turns each finished run into a number.
 */
#include "devices/rfid_host_command.h"

namespace {

bool parameter_character(BYTE c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Decimal digits from the start, held at the largest 32-bit value rather
// than wrapping (a wrapped value could pass an "at most 255" test).
std::uint32_t leading_decimal(const std::string& text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value stays far from overflow: 4294967296 returns
        // 4294967295.
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// After false, out may still hold the parameters read before the bad byte.
bool Parse_rfid_parameters(const BYTE* text, int length, RfidCommandParameters* out) {
    *out = RfidCommandParameters{};
    if (!text || length <= 0) return true;
    int i = 0;
    for (;;) {
        // Checked before p is bound, which keeps the index below 4.
        if (out->count == RFID_COMMAND_PARAMETERS) return false;
        RfidParameter& p = out->p[out->count];
        while (i < length && parameter_character(text[i])) {
            if (p.text.size() == RFID_PARAMETER_LIMIT) return false;
            if (text[i] >= 'a') p.numeric = false;
            p.text.push_back(static_cast<char>(text[i]));
            ++i;
        }
        // Catches a bad first byte, as in ";5".
        if (p.text.empty()) return false;
        // "12a4" gives 12, with numeric false.
        p.value = leading_decimal(p.text);
        ++out->count;
        if (i == length) return true;
        if (text[i] != ';') return false;
        ++i;
        if (i == length || !parameter_character(text[i])) return false;
    }
}
