// Texts of script actions that come from SCRIPTS.BIN or from a user's
// answer: Run_Application's flags split into arguments, and a script
// message laid out in segments. The first byte picks the reader (bit 0) and
// the segments per screen row (the rest of it).
#include "platform/text.h"
#include "script/script_action_state.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        // Arguments never hold more characters than the line did.
        std::size_t total = 0;
        for (const std::string& a : Split_command_line(text)) total += a.size();
        if (total > text.size()) __builtin_trap();
        return 0;
    }
    const std::u16string wide = Utf8ToUtf16(text);
    std::u16string marked;
    for (const char16_t ch : wide) {
        if (ch == MESSAGE_PLACEHOLDER) continue;  // the layout's own marker
        marked += ch;
        // Mark every CJK ideograph as full width, as a DBCS session would.
        if (ch >= 0x4E00 && ch <= 0x9FFF) marked += MESSAGE_PLACEHOLDER;
    }
    std::size_t shown = 0;
    const auto segments = Layout_script_message(marked, data[0] >> 1);
    if (segments.size() > MESSAGE_SEGMENTS) __builtin_trap();
    for (const std::u16string& s : segments) {
        if (s.size() > MESSAGE_SEGMENT_CELLS) __builtin_trap();
        // A full-width character keeps its placeholder.
        if (!s.empty() && s[0] == MESSAGE_PLACEHOLDER && !marked.empty()) __builtin_trap();
        shown += s.size();
    }
    if (shown > marked.size()) __builtin_trap();
    return 0;
}
