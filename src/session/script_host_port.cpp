// The script-host port and its defaults.
#include "session/script_host_port.h"

namespace {

ScriptHostPort default_script_host() {
    ScriptHostPort p{};
    p.PutKey = [](WORD, BYTE) { return false; };
    p.Move_host_cursor = [](int, int) {};
    p.GetScreenCursor = [](BYTE* row, BYTE* column) {
        if (row) *row = 0;
        if (column) *column = 0;
    };
    p.GetScreenRowText = [](int, int, int, char16_t* buffer, int length) {
        if (buffer && length > 0) buffer[0] = 0;
        return 0;
    };
    p.Display_overlay_lines_w = [](const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                   const char16_t*, const char16_t*) { return false; };
    p.Run_escape_sequence = [](int, const BYTE*, int, char* reply) {
        if (reply) reply[0] = 0;
        return false;
    };
    ScriptFieldPort& f = p.fields;
    f.Num_fields = [](int) { return 0; };
    f.Field_index = [](int, int, int) { return -1; };
    f.Field_index_row_text = [](int, const char*, bool, bool) { return -1; };
    f.Field_index_column_text = [](int, const char*, bool, bool) { return -1; };
    f.Field_row = [](int, int) { return -1; };
    f.Field_column = [](int, int) { return -1; };
    f.Field_length = [](int, int) { return -1; };
    f.Num_field_data_ids = [](int, int) { return -1; };
    f.Num_field_symbology_ids = [](int, int) { return -1; };
    f.Field_com_data_field = [](int) { return -1; };
    f.Set_field_data_id = [](int, int, const char*) { return false; };
    f.Set_field_symbology_id = [](int, int, const char*, bool) { return false; };
    f.Field_symbology_operator = [](int, int) { return false; };
    f.Set_field_append_scan_data = [](int, int, bool) { return false; };
    f.Set_field_com_data_field = [](int, int, bool) { return false; };
    f.Set_field_prefix_scan_data = [](int, int, const char*) { return false; };
    f.Field_append_scan_data = [](int, int) { return false; };
    f.Field_data_id = [](int, int, int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    f.Field_prefix_scan_data = [](int, int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    f.Field_symbology_id = [](int, int, int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    ScriptSpeechPort& sp = p.speech;
    sp.Tts_available = [](int) { return false; };
    sp.Tts_speak = [](int, const char16_t*, const char16_t*) { return false; };
    sp.Tts_all_complete = [] { return true; };
    sp.Tts_failures = [] { return 0u; };
    sp.Tts_cancel = [](int) {};
    sp.Tts_error_desc = [](int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    sp.Setting_available = [](bool, const char*) { return false; };
    sp.Change_setting = [](bool, const char*, int) { return false; };
    sp.Get_setting = [](bool, const char*) { return -1; };
    sp.Get_setting_max = [](bool, const char*) { return -1; };
    sp.Find_setting_value = [](bool, const char*, const char*, bool) { return -1; };
    sp.Setting_value_desc = [](bool, const char*, int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    sp.Stt_available = [](int) { return false; };
    sp.Stt_start = [](int, char16_t*, int, const char*, std::atomic<int>*, std::atomic<int>*, const char*) {
        return false;
    };
    sp.Stt_cancel = [](int) {};
    sp.Stt_forget = [](const std::atomic<int>*) { return true; };
    sp.Stt_confidence = [](int) { return 0; };
    sp.Stt_user = [](int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    sp.Stt_change_user = [](int, const char16_t*) { return false; };
    sp.Stt_audio_test_file = [](int, const char16_t*, bool, bool) { return false; };
    sp.Stt_error_desc = [](int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    sp.Tts_apply_settings = [](int, const char16_t*, std::vector<SpeechSettingValue>* restore, int) {
        if (restore) restore->clear();
        return false;
    };
    sp.Tts_add_setting = [](int, const char*, int) { return false; };
    sp.Stt_apply_settings = [](int, const char16_t*) { return false; };
    sp.Stt_start_mode = [](int, char16_t*, int, const char*, int, std::atomic<int>*, std::atomic<int>*, const char*) {
        return false;
    };
    p.Restart_supporting_actions = [](int, int, const void*) { return false; };
    return p;
}

ScriptHostPort script_host_port = default_script_host();

}  // namespace

ScriptHostPort& Script_host() { return script_host_port; }
void Bind_script_host_port(const ScriptHostPort& port) { script_host_port = port; }
void Reset_script_host_port() { script_host_port = default_script_host(); }
