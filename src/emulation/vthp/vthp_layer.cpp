// The VT/HP layer's start-up, session set-up and shut-down, resets and small
// per-session services, and the table of its outward calls.

#include "emulation/vthp/vthp_internal.h"
#include "emulation/vthp/vthp_parsers.h"
#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// Owns the table of session records and takes each from allocation through resets to release.
// Set-up fills a zeroed record from the configuration, publishes it in Vt_screens and only then
// resets it, because the reset finds the record by its index. The terminal reset goes out through
// the parser table, while the layer's own state (cut sequences, pass-through, keyboard mode) is
// reset separately. The join buffer and the COM-port flag are shared by all sessions, so shutting
// down one session leaves the buffer alone and clears the flag only if that session opened the
// port.
VtScreen* Vt_screens[VTHP_SESSIONS] = {};
char* Reply_capture_buffer = nullptr;
BYTE Com_port_in_use = 0;
BYTE Key_in_progress = 0;
BYTE Scan_in_progress = 0;

namespace {

bool valid_index(int index) { return index >= 0 && index < VTHP_SESSIONS; }

// Frees the record with everything it owns. std::free accepts null, so buffers never allocated
// need no test, but every one of them must come from malloc or calloc.
void free_record(VtScreen* screen) {
    if (!screen) return;
    screen->held_capacity = 0;
    std::free(screen->held_data);
    std::free(screen->sequence_data);
    std::free(screen->xterm_screens);
    Free_hp_buffers(screen->HP_buffers);
    std::free(screen);
}

}  // namespace

void Free_hp_buffers(HpBuffers* buffers) { std::free(buffers); }

// Gives null both for an index outside 0 to 3 and for an empty slot, so callers need only one
// test.
VtScreen* Vthp_screen(int index) { return valid_index(index) ? Vt_screens[index] : nullptr; }

bool Vthp_is_current(const VtScreen* screen) { return screen && screen->session == Current_session; }

int Init_vthp_layer(int, char**) {
    for (VtScreen*& screen : Vt_screens) screen = nullptr;
    // A failed character-set load ends start-up here with its status, before the join buffer is
    // allocated.
    if (const int status = Load_charset_file(); status != 0) return status;
    std::free(Vt_join_buffer);
    Vt_join_buffer = static_cast<BYTE*>(std::malloc(VT_JOIN_BUFFER_START));
    // Capacity follows the allocation: 1024, or 0 when malloc failed, which does not fail
    // start-up.
    Vt_join_capacity = Vt_join_buffer ? VT_JOIN_BUFFER_START : 0;
    return 0;
}

void Free_vt_holding_buffer() {
    std::free(Vt_join_buffer);
    Vt_join_buffer = nullptr;
    Vt_join_capacity = 0;
}

bool Setup_vthp_session(int index, EmulationType type) {
    // An occupied slot is refused, since overwriting it would lose the only pointer to the live
    // record.
    if (!valid_index(index) || Vt_screens[index] || !Session_table[index]) {
        LogLine(3, VTHP_LOG, "VT: Invalid request, Unable to setup session %d", index);
        return false;
    }
    // Zero-filled, as every field's start value is 0 unless set below.
    auto* screen = static_cast<VtScreen*>(std::calloc(1, sizeof(VtScreen)));
    if (!screen) {
        LogLine(3, VTHP_LOG, "Error during malloc of VT screen data structure, reduced to %d", index);
        return false;
    }
    screen->record_size = static_cast<WORD>(sizeof(VtScreen));
    static_assert(sizeof screen->settings == VT_SETTINGS_SIZE);
    if (Setting_vthp_block(&screen->settings, VT_SETTINGS_SIZE)) {
        screen->columns = static_cast<BYTE>(Setting_vt_start_columns());
    } else {
        // Without a settings block the zero fill leaves vt_level 0, so the session is an HP one;
        // 27 means that no substitute for ESC is set.
        screen->settings.escape_substitute = 27;
        screen->settings.beep_enabled = 1;
        screen->columns = 80;
    }
    // The block is copied as raw bytes, so the last of the 101 is forced to NUL and the text has
    // at most 100 characters.
    screen->settings.answerback[sizeof screen->settings.answerback - 1] = 0;
    // Setting 1 gives mode 1 (caps lock on), 3 gives mode 2 (left as it is), and anything else
    // mode 0 (off).
    screen->caps_lock_default = VtCapsLockSetting == 1 ? 1 : VtCapsLockSetting == 3 ? 2 : 0;
    screen->session = static_cast<BYTE>(index);
    // Levels 0 (HP) and 1 (VT100) never reply with 8-bit introducers, whatever the configuration
    // says.
    if (screen->settings.vt_level < 2) screen->settings.c1_8bit = 0;
    screen->no_c1_controls = Vt_no_c1_controls;
    screen->screen_size_report_pending = screen->settings.report_size_on_connect ? 1 : 0;

    Session_table[index]->emulation_type = type;

    screen->has_combining = SessionUsesThai(index) ? 1 : 0;
    screen->cluster_second = 255;
    std::memset(screen->colours, static_cast<int>(Screen().GetDefaultColorAttribute() & 0xFF), sizeof screen->colours);

    screen->held_data = static_cast<BYTE*>(std::malloc(50));
    // If this allocation fails the session is still set up, with a capacity of 0.
    screen->held_capacity = screen->held_data ? 50 : 0;
    screen->HP_buffers = nullptr;
    // Row 0 is a real row, so the zero fill cannot stand for "no mark".
    screen->mark_row = -1;
    Vt_screens[index] = screen;

    Reset_vthp_session(index);
    Reset_vthp_layer_state(screen);
    LogLine(0, VTHP_LOG, "Set up VTHP session, index %d", index);
    return true;
}

void Shutdown_vthp_session(int index) {
    if (!valid_index(index) || !Vt_screens[index]) {
        LogLine(3, VTHP_LOG, "VT: Invalid request, Unable to shutdown session %d", index);
        return;
    }
    VtScreen* screen = Vt_screens[index];
    if (screen->com_port_open && Com_port_in_use) {
        Com_port_in_use = 0;
        Devices().Com_port_close();
    }
    // The slot is emptied before the record is freed, so no lookup can return freed memory, and
    // the recount that follows leaves out this session's queue.
    Vt_screens[index] = nullptr;
    free_record(screen);
    Vthp_count_pending();
    if (Session_table[index]) Session_table[index]->emulation_type = EMULATION_NONE;
    LogLine(0, VTHP_LOG, "Shut down VTHP session, index %d", index);
}

void Reset_vthp_screen(VtScreen* screen) {
    if (!screen) return;
    if (screen->settings.vt_level != 0) {
        Vthp_parsers().Vt_hard_reset(screen, true);
    } else {
        // An HP session runs both resets, the HP one last, so its values stand where the two
        // overlap.
        Vthp_parsers().Vt_hard_reset(screen, false);
        Vthp_parsers().Reset_hp_terminal(screen, true);
    }
}

void Reset_vthp_session(int index) { Reset_vthp_screen(Vthp_screen(index)); }

void Reset_vthp_layer_state(VtScreen* screen) {
    if (!screen) return;
    Set_vthp_keyboard_mode(screen, screen->caps_lock_default);
    screen->block_mode_shown = 0;
    screen->locked_in_block_mode = 0;
    // Only the lengths and states are cleared; the buffers stay allocated for reuse. The next host
    // block then starts fresh instead of continuing a sequence cut before the reset.
    screen->held_length = 0;
    screen->csi_open = 0;
    screen->esc_state = VT_ESC_NONE;
    screen->sequence_length = 0;
    screen->hp_skipping_sequence = 0;
    screen->printer_controller = 0;
    screen->print_job_open = 0;
    screen->com_passthrough = 0;
    // Only a port this session opened is closed: another session's
    // pass-through stays open.
    if (screen->com_port_open && Com_port_in_use) {
        Com_port_in_use = 0;
        Devices().Com_port_close();
    }
    screen->com_port_open = 0;
    const int length = Setting_scan_terminator(screen->scan_terminator, sizeof screen->scan_terminator);
    // A negative result keeps the previous terminator length.
    if (length >= 0) screen->scan_terminator_len = static_cast<BYTE>(length);
}

bool Vthp_keyboard_locked(const VtScreen* screen) {
    if (!screen) return false;
    // VT and HP sessions keep their locks in different fields, and the level picks the one that
    // counts. keyboard_disabled is a separate block, not reported here.
    return screen->settings.vt_level != 0 ? screen->keyboard_locked != 0 : screen->hp_keyboard_locked != 0;
}

void Vthp_error_beep(const VtScreen* screen) {
    // The current-session test also rejects null, so it must come before the settings are read.
    if (Vthp_is_current(screen) && screen->settings.beep_enabled) Screen().SignalErrorBeep();
}

void Set_vthp_keyboard_mode(VtScreen* screen, BYTE mode) {
    if (!screen) return;
    screen->caps_lock_mode = mode;
    // Mode 2 matches neither branch: it is recorded, but the keyboard's caps lock stays as the
    // user has it.
    if (mode == 1) Screen().SetCapsLockState(true);
    else if (mode == 0) Screen().SetCapsLockState(false);
}

void Set_vthp_cursor_visible(VtScreen* screen, BYTE value) {
    if (!screen) return;
    screen->cursor_visible = value;
    // A background session only records the value, as the screen cursor belongs to the session on
    // show. Any value but 1 hides it.
    if (!Vthp_is_current(screen)) return;
    if (value == 1) Screen().ShowScreenCursor();
    else Screen().HideScreenCursor();
}

void Set_vthp_key_click(VtScreen* screen, BYTE value) {
    if (screen) screen->settings.key_click = value;
}

void Clear_keyboard_lock(VtScreen* screen) {
    if (screen) screen->keyboard_disabled = 0;
}

void Reset_vthp_services() {
    for (int i = 0; i < VTHP_SESSIONS; ++i) {
        free_record(Vt_screens[i]);
        Vt_screens[i] = nullptr;
    }
    Free_vt_holding_buffer();
    Reset_vthp_host_data_state();
    Reset_charset_tables();
    // The capture buffer is lent by a script's action, so the pointer is dropped and not freed.
    Reply_capture_buffer = nullptr;
    Com_port_in_use = 0;
    Key_in_progress = 0;
    Scan_in_progress = 0;
    Vt_pending_block_count = 0;
    // The neighbours' stand-ins that only this layer uses.
    Input_allowed = 0;
    std::memset(Login_record, 0, sizeof Login_record);
    std::memset(Auto_login_answers, 0, sizeof Auto_login_answers);
}
