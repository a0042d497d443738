// Control sequences: the prefix routing, the routing of the final byte by its
// class, and the parameter reader the handlers share.

#include "emulation/vt/vt_internal.h"

#include "emulation/vthp/vthp_services.h"

#include <algorithm>

namespace {

// Parameters the parser read before dispatching (Vt_csi_dispatch_parameters):
// the next handler's reading takes them instead of the block, once, so that
// a parse nested in a handler reads its own block again.
struct ParsedParameters {
    const int* values = nullptr;
    int count = 0;
};
ParsedParameters parsed;

// CSI ! p: DECSTR when the "p" stands right after the "!".
void csi_bang(VtScreen* screen, int position, BYTE final) {
    if (final == 'p' && position + 1 < Host_data_block.length && Host_data_block.data[position + 1] == 'p') {
        Vt_soft_reset(screen);
        Vt_scanner_on(screen);
    }
}

void csi_greater(VtScreen* screen, int position, BYTE final) {
    if (final == 'c') {
        Vt_report_secondary_attributes(screen);
    } else if (final == 's') {
        int values[VT_MAX_PARAMETERS];
        int count = 0;
        if (!Vt_read_parameters(position + 1, final, values, VT_MAX_PARAMETERS, &count)) return;
        if (values[0] == 0) Vt_cursor_top_left(screen);
        else if (values[0] == 1) Vt_cursor_bottom_left(screen);
    }
}

}  // namespace

int Vt_read_parameter_list(int position, BYTE final, int* values, int capacity, int* count, int* complete) {
    if (parsed.values) {
        const int n = std::min(parsed.count, capacity);
        std::copy(parsed.values, parsed.values + n, values);
        std::fill(values + n, values + capacity, 0);
        *count = *complete = n;
        parsed = {};
        return -1;
    }
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    int kept[VT_MAX_PARAMETERS + 1] = {};
    int separators = 0;
    int i = position;
    Vt_scan_parameter_bytes(data, i, length, kept, separators);
    const int n = separators + 1;
    const int read = std::min({n, capacity, VT_MAX_PARAMETERS});
    std::copy(kept, kept + read, values);
    std::fill(values + read, values + capacity, 0);
    *count = std::min(n, capacity);
    // The parameter under way when a foreign byte stops the list is not
    // complete; those before it are.
    const bool ended_by_final = i < length && data[i] == final;
    *complete = ended_by_final ? *count : std::min(n - 1, capacity);
    return i;
}

bool Vt_read_parameters(int position, BYTE final, int* values, int capacity, int* count) {
    int complete = 0;
    const int stop = Vt_read_parameter_list(position, final, values, capacity, count, &complete);
    return stop < 0 || (stop < Host_data_block.length && Host_data_block.data[stop] == final);
}

void Vt_csi_dispatch(VtScreen* screen, int& position, BYTE final) {
    const int length = Host_data_block.length;
    const bool vt200 = screen->settings.vt_level >= 2;
    const BYTE first = position < length ? Host_data_block.data[position] : 0;
    // The handlers read from their own copy; the sequence ends at its final
    // whatever they read.
    int at = position;
    const bool prefixed = first == '!' || first == '=' || first == '>' || first == '?';
    if (prefixed || final != 'b') Vt_forget_repeat(screen);
    switch (first) {
    case '!':
        if (vt200) csi_bang(screen, at, final);
        break;
    case '=':
        Vt_csi_equals_mode(screen, at, final);
        break;
    case '>':
        if (vt200) csi_greater(screen, at, final);
        break;
    case '?':
        Vt_dec_private_mode(screen, at, final);
        break;
    default:
        Vt_csi_final_dispatch(screen, at, final);
        break;
    }
    Vt_skip_to_final(position, final);
}

void Vt_csi_dispatch_parameters(VtScreen* screen, BYTE prefix, bool empty, const int* values, int count,
                                BYTE final) {
    const bool vt200 = screen->settings.vt_level >= 2;
    const ParsedParameters outer = parsed;
    parsed = {values, count};
    // The handlers' positions are not read while the parameters are given.
    int at = 0;
    if (prefix != 0 || final != 'b') Vt_forget_repeat(screen);
    switch (prefix) {
    case '!':
        if (vt200 && final == 'p' && empty) {
            Vt_soft_reset(screen);
            Vt_scanner_on(screen);
        }
        break;
    case '=':
        Vt_csi_equals_mode(screen, at, final);
        break;
    case '>':
        if (vt200) csi_greater(screen, at, final);
        break;
    case '?':
        Vt_dec_private_mode(screen, at, final);
        break;
    default:
        Vt_csi_final_dispatch(screen, at, final);
        break;
    }
    parsed = outer;
}

void Vt_csi_final_dispatch(VtScreen* screen, int& position, BYTE final) {
    if (final >= 'A' && final <= 'Z') Vt_csi_upper_final(screen, position, final);
    else if (final >= 'n' && final <= 'z') Vt_csi_final_n_to_r(screen, position, final);
    else if (final >= 'a' && final <= 'm') Vt_csi_lower_final(screen, position, final);
    else Vt_csi_other_final(screen, position, final);
}
