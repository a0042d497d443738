#pragma once
// The state that every layer of a session shares: the session table, the
// session on the screen and the flags through which the idle loop, the
// emulations and the connection layer tell each other what is due. The
// terminal core makes and frees the records (session_table.h); the other
// layers read them and set the flags.
//
// User-interface thread only; nothing here is locked.

#include "platform/win_types.h"
#include "session/emulation_types.h"

#include <cstddef>
#include <cstdint>

constexpr int SESSION_TABLE_SIZE = 4;

struct SessionRecord {
    std::int32_t index;
    EmulationType emulation_type;
    std::int32_t record_mode;   // set by the connection layer, rewritten by the 3270 set-up
    std::int32_t host_state;    // 3 and up: the host session is ready for input
    std::int32_t setup_word;    // read by the emulations as 16 bits
    BYTE print_screen_active;
    BYTE flag_5250;
    BYTE message_ack_required;  // while set, 5250 input is inhibited
    BYTE message_dismissed;
    std::int64_t auto_key_time;      // calendar seconds of the last automatic key (or the set-up)
    std::int32_t auto_key_interval;  // seconds; 0 or less = off
    WORD auto_key_code;              // 0 = off
    BYTE message_waiting;            // the 5250 host's message-waiting light
    // The largest record the link takes at once (3270 sessions); 0 while no
    // link has set one.
    std::int32_t max_send_size;
};

extern SessionRecord* Session_table[SESSION_TABLE_SIZE];
// Sessions that start-up could set up; every loop over sessions stops below it.
extern int Session_count;
// The session on the screen (0-3).
extern int Current_session;

// The record of a session, null outside the table or before start-up.
SessionRecord* Session_record(int index);
// The session's emulation type; EMULATION_NONE without a record.
EmulationType Session_emulation_type(int index);
// The session is a web session (false without a record).
bool Is_web_session(int index);

// ---- Flags of the idle loop, shared with the rest of the program.
extern BYTE Redisplay_needed;         // rebuild and repaint on the next pass
extern BYTE Terminal_display_active;  // the session screen owns the display
extern BYTE Terminal_display_companion;
extern BYTE Displaying_message;       // a message screen is up: no repaint
extern BYTE Handling_tcp_data;        // received data being processed: no repaint
extern BYTE Scan_delivered;           // scan data went to an emulation (the HP parser clears it)
extern BYTE Host_screen_changed;      // a new host screen has not been displayed yet
// Raised after host data when the session's keyboard is not locked (input
// may be taken again).
extern BYTE Input_allowed;

// Full-screen modes that take the input step instead of the session.
constexpr std::uint32_t MODAL_NONE = 0;
constexpr std::uint32_t MODAL_DIAGNOSTICS = 1;
constexpr std::uint32_t MODAL_NETWORK_WAIT = 3;
constexpr std::uint32_t MODAL_TEST_MODE = 4;
constexpr std::uint32_t MODAL_LOGIN_OPTIONS = 5;
extern std::uint32_t Modal_state;
extern std::uint32_t Network_down;
extern std::uint32_t Resume_pause;       // a suspend and resume was detected
extern std::int64_t Resume_pause_time;   // calendar seconds of that detection

// The host cursor keys move the host cursor (the core's cursor-move mode).
extern bool Cursor_move_mode;
// Type-ahead keys changed the screen; the core clears it before each redisplay.
extern BYTE Typeahead_redraw;

// Set when the program begins to end.
extern int Shutting_down;

// ---- Login answers of VT/HP sessions.
// The login record of TERMINFO.DAT (user name, password, command; 101 bytes
// each), sent for automatic answers written "*TERM*".
constexpr int LOGIN_RECORD_FIELD_SIZE = 101;
extern char Login_record[3][LOGIN_RECORD_FIELD_SIZE];

// One automatic login answer of a VT/HP session, set from its host profile:
// sent once when its prompt shows in the host data. Each session has its own
// three, so one profile's password is never typed into another session's host.
struct AutoLoginAnswer {
    char answer[31];
    char prompt[61];
    bool armed;
};
constexpr int AUTO_LOGIN_NAME = 0;
constexpr int AUTO_LOGIN_PASSWORD = 1;
constexpr int AUTO_LOGIN_COMMAND = 2;
extern AutoLoginAnswer Auto_login_answers[SESSION_TABLE_SIZE][3];

// Tests: the idle loop's flags back to their start-up values.
void Reset_idle_flags();
// Tests: every flag and answer back to its start-up value. The records
// themselves belong to their makers' resets.
void Reset_session_state();
