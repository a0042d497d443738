// 3270 scan input and string typing (see scan_input.h). The affixes are
// joined within the scan buffer's capacity (a join that would pass it is
// cut and logged); configured lengths are cut to their 20-byte slots and a
// negative one counts as none. Screen output is off while the bytes are
// typed and comes back, with a redraw, on every way out.
#include "emulation/ibm3270/scan_input.h"

#include "emulation/ibm3270/ibm3270_internal.h"
#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm_common/host_keys.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/text_kit.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SCAN_AFFIX_SLOT = 20;
constexpr int PER_SYMBOLOGY_SLOTS = 59;
constexpr int SYMBOLOGY_SPECIAL_FIRST = 100;
constexpr int SYMBOLOGY_SPECIAL_LAST = 101;
constexpr int OVERFLOW_CLEAR = 0;
constexpr int OVERFLOW_STOP = 1;
constexpr int AUTO_ENTER_EVERY_SCAN = 1;
constexpr int AUTO_ENTER_LAST_FIELD = 2;
constexpr int MESSAGE_LINES = 3;
constexpr int MESSAGE_WIDTH = 20;
constexpr int GROUP_FIELD_FULL = 2;
constexpr int GROUP_SCAN_TOO_LONG = 4;
// The scan's own closing redraw would close a message without a time-out
// before anyone saw it; with one it stays until then or the next key.
constexpr int SCAN_MESSAGE_SECONDS = 5;

// Screen output off for one operation; back on, with a redraw, when it ends.
class OutputOff {
public:
    OutputOff() : kept_(Terminal_display_active) { Terminal_display_active = 0; }
    ~OutputOff() {
        Terminal_display_active = kept_;
        Redisplay_needed = 1;
    }
    OutputOff(const OutputOff&) = delete;
    OutputOff& operator=(const OutputOff&) = delete;

private:
    BYTE kept_;
};

int slot_length(int length) { return std::clamp(length, 0, SCAN_AFFIX_SLOT); }

void join(std::string& data, const char* text, int length, bool in_front) {
    const int room = SCAN_WORK_CAPACITY_3270 - static_cast<int>(data.size());
    if (length > room) {
        LogLine(3, LOG_3270, "Scan affix cut: %d bytes do not fit the scan buffer", length - std::max(room, 0));
        length = std::max(room, 0);
    }
    if (length <= 0) return;
    if (in_front)
        data.insert(0, text, static_cast<std::size_t>(length));
    else
        data.append(text, static_cast<std::size_t>(length));
}

// The key an escape sequence names; *used: bytes after the escape character.
WORD escaped_key(const std::string& data, std::size_t at, std::size_t* used) {
    const char c = data[at];
    *used = 1;
    if (c >= 'A' && c <= 'X') return static_cast<WORD>(HOST_KEY_PF1 + (c - 'A'));
    switch (c) {
    case '0': return HOST_KEY_ENTER;
    case '1': return HOST_KEY_CLEAR;
    case '2': return HOST_KEY_RESET;
    case '3': return HOST_KEY_PA1;
    case '4': return HOST_KEY_PA2;
    case '5': return HOST_KEY_PA3;
    case '#': {
        *used = std::min<std::size_t>(3, data.size() - at);
        if (at + 2 >= data.size()) return 0;
        const int high = Hex_value(data[at + 1]);
        const int low = Hex_value(data[at + 2]);
        if (high < 0 || low < 0) return 0;
        return static_cast<WORD>(high * 16 + low);
    }
    default: return 0;
    }
}

// The cursor stands in an unprotected field (an unformatted screen is one).
// After a scan that filled its field it stands on the protected text behind
// that field.
bool cursor_in_input_field(int index) {
    const Session3270* s = Get_3270_session(index);
    if (!s) return false;
    WORD at = s->cursor;
    return !(Find_3270_attribute_before(index, &at) & FA_PROTECTED);
}

bool cursor_in_last_field(int index) {
    const Session3270* s = Get_3270_session(index);
    if (!s) return false;
    const int total = Total_3270(*s);
    WORD p = s->cursor;
    Find_3270_attribute_before(index, &p);
    WORD position = static_cast<WORD>(Step_3270(p % total, true, total));
    // Past the buffer's end before another input field: the cursor's is the last.
    return Find_next_3270_field(index, &position, true, FIELD3270_UNPROTECTED);
}

// Types one byte as a key; false when it does not map.
bool type_byte(int index, BYTE byte) {
    WORD key = byte;
    if (!Map_pc_key_to_host_key(&key)) {
        Screen().SignalErrorBeep();
        return false;
    }
    Handle_3270_key(index, key, 1);
    return true;
}

}  // namespace

ScanOptions3270 Scan_options_3270() {
    ScanOptions3270 o;
    if (!pConfig) return o;
    // Only the value 1 of ScanFieldMode means "at the cursor".
    o.scan_at_cursor = pConfig->ScanFieldMode == 1 ? 1 : 0;
    o.tab_after_scan = pConfig->ScanEndKey3270;
    o.erase_after_scan = pConfig->ScanExtraKey3270;
    o.enter_on_asterisk = pConfig->ScanKeyMapping3270;
    return o;
}

void Handle_3270_scan_data(const BYTE* bytes, WORD length, int symbology) {
    const int index = Current_session;
    if (!bytes || !Get_3270_session(index)) return;
    OutputOff output_off;
    const ScanOptions3270 options = Scan_options_3270();
    if (!cursor_in_input_field(index)) {
        // Outside any input field (behind a field the last scan filled, on a
        // label) the scan goes to the next input field: Tab and Backtab
        // from here would go back into the field before and overwrite it.
        Handle_3270_key(index, HOST_KEY_TAB, 0);
    } else if (options.scan_at_cursor != 1) {
        Handle_3270_key(index, HOST_KEY_TAB, 0);
        Handle_3270_key(index, HOST_KEY_BACKTAB, 0);
    }
    std::string data(reinterpret_cast<const char*>(bytes), std::min<int>(length, SCAN_WORK_CAPACITY_3270));
    const bool special = symbology == SYMBOLOGY_SPECIAL_FIRST || symbology == SYMBOLOGY_SPECIAL_LAST;
    if (pConfig && !special) {
        const int strip = slot_length(pConfig->ScanStripTextLength);
        if (strip > 0 && data.compare(0, static_cast<std::size_t>(strip), pConfig->ScanStripText,
                                      static_cast<std::size_t>(strip)) == 0) {
            if (data.size() == static_cast<std::size_t>(strip)) return;  // the strip text alone: nothing typed
            data.erase(0, static_cast<std::size_t>(strip));
        }
    }
    {
        std::vector<BYTE> buffer(SCAN_WORK_CAPACITY_3270 + 1, 0);
        std::memcpy(buffer.data(), data.data(), data.size());
        WORD used = static_cast<WORD>(data.size());
        Terminal().Apply_scan_handlers(buffer.data(), symbology, &used, SCAN_WORK_CAPACITY_3270);
        data.assign(reinterpret_cast<const char*>(buffer.data()), std::min<int>(used, SCAN_WORK_CAPACITY_3270));
    }
    if (pConfig && symbology >= 0 && symbology < PER_SYMBOLOGY_SLOTS) {
        // Signed lengths in the configuration: a negative one is none.
        join(data, pConfig->ScanSymbologyPrefix[symbology],
             slot_length(static_cast<std::int8_t>(pConfig->ScanSymbologyPrefixLength[symbology])), true);
        join(data, pConfig->ScanSymbologySuffix[symbology],
             slot_length(static_cast<std::int8_t>(pConfig->ScanSymbologySuffixLength[symbology])), false);
    }
    if (pConfig && pConfig->ScanPrefixOn && !special) {
        const int limit = slot_length(pConfig->ScanPrefixLength);
        const int prefix_length = static_cast<int>(strnlen(pConfig->ScanPrefix, static_cast<std::size_t>(limit)));
        join(data, pConfig->ScanPrefix, prefix_length, true);
    }
    if (data.empty()) return;

    const char escape = pConfig ? pConfig->ScanCommandChar : 0;
    const int overflow = pConfig ? pConfig->ScanFullFieldAction : OVERFLOW_CLEAR;
    bool ended_in_last_field = false;
    bool stopped = false;
    for (std::size_t at = 0; at < data.size();) {
        if (at + 1 == data.size()) ended_in_last_field = cursor_in_last_field(index);
        bool printable = false;
        if (escape != 0 && data[at] == escape && at + 1 < data.size()) {
            std::size_t used = 0;
            const WORD key = escaped_key(data, at + 1, &used);
            if (key != 0) Handle_3270_key(index, key, 1);
            at += 1 + used;
            if (at + 1 >= data.size() && at < data.size()) ended_in_last_field = cursor_in_last_field(index);
        } else {
            if (Screen().Cursor_needs_pan() || !Screen().Cursor_in_view()) Terminal().ResumeCursorFollow();
            printable = type_byte(index, static_cast<BYTE>(data[at]));
            ++at;
        }
        if (Is_3270_input_inhibited(index)) {
            stopped = true;
            break;
        }
        if (printable && at < data.size() && Did_3270_cursor_leave_field(index)) {
            if (overflow == OVERFLOW_STOP) {
                if (pConfig && pConfig->ScanFullFieldBeep) {
                    Screen().SignalErrorBeep();
                    Screen().Display_catalog_message(GROUP_FIELD_FULL, MESSAGE_LINES, MESSAGE_WIDTH, SCAN_MESSAGE_SECONDS);
                }
                stopped = true;
                break;
            }
            if (overflow == OVERFLOW_CLEAR) {
                Handle_3270_key(index, HOST_KEY_BACKTAB, 0);
                Handle_3270_key(index, HOST_KEY_ERASE_EOF, 0);
                Screen().SignalErrorBeep();
                Screen().Display_catalog_message(GROUP_SCAN_TOO_LONG, MESSAGE_LINES, MESSAGE_WIDTH, SCAN_MESSAGE_SECONDS);
                stopped = true;
                break;
            }
        }
    }
    if (stopped) return;
    if (!Did_3270_cursor_leave_field(index) && Has_3270_input_field(index) && options.tab_after_scan) {
        if (options.erase_after_scan) Handle_3270_key(index, HOST_KEY_ERASE_EOF, 1);
        Handle_3270_key(index, HOST_KEY_TAB, 1);
    }
    const int mode = pConfig ? pConfig->AutoEnterMode : 0;
    if (mode == AUTO_ENTER_EVERY_SCAN || (mode == AUTO_ENTER_LAST_FIELD && ended_in_last_field) ||
        (options.enter_on_asterisk && Next_3270_field_starts_with_asterisk(index)))
        Handle_3270_key(index, HOST_KEY_ENTER, 0);
}

void Type_3270_string(const BYTE* text, int length) {
    const int index = Current_session;
    if (!text || length <= 0 || !Get_3270_session(index)) return;
    OutputOff output_off;
    Handle_3270_key(index, HOST_KEY_TAB, 0);
    for (int i = 0; i < length; ++i) {
        type_byte(index, text[i]);
        if (Is_3270_input_inhibited(index)) return;
        if (i + 1 < length && Did_3270_cursor_leave_field(index)) {
            Handle_3270_key(index, HOST_KEY_BACKTAB, 0);
            Handle_3270_key(index, HOST_KEY_ERASE_EOF, 0);
            Screen().SignalErrorBeep();
            return;
        }
    }
    if (Is_3270_input_inhibited(index)) return;
    if (!Did_3270_cursor_leave_field(index) && Has_3270_input_field(index)) Handle_3270_key(index, HOST_KEY_ERASE_EOF, 0);
    Handle_3270_key(index, HOST_KEY_ENTER, 0);
}

