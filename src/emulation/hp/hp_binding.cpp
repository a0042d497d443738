// Binds the HP 700/92 parser, reset, keys, local screens and field query
// into the VT/HP layer's parser table.
#include "emulation/hp/hp_services.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_internal.h"
#include "emulation/hp/hp_keyboard.h"

#include "emulation/vthp/vthp_parsers.h"
#include "session/record_image.h"
#include "session/session_modules.h"

void Bind_hp_parser() {
    VthpParsers& parsers = Vthp_parsers();
    parsers.Parse_hp = Parse_hp_data_stream;
    parsers.Reset_hp_terminal = Reset_hp_terminal;
    parsers.Hp_ampersand = Hp_vt_ampersand;
    parsers.Idle = Hp_idle;
    Bind_hp_keyboard();
    parsers.Hp_cursor_at_field_start = [](VtScreen* screen) {
        // Cells are numbered row by row: row 2, column 5 on an 80-column screen is cell 165.
        const int cell = screen->cursor_row * screen->columns + screen->cursor_column;
        // The buffers and the cell range are tested before HP_info is indexed; without buffers or
        // outside the range the answer is false.
        return screen->HP_buffers && cell >= 0 && cell < VTHP_SCREEN_CELLS &&
               (screen->HP_buffers->HP_info[cell] & HP_FIELD_CODE) == HP_FIELD_UNPROTECTED;
    };
    parsers.Hp_control = Hp_control_char;
    parsers.Hp_buffers_image = Hp_buffers_image;
    Register_session_module(Bind_hp_parser, nullptr);
}

// The HP buffers for a console's screen dump: the block's fields in order,
// each at its natural alignment, padded to the block's published size.
bool Hp_buffers_image(const VtScreen* screen, std::vector<BYTE>* image) {
    constexpr std::size_t HP_BUFFERS_IMAGE_SIZE = 16438;
    // On a null argument or a screen without HP buffers, the image is left untouched.
    if (!screen || !screen->HP_buffers || !image) return false;
    const HpBuffers& b = *screen->HP_buffers;
    RecordImage r(HP_BUFFERS_IMAGE_SIZE);
    r.u16(b.size);
    // The current softkeys go first, then the saved set; this order and the field order below fix
    // the offsets in the dump.
    for (const HpSoftkey* keys : {b.softkeys, b.saved_softkeys})
        for (int i = 0; i < HP_SOFTKEYS; ++i) {
            r.u16(keys[i].attribute);
            r.bytes(keys[i].label, sizeof keys[i].label);
            r.bytes(keys[i].string, sizeof keys[i].string);
        }
    r.bytes(b.HP_info, sizeof b.HP_info);
    for (WORD op : b.op_queue) r.u16(op);
    const std::vector<BYTE> bytes = r.take();
    // Appended, so whatever the caller has already put in the image stays in front.
    image->insert(image->end(), bytes.begin(), bytes.end());
    return true;
}

void Hp_vt_ampersand(VtScreen* screen, BYTE* data, int length, int& position) {
    // The search starts one byte before position, so position must be at least 1 on entry.
    const int final_index = Hp_find_sequence_final(data, length, position - 1);
    if (final_index < 0) {
        // With no final character in the data, the rest of the block is consumed and nothing is
        // dispatched. Otherwise position goes by reference to the dispatcher along with the
        // final's index.
        position = length;
        return;
    }
    Hp_ampersand_dispatch(screen, data, length, position, final_index);
}
