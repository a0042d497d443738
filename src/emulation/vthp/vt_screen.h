#pragma once
// The per-session record of the VT and HP 700/92 emulations (VtScreen) and
// the copy of the configuration's VT/HP settings block that each record
// takes at set-up.
//
// One record per VT/HP session, allocated zero-filled at set-up and freed at
// shut-down; Vt_screens[session] is null when the session has none. The
// record is read by the terminal core (cursor, columns, cells, colours, line
// attributes, local screen) and written by the VT and HP parsers through the
// layer's cell writers. User-interface thread only.
//
// Field names are those the terminal core reads; cursor_column, colours and
// line_attributes are the cursor column, the colour byte of each cell and the
// line size of each row.

#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>

constexpr int VTHP_SESSIONS = 4;
// The cell_flags bit of a cell in a masked-input area: shown as "*", what is
// typed there is a password's.
constexpr BYTE VTHP_CELL_MASKED = 0x10;
// Cells of the largest VT/HP screen (28 x 132); every per-cell plane has this
// many entries and a row's stride is the session's current column count.
constexpr int VTHP_MAX_ROWS = 28;
constexpr int VTHP_MAX_COLUMNS = 132;
constexpr int VTHP_SCREEN_CELLS = VTHP_MAX_ROWS * VTHP_MAX_COLUMNS;
constexpr int VTHP_TAB_STOPS = 134;

// The configuration's VT/HP settings block (120 bytes starting at
// VtTerminalLevel in the terminal configuration image), as copied into each
// record. Members in image order; the configuration's option numbers (group 4)
// are in the comments.
#pragma pack(push, 1)
struct VtSettings {
    std::int16_t vt_level;        // 0 HP 700/92, 1 VT100, 2 and up VT220 and later
    BYTE local_echo;              // 4/2
    BYTE c1_8bit;                 // 4/3: replies use 8-bit introducers
    BYTE dlem_highlight;          // 4/7
    BYTE no_c1_setting;           // 4/42: 0x80-0x9F are characters, not controls
    char answerback[101];         // 4/38, 4/9
    BYTE esc_r_enabled;           // 4/22: ESC R device commands obeyed
    BYTE escape_substitute;       // 4/23: a host byte taken as ESC (27 = none)
    BYTE field_delims_on;         // 4/39
    BYTE field_start_char;        // 4/40
    BYTE field_end_char;          // 4/41
    BYTE backarrow_del;           // 4/8: Backspace sends DEL and DEL sends BS
    BYTE key_click;               // copy of the key-click toggle
    BYTE beep_enabled;            // 4/11: error beeps of this session sound
    BYTE scanner_mode;            // 4/12: 0-3
    BYTE host_cursor_option;      // 4/25
    BYTE report_size_on_connect;  // 4/26
    BYTE device_command_value;    // 4/43
    BYTE reserved;
};
#pragma pack(pop)
constexpr std::size_t VT_SETTINGS_SIZE = 120;
static_assert(sizeof(VtSettings) == VT_SETTINGS_SIZE);
static_assert(offsetof(VtSettings, answerback) == 6);
static_assert(offsetof(VtSettings, escape_substitute) == 108);
static_assert(offsetof(VtSettings, key_click) == 113);

// The HP emulation's buffers (softkeys, HP cell attributes); defined and
// allocated by the HP emulation, freed with the record.
struct HpBuffers;
// An xterm host's second screen and its saved window titles; defined and
// allocated (plain memory) by the VT emulation when first used, freed with
// the record.
struct VtXtermScreens;

// Size of the capture buffer that a script's escape-sequence action lends
// (99 bytes and a NUL).
constexpr int VT_REPLY_CAPTURE_SIZE = 100;
// Line-edit mode keeps a line of at most 39 bytes; a send that would reach 40
// goes out at once.
constexpr int VT_LINE_EDIT_LIMIT = 40;
// Network-down queue: fewer than 50 bytes are kept.
constexpr int VT_PENDING_SEND_LIMIT = 50;
// Local echo asked for while the session's own parse runs is kept and shown
// after it; more than this is dropped (a typed line is far shorter).
constexpr int VT_DEFERRED_ECHO_LIMIT = 256;
// Parameters of a control sequence kept across blocks (as many as the
// parser keeps of any sequence).
constexpr int VT_KEPT_CSI_PARAMETERS = 16;
// Where an escape sequence cut by the end of a block stands (esc_state).
constexpr BYTE VT_ESC_NONE = 0;
constexpr BYTE VT_ESC_ESCAPE = 1;      // the ESC (and any controls after it) ended the block
constexpr BYTE VT_ESC_FINAL = 2;       // an intermediate was read; its final byte is to come
constexpr BYTE VT_ESC_DCS = 3;         // inside a device control string being skipped
constexpr BYTE VT_ESC_DCS_ESCAPE = 4;  // ... right after an ESC in it, which ends it with the next byte
constexpr BYTE VT_ESC_SEQUENCE = 5;    // a sequence its handler reads whole (ESC $, %, &, R, X, ]) is under way
constexpr BYTE VT_ESC_PASSTHROUGH_END = 6;  // a pass-through mode's ending sequence is being decided

struct VtScreen {
    WORD record_size;
    // Two bytes per cell (character, attribute). The terminal core reads the
    // record's own plane; it has no shared display buffer to redirect it to.
    BYTE cells[2 * VTHP_SCREEN_CELLS];
    BYTE rendition;
    BYTE saved_rendition;
    BYTE session;
    BYTE keyboard_disabled;
    VtSettings settings;
    BYTE cursor_row;
    BYTE cursor_column;
    BYTE tab_stops[VTHP_TAB_STOPS];
    BYTE* held_data;  // an incomplete escape sequence, always beginning with ESC
    WORD held_length;
    WORD held_capacity;
    std::int16_t printer_controller;
    BYTE print_job_open;
    std::int16_t com_passthrough;
    BYTE com_port_open;
    BYTE cursor_visible;
    BYTE caps_lock_mode;
    BYTE block_mode_shown;
    WORD line_attributes[VTHP_MAX_ROWS];  // 0 normal, 1 double width, 2/3 double-height top/bottom
    std::int16_t* gl;
    std::int16_t* gr;
    std::int16_t* gl_locked;
    std::int16_t g_sets[4];
    std::int16_t saved_g_sets[4];
    BYTE single_shift;
    BYTE saved_row;
    BYTE saved_col;
    WORD attribute;  // low byte attribute bits, bits 8-11 foreground, 12-15 background
    WORD saved_attribute;
    BYTE top_margin;
    BYTE bottom_margin;
    BYTE origin_mode;
    BYTE autowrap;
    BYTE newline_mode;
    BYTE udk_locked;
    BYTE insert_mode;
    BYTE cursor_keys_app;
    BYTE keypad_app;
    BYTE keyboard_locked;  // VT keyboard action mode
    BYTE erase_all;
    BYTE edit_mode;
    BYTE gatm, satm, matm, dec13, line_transmit, ttm, dec53, transmit_now, esc_s_sent;
    BYTE field_separator;
    BYTE block_terminator;
    BYTE mark_enabled;
    std::int16_t mark_row;  // -1 none
    BYTE masked_chars[VTHP_SCREEN_CELLS];
    BYTE cell_flags[VTHP_SCREEN_CELLS];  // 0x01 protected, 0x02 area start, 0x04 input, 0x08 field start, 0x10 masked, 0x20 qualified-area start
    std::int16_t hp_insert_mode;
    std::int16_t hp_alternate_set;
    BYTE left_margin;
    BYTE right_margin;
    BYTE saved_left_margin;
    BYTE saved_right_margin;
    BYTE saved_tab_stops[VTHP_MAX_COLUMNS];
    BYTE auto_linefeed, caps_mode, format_mode, block_mode, hp_keyboard_locked, hp_k_K, hp_x_C, modify_all,
        hp_reserved, memory_lock, strap_a, strap_b, strap_c, page_mode, strap_g, strap_h, strap_n,
        display_functions, remote_mode, modes_key_enabled, message_mode, dc1_received, dc1_reply_sent;
    WORD pending_op_count;
    std::int16_t hp_k_bracket;
    std::int16_t hp_return_mode;
    std::int16_t hp_f_mode;
    BYTE host_keyboard_lock;
    BYTE transmit_pending;
    BYTE locked_in_block_mode;
    BYTE caps_lock_default;
    HpBuffers* HP_buffers;  // null for VT sessions
    std::int16_t field_count;
    std::int16_t fields_before_cursor;
    BYTE in_field;
    BYTE transfer_started;
    BYTE scan_terminator[20];
    BYTE scan_terminator_len;
    BYTE has_combining;
    // Combining-cluster state: base, second byte (255 none), third, count, position.
    BYTE cluster_base;
    BYTE cluster_second;
    BYTE cluster_third;
    std::int32_t cluster_count;
    BYTE cluster_row;
    BYTE cluster_col;
    BYTE combining[2 * VTHP_SCREEN_CELLS];  // up to two combining bytes per cell
    BYTE colours[VTHP_SCREEN_CELLS];        // colour byte per cell (attribute word >> 8)
    BYTE columns;                           // 80 or 132
    BYTE deccolm_locked;
    BYTE dbcs_row;
    BYTE dbcs_col;
    BYTE dbcs_shift;
    char window_title[100];

    // Kept per session rather than process-wide, so one session cannot change
    // another's behaviour: 8-bit controls off (set from the character-set file
    // at set-up and by the VT parser), the typed line of line-edit mode, the
    // bytes queued while the network is down, local echo waiting for the end of
    // the session's own parse, and the depth of that parse.
    BYTE no_c1_controls;
    BYTE line_edit[VT_LINE_EDIT_LIMIT];
    WORD line_edit_count;
    BYTE pending_send[VT_PENDING_SEND_LIMIT];
    WORD pending_send_count;
    BYTE deferred_echo[VT_DEFERRED_ECHO_LIMIT];
    WORD deferred_echo_count;
    BYTE parse_depth;

    // Shown over the session by the HP local modes (10) and softkey (11)
    // screens; an HP message row waits to be shown.
    BYTE local_screen;
    BYTE message_pending;
    // The private screen-size report is due when the connection comes up
    // (from the settings' report-size-on-connect at set-up; the connection
    // layer sends it).
    BYTE screen_size_report_pending;

    // Facts of the session the VT parser reads at every character, looked up
    // once per parsed block and again after a column switch: the rows, the
    // default colour byte and whether the display is double-byte. 0 rows:
    // not looked up yet.
    BYTE cached_rows;
    BYTE cached_default_colour;
    BYTE cached_dbcs;

    // A control sequence cut by the end of a block, kept as parsed so far
    // instead of as bytes: its parameters go on accumulating from the next
    // block and it is dispatched once, at its final byte. csi_open 0: none.
    BYTE csi_open;
    BYTE csi_prefix;            // "?", ">", "=", "!" or 0
    WORD csi_length;            // bytes so far from the ESC (the hold limit applies)
    WORD csi_separators;        // ";" so far, saturating
    std::int32_t csi_values[VT_KEPT_CSI_PARAMETERS];

    // Likewise an escape sequence cut before its kind was known, one waiting
    // for the final byte after its intermediate, and a device control string
    // being skipped: kept as a state (VT_ESC_*), not as held bytes.
    BYTE esc_state;
    BYTE esc_intermediate;  // " ", "#", "(", ")", "*" or "+" while VT_ESC_FINAL
    // Bytes the host sent so far from the ESC (the hold limit applies) of a
    // skipped string, of a sequence waiting for the final after its
    // intermediate, and of a kept sequence whose finder works in place (whose
    // kept bytes lack the controls run and removed from it).
    WORD esc_length;

    // The bytes so far, from the ESC, of a sequence that its handler reads
    // whole (VT_ESC_SEQUENCE) or of a pass-through mode's ending
    // (VT_ESC_PASSTHROUGH_END), cut by the end of a block: only the
    // sequence's own bytes, at most the hold limit, kept until the next block
    // brings its end. Allocated when first needed, freed with the record.
    BYTE* sequence_data;
    WORD sequence_length;
    WORD sequence_capacity;
    BYTE sequence_escape_sent;  // VT_ESC_PASSTHROUGH_END: the ESC came from the host (not an 8-bit introducer)
    // HP: a parameterised sequence (ESC &, ESC ), ESC *) longer than the hold
    // limit is being skipped to its final byte, wherever the reads cut it.
    BYTE hp_skipping_sequence;

    // The printable-run writer's translation of every byte through the
    // invoked GL and GR sets (0: the byte goes the long way), built when
    // first needed after the sets, the 8-bit control setting or the
    // character-set tables may have changed. run_table_key 0: not built.
    std::int32_t run_table_key;
    BYTE run_table[256];

    // Null until an xterm host switches screens or saves its title.
    VtXtermScreens* xterm_screens;

    // The graphic character the host wrote last, for REP; 0 once a control
    // function came after it (the repeat then has nothing to repeat).
    BYTE repeat_character;
};

extern VtScreen* Vt_screens[VTHP_SESSIONS];
