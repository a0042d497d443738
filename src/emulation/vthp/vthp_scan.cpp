// Scan data of VT and HP sessions: the terminal core hands a scan here
// (through the emulation port's Scan_data); the strip text or the configured
// scan handlers edit it, the prefixes and suffixes are added by symbology, and
// the result is sent as if typed, with the scanner switched off around the
// send as the session's scanner_mode asks.
//
// The data are copied into a buffer that keeps room for every affix past the
// longest scan the core takes, so a scan is sent whole or refused with the
// "Scan TOO Long" notice, never cut or written past its buffer.
#include "emulation/vthp/vthp_scan.h"

#include "emulation/vthp/vthp_internal.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/log.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int SYMBOLOGY_STATUS = 128;  // a scanner status ("NR", "NG") instead of data
constexpr int SYMBOLOGY_NONE = 100;    // no strip text or global prefix for these two
constexpr int SYMBOLOGY_UNTOUCHED = 101;
constexpr int SYMBOLOGY_AFFIXES = 59;  // per-symbology prefixes and suffixes: 0-58
constexpr int MESSAGE_MODE = 2;
constexpr const char* KEYBOARD_LOCKED_TEXT = "  Keyboard Locked";
constexpr const char* SCAN_TOO_LONG_TEXT = "   Scan TOO Long    ";

BYTE scan_buffer[VTHP_SCAN_BUFFER_SIZE];
BYTE piece_buffer[VTHP_SCAN_DATA_LIMIT];

bool two_dimensional(int symbology) {
    switch (symbology) {
    case 13: case 16: case 17: case 18: case 19: case 24: case 29: case 30: case 42: case 45: return true;
    default: return false;
    }
}

// Raised for one hand-over, restored after.
struct Raised {
    BYTE& flag;
    BYTE saved;
    explicit Raised(BYTE& f) : flag(f), saved(f) { flag = 1; }
    ~Raised() { flag = saved; }
};

void show(const char* line1, const char* line2) {
    Screen().Display_zoq_message(line1, line2, nullptr, nullptr, MESSAGE_MODE);
}

void too_long(VtScreen* screen, int length) {
    LogLine(2, VTHP_LOG, "VT: scan of %d bytes refused, no room for its affixes", length);
    Vthp_error_beep(screen);
    show(SCAN_TOO_LONG_TEXT, nullptr);
}

// Strip text or scan handlers (2.4 of the scan rules): true when the strip
// text was removed (no prefix follows); *length 0 when nothing is left.
bool strip_or_handle(BYTE* buffer, int symbology, WORD* length, bool honour_untouched, int capacity) {
    BYTE strip[SCAN_AFFIX_SIZE];
    const int strip_length = Setting_scan_strip_text(strip, sizeof strip);
    const bool untouched = honour_untouched && (symbology == SYMBOLOGY_NONE || symbology == SYMBOLOGY_UNTOUCHED);
    if (strip_length > 0 && !untouched && *length >= strip_length && std::memcmp(buffer, strip, strip_length) == 0) {
        std::memmove(buffer, buffer + strip_length, *length - strip_length);
        *length = static_cast<WORD>(*length - strip_length);
        buffer[*length] = 0;
        return true;
    }
    Terminal().Apply_scan_handlers(buffer, symbology, length, capacity);
    return false;
}

// Inserts the symbology prefix, then the global prefix in front of it. False
// (nothing changed) when the buffer has no room for them.
bool add_prefixes(BYTE* buffer, int symbology, WORD* length, bool honour_untouched, int capacity) {
    BYTE prefix[2 * SCAN_AFFIX_SIZE];
    int prefix_length = 0;
    const bool untouched = honour_untouched && (symbology == SYMBOLOGY_NONE || symbology == SYMBOLOGY_UNTOUCHED);
    if (!untouched) prefix_length = Setting_scan_global_prefix(prefix, SCAN_AFFIX_SIZE);
    if (symbology < SYMBOLOGY_AFFIXES)
        prefix_length += Setting_scan_symbology_prefix(symbology, prefix + prefix_length, SCAN_AFFIX_SIZE);
    if (prefix_length == 0) return true;
    if (*length + prefix_length > capacity) return false;
    std::memmove(buffer + prefix_length, buffer, *length);
    std::memcpy(buffer, prefix, prefix_length);
    *length = static_cast<WORD>(*length + prefix_length);
    buffer[*length] = 0;
    return true;
}

// Appends the symbology suffix and the session's scan terminator. False
// (nothing changed) when the buffer has no room for them.
bool add_suffixes(VtScreen* screen, BYTE* buffer, int symbology, WORD* length, int capacity) {
    BYTE suffix[2 * SCAN_AFFIX_SIZE];
    int suffix_length = 0;
    if (symbology < SYMBOLOGY_AFFIXES) suffix_length = Setting_scan_symbology_suffix(symbology, suffix, SCAN_AFFIX_SIZE);
    const int terminator = std::min<int>(screen->scan_terminator_len, sizeof screen->scan_terminator);
    std::memcpy(suffix + suffix_length, screen->scan_terminator, terminator);
    suffix_length += terminator;
    if (*length + suffix_length > capacity) return false;
    std::memcpy(buffer + *length, suffix, suffix_length);
    *length = static_cast<WORD>(*length + suffix_length);
    buffer[*length] = 0;
    return true;
}

// Suffixes of one-dimensional scans only where the screen takes the scan as
// typed input: HP outside format mode, VT100, VT220 and up outside edit mode.
bool suffixes_for_one_dimensional(const VtScreen* screen) {
    if (screen->settings.vt_level == 0) return !screen->format_mode;
    if (screen->settings.vt_level == 1) return true;
    return !screen->edit_mode;
}

void scanner_off() { Devices().Turn_scanner_off(0); }

void send_bytes(VtScreen* screen, const BYTE* data, int length) {
    if (length > 0) Vt_send_to_host(screen, data, static_cast<WORD>(length), false);
}

void one_dimensional(VtScreen* screen, BYTE* buffer, int symbology, WORD length, int capacity) {
    if (screen->settings.scanner_mode == 1 || screen->settings.scanner_mode == 2) scanner_off();
    if (Vthp_keyboard_locked(screen)) {
        Vthp_error_beep(screen);
        show(KEYBOARD_LOCKED_TEXT, nullptr);
        return;
    }
    if (length >= 2 && buffer[0] == '%' && buffer[1] == '.') {
        // Sent as it stands: no strip text, handlers or affixes.
        Vt_send_scan_text(screen, buffer + 2, length - 2);
        return;
    }
    // The handlers keep the data within the scan capacity; the rest of the
    // buffer is the affixes' room.
    const bool stripped = strip_or_handle(buffer, symbology, &length, true, std::min(capacity, VTHP_SCAN_DATA_LIMIT));
    if (length == 0) return;
    if (!stripped && !add_prefixes(buffer, symbology, &length, true, capacity)) return too_long(screen, length);
    if (suffixes_for_one_dimensional(screen) && !add_suffixes(screen, buffer, symbology, &length, capacity))
        return too_long(screen, length);
    Vt_send_scan_text(screen, buffer, length);
}

void two_dimensional_scan(VtScreen* screen, BYTE* buffer, int symbology, WORD length, int capacity) {
    const bool stripped = strip_or_handle(buffer, symbology, &length, false, std::min(capacity, VTHP_SCAN_DATA_LIMIT));
    if (length == 0) return;
    if (!stripped && !add_prefixes(buffer, symbology, &length, false, capacity)) return too_long(screen, length);
    // A scan longer than the queue hands over at once comes in pieces: the
    // data so far are sent before the next piece takes their place.
    const WORD piece_room = static_cast<WORD>(std::min(capacity, VTHP_SCAN_DATA_LIMIT));
    for (WORD piece; (piece = Terminal().Read_scan_piece(piece_buffer, piece_room)) != 0;) {
        Vt_send_scan_text(screen, buffer, length);
        length = std::min(piece, piece_room);
        std::memcpy(buffer, piece_buffer, length);
        buffer[length] = 0;
    }
    if (!add_suffixes(screen, buffer, symbology, &length, capacity)) return too_long(screen, length);
    LogLine(0, VTHP_LOG, "Sent 2D data to the host");
    Vt_send_scan_text(screen, buffer, length);
    // A long scan is a burst of data: the timing mark makes the host answer
    // once it has taken it all.
    if (Terminal().Timing_mark_requested(screen->session)) Host_link().Tcp_send_timing_mark(screen->session);
    if (screen->settings.scanner_mode == 1 || screen->settings.scanner_mode == 3) scanner_off();
}

}  // namespace

void Handle_vthp_scan_data(int index, BYTE* buffer, int symbology, WORD length, int capacity) {
    VtScreen* screen = Vthp_screen(index);
    if (!screen || !buffer || capacity <= 0) return;
    if (length > capacity) return too_long(screen, length);
    if (symbology == SYMBOLOGY_STATUS) {
        Vthp_error_beep(screen);
        if (length >= 2 && buffer[0] == 'N' && buffer[1] == 'R') show("    NO DATA READ    ", "     SCAN AGAIN     ");
        else if (length >= 2 && buffer[0] == 'N' && buffer[1] == 'G')
            show("    DATA DAMAGED    ", "   CHECK BAR CODE   ");
        return;
    }
    if (two_dimensional(symbology)) two_dimensional_scan(screen, buffer, symbology, length, capacity);
    else one_dimensional(screen, buffer, symbology, length, capacity);
}

void Vt_send_scan_text(VtScreen* screen, const BYTE* data, int length) {
    if (!screen || !data || length < 0) return;
    if (screen->settings.vt_level == 0) {
        Raised scan(Scan_in_progress);
        send_bytes(screen, data, length);
        if (screen->block_mode && screen->format_mode && !screen->host_keyboard_lock && screen->HP_buffers &&
            !Vthp_parsers().Hp_cursor_at_field_start(screen)) {
            const BYTE tab = '\t';
            send_bytes(screen, &tab, 1);
        }
        return;
    }
    if (screen->settings.vt_level == 1) {
        send_bytes(screen, data, length);
        return;
    }
    Raised scan(Scan_in_progress);
    Raised key(Key_in_progress);
    if (screen->edit_mode) {
        // Each CR of the data sends the block typed so far.
        int start = 0;
        for (int i = 0; i < length; ++i) {
            if (data[i] != '\r') continue;
            send_bytes(screen, data + start, i - start);
            Vthp_parsers().Vt_block_transfer(screen);
            start = i + 1;
        }
        send_bytes(screen, data + start, length - start);
        const int cell = screen->cursor_row * screen->columns + screen->cursor_column;
        if (cell >= 0 && cell < VTHP_SCREEN_CELLS && !(screen->cell_flags[cell] & 0x02)) {
            const BYTE tab = '\t';
            send_bytes(screen, &tab, 1);
        }
        if (Vthp_is_current(screen)) Redisplay_needed = 1;
        return;
    }
    send_bytes(screen, data, length);
}

void Handle_vthp_scan_port_data(int index, const BYTE* data, DWORD source, WORD length) {
    VtScreen* screen = Vthp_screen(index);
    if (!screen || !data) return;
    if (length > VTHP_SCAN_DATA_LIMIT) return too_long(screen, length);
    std::memcpy(scan_buffer, data, length);
    scan_buffer[length] = 0;
    Handle_vthp_scan_data(index, scan_buffer, static_cast<int>(source & 0xFF), length, VTHP_SCAN_BUFFER_SIZE - 1);
}
