// The HP 700/92 keyboard: what each key of the terminal sends or does, the
// keyboard lock and the soft reset, the local-modes and softkey screens
// drawn through the terminal core's screen services, the mode keys of the
// local-modes screen, and the host message row shown as a message.
//
// Keys arrive from the layer's key entry (after its lock check) for the
// record of the session; the local screens belong to the session on the
// screen. User-interface thread only.

#include "emulation/hp/hp_keyboard.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_screen_ops.h"
#include "emulation/hp/hp_services.h"
#include "emulation/hp/hp_transmit.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "platform/format.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Keys typed while the keyboard was locked are dropped at the unlock; the
// loop is bounded so a queue that never empties cannot hold the thread.
constexpr int MAX_DROPPED_KEYS = 1024;

// The eight local modes, keys F1-F8, each shown as two lines of 8.
constexpr const char* MODE_LABELS[8] = {"  LINE   MODIFY ", " MODIFY   ALL   ", " BLOCK    MODE  ",
                                        " REMOTE   MODE  ", "  PAGE    MODE  ", " MEMORY   LOCK  ",
                                        "DISPLAY FUNCTNS ", "  AUTO     LF   "};

// One flag serves all sessions: it is true from just before the row is read until the message box
// has closed.
bool message_row_busy = false;

VtScreen* shown_screen() { return Vthp_screen(Current_session); }

bool is_shown(const VtScreen* screen) { return screen && screen->session == Current_session; }

// Position and size of the visible part of the screen as GetScreenView reports them, widened from
// BYTE to int for the column arithmetic.
struct View {
    int origin_column;
    int origin_row;
    int columns;  // visible width W
    int rows;
};

View read_view(const VtScreen* screen) {
    BYTE origin_column = 0, origin_row = 0, columns = 0, rows = 0;
    Screen().GetScreenView(&origin_column, &origin_row, &columns, &rows);
    View view{origin_column, origin_row, columns, rows};
    // A reported width of 0 is replaced by the record's clamped width, or by 80 without a record.
    // The halves of the local screens and the division in Show_hp_message_row rely on a width
    // above 0.
    if (view.columns == 0) view.columns = screen ? std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS) : 80;
    return view;
}

// The low byte of the default colour moves to bits 8-15 and the low byte becomes 8: a default of
// 0x07 gives 0x0708.
DWORD label_attribute() { return ((Screen().GetDefaultColorAttribute() & 0xFF) << 8) | 8; }

void put_text_at(int row, int column, const std::string& text) {
    Screen().SetScreenCursor(row, column);
    Screen().PutScreenString(text.c_str());
}

// A 16-character label as two lines of 8: the second line blank when the
// label is no longer than 8.
void put_label(int row, int column, const char* label) {
    // The search stops at 16 characters, so a label without a NUL is not read past its array and
    // the second line gets at most 8 characters.
    const std::size_t length = strnlen(label, HP_SOFTKEY_LABEL - 1);
    char lines[2][9];
    std::memset(lines, ' ', sizeof lines);
    lines[0][8] = lines[1][8] = '\0';
    std::memcpy(lines[0], label, std::min<std::size_t>(length, 8));
    // " MODIFY   ALL   " splits into " MODIFY " and "  ALL   ".
    if (length > 8) std::memcpy(lines[1], label + 8, length - 8);
    const DWORD attribute = label_attribute();
    for (int line = 0; line < 2; ++line) {
        Screen().SetScreenCursor(row + line, column);
        for (int i = 0; i < 8; ++i) Screen().PutScreenCharAttr(static_cast<BYTE>(lines[line][i]), attribute);
    }
}

// Keys k and k + 4 side by side on rows 2k and 2k + 1.
template <typename LabelOf>
void draw_key_labels(const View& view, LabelOf label_of) {
    // With 80 columns, k = 1 puts F2 at column 0 and its label at columns 2-9 of rows 2 and 3; F6
    // goes to column 40 and its label to columns 42-49 of the same rows.
    for (int k = 0; k < 4; ++k) {
        put_text_at(2 * k, 0, FormatString("F%d", k + 1));
        put_label(2 * k, 2, label_of(k));
        put_text_at(2 * k, view.columns / 2, FormatString("F%d", k + 5));
        put_label(2 * k, view.columns / 2 + 2, label_of(k + 4));
    }
}

// Once local_screen is set, Hp_key gives the session's keys to the local screen instead of the
// terminal, until leave_local_screen clears it.
void start_local_screen(VtScreen* screen, BYTE kind, const View& view) {
    screen->local_screen = kind;
    Screen().Clear_screen_and_home();
    Screen().SetScreenCursor(view.origin_row, view.origin_column);
}

// Leaves the cursor outside the view while a local screen shows.
void park_cursor(const View& view) { Screen().SetScreenCursor(view.rows, view.columns); }

// Turning a mark off writes a blank over it, which also restores the label, as the marked cell is
// blank in every mode label.
void put_mark(int row, int column, bool on) {
    Screen().SetScreenCursor(row, column);
    Screen().PutScreenString(on ? "*" : " ");
}

void leave_local_screen(VtScreen* screen) {
    screen->local_screen = 0;
    Hp_mark_changed(screen);
}

// Builds the pair ESC and letter, so 'A' becomes 1B 41. Hp_send_function_sequence decides whether
// it acts on this screen or goes to the host.
void function_sequence(VtScreen* screen, char letter) {
    const BYTE text[2] = {HP_ESC, static_cast<BYTE>(letter)};
    Hp_send_function_sequence(screen, text, 2);
}

void send_text(VtScreen* screen, const char* text) {
    Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(text), static_cast<WORD>(std::strlen(text)), false);
}

// When the transmission cannot be prepared now, Enter is queued as a deferred operation and runs
// when the handshake allows it.
void enter_key(VtScreen* screen) {
    if (Hp_prepare_enter(screen)) Hp_transmit_enter(screen);
    else Hp_queue_op(screen, HP_OP_ENTER);
}

void shifted_function_key(VtScreen* screen, WORD key) {
    switch (key) {
    case 0x5500: Vthp_error_beep(screen); break;
    case 0x5600: function_sequence(screen, 'K'); break;
    case 0x5700: function_sequence(screen, 'J'); break;
    // A toggle: R ends either insert mode, N starts mode 1, in which the cell pushed off the right
    // margin moves to the next row.
    case 0x5800: function_sequence(screen, screen->hp_insert_mode != 0 ? 'R' : 'N'); break;
    case 0x5900: function_sequence(screen, 'O'); break;
    case 0x5A00: function_sequence(screen, 'T'); break;
    case 0x5B00: function_sequence(screen, 'S'); break;
    default: break;
    }
}

}  // namespace

// An open local screen takes the key first. Then come the keys named in the switch, then the two
// function key ranges, and whatever is left is sent as a typed character. The switch has to stay
// ahead of the ranges, so that a named key whose code lies inside one keeps its own action.
void Hp_key(VtScreen* screen, WORD key) {
    if (!screen) return;
    if (screen->local_screen == HP_LOCAL_MODES_SCREEN) {
        // The handler returns true only for the modes key; after any other key the modes screen
        // stays open.
        if (Handle_hp_local_keys(screen, key)) leave_local_screen(screen);
        return;
    }
    if (screen->local_screen == HP_LOCAL_SOFTKEY_SCREEN) {
        // The softkey screen only shows the labels: any key closes it.
        leave_local_screen(screen);
        return;
    }
    switch (key) {
    case HP_KEY_TAB: send_text(screen, "\t"); return;
    case HP_KEY_RETURN:
        // Only return mode 3 makes Return a plain key: a tab in format mode, otherwise CR,
        // followed by LF when auto_linefeed is on. In every other mode it acts as Enter.
        if (screen->hp_return_mode != 3) {
            enter_key(screen);
        } else if (screen->format_mode) {
            send_text(screen, "\t");
        } else {
            Reformatter().Note_reformatted_screen_change(screen->session);
            send_text(screen, screen->auto_linefeed ? "\r\n" : "\r");
        }
        return;
    case HP_KEY_ENTER: enter_key(screen); return;
    case HP_KEY_BACK_TAB: function_sequence(screen, 'i'); return;
    case HP_KEY_SOFT_RESET:
        Hp_soft_reset(screen);
        // Hp_soft_reset does not touch the scanner, so its callers turn it on themselves, here as
        // for ESC g in the data stream.
        Devices().Turn_scanner_on(0);
        Hp_mark_changed(screen);
        return;
    case HP_KEY_HARD_RESET:
        Reset_hp_terminal(screen, true);
        Devices().Turn_scanner_on(0);
        Hp_mark_changed(screen);
        return;
    case 0x4700: function_sequence(screen, 'M'); return;
    case 0x4800: function_sequence(screen, 'A'); return;
    case 0x4900: function_sequence(screen, 'V'); return;
    case 0x4B00: function_sequence(screen, 'D'); return;
    case 0x4D00: function_sequence(screen, 'C'); return;
    case 0x4F00: function_sequence(screen, 'P'); return;
    case 0x5000: function_sequence(screen, 'B'); return;
    case 0x5100: function_sequence(screen, 'U'); return;
    case 0x5200: function_sequence(screen, 'L'); return;
    // The same toggle as 0x5800, but it starts mode 2, in which the cell pushed off the right
    // margin is lost.
    case 0x5300: function_sequence(screen, screen->hp_insert_mode != 0 ? 'R' : 'Q'); return;
    case HP_KEY_SOFTKEY_SCREEN: Draw_hp_softkey_screen(screen); return;
    case HP_KEY_MODES:
        if (screen->modes_key_enabled) Draw_hp_modes_screen(screen);
        return;
    default: break;
    }
    // The codes are 0x100 apart with a zero low byte, so HP_KEY_F1 + 0x200 gives softkey index 2.
    // The low-byte test keeps out codes that merely fall between two function keys.
    if (key >= HP_KEY_F1 && key <= HP_KEY_F8 && (key & 0xFF) == 0) {
        Hp_run_softkey(screen, (key - HP_KEY_F1) / 256);
        return;
    }
    if (key >= 0x5400 && key <= 0x5B00 && (key & 0xFF) == 0) {
        shifted_function_key(screen, key);
        return;
    }
    Vthp_send_typed_char(screen, key);
}

void Handle_hp_key(WORD key) {
    VtScreen* screen = shown_screen();
    if (screen && screen->settings.vt_level == 0) Hp_key(screen, key);
}

// With display_functions and strap_a both off, the sequence runs on the session's own screen and
// the host sees nothing. With either on it goes to the host, but only in remote mode; otherwise
// the key has no effect.
void Hp_send_function_sequence(VtScreen* screen, const BYTE* text, int length) {
    if (!screen) return;
    if (!screen->display_functions && !screen->strap_a) Hp_run_locally(screen, text, length);
    else if (screen->remote_mode) Vt_send_to_host(screen, text, static_cast<WORD>(length), false);
}

void Hp_lock_keyboard(VtScreen* screen) {
    if (!screen) return;
    screen->hp_keyboard_locked = 1;
    if (is_shown(screen)) Screen().UpdateCursorStatus();
}

void Hp_unlock_keyboard(VtScreen* screen) {
    if (!screen) return;
    screen->hp_keyboard_locked = 0;
    // The lock is cleared for a background session too, but the key queue is read without naming a
    // session, so only the shown session may empty it.
    if (!is_shown(screen)) return;
    Redisplay_needed = 1;
    Screen().UpdateCursorStatus();
    for (int i = 0; i < MAX_DROPPED_KEYS && Terminal().Key_available(); ++i) Terminal().Read_key();
}

// Releases everything that can hold the keyboard and drops the deferred operations unanswered.
// transmit_pending has to be cleared as well: while it is set, ESC b from the host does not unlock
// the keyboard. Cells, margins and format mode are not changed here.
void Hp_soft_reset(VtScreen* screen) {
    if (!screen) return;
    Clear_keyboard_lock(screen);
    Set_vthp_cursor_visible(screen, 1);
    Hp_unlock_keyboard(screen);
    screen->host_keyboard_lock = 0;
    screen->transmit_pending = 0;
    screen->pending_op_count = 0;
    if (is_shown(screen)) Screen().SignalMessageBeep();
}

void Draw_hp_softkey_screen(VtScreen* screen) {
    if (!screen) return;
    const View view = read_view(screen);
    start_local_screen(screen, HP_LOCAL_SOFTKEY_SCREEN, view);
    const HpBuffers* buffers = screen->HP_buffers;
    // Without buffers the screen stays empty, and the next key closes it like any softkey screen.
    if (!buffers) return;
    draw_key_labels(view, [buffers](int k) { return buffers->softkeys[k].label; });
}

void Draw_hp_modes_screen(VtScreen* screen) {
    if (!screen) screen = shown_screen();
    if (!screen) return;
    const View view = read_view(screen);
    start_local_screen(screen, HP_LOCAL_MODES_SCREEN, view);
    draw_key_labels(view, [](int k) { return MODE_LABELS[k]; });
    // The label starts at half the width plus 2, so plus 9 is its eighth and last column: 49 in an
    // 80-column view. Column 9 is the same place in the left half.
    const int right = view.columns / 2 + 9;
    if (screen->modify_all) put_mark(3, 9, true);
    if (screen->block_mode) put_mark(5, 9, true);
    if (screen->remote_mode) put_mark(7, 9, true);
    if (screen->page_mode) put_mark(1, right, true);
    if (screen->memory_lock) put_mark(3, right, true);
    if (screen->display_functions) put_mark(5, right, true);
    if (screen->auto_linefeed) put_mark(7, right, true);
    park_cursor(view);
}

// Toggles the mode of a function key and redraws its mark. Returns true when the caller should
// close the screen; without a record it returns false.
bool Handle_hp_local_keys(VtScreen* screen, WORD key) {
    if (!screen) screen = shown_screen();
    if (!screen) return false;
    const View view = read_view(screen);
    const int right = view.columns / 2 + 9;
    BYTE* mode = nullptr;
    int row = 0;
    int column = 0;
    switch (key) {
    case 0x3B00: Vthp_error_beep(screen); break;
    // Each row and column here must match the mark Draw_hp_modes_screen puts for the same mode, or
    // a toggle would leave the old mark standing.
    case 0x3C00: mode = &screen->modify_all, row = 3, column = 9; break;
    case 0x3D00: mode = &screen->block_mode, row = 5, column = 9; break;
    case 0x3E00: mode = &screen->remote_mode, row = 7, column = 9; break;
    case 0x3F00: mode = &screen->page_mode, row = 1, column = right; break;
    case 0x4000: mode = &screen->memory_lock, row = 3, column = right; break;
    case 0x4100: mode = &screen->display_functions, row = 5, column = right; break;
    case 0x4200: mode = &screen->auto_linefeed, row = 7, column = right; break;
    case HP_KEY_MODES: return true;
    default: break;
    }
    if (mode) {
        *mode = *mode ? 0 : 1;
        // Block mode has a second copy in the record, which must follow the toggle.
        if (mode == &screen->block_mode) screen->block_mode_shown = *mode;
        put_mark(row, column, *mode != 0);
    }
    park_cursor(view);
    return false;
}

void Show_hp_message_row() {
    // The message box may pump messages; a second call meanwhile is dropped.
    if (message_row_busy) return;
    VtScreen* screen = shown_screen();
    if (!screen || screen->settings.vt_level != 0) return;
    // Cleared before the row is checked, so a session without a message row does not stay due.
    // Parse_hp_data_stream sets it again after the next host block.
    screen->message_pending = 0;
    const int row = Setting_hp_message_row_number();
    const int rows = Hp_rows(screen);
    // The setting counts rows from 1; 0 or a row below the screen means that nothing is shown.
    if (row <= 0 || row > rows) return;
    // Set only after the early returns, so none of them can leave it set and block later messages.
    message_row_busy = true;
    const View view = read_view(screen);
    // The view's width is a BYTE from outside and could exceed the line buffers, which hold
    // VTHP_MAX_COLUMNS characters and a NUL.
    const int width = std::clamp(view.columns, 1, VTHP_MAX_COLUMNS);
    const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
    char lines[4][VTHP_MAX_COLUMNS + 1];
    bool has_text[4] = {false, false, false, false};
    // Rounded up: 80 columns in a view of 30 give (80 + 29) / 30 = 3 lines, the last with 20
    // characters and 10 blanks. What would need a fifth line is left out.
    const int line_count = std::min(4, (columns + width - 1) / width);
    for (int line = 0; line < line_count; ++line) {
        for (int i = 0; i < width; ++i) {
            const int column = line * width + i;
            // A cell takes two bytes, the character first: row 24 of an 80-column screen starts at
            // byte 2 * 23 * 80 = 3680. A zero character is a cell never written and counts as a
            // blank.
            BYTE character = column < columns ? screen->cells[2 * ((row - 1) * columns + column)] : BYTE{' '};
            if (character == 0) character = ' ';
            lines[line][i] = static_cast<char>(character);
            if (character != ' ') has_text[line] = true;
        }
        lines[line][width] = '\0';
    }
    // The first line decides: when it is blank there is neither a beep nor a message, whatever the
    // later lines hold.
    if (has_text[0]) {
        Vthp_error_beep(screen);
        const char* shown[4] = {lines[0], nullptr, nullptr, nullptr};
        for (int line = 1; line < line_count; ++line) {
            // A blank later line is passed as null, not as a string of spaces.
            if (has_text[line]) shown[line] = lines[line];
        }
        Screen().Display_zoq_message(shown[0], shown[1], shown[2], shown[3], screen->message_mode);
    }
    message_row_busy = false;
}

// Enters this module's handlers in the table through which the VT/HP layer calls them, so it must
// run before the layer uses these entries.
void Bind_hp_keyboard() {
    VthpParsers& parsers = Vthp_parsers();
    parsers.Hp_key = Hp_key;
    parsers.Draw_hp_modes_screen = Draw_hp_modes_screen;
    parsers.Draw_hp_softkey_screen = Draw_hp_softkey_screen;
    // Show_hp_message_row works on the session on the screen, which need not be the record passed
    // in, so that record's flag is cleared here.
    parsers.Show_hp_message_row = [](VtScreen* screen) {
        if (screen) screen->message_pending = 0;
        Show_hp_message_row();
    };
    parsers.Input_field = Get_vthp_input_field;
    parsers.Clear_field_at = Clear_vthp_field_at;
}
