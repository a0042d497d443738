// The eight softkeys of an HP session: their start values, the host's stores
// (ESC & f), save and restore with the tab stops and margins, and running a
// key: locally on the session's own screen, as a transmission that may wait
// for the host, or as typed bytes.
//
// A key's string may itself run a softkey (ESC & f n E): its own key, or a
// key that runs it back, would never end. While a softkey of a session runs,
// another run on that session is refused and logged.

#include "emulation/hp/hp_keyboard.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_screen_ops.h"
#include "emulation/hp/hp_transmit.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/log.h"
#include "platform/format.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int LABEL_CHARS = HP_SOFTKEY_LABEL - 1;
constexpr int STRING_CHARS = HP_SOFTKEY_STRING - 1;

bool softkey_running[VTHP_SESSIONS];

struct RunGuard {
    explicit RunGuard(int session) : flag(softkey_running[session]) { flag = true; }
    ~RunGuard() { flag = false; }
    bool& flag;
};

}  // namespace

void Hp_softkey_defaults(HpBuffers* buffers) {
    if (!buffers) return;
    for (int k = 0; k < HP_SOFTKEYS; ++k) {
        HpSoftkey& key = buffers->softkeys[k];
        std::memset(&key, 0, sizeof key);
        key.attribute = 2;
        const std::string label = FormatString("   f%d", k + 1);
        std::memcpy(key.label, label.data(), label.size());
        key.string[0] = static_cast<char>(HP_ESC);
        key.string[1] = static_cast<char>('p' + k);
        buffers->saved_softkeys[k] = key;
    }
}

void Hp_store_softkey(VtScreen* screen, int key, int attribute, const BYTE* label, int label_length, const BYTE* text,
                      int text_length) {
    HpBuffers* buffers = screen ? screen->HP_buffers : nullptr;
    if (!buffers) return;
    HpSoftkey& softkey = buffers->softkeys[std::clamp(key, 1, HP_SOFTKEYS) - 1];
    softkey.attribute = static_cast<WORD>(attribute);
    // Each text stays terminated inside its field, whatever length the host names.
    if (label_length > 0) {
        std::memset(softkey.label, 0, sizeof softkey.label);
        const int count = std::min(label_length, LABEL_CHARS);
        for (int i = 0; i < count && label[i] != 0; ++i) softkey.label[i] = static_cast<char>(label[i]);
    }
    if (text_length < 0) {
        std::memset(softkey.string, 0, sizeof softkey.string);
    } else if (text_length > 0) {
        std::memset(softkey.string, 0, sizeof softkey.string);
        const int count = std::min(text_length, STRING_CHARS);
        for (int i = 0; i < count && text[i] != 0; ++i) softkey.string[i] = static_cast<char>(text[i]);
    }
}

void Hp_save_softkeys(VtScreen* screen) {
    if (!screen) return;
    if (HpBuffers* buffers = screen->HP_buffers) {
        std::memcpy(buffers->saved_softkeys, buffers->softkeys, sizeof buffers->softkeys);
    }
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    std::memcpy(screen->saved_tab_stops, screen->tab_stops, static_cast<std::size_t>(columns));
    screen->saved_left_margin = screen->left_margin;
    screen->saved_right_margin = screen->right_margin;
}

void Hp_restore_softkeys(VtScreen* screen) {
    HpBuffers* buffers = screen ? screen->HP_buffers : nullptr;
    if (!buffers) return;
    std::memcpy(buffers->softkeys, buffers->saved_softkeys, sizeof buffers->softkeys);
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    std::memcpy(screen->tab_stops, screen->saved_tab_stops, static_cast<std::size_t>(columns));
    screen->left_margin = screen->saved_left_margin;
    screen->right_margin = screen->saved_right_margin;
    // Saved at another width, the margins may lie past the last column now.
    Hp_clamp_margins(screen);
}

void Hp_run_softkey(VtScreen* screen, int index) {
    if (!screen || !screen->HP_buffers || index < 0 || index >= HP_SOFTKEYS || screen->session >= VTHP_SESSIONS) return;
    if (softkey_running[screen->session]) {
        LogLine(2, HP_LOG, "HP: softkey f%d refused: run from inside a softkey's string", index + 1);
        return;
    }
    RunGuard guard(screen->session);
    // A copy: the string may store into its own key while it runs.
    const HpSoftkey key = screen->HP_buffers->softkeys[index];
    const BYTE* text = reinterpret_cast<const BYTE*>(key.string);
    const int length = static_cast<int>(strnlen(key.string, STRING_CHARS));
    switch (key.attribute) {
    case 1: Hp_run_locally(screen, text, length); break;
    case 2:
        if (Hp_ready_to_reply(screen)) Hp_send_softkey_string(screen, index);
        else Hp_queue_op(screen, static_cast<WORD>(HP_OP_SOFTKEY_1 + index));
        break;
    default:
        if (length > 0) Vt_send_to_host(screen, text, static_cast<WORD>(length), false);
        break;
    }
}

void Hp_send_softkey_string(VtScreen* screen, int index) {
    if (!screen || !screen->HP_buffers || index < 0 || index >= HP_SOFTKEYS) return;
    const HpSoftkey& key = screen->HP_buffers->softkeys[index];
    Hp_send_status(screen, reinterpret_cast<const BYTE*>(key.string), static_cast<int>(strnlen(key.string, STRING_CHARS)));
}
