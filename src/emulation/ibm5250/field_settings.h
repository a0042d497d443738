#pragma once
// 5250 field queries for scripts, the reformatter and the core (field
// numbers 0-based, rows and columns of results 1-based), writing text into a
// field, and the per-field scan settings: data IDs and symbology IDs with
// the and/or operator, the append flag, a prefix and the COM data field.
// Settings come from script actions and from annotations the host writes
// beside a field, read anew for every new screen. One set of settings for
// the program, describing the current 5250 screen. User-interface thread.

#include "emulation/ibm5250/ibm5250_services.h"
#include "platform/win_types.h"

#include <string>

// Room for annotation texts of one screen, bytes (each text and prefix is
// kept with its terminator).
constexpr int ANNOTATION_POOL_SIZE = 500;

struct FieldScanSettings5250 {
    bool data_id_set = false;
    std::string data_ids;        // Field_data_id_string
    bool data_ids_owned = false; // set by a script action (else from an annotation)
    bool append = false;
    bool prefix_set = false;
    std::string prefix;          // Field_prefix_string
    bool prefix_owned = false;
};

// The settings of the current screen's fields and what is shared among them;
// Reset_5250_field_settings_state puts it back whole.
struct FieldSettingsState5250 {
    FieldScanSettings5250 fields[IBM5250_FIELD_LIMIT];
    bool any_set = false;  // some field has settings
    bool com_data_flag = false;
    int com_data_field = 0;
    int annotation_pool_used = 0;  // bytes of ANNOTATION_POOL_SIZE
};
const FieldSettingsState5250& Field_settings_5250();

// Identifier characters: B-Z 0-24, a-z 25-50, 0-7 51-58, 8 102; -1 else.
int Symbology_id_to_code(BYTE id);
BYTE Symbology_code_to_id(int code);

// ---- Queries (session 0-3; the none result when there is no 5250 screen)
int Get_5250_num_fields(int session);
int Get_5250_field_index(int session, int row, int column);
int Get_5250_field_index_row_text(int session, const char* text, bool text_before_field, bool ignore_case);
int Get_5250_field_index_column_text(int session, const char* text, bool text_above_field, bool ignore_case);
int Get_5250_field_row(int session, int field);
int Get_5250_field_column(int session, int field);
int Get_5250_field_length(int session, int field);
int Get_5250_num_field_data_ids(int session, int field);
int Get_5250_num_field_symbology_ids(int session, int field);
// The buffers take `size` bytes in all, the terminator included.
void Get_5250_field_data_id(int session, int field, int n, char* buffer, int size);
void Get_5250_field_symbology_id(int session, int field, int n, char* buffer, int size);
bool Get_5250_field_symbology_operator(int session, int field);
bool Get_5250_field_append_scan_data(int session, int field);
void Get_5250_field_prefix_scan_data(int session, int field, char* buffer, int size);
int Get_5250_field_com_data_field(int session);

// ---- Settings
bool Set_5250_field_data_id(int session, int field, const char* text);
bool Set_5250_field_symbology_id(int session, int field, const char* name, bool and_operator);
bool Set_5250_field_append_scan_data(int session, int field, bool flag);
bool Set_5250_field_com_data_field(int session, int field, bool flag);
bool Set_5250_field_prefix_scan_data(int session, int field, const char* text);
bool Put_5250_field_text(int session, int field, const char* text);
// Row and column 0-based.
bool Clear_5250_field_at(int session, int row, int column, bool move_cursor);

void Read_5250_field_annotations(const Screen5250& screen, int field);
void Parse_5250_field_data_id(int field, const std::string& text);
// The field settings are off by configuration.
bool Field_settings_off_5250();

// Binds the queries and settings above into the script-host port
// (field_settings_port.cpp).
void Bind_5250_script_fields();

// Tests: every slot empty.
void Reset_5250_field_settings_state();
