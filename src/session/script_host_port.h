#pragma once
// The terminal services the script engine's actions call that no other port
// carries: keys typed by a script, the host cursor, the text of a screen row
// and the script message overlay.
//
// The defaults are those of a program without a terminal core: keys are
// refused, the cursor stays at the origin, rows are empty and no overlay is
// shown. The terminal core binds the table at start-up. User-interface
// thread only.

#include "platform/win_types.h"

#include <atomic>
#include <string>
#include <vector>

// The 5250 field queries and per-field scan settings (field indexes
// 0-based, rows and columns 1-based; session 0-3). Text buffers take `size`
// bytes with the terminator.
struct ScriptFieldPort {
    int (*Num_fields)(int session) = [](int) { return 0; };
    int (*Field_index)(int session, int row, int column) = [](int, int, int) { return -1; };
    int (*Field_index_row_text)(int session, const char* text, bool text_before_field, bool ignore_case) =
        [](int, const char*, bool, bool) { return -1; };
    int (*Field_index_column_text)(int session, const char* text, bool text_above_field, bool ignore_case) =
        [](int, const char*, bool, bool) { return -1; };
    int (*Field_row)(int session, int field) = [](int, int) { return -1; };
    int (*Field_column)(int session, int field) = [](int, int) { return -1; };
    int (*Field_length)(int session, int field) = [](int, int) { return -1; };
    int (*Num_field_data_ids)(int session, int field) = [](int, int) { return -1; };
    int (*Num_field_symbology_ids)(int session, int field) = [](int, int) { return -1; };
    int (*Field_com_data_field)(int session) = [](int) { return -1; };
    bool (*Set_field_data_id)(int session, int field, const char* text) = [](int, int, const char*) { return false; };
    bool (*Set_field_symbology_id)(int session, int field, const char* name, bool and_operator) =
        [](int, int, const char*, bool) { return false; };
    bool (*Field_symbology_operator)(int session, int field) = [](int, int) { return false; };
    bool (*Set_field_append_scan_data)(int session, int field, bool flag) = [](int, int, bool) { return false; };
    bool (*Set_field_com_data_field)(int session, int field, bool flag) = [](int, int, bool) { return false; };
    bool (*Set_field_prefix_scan_data)(int session, int field, const char* text) =
        [](int, int, const char*) { return false; };
    bool (*Field_append_scan_data)(int session, int field) = [](int, int) { return false; };
    void (*Field_data_id)(int session, int field, int n, char* buffer, int size) =
        [](int, int, int, char* buffer, int size) {
            if (buffer && size > 0) buffer[0] = 0;
        };
    void (*Field_prefix_scan_data)(int session, int field, char* buffer, int size) =
        [](int, int, char* buffer, int size) {
            if (buffer && size > 0) buffer[0] = 0;
        };
    void (*Field_symbology_id)(int session, int field, int n, char* buffer, int size) =
        [](int, int, int, char* buffer, int size) {
            if (buffer && size > 0) buffer[0] = 0;
        };
};

// A speech setting's value before a temporary settings text changed it.
struct SpeechSettingValue {
    std::string name;
    int value = 0;
};

// The speech engines' wrappers as scripts use them. Speech-to-text runs on
// the engine's own thread: it writes the recognised text (at most
// `capacity` - 1 units and a 0), then *success, then *done (release order).
// Until the wrapper forgot the request (Stt_forget true) or set *done it may
// still write there. Setting names come without their "tts_"/"stt_" prefix;
// `stt` picks the engine. Text buffers take `size` bytes with the 0.
struct ScriptSpeechPort {
    bool (*Tts_available)(int session) = [](int) { return false; };
    bool (*Tts_speak)(int session, const char16_t* text, const char16_t* settings /* null: none */) =
        [](int, const char16_t*, const char16_t*) { return false; };
    bool (*Tts_all_complete)() = [] { return true; };
    // Texts the engine failed to speak so far (cancels aside).
    unsigned (*Tts_failures)() = [] { return 0u; };
    void (*Tts_cancel)(int session) = [](int) {};
    void (*Tts_error_desc)(int session, char* buffer, int size) = [](int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    bool (*Setting_available)(bool stt, const char* name) = [](bool, const char*) { return false; };
    bool (*Change_setting)(bool stt, const char* name, int value) = [](bool, const char*, int) { return false; };
    int (*Get_setting)(bool stt, const char* name) = [](bool, const char*) { return -1; };
    int (*Get_setting_max)(bool stt, const char* name) = [](bool, const char*) { return -1; };
    int (*Find_setting_value)(bool stt, const char* name, const char* description, bool exact) =
        [](bool, const char*, const char*, bool) { return -1; };
    void (*Setting_value_desc)(bool stt, const char* name, int value, char* buffer, int size) =
        [](bool, const char*, int, char* buffer, int size) {
            if (buffer && size > 0) buffer[0] = 0;
        };
    bool (*Stt_available)(int session) = [](int) { return false; };
    bool (*Stt_start)(int session, char16_t* text, int capacity, const char* grammar, std::atomic<int>* done,
                      std::atomic<int>* success, const char* started_by) =
        [](int, char16_t*, int, const char*, std::atomic<int>*, std::atomic<int>*, const char*) {
            return false;
        };
    void (*Stt_cancel)(int session) = [](int) {};
    // True once the wrapper will no longer write into the request of `done`.
    bool (*Stt_forget)(const std::atomic<int>* done) = [](const std::atomic<int>*) { return true; };
    int (*Stt_confidence)(int session) = [](int) { return 0; };
    void (*Stt_user)(int session, char* buffer, int size) = [](int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    bool (*Stt_change_user)(int session, const char16_t* name) = [](int, const char16_t*) { return false; };
    bool (*Stt_audio_test_file)(int session, const char16_t* path, bool restart, bool audible) =
        [](int, const char16_t*, bool, bool) { return false; };
    void (*Stt_error_desc)(int session, char* buffer, int size) = [](int, char* buffer, int size) {
        if (buffer && size > 0) buffer[0] = 0;
    };
    // The reformatter's share. A "tts_" settings text applied (with
    // `restore`, the old values of at most `capacity` changed settings are
    // kept so that they can be queued back after a text); one setting queued
    // behind the texts waiting to be spoken; a "stt_" settings text applied.
    // Each true when a setting changed.
    bool (*Tts_apply_settings)(int session, const char16_t* text, std::vector<SpeechSettingValue>* restore,
                               int capacity) = [](int, const char16_t*, std::vector<SpeechSettingValue>* restore, int) {
        if (restore) restore->clear();
        return false;
    };
    bool (*Tts_add_setting)(int session, const char* name, int value) = [](int, const char*, int) { return false; };
    bool (*Stt_apply_settings)(int session, const char16_t* text) = [](int, const char16_t*) { return false; };
    // Recognition with the recogniser's mode (2 the reformatter's action, 3
    // its verification answer), under the same contract as Stt_start.
    bool (*Stt_start_mode)(int session, char16_t* text, int capacity, const char* grammar, int mode,
                           std::atomic<int>* done, std::atomic<int>* success, const char* started_by) =
        [](int, char16_t*, int, const char*, int, std::atomic<int>*, std::atomic<int>*, const char*) {
            return false;
        };
};

struct ScriptHostPort {
    // A key into the pending-input queue with its source type; false when
    // the queue refused it.
    bool (*PutKey)(WORD key, BYTE type) = [](WORD, BYTE) { return false; };
    // 0-based position of the current session's host cursor.
    void (*Move_host_cursor)(int row, int column) = [](int, int) {};
    void (*GetScreenCursor)(BYTE* row, BYTE* column) = [](BYTE* row, BYTE* column) {
        if (row) *row = 0;
        if (column) *column = 0;
    };
    // Columns first..last (0-based) of a row of the current session with its
    // combining characters; at most length - 1 units and a 0. Units stored.
    int (*GetScreenRowText)(int row, int first_column, int last_column, char16_t* buffer, int length) =
        [](int, int, int, char16_t* buffer, int length) {
            if (buffer && length > 0) buffer[0] = 0;
            return 0;
        };
    // Up to six overlay lines (absent lines null); true when one was shown.
    bool (*Display_overlay_lines_w)(const char16_t* line1, const char16_t* line2, const char16_t* line3,
                                    const char16_t* line4, const char16_t* line5, const char16_t* line6) =
        [](const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*) {
            return false;
        };
    // A private device sequence run outside the data stream for a session
    // (the text after ESC, display code page); replies to the host are
    // collected into `reply` (SCRIPT_ESCAPE_REPLY_SIZE bytes, 0-terminated)
    // instead of being sent. False when the sequence is not valid there.
    bool (*Run_escape_sequence)(int session, const BYTE* text, int length, char* reply) =
        [](int, const BYTE*, int, char* reply) {
            if (reply) reply[0] = 0;
            return false;
        };
    // Bound by the 5250 emulation; the defaults are those of a session
    // without 5250 fields.
    ScriptFieldPort fields;
    // Bound by the speech wrappers; the defaults are those of a device
    // without speech engines.
    ScriptSpeechPort speech;
    // The screen reformatter's supporting actions run again from a 0-based
    // index: its result. With a keep instance (the calling script, when it
    // asked for cancelling) the other running instances of the scripts from
    // that index on are cancelled.
    bool (*Restart_supporting_actions)(int session, int first_index, const void* keep_instance) =
        [](int, int, const void*) { return false; };
};

// Room for a collected reply and its 0.
constexpr int SCRIPT_ESCAPE_REPLY_SIZE = 100;

ScriptHostPort& Script_host();
void Bind_script_host_port(const ScriptHostPort& port);
// Every entry back to its default.
void Reset_script_host_port();
