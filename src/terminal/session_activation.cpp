/*
 * Brings keyboard, scanner, emulation and code pages in line with a session that becomes active,
 * and sends what the old one still holds before a switch. Activation may reload the host
 * configuration first, then settles the devices and caps lock, and finishes with the code pages.
 */
#include "terminal/session_activation.h"

#include "foundation/terminal_config.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/host_session_services.h"
#include "terminal/keyboard_state.h"
#include "terminal/session_table.h"
#include "terminal/view_panning.h"

namespace {

// FocusHandlingMode: 0 caps lock by the kind of session, 1 on, 2 off,
// anything else leaves it.
constexpr int CAPS_BY_SESSION_KIND = 0;
constexpr int CAPS_ON = 1;
constexpr int CAPS_OFF = 2;

// 5250 and 3270 hosts expect capitals; VT/HP, web and empty sessions not.
void apply_caps_lock(EmulationType type) {
    // Without a configuration the caps lock stays as the user left it.
    if (!pConfig) return;
    switch (pConfig->FocusHandlingMode) {
    case CAPS_BY_SESSION_KIND:
        SetCapsLockState(Is_ibm_emulation(type));
        break;
    case CAPS_ON:
        SetCapsLockState(true);
        break;
    case CAPS_OFF:
        SetCapsLockState(false);
        break;
    default:
        break;
    }
}

}  // namespace

void Activate_session_state(int index, bool reload) {
    if (index < 0 || index >= SESSION_TABLE_SIZE) return;
    // Comes first because the scanner and caps lock steps below read pConfig.
    if (reload) Config().Load_host_config(index, Chosen_profile_index(index), 1, true);
    if (Free_cursor_mode) Toggle_free_cursor_mode();

    const SessionRecord* record = Session_table[index];
    // An empty slot goes through the same steps as EMULATION_NONE, which turns off caps lock in
    // the by-kind mode.
    const EmulationType type = record ? record->emulation_type : EMULATION_NONE;
    if (type == EMULATION_5250 && pConfig && pConfig->HoldScansWhileInhibited == 0)
        Devices().Apply_scan_beep_setting_scanner_only();
    else
        Devices().Apply_scan_beep_setting();
    Devices().Turn_scanner_off(0);

    apply_caps_lock(type);
    // A session activated in the background gets no emulation call and no redisplay.
    if (index == Current_session) {
        Emulation_port(type).Activated(index);
        Redisplay_needed = 1;
    }
    ApplySessionCodePages(index);
}

void Activate_session(int index) { Activate_session_state(index, true); }

void Flush_before_session_switch(int index) {
    if (index < 0 || index >= SESSION_TABLE_SIZE || !Session_table[index]) return;
    Session_emulation(index).Flush_pending_send(index);
}
