#pragma once
// The configuration port: how the layers of a session reach the terminal
// configuration. Loading a host's configuration is an entry of the port (its
// default is the configuration store's own loader, which a test may swap);
// the values the emulations act on are read through the settings below, each
// named by what it does, so no emulation reads the configuration record or
// the loader's side values by their positions.
//
// Settings are read from the configuration in force at each call, so a
// reload needs no copy step; without a configuration each gives its start-up
// value. User-interface thread only.

#include "foundation/host_config.h"
#include "platform/win_types.h"

#include <cstddef>
#include <cstdint>

struct ConfigPort {
    // Mode 2: TERMCFG.BIN only; 1: with the host's records.
    void (*Load_host_config)(int session, int host_index, int mode, bool apply) = ::Load_host_config;
};

ConfigPort& Config();

// ---- VT/HP settings
// The colours bold text takes in place of its own: 0 not set, else the
// colour index + 1.
BYTE Setting_bold_foreground();
BYTE Setting_bold_background();
// Spaces after a Thai cluster make up for the combining bytes that took no
// column, so that host-padded text stays aligned.
bool Setting_thai_spacing();
// Resetting send/receive mode (SRM) enters edit mode, with TAB between the
// fields and CR at the end of a block.
bool Setting_block_on_srm();
// After each host block of a VT/HP session, `length` cells are copied from
// (source_row, source_column) to (destination_row, destination_column).
struct CellCopyRule {
    BYTE source_row;
    BYTE source_column;
    BYTE destination_row;
    BYTE destination_column;
    BYTE length;
};
// False when no rule is configured.
bool Setting_cell_copy_rule(CellCopyRule* rule);
// Typed data of a VT/HP session are edited locally and sent a line at a time.
bool Setting_line_edit_mode();
// VtBackspaceMode: the user configured the Backspace handling of VT/HP
// sessions; then *key (when given) is the key code the key handler turns into
// Backspace (VtBackspaceKey). False when the mode is not set.
bool Setting_backspace_key(WORD* key);
// The view stays where it is while the host writes (no follow of the cursor).
bool Setting_view_fixed();
// Columns a new VT/HP session starts with (80 or 132).
int Setting_vt_start_columns();
// Rows of a VT/HP screen as configured (24 without a configuration).
int Setting_vt_rows();
// HP sessions show their message row.
bool Setting_hp_message_row();
// Which row that is (1 up; 0 none).
int Setting_hp_message_row_number();
// A user's move of the cursor on a VT session is reported to the host.
bool Setting_report_cursor_moves();
// Double-byte text is shown as it is laid out on the display (a pair may
// take one column).
bool Setting_double_byte_display();

// Caps lock at start-up (0/212): 1 follow the keyboard, 2 keep our own, 3
// start locked. Set by the configuration command.
extern std::uint8_t CapsLockMode;
// A VT/HP session's caps lock when it is set up: 1 on, 3 left as it is,
// anything else off. Its own setting, not the shell's caps-lock mode above:
// with that one's default (1, follow the keyboard) every VT session would
// start with caps lock on.
extern std::uint8_t VtCapsLockSetting;

// The VT/HP settings block of the configuration (from the terminal level
// on) copied into `out`; false, with nothing copied, without a configuration.
bool Setting_vthp_block(void* out, std::size_t size);
// The text that ends a scan of a VT/HP session: its length (at most `size`),
// the field copied into `out` and zero-filled past it; -1, with nothing
// copied, without a configuration.
int Setting_scan_terminator(BYTE* out, std::size_t size);

// Scan affixes of VT/HP sessions, each a field of at most SCAN_AFFIX_SIZE
// bytes: copied into out (at most size bytes) and their length returned; 0
// when none is configured. The global prefix counts only while it is
// enabled; per-symbology affixes exist for symbologies 0-58.
constexpr int SCAN_AFFIX_SIZE = 20;
int Setting_scan_strip_text(BYTE* out, std::size_t size);
int Setting_scan_global_prefix(BYTE* out, std::size_t size);
int Setting_scan_symbology_prefix(int symbology, BYTE* out, std::size_t size);
int Setting_scan_symbology_suffix(int symbology, BYTE* out, std::size_t size);
