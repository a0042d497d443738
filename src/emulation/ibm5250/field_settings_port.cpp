// Binds the 5250 field queries and scan settings into the script-host port,
// so that the script engine's field actions reach them.

#include "emulation/ibm5250/field_settings.h"
#include "session/script_host_port.h"

// Each slot is filled through a reference into the object that Script_host() hands out, so the
// assignments land in the shared port; a local copy of the fields would be filled and then lost.
// The slots take plain assignments with nothing allocated, so binding a second time gives the same
// result. Bind_ibm5250_emulation calls this after it has bound the 5250 emulation port, and it
// touches no slot outside the fields group.
void Bind_5250_script_fields() {
    ScriptHostPort& port = Script_host();
    ScriptFieldPort& f = port.fields;
    f.Num_fields = Get_5250_num_fields;
    f.Field_index = Get_5250_field_index;
    f.Field_index_row_text = Get_5250_field_index_row_text;
    f.Field_index_column_text = Get_5250_field_index_column_text;
    f.Field_row = Get_5250_field_row;
    f.Field_column = Get_5250_field_column;
    f.Field_length = Get_5250_field_length;
    f.Num_field_data_ids = Get_5250_num_field_data_ids;
    f.Num_field_symbology_ids = Get_5250_num_field_symbology_ids;
    f.Field_com_data_field = Get_5250_field_com_data_field;
    f.Set_field_data_id = Set_5250_field_data_id;
    f.Set_field_symbology_id = Set_5250_field_symbology_id;
    f.Field_symbology_operator = Get_5250_field_symbology_operator;
    f.Set_field_append_scan_data = Set_5250_field_append_scan_data;
    f.Set_field_com_data_field = Set_5250_field_com_data_field;
    f.Set_field_prefix_scan_data = Set_5250_field_prefix_scan_data;
    f.Field_append_scan_data = Get_5250_field_append_scan_data;
    f.Field_data_id = Get_5250_field_data_id;
    f.Field_prefix_scan_data = Get_5250_field_prefix_scan_data;
    f.Field_symbology_id = Get_5250_field_symbology_id;
}
