// The one way out of a VT/HP session: replies, keys and scans through
// Vt_send_to_host (capture for scripts, line-edit mode, HP block mode, VT
// edit mode, local echo) and Vt_send_raw (pieces to the connection, the
// network-down queue); and the local echo itself.
//
// A send made while the session's own parse runs is the layer's reply to the
// host: it is never echoed and never joins a typed line, so a reply cannot be
// parsed as host data again (a secondary device-attributes reply read back as
// a request would answer itself without end). Local echo asked for during a
// parse waits until the parse is over, so the parser is never re-entered.

#include "emulation/vthp/vthp_internal.h"
#include "emulation/vthp/vthp_parsers.h"
#include "foundation/log.h"
#include "session/config_port.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>

WORD Vt_pending_block_count = 0;

namespace {

constexpr BYTE BS = 0x08;

bool in_parse(const VtScreen* screen) { return screen->parse_depth > 0; }

bool is_line_control(const VtScreen* screen, BYTE byte) {
    if (byte < 0x20 || byte == 0x7F) return true;
    return screen->settings.vt_level == 2 && !screen->settings.no_c1_setting && byte >= 0x80 && byte <= 0x9F;
}

void echo_backspaces(VtScreen* screen, int count) {
    const BYTE backspace = BS;
    for (int i = 0; i < count; ++i) Vt_local_echo(screen, &backspace, 1);
}

void line_edit(VtScreen* screen, const BYTE* data, int length) {
    BYTE* queue = screen->line_edit;
    int count = screen->line_edit_count;
    if (count + length >= VT_LINE_EDIT_LIMIT) {
        const int queued = count;
        screen->line_edit_count = 0;
        if (queued) Vt_send_raw(screen, queue, queued);
        Vt_send_raw(screen, data, length);
        echo_backspaces(screen, queued);
        return;
    }
    bool finished = false;
    int echoed = 0;
    for (int i = 0; i < length; ++i) {
        const BYTE byte = data[i];
        if (byte == BS) {
            if (count > 0) {
                --count;
                static const BYTE rub_out[3] = {BS, ' ', BS};
                Vt_local_echo(screen, rub_out, 3);
            }
            continue;
        }
        if (is_line_control(screen, byte)) {
            if (!finished) {
                finished = true;
                echoed = count;
            }
        } else if (!finished) {
            Vt_local_echo(screen, &byte, 1);
        }
        queue[count++] = byte;
    }
    screen->line_edit_count = static_cast<WORD>(count);
    if (!finished) return;
    echo_backspaces(screen, echoed);
    screen->line_edit_count = 0;
    Vt_send_raw(screen, queue, count);
}

}  // namespace

void Vthp_count_pending() {
    int total = 0;
    for (const VtScreen* screen : Vt_screens) {
        if (screen) total += screen->pending_send_count;
    }
    Vt_pending_block_count = static_cast<WORD>(total);
}

void Vt_send_to_host(VtScreen* screen, const BYTE* data, WORD length, bool force_send) {
    if (!screen || (!data && length)) return;
    if (Reply_capture_buffer) {
        int n = 0;
        while (n < length && n < VT_REPLY_CAPTURE_SIZE - 1 && data[n] != 0) {
            Reply_capture_buffer[n] = static_cast<char>(data[n]);
            ++n;
        }
        Reply_capture_buffer[n] = 0;
        return;
    }
    if (length == 0 || !data) return;
    const bool reply = in_parse(screen);
    if (Setting_line_edit_mode() && !reply) {
        line_edit(screen, data, length);
        return;
    }
    if (screen->settings.vt_level == 0) {
        if (screen->block_mode && !force_send) {
            if (!reply) Vt_local_echo(screen, data, length);
        } else {
            Vt_send_raw(screen, data, length);
        }
        return;
    }
    if (screen->edit_mode) {
        if (screen->settings.field_delims_on && !screen->transfer_started) {
            Vthp_parsers().Vt_count_fields(screen);
            screen->transfer_started = 1;
        }
        if (force_send) Vt_send_raw(screen, data, length);
        else if (!reply) Vt_local_echo(screen, data, length);
        return;
    }
    Vt_send_raw(screen, data, length);
    if (screen->settings.local_echo && !reply) Vt_local_echo(screen, data, length);
}

void Vt_send_raw(VtScreen* screen, const BYTE* data, int length) {
    if (!screen || !data || length <= 0) return;
    if (Host_link().Network_is_available()) {
        if (Vt_pending_block_count) Send_vt_pending_block();
        for (int offset = 0; offset < length; offset += VT_SEND_PIECE) {
            const int piece = std::min(length - offset, VT_SEND_PIECE);
            Host_link().Send_to_host(screen->session, false, data + offset, piece);
        }
        return;
    }
    if (!Vthp_is_current(screen)) return;
    if (screen->pending_send_count + length < VT_PENDING_SEND_LIMIT) {
        std::memcpy(screen->pending_send + screen->pending_send_count, data, static_cast<std::size_t>(length));
        screen->pending_send_count = static_cast<WORD>(screen->pending_send_count + length);
        Vthp_count_pending();
    } else {
        LogLine(2, VTHP_LOG, "VT: network down, %d bytes for the host dropped", length);
    }
}

void Send_vt_pending_block() {
    // Each session's queue goes to its own session, never to whichever one is
    // on the screen now.
    const bool available = Vt_pending_block_count && Host_link().Network_is_available();
    for (VtScreen* screen : Vt_screens) {
        if (!screen || !screen->pending_send_count) continue;
        const int count = screen->pending_send_count;
        screen->pending_send_count = 0;
        if (available) Host_link().Send_to_host(screen->session, false, screen->pending_send, count);
    }
    Vt_pending_block_count = 0;
}

void Vt_local_echo(VtScreen* screen, const BYTE* data, int length) {
    if (!screen || !data || length <= 0) return;
    if (in_parse(screen)) {
        const int room = VT_DEFERRED_ECHO_LIMIT - screen->deferred_echo_count;
        const int kept = std::min(room, length);
        if (kept > 0) {
            std::memcpy(screen->deferred_echo + screen->deferred_echo_count, data, static_cast<std::size_t>(kept));
            screen->deferred_echo_count = static_cast<WORD>(screen->deferred_echo_count + kept);
        }
        if (kept < length) LogLine(2, VTHP_LOG, "VT: local echo of %d bytes dropped", length - kept);
        return;
    }
    Vthp_join_and_parse(screen, data, length, false);
    if (!Vthp_is_current(screen)) return;
    if (screen->settings.vt_level == 0) {
        Redisplay_needed = 1;
        return;
    }
    if (Redisplay_needed) return;
    if (Screen().Cursor_in_view()) Screen().Report_session_cursor(screen->session);
    else if (!Setting_view_fixed()) Redisplay_needed = 1;
}

void Vthp_run_deferred_echo(VtScreen* screen) {
    if (!screen || !screen->deferred_echo_count) return;
    BYTE echo[VT_DEFERRED_ECHO_LIMIT];
    const int count = screen->deferred_echo_count;
    std::memcpy(echo, screen->deferred_echo, static_cast<std::size_t>(count));
    screen->deferred_echo_count = 0;
    Vt_local_echo(screen, echo, count);
}
