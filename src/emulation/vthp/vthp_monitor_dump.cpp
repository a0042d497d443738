// The VT/HP session record as a session-monitor console receives it
// (message type 45): the VtScreen fields in their order, each at its natural
// alignment in a 32-bit layout, padded to the record's fixed size; then the
// attachment: the cell buffer, three offsets standing for the record's
// pointers into itself and that buffer, and the HP buffers of an HP
// session. Only the fields of the record's published layout go out; the
// per-session extras kept after the window title (the line being edited,
// bytes held while the network is down, the parser's cut sequence) do not,
// nor the characters typed into masked cells.
// Called through the emulation port on the user-interface thread.
#include "emulation/vthp/vthp_session.h"

#include "emulation/vthp/vt_screen.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "platform/byte_io.h"
#include "session/record_image.h"

#include <vector>

namespace {

constexpr DWORD SM_VT_SCREEN_DUMP = 45;
constexpr std::size_t VT_SCREEN_IMAGE_SIZE = 26612;
// The cell buffer the record points to: two bytes per cell of the largest
// screen, and two bytes the buffer keeps past the last cell (sent as 0).
constexpr std::size_t VT_CELL_BUFFER_IMAGE_SIZE = 7394;
static_assert(VT_CELL_BUFFER_IMAGE_SIZE >= sizeof(VtScreen::cells));

// Writes the record; *cells_offset is where its own cell plane went.
std::vector<BYTE> vt_screen_image(const VtScreen& s, std::uint32_t* cells_offset) {
    RecordImage r(VT_SCREEN_IMAGE_SIZE);
    r.u16(s.record_size);
    r.pointer();  // cells: its offset goes in the attachment
    *cells_offset = std::uint32_t(r.offset());
    r.bytes(s.cells, sizeof s.cells);
    r.u8(s.rendition);
    r.u8(s.saved_rendition);
    r.u8(s.session);
    r.u8(s.keyboard_disabled);
    r.bytes(&s.settings, sizeof s.settings);
    r.u8(s.cursor_row);
    r.u8(s.cursor_column);
    r.bytes(s.tab_stops, sizeof s.tab_stops);
    r.pointer();  // held_data
    r.u16(s.held_length);
    r.u16(s.held_capacity);
    r.u16(WORD(s.printer_controller));
    r.u8(s.print_job_open);
    r.u16(WORD(s.com_passthrough));
    r.u8(s.com_port_open);
    r.u8(s.cursor_visible);
    r.u8(s.caps_lock_mode);
    r.u8(s.block_mode_shown);
    for (WORD size : s.line_attributes) r.u16(size);
    r.pointer();  // gl
    r.pointer();  // gr
    r.pointer();  // gl_locked
    for (std::int16_t set : s.g_sets) r.u16(WORD(set));
    for (std::int16_t set : s.saved_g_sets) r.u16(WORD(set));
    r.u8(s.single_shift);
    r.u8(s.saved_row);
    r.u8(s.saved_col);
    r.u16(s.attribute);
    r.u16(s.saved_attribute);
    for (BYTE b : {s.top_margin, s.bottom_margin, s.origin_mode, s.autowrap, s.newline_mode, s.udk_locked,
                   s.insert_mode, s.cursor_keys_app, s.keypad_app, s.keyboard_locked, s.erase_all, s.edit_mode,
                   s.gatm, s.satm, s.matm, s.dec13, s.line_transmit, s.ttm, s.dec53, s.transmit_now, s.esc_s_sent,
                   s.field_separator, s.block_terminator, s.mark_enabled})
        r.u8(b);
    r.u16(WORD(s.mark_row));
    // The characters behind cells shown as '*' are what the user typed into
    // a masked field: a dump carries the plane's size but none of them.
    r.bytes(std::vector<BYTE>(sizeof s.masked_chars, 0).data(), sizeof s.masked_chars);
    r.bytes(s.cell_flags, sizeof s.cell_flags);
    r.u16(WORD(s.hp_insert_mode));
    r.u16(WORD(s.hp_alternate_set));
    r.u8(s.left_margin);
    r.u8(s.right_margin);
    r.u8(s.saved_left_margin);
    r.u8(s.saved_right_margin);
    r.bytes(s.saved_tab_stops, sizeof s.saved_tab_stops);
    for (BYTE b : {s.auto_linefeed, s.caps_mode, s.format_mode, s.block_mode, s.hp_keyboard_locked, s.hp_k_K,
                   s.hp_x_C, s.modify_all, s.hp_reserved, s.memory_lock, s.strap_a, s.strap_b, s.strap_c,
                   s.page_mode, s.strap_g, s.strap_h, s.strap_n, s.display_functions, s.remote_mode,
                   s.modes_key_enabled, s.message_mode, s.dc1_received, s.dc1_reply_sent})
        r.u8(b);
    r.u16(s.pending_op_count);
    r.u16(WORD(s.hp_k_bracket));
    r.u16(WORD(s.hp_return_mode));
    r.u16(WORD(s.hp_f_mode));
    r.u8(s.host_keyboard_lock);
    r.u8(s.transmit_pending);
    r.u8(s.locked_in_block_mode);
    r.u8(s.caps_lock_default);
    r.pointer();  // HP_buffers: they follow in the attachment
    r.u16(WORD(s.field_count));
    r.u16(WORD(s.fields_before_cursor));
    r.u8(s.in_field);
    r.u8(s.transfer_started);
    r.bytes(s.scan_terminator, sizeof s.scan_terminator);
    r.u8(s.scan_terminator_len);
    r.u8(s.has_combining);
    r.u8(s.cluster_base);
    r.u8(s.cluster_second);
    r.u8(s.cluster_third);
    r.u32(std::uint32_t(s.cluster_count));
    r.u8(s.cluster_row);
    r.u8(s.cluster_col);
    r.bytes(s.combining, sizeof s.combining);
    r.bytes(s.colours, sizeof s.colours);
    r.u8(s.columns);
    r.u8(s.deccolm_locked);
    r.u8(s.dbcs_row);
    r.u8(s.dbcs_col);
    r.u8(s.dbcs_shift);
    r.bytes(s.window_title, sizeof s.window_title);
    return r.take();
}

}  // namespace

bool Vthp_monitor_dump(int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) {
    const VtScreen* screen = type == SM_VT_SCREEN_DUMP ? Vthp_screen(index) : nullptr;
    if (!screen || !record || !attachment) return false;
    std::uint32_t cells_offset = 0;
    *record = vt_screen_image(*screen, &cells_offset);
    attachment->clear();
    attachment->reserve(VT_CELL_BUFFER_IMAGE_SIZE + 12);
    attachment->insert(attachment->end(), screen->cells, screen->cells + sizeof screen->cells);
    attachment->resize(VT_CELL_BUFFER_IMAGE_SIZE, 0);
    // The record's cell pointer, relative to the record: it always points at
    // the record's own plane here. The other two stand for pointers into the
    // cell buffer, which this record does not keep: 0, as for a null pointer.
    Append_u32le(*attachment, cells_offset);
    Append_u32le(*attachment, 0);
    Append_u32le(*attachment, 0);
    Vthp_parsers().Hp_buffers_image(screen, attachment);
    return true;
}
