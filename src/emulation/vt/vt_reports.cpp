// Replies to the host: device attributes and the answerback message.

#include "emulation/vt/vt_internal.h"

#include "emulation/vthp/vthp_services.h"
#include "terminal/host_session_services.h"

#include <cstring>

namespace {

// Sends CSI and body; 7-bit introducer unless 8-bit replies are on and not
// refused.
void send_csi_reply(VtScreen* screen, const char* body, bool force_7bit) {
    constexpr int REPLY_LIMIT = 40;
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

}  // namespace

void Vt_report_device_attributes(VtScreen* screen) {
    if (screen->settings.vt_level == 2 || screen->settings.vt_level == 3) send_csi_reply(screen, "?62;1;2;6;8;9c", false);
    else send_csi_reply(screen, "?1;2c", true);
}

void Vt_report_secondary_attributes(VtScreen* screen) { send_csi_reply(screen, ">1;21;0c", false); }

void Vt_answerback(VtScreen* screen) {
    constexpr std::size_t ANSWERBACK_LIMIT = 100;
    // The template is a fixed field; never read past it.
    char template_text[sizeof screen->settings.answerback + 1] = {};
    std::memcpy(template_text, screen->settings.answerback, sizeof screen->settings.answerback);
    if (template_text[0] == 0) return;
    char expanded[ANSWERBACK_LIMIT] = {};
    Expand_device_name(expanded, sizeof expanded, template_text, screen->session);
    const std::size_t length = strnlen(expanded, sizeof expanded);
    if (length) Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(expanded), static_cast<WORD>(length), false);
}
