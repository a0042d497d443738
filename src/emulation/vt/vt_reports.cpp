// Replies to the host's identification and status requests, and the
// answerback message. Every reply leaves through Vt_send_to_host with the
// force flag, so edit mode never holds it back; a reply that starts with CSI
// uses the 8-bit introducer 0x9B when 8-bit replies are on (ESC SP G,
// DECSCL 62), else ESC "[".

#include "emulation/vt/vt_internal.h"
#include "emulation/vthp/vthp_services.h"
#include "platform/format.h"
#include "session/device_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>

namespace {

// The longest reply body: "?62;1;2;6;8;9c", or a cursor report of two
// three-digit numbers.
constexpr int REPLY_LIMIT = 40;

// Sends CSI and body; the 7-bit introducer unless 8-bit replies are on and
// the reply is not one that is always 7-bit.
void send_csi_reply(VtScreen* screen, const char* body, bool force_7bit) {
    BYTE reply[REPLY_LIMIT];
    int n = 0;
    if (screen->settings.c1_8bit && !force_7bit) {
        reply[n++] = VT_CSI;
    } else {
        reply[n++] = VT_ESC;
        reply[n++] = '[';
    }
    const std::size_t length = std::min<std::size_t>(std::strlen(body), REPLY_LIMIT - n);
    std::memcpy(reply + n, body, length);
    Vt_send_to_host(screen, reply, static_cast<WORD>(n + length), true);
}

// CSI row ; column R, 1-based and never relative to the scrolling region; a
// pending wrap reports the last column. The DEC form adds the page (";1").
void report_cursor_position(VtScreen* screen, bool dec_form) {
    const int column = std::min<int>(screen->cursor_column, std::max<int>(screen->columns, 1) - 1);
    const std::string body = FormatString(dec_form ? "%d;%d;1R" : "%d;%dR", screen->cursor_row + 1, column + 1);
    send_csi_reply(screen, body.c_str(), false);
}

}  // namespace

void Vt_report_device_attributes(VtScreen* screen) {
    if (screen->settings.vt_level == 2 || screen->settings.vt_level == 3) send_csi_reply(screen, "?62;1;2;6;8;9c", false);
    else send_csi_reply(screen, "?1;2c", true);
}

void Vt_report_secondary_attributes(VtScreen* screen) { send_csi_reply(screen, ">1;21;0c", false); }

void Vt_device_status_report(VtScreen* screen, int ps, bool dec_private) {
    if (!dec_private) {
        if (ps == 5) send_csi_reply(screen, "0n", false);
        else if (ps == 6) report_cursor_position(screen, false);
        return;
    }
    switch (ps) {
    case 6: report_cursor_position(screen, true); break;
    case 15: send_csi_reply(screen, Devices().IsPrintingAvailable() ? "?10n" : "?13n", false); break;
    case 25: send_csi_reply(screen, "?20n", false); break;
    case 26: send_csi_reply(screen, screen->session == Current_session ? "?27;1;0n" : "?27;1;8n", false); break;
    case 55: send_csi_reply(screen, "?53n", false); break;
    case 56: send_csi_reply(screen, "?57;0n", false); break;
    default: break;
    }
}

void Vt_answerback(VtScreen* screen) {
    constexpr std::size_t ANSWERBACK_LIMIT = 100;
    // The template is a fixed field; never read past it.
    char template_text[sizeof screen->settings.answerback + 1] = {};
    std::memcpy(template_text, screen->settings.answerback, sizeof screen->settings.answerback);
    if (template_text[0] == 0) return;
    char expanded[ANSWERBACK_LIMIT] = {};
    Terminal().Expand_device_name(expanded, sizeof expanded, template_text, screen->session);
    const std::size_t length = strnlen(expanded, sizeof expanded);
    if (length) Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(expanded), static_cast<WORD>(length), false);
}
