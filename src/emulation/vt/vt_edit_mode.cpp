// Edit mode, block transfer and the printer controller. For now: the printer
// controller goes on with CSI 5 i (or CSI ? 5 i) and off with CSI 4 i (or
// CSI ? 4 i), its data dropped unless a print job sink is set; there are no
// host fields, areas or block transfers yet.

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "session/neighbour_ports.h"

void Vt_csi_equals_mode(VtScreen*, int&, BYTE) {}

void Vt_media_copy(VtScreen* screen, int& position, bool dec_private) {
    int values[VT_MAX_PARAMETERS];
    int count = 0;
    if (!Vt_read_parameters(position + (dec_private ? 1 : 0), 'i', values, VT_MAX_PARAMETERS, &count)) return;
    if (values[0] == 5) {
        screen->printer_controller = 1;
        screen->print_job_open = Devices().Open_print_job(screen->session);
    } else if (values[0] == 4) {
        screen->printer_controller = 0;
        screen->print_job_open = 0;
    }
}

void Vt_start_selected_area(VtScreen*) {}
void Vt_end_selected_area(VtScreen*) {}
void Vt_start_guarded_area(VtScreen*) {}
void Vt_end_guarded_area(VtScreen*) {}
void Send_block_transfer(VtScreen*) {}
bool Vt_field_delimiter(VtScreen*, BYTE) { return false; }
void Vt_delete_char_in_field(VtScreen*) {}
bool Vt_cursor_in_input_field(const VtScreen*) { return false; }
bool Vt_next_field(VtScreen*, int) { return false; }
bool Vt_previous_field(VtScreen*) { return false; }
bool Vt_cursor_in_selected_area(const VtScreen*) { return false; }
void Vt_edit_mode_tab(VtScreen* screen) { Vt_next_field(screen, 0); }
