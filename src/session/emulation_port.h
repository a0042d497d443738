#pragma once
// The emulation port: what the terminal core and the connection layer ask of
// an emulation, one table per emulation type. The session dispatcher picks
// the table by the session record's type; an emulation owns its records, its
// copy of the host screen into the screen object, its cursor and its field
// queries behind it.
//
// Every entry has a working default (nothing set up, no data taken, cursor
// at 0,0, no fields, never inhibited), so a type that no emulation serves
// (none, web, a type without a table) is handled without null checks. The
// program binds the tables at start-up (Bind_emulation_port); a test swaps
// single entries and Reset_core_state puts them back.
// User-interface thread only.

#include "platform/win_types.h"
#include "session/emulation_types.h"

#include <cstdint>
#include <vector>

// One cell of a host message row, for the message line of 5250 and 3270
// sessions.
struct MessageCell {
    BYTE character;
    bool attribute;    // a field attribute: shown as a blank, starts a field
    bool non_display;  // the field that the attribute starts is not shown
    BYTE shift;        // 1 starts a double-byte run, 2 ends it, 0 neither
};
constexpr int MESSAGE_ROW_CELLS = 132;

struct EmulationPort;
EmulationPort& Session_emulation(int index);

struct EmulationPort {
    // ---- Program start-up and end. Start_layer's nonzero result is the
    // start-up code that stops the program.
    int (*Start_layer)(int argument_count, char** arguments) = [](int, char**) { return 0; };
    // After every layer started (the screens that use the others' tables).
    void (*Start_screens)() = [] {};
    void (*Stop_layer)() = [] {};
    // The per-field data kept in the core's work areas, freed before the
    // areas themselves.
    void (*Release_work_areas)() = [] {};

    // ---- Sessions
    // False when the session cannot be set up (no record, no memory).
    bool (*Setup_session)(int index, EmulationType type) = [](int, EmulationType) { return false; };
    void (*Shutdown_session)(int index) = [](int) {};
    // Host data of one read; end_of_record: the read ended a record (IAC
    // EOR); more_data: the connection layer holds more of the same screen.
    void (*Host_data)(int index, const BYTE* data, WORD length, bool end_of_record, bool more_data) =
        [](int, const BYTE*, WORD, bool, bool) {};
    void (*Key)(int index, WORD key) = [](int, WORD) {};
    // A key from the keyboard in the terminal core's key codes, which the
    // emulation maps to its own before Key; the default hands it to Key as it is.
    void (*Typed_key)(int index, WORD key) = [](int index, WORD key) { Session_emulation(index).Key(index, key); };
    // The session's connection is up (replies due on connect).
    void (*Connected)(int index) = [](int) {};
    // The display bytes from first_display_byte on stand for field
    // attributes (after the host code-page tables were loaded).
    void (*Set_attribute_range)(BYTE first_display_byte) = [](BYTE) {};
    // The window title the host set, null for none.
    const char* (*Window_title)(int index) = [](int) -> const char* { return nullptr; };

    // ---- The screen of the current session
    // Draws a local screen of the emulation's own instead of the host's
    // (true when it did).
    bool (*Draw_local_screen)(int index) = [](int) { return false; };
    // Copies the current session's host screen into the screen object.
    void (*Copy_to_screen)(int index) = [](int) {};
    // The message line after a message screen closed or a new screen came.
    void (*Restore_message_line)(int index) = [](int) {};
    // Rows and columns of the session's screen; 0 for the core's default.
    BYTE (*Rows)(int index) = [](int) -> BYTE { return 0; };
    BYTE (*Columns)(int index) = [](int) -> BYTE { return 0; };

    // ---- Cursor and fields
    void (*Get_cursor)(int index, BYTE* row, BYTE* column) = [](int, BYTE* row, BYTE* column) {
        if (row) *row = 0;
        if (column) *column = 0;
    };
    void (*Set_cursor)(int index, BYTE row, BYTE column) = [](int, BYTE, BYTE) {};
    // The user moved the host cursor on the screen to (row, column).
    void (*Move_cursor)(int index, int row, int column) = [](int, int, int) {};
    bool (*Has_input_fields)(int index) = [](int) { return false; };
    bool (*Cursor_in_last_field)(int index) = [](int) { return false; };
    bool (*Cursor_in_input_field)(int index) = [](int) { return false; };
    // The cursor is in a field whose text is not shown (non-display): what
    // is typed there is a password and is kept out of traces.
    bool (*Cursor_in_hidden_field)(int index) = [](int) { return false; };
    // Input field n of the screen (0 up): origin and length; false past the last.
    bool (*Input_field)(int index, int n, BYTE* row, BYTE* column, WORD* length) =
        [](int, int, BYTE*, BYTE*, WORD*) { return false; };
    // Field n (0 up) as a screen capture records it, with its attribute word:
    // 5250 every entry of the field table (its format word), 3270 the n-th
    // unprotected field (its attribute); false past the last.
    bool (*Capture_field)(int index, int n, BYTE* row, BYTE* column, WORD* length, WORD* attribute) =
        [](int, int, BYTE*, BYTE*, WORD*, WORD*) { return false; };
    bool (*Input_inhibited)(int index) = [](int) { return false; };
    // Field writes for the reformatter's initial field values and the
    // device and voice neighbours. The text is in display bytes, 0-ended.
    // Put_field_text: field n as Capture_field counts it (5250 the field
    // table's entry, 3270 the n-th unprotected field), cut to the field and
    // marked modified; false without such a field.
    bool (*Put_field_text)(int index, int n, const char* text) = [](int, int, const char*) { return false; };
    // Clears the input field under row, column (0-based) and, with the flag,
    // puts the cursor at its start (5250 and VT/HP); false when no field is there.
    bool (*Clear_field_at)(int index, int row, int column, bool move_cursor) =
        [](int, int, int, bool) { return false; };
    // Puts the cursor in the field at row, column (3270); false when none is there.
    bool (*Move_cursor_to_field)(int index, int row, int column, bool move_cursor) =
        [](int, int, int, bool) { return false; };
    // A host byte as the session's translation table shows it (identity
    // for sessions without one).
    BYTE (*Host_to_display_byte)(int index, BYTE host_byte) = [](int, BYTE host_byte) { return host_byte; };
    // Typing inserts rather than overwrites (the Insert key's state).
    bool (*Insert_mode)(int index) = [](int) { return false; };
    // The operator error or host lock that holds scans back.
    bool (*Scan_must_wait)(int index) = [](int) { return false; };
    // A terminal key code the emulation takes while its keyboard is locked
    // (Reset, Attention, System Request): such a key never waits behind keys
    // typed ahead.
    bool (*Key_passes_lock)(int index, WORD key) = [](int, WORD) { return false; };
    // The operator is in an error state (5250: error code or operator error).
    bool (*Operator_error)(int index) = [](int) { return false; };
    // The code of that error (-1 for none), for the key trace.
    int (*Operator_error_code)(int index) = [](int) { return -1; };
    // Left (-1) and Right (+1) typed on an emulation that moves its cursor
    // for them outside its key handler (5250: within the field, or on to the
    // neighbouring field when the step leaves it).
    void (*Step_cursor)(int index, int direction) = [](int, int) {};
    // The host row of messages: fills at most MESSAGE_ROW_CELLS cells of the
    // row (which the emulation may move to its own message row) and returns
    // how many, or -1 when the session has none.
    int (*Message_row)(int index, int* row, MessageCell* cells) = [](int, int*, MessageCell*) { return -1; };
    // A key that ends the wait on a host message (0: none), and the key that
    // clears an operator error (0: none).
    WORD message_end_key = 0;
    WORD error_reset_key = 0;

    // ---- Idle work
    // Sends output held while the network was down.
    void (*Send_held_output)() = [] {};
    void (*Process_typeahead)() = [] {};
    // What the emulation asks of the scanner after a screen: 0 on, 1 off,
    // 2 off with the trigger forwarded.
    int (*Scanner_request)() = [] { return 0; };
    // The scanner is not re-armed after this session's host data.
    bool (*Scanner_waits)(int index) = [](int) { return false; };
    // A key macro sent to the host in one piece (VT/HP sessions).
    void (*Send_macro)(int index, const BYTE* bytes, int length) = [](int, const BYTE*, int) {};
    // The host holds a print job open (VT printer-controller mode).
    bool (*Print_job_open)(int index) = [](int) { return false; };
    // Text typed into the current input field (5250 and 3270 sessions).
    void (*Type_text)(int index, const BYTE* text, int length) = [](int, const BYTE*, int) {};
    // Scan data for the session's fields: the bytes (length counted, NUL
    // bytes allowed, terminated one past the length) and the source byte of
    // the scan.
    void (*Scan_data)(int index, const BYTE* data, DWORD source, WORD length) = [](int, const BYTE*, DWORD, WORD) {};
    // The session takes the HP 700/92 key tables (a VT/HP record at level 0).
    bool (*Uses_hp_keys)(int index) = [](int) { return false; };
    // A display byte that is shown through the host code page (5250 and
    // 3270): true, and its host byte from the session's local-to-host table.
    bool (*Host_code_page_byte)(int index, BYTE display_byte, BYTE* host_byte) = [](int, BYTE, BYTE*) { return false; };

    // ---- Session switching
    // The session became the one on the screen: its keyboard mode applies
    // again (VT/HP: the caps-lock mode the host set).
    void (*Activated)(int index) = [](int) {};
    // Before the session is left: a line or block it holds for the host
    // goes out now.
    void (*Flush_pending_send)(int index) = [](int) {};

    // ---- Beeps and key clicks. A session may have a bell switch and a
    // key-click copy of its own (VT/HP: set by the host or the quiet-mode
    // and key-click keys); sessions without them always ring.
    bool (*Bell_enabled)(int index) = [](int) { return true; };
    void (*Set_bell_enabled)(int index, bool on) = [](int, bool) {};
    void (*Set_key_click)(int index, bool on) = [](int, bool) {};

    // ---- Session-monitor dumps
    // The emulation's record of the session that a console asks for with
    // message type `type` (45 VT/HP screen, 46 5250 screen, 47 5250 record
    // layer, 48 5250 data stream, 49 3270 session): its image at the
    // record's fixed size, and the attachment that follows it (left empty
    // when the type has none). False when the session has no such record.
    // The images carry no secret and no address of ours.
    bool (*Monitor_dump)(int index, DWORD type, std::vector<BYTE>* record, std::vector<BYTE>* attachment) =
        [](int, DWORD, std::vector<BYTE>*, std::vector<BYTE>*) { return false; };
};

// The table of an emulation type; a type outside the known ones gets the
// default table.
EmulationPort& Emulation_port(EmulationType type);
// The table of the session's type.
EmulationPort& Session_emulation(int index);
void Bind_emulation_port(EmulationType type, const EmulationPort& port);
