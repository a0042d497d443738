#pragma once
// Session linking: after the access code, keys go to every session of a
// range. Also the masked access-code prompt and the one-line editor of the
// text dialogues, and the state the idle loop reads to send due test strings.

#include "platform/win_types.h"

#include <string>

struct TestStringRequest {
    bool pending = false;
    DWORD due_tick = 0;  // processor clock (GetTickCount) at which to send
};

// The test mode's settings, chosen in the test-mode dialogue; the strings
// are NUL-terminated within their 16-byte fields, or fill them.
constexpr int TEST_STRING_FIELD = 16;
constexpr int TEST_STRING_COUNT = 2;
struct TestModeSettings {
    char strings[TEST_STRING_COUNT][TEST_STRING_FIELD] = {};
    int string_count = 0;  // strings in use
    WORD end_keys[TEST_STRING_COUNT] = {};
    bool block_send = false;
    WORD block_length = 0;
    WORD block_end_key = 0;
    bool scan_test = false;
    DWORD max_cycles = 0;  // 0: no limit
    DWORD dwell_ms = 0;
    DWORD dwell_random_ms = 0;  // below 10: no random part
    bool dwell_on = false;
};
struct TestSessionState {
    BYTE string_index = 0;
    DWORD cycle_count = 0;
    DWORD total_dwell_ms = 0;
    // A VT/HP session's strings are out and its host has not answered yet;
    // the answer came (the next idle pass completes the cycle).
    bool awaiting_reply = false;
    bool reply_seen = false;
};

extern bool Sessions_linked;
// 0-based, inclusive; meaningful while Sessions_linked.
extern int Link_first;
extern int Link_last;

// The code that guards linking and test mode on the device: the program
// key's "LinkAccessCode" value, this when the value is missing or empty.
inline constexpr const char* DEFAULT_LINK_ACCESS_CODE = "JX";
inline constexpr char16_t LINK_ACCESS_CODE_VALUE[] = u"LinkAccessCode";
// The code as the setting holds it now (read at each prompt, so a changed
// setting takes effect without a restart). Never logged.
std::string Link_access_code();

// The module's state besides the link itself, put back whole by
// Reset_session_linking.
struct SessionLinkingState {
    bool Test_mode_active = false;
    TestModeSettings Test_mode;
    TestSessionState Test_sessions[4];
    TestStringRequest Test_string_requests[4];
};
// The record, to read (it is private to session_linking.cpp).
const SessionLinkingState& Link_state();
// The settings the dialogue chose, for the run it starts (empty ones when
// it ends).
void Set_test_settings(const TestModeSettings& settings);
// The running flag: on from the dialogue's start key, off when the test
// ends. The settings stay until the dialogue clears them.
void Start_test_run();
void Stop_test_run();
// A session's cycle state and test-string request back to their start, as
// its part of a run begins.
void Reset_test_session(int index);
// One more cycle of the session (the cycle engine counts them).
void Count_test_cycle(int index);
// Milliseconds the session dwelt between cycles, taken off its run time.
void Add_test_dwell(int index, DWORD milliseconds);
// The session's next strings are due at the processor clock's due_tick;
// the idle loop sends them then and marks the request sent.
void Mark_test_request_due(int index, DWORD due_tick);
void Mark_test_request_sent(int index);
// A VT/HP session's host answered while its strings were out: the reply is
// seen (nothing when none was awaited). Taking it returns true once for
// each reply seen, and the caller completes the cycle.
void Mark_test_reply_seen(int index);
bool Take_test_reply_seen(int index);

// Read_line_input flags.
constexpr unsigned LINE_DIGITS = 0x01;
constexpr unsigned LINE_HEX = 0x02;
constexpr unsigned LINE_MASKED = 0x04;
constexpr unsigned LINE_NO_BLANKS = 0x08;
constexpr unsigned LINE_ESC_ENDS = 0x10;
constexpr unsigned LINE_BLANK_ENDS = 0x20;
constexpr unsigned LINE_END_AT_MAXIMUM = 0x40;

// The linking dialogue (local key 0x2600).
void Link_sessions();
// Stores 1-based session numbers first..last when 1 <= first <= last <= the
// configured count (0/83, or fewer when not all could be made); otherwise
// links nothing and returns false.
bool Set_link_range(int first, int last);
bool Session_in_linked_range(int index);
// True when the user typed the expected code (case ignored) within two tries;
// Escape gives up at once (and sets *escaped when given).
bool Prompt_access_code(const std::string& expected, bool* escaped = nullptr);
// One line typed at the screen cursor into buffer (maximum characters plus
// the terminator); returns buffer. With LINE_ESC_ENDS, Escape on an empty
// line ends it and sets *escaped when given.
char* Read_line_input(char* buffer, int maximum, unsigned flags, bool* escaped = nullptr);

// Types the session's next test string (or block) and its end key.
void Send_test_strings(int index);
// The cycle of a scan test: the loaded scanner's beam on (state 3, not
// sticky), so the operator's next scan is the cycle's input.
void Trigger_test_scan();
// Between two test cycles of a 5250 session: stop keys, the cycle count, the
// dwell (a pending request while sessions are linked, due the dwell's
// milliseconds later), then the next strings unless one is pending.
void Test_cycle_wait(int index);
void Reset_session_linking();
