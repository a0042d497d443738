/*
 * Runs the dialogue that links a range of sessions, the line and access-code prompts, and the
 * sending side of the test mode. The link is three globals that Set_link_range writes together and
 * Session_in_linked_range tests. A test run keeps its settings and per-session state in one
 * private record: Send_test_strings types a string or block and marks the session as awaiting a
 * reply, the reply functions hand the host's answer on once, and Test_cycle_wait counts the cycle,
 * dwells and sends again. While sessions are linked the dwell becomes a due time in that record
 * instead of a sleep.
 */
#include "terminal/session_linking.h"

#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "foundation/utilities.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/device_port.h"
#include "session/session_state.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/core_services.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_activation.h"
#include "terminal/session_table.h"
#include "terminal/terminal_config_services.h"
#include "terminal/terminal_log.h"
#include "terminal/view_panning.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

bool Sessions_linked = false;
int Link_first = 0;
int Link_last = 0;

namespace {

SessionLinkingState link_state;

constexpr int ACCESS_CODE_ATTEMPTS = 2;
constexpr int ACCESS_CODE_MAX = 15;
constexpr int GROUP_WRONG_CODE = 47;
constexpr DWORD LINK_LOG_MASK = 0x10001;  // terminal core, trace
constexpr int BLOCK_DIGITS = 9;           // blocks of "1" to "9"
constexpr WORD KEY_FIELD_EXIT = 0x1400;   // a string ending in it is followed by a pause
constexpr DWORD FIELD_EXIT_PAUSE_MS = 1000;
constexpr WORD KEY_TEST_MODE = 0x1600;
constexpr WORD KEY_DIAGNOSTICS = 0x2000;
constexpr DWORD SHORT_DWELL_MS = 25;  // a sleep is this much shorter than the dwell
constexpr int DELAY_ROW = 23;
constexpr WORD KEY_ESCAPE = 0x1B;

// Guards the per-session arrays of the record. They have four entries each, so SESSION_TABLE_SIZE
// must not grow beyond four without them.
bool valid_session(int index) { return index >= 0 && index < SESSION_TABLE_SIZE; }

// The sessions the configuration asks for, or fewer when start-up could not
// make them all: keys go to every session of a linked range.
int configured_session_count() { return std::min(LastSessionIndex + 1, Session_count); }

// The random part of a dwell: a multiple of 10 ms below the range.
DWORD random_dwell(DWORD range) {
    static std::minstd_rand random(GetTickCount() | 1u);
    if (range < 10) return 0;
    // A range of 250 gives 0 to 24 times 10, so 0 to 240 ms and never the range itself.
    return static_cast<DWORD>(random() % (range / 10)) * 10;
}

// Types one digit block_length times, then the Enter key and the block's end key. The index runs 0
// to 8 and wraps, so successive blocks are filled with "1", "2" and so on to "9", then "1" again,
// which lets them be told apart on the host.
void send_block(int index, TestSessionState& state) {
    const WORD digit = static_cast<WORD>('1' + state.string_index);
    for (int i = 0; i < link_state.Test_mode.block_length; ++i) Deliver_key_to_session(index, digit);
    Deliver_key_to_session(index, pConfig && pConfig->SwapEnterNewLine ? 0x0A : 0x0D);
    Deliver_key_to_session(index, link_state.Test_mode.block_end_key);
    state.awaiting_reply = true;
    state.string_index = static_cast<BYTE>((state.string_index + 1) % BLOCK_DIGITS);
}

void put_text(const char* text) { PutScreenString(text); }

void put_char(char c) {
    const char text[2] = {c, 0};
    PutScreenString(text);
}

// One key from the queue, waiting with idle passes; 0 when none came.
WORD next_key() {
    if (!Wait_for_key_with_idle()) return 0;
    return Read_key();
}

// As next_key, without the key trace: the access code must not reach the log.
WORD next_secret_key() {
    if (!Wait_for_key_with_idle()) return 0;
    return Take_next_key();
}

// The number typed, 0 for none; -1 when Escape left the empty line.
int read_number(int digits) {
    // Room for seven digits and the terminator, so digits must not exceed 7.
    char buffer[8] = {};
    bool escaped = false;
    Read_line_input(buffer, digits, LINE_DIGITS | LINE_ESC_ENDS, &escaped);
    if (escaped) return -1;
    // An empty line gives 0, which Set_link_range refuses because session numbers start at 1.
    return buffer[0] ? std::atoi(buffer) : 0;
}

void follow_cursor_and_report() {
    Move_screen_to_cursor();
    Report_session_cursor(Current_session);
}

}  // namespace

std::string Link_access_code() {
    std::u16string value;
    if (ReadProgramRegistryString(nullptr, LINK_ACCESS_CODE_VALUE, value) && !value.empty()) {
        std::string code = Utf16ToUtf8(value);
        // Overwrites the UTF-16 copy once it is converted; the returned string is then the
        // caller's to hold.
        std::fill(value.begin(), value.end(), u'\0');
        return code;
    }
    return DEFAULT_LINK_ACCESS_CODE;
}

bool Set_link_range(int first, int last) {
    // Keys go to every index of the range: only numbers of configured
    // sessions, in order, are accepted.
    if (first < 1 || first > last || last > configured_session_count()) return false;
    // Typed numbers 2 and 3 are stored as 1 and 2. A refused range has returned before this, so an
    // earlier link stays as it was.
    Link_first = first - 1;
    Link_last = last - 1;
    Sessions_linked = true;
    return true;
}

bool Session_in_linked_range(int index) { return Sessions_linked && index >= Link_first && index <= Link_last; }

// Edits the line in place and echoes each change, with length as the only cursor: text can be
// added or taken off at the end only. The terminator is written after the loop, so buffer needs
// maximum + 1 characters. A null buffer returns at once without reading a key.
char* Read_line_input(char* buffer, int maximum, unsigned flags, bool* escaped) {
    if (escaped) *escaped = false;
    if (!buffer) return buffer;
    int length = 0;
    buffer[0] = 0;
    for (;;) {
        const WORD key = next_key();
        // No key came: the line ends as with Enter and keeps what was typed so far.
        if (key == 0) break;
        // Function keys and other codes above one byte would be cut to a wrong character by the
        // cast below.
        if (key >= 256) continue;
        if (key == 0x08) {
            if (length > 0) {
                --length;
                // Steps back, overwrites the character with a blank and steps back again, as a
                // backspace alone only moves the cursor.
                put_text("\b \b");
            }
            continue;
        }
        if (key == 0x0D || key == 0x0A) break;
        if (key == 0x1B) {
            // Escape leaves only from an empty line. On a line with text it wipes the text first,
            // so a second Escape is needed to leave.
            if (length == 0 && (flags & LINE_ESC_ENDS)) {
                if (escaped) *escaped = true;
                break;
            }
            while (length > 0) {
                --length;
                put_text("\b \b");
            }
            continue;
        }
        // Tested before the refusals, because LINE_DIGITS or LINE_NO_BLANKS would otherwise
        // swallow the blank that should end the line.
        if (key == ' ' && (flags & LINE_BLANK_ENDS)) break;
        const char c = static_cast<char>(key);
        const bool refused = ((flags & LINE_DIGITS) && !std::isdigit(static_cast<unsigned char>(c))) ||
                             ((flags & LINE_HEX) && !std::isxdigit(static_cast<unsigned char>(c))) ||
                             ((flags & LINE_NO_BLANKS) && c == ' ') || c == '\t' || length >= maximum;
        // A refused key is dropped without echo. With a maximum of 3, typing 1234 leaves 123, and
        // Backspace still works on the full line.
        if (refused) continue;
        buffer[length++] = c;
        put_char((flags & LINE_MASKED) ? '*' : c);
        if ((flags & LINE_END_AT_MAXIMUM) && length >= maximum) break;
    }
    buffer[length] = 0;
    put_text("\n");
    return buffer;
}

bool Prompt_access_code(const std::string& expected, bool* escaped) {
    if (escaped) *escaped = false;
    ShowScreenCursor();
    for (int attempt = 0; attempt < ACCESS_CODE_ATTEMPTS; ++attempt) {
        // The wrong-code message is shown before the second try only; a second wrong code returns
        // false without it.
        if (attempt > 0) {
            char line[64];
            for (int n = 0; n < 3; ++n) {
                GetMessageText(GROUP_WRONG_CODE, n, line, 20, 0, sizeof line);
                // The first line of the message is printed even when blank, after two line feeds;
                // the other two are printed only when they hold text.
                if (n == 0) {
                    put_text("\n\n");
                    put_text(line);
                } else if (String_not_blank(line)) {
                    put_text(line);
                }
            }
        }
        // The typed code is shown masked and kept nowhere else.
        std::string typed;
        for (;;) {
            const WORD key = next_secret_key();
            // When no key came, the attempt ends and whatever was typed is compared.
            if (key == 0 || key == 0x0D || key == 0x0A) break;
            // Escape leaves the prompt at once; it is no wrong code.
            if (key == KEY_ESCAPE) {
                if (escaped) *escaped = true;
                return false;
            }
            // Only printable ASCII enters the code. Backspace is skipped too, so a typed character
            // cannot be taken back within an attempt.
            if (key < 0x20 || key > 0x7E) continue;
            typed.push_back(static_cast<char>(key));
            put_char('*');
            // The fifteenth character ends the attempt without Enter, so a code can have at most
            // 15 characters.
            if (static_cast<int>(typed.size()) >= ACCESS_CODE_MAX) break;
        }
        if (Equal_no_case(typed, expected)) return true;
    }
    return false;
}

void Link_sessions() {
    Clear_screen_ok();
    SetViewOrigin(0, 0);
    MoveScreenCursor(0, 0);
    if (Sessions_linked) {
        char line[64];
        std::snprintf(line, sizeof line, "End linking of sessions %d-%d? ", Link_first + 1, Link_last + 1);
        put_text(line);
        const WORD key = next_key();
        // Any other answer, or no key at all, keeps the link; its range need not be cleared, since
        // it counts only while Sessions_linked is set.
        if (key == 'Y' || key == 'y') Sessions_linked = false;
    } else {
        PutScreenLine("Link sessions:");
        PutScreenLine("Enter Password");
        // A wrong code or Escape ends here, with the session's screen back.
        if (!Prompt_access_code(Link_access_code())) {
            follow_cursor_and_report();
            Activate_session(Current_session);
            return;
        }
        MoveScreenCursor(0, 0);
        Clear_screen_ok();
        char line[64];
        std::snprintf(line, sizeof line, "Sessions (%d-%d)\n", 1, configured_session_count());
        put_text(line);
        put_text("First Session: ");
        const int first = read_number(3);
        // Escape on an empty line leaves without linking.
        const int last = first < 0 ? -1 : (put_text("\n\nLast Session: "), read_number(3));
        // Escape at either prompt gives -1 and skips this call. The result is not looked at: a
        // refused range just leaves the sessions unlinked.
        if (last >= 0) Set_link_range(first, last);
    }
    Stamp_activity(0);
    follow_cursor_and_report();
    // The dialogue has drawn over the session's screen; activating the current session redraws it.
    Activate_session(Current_session);
}

void Trigger_test_scan() { Devices().SetScannerState(3, 0); }

// Sends one item per call and advances the session's index, so calls alternate between the
// strings. Block sending takes precedence over the scan test, and both over strings. The one case
// that sends two strings in a call is a first string ending in the field-exit key, when the next
// one ends in another key.
void Send_test_strings(int index) {
    if (!valid_session(index)) return;
    TestSessionState& state = link_state.Test_sessions[index];
    // Settings may name more strings than there are fields; the arrays bound the count.
    const int count = std::min(link_state.Test_mode.string_count, TEST_STRING_COUNT);
    for (;;) {
        if (link_state.Test_mode.block_send) {
            send_block(index, state);
            return;
        }
        if (link_state.Test_mode.scan_test) {
            Core().Trigger_test_scan();
            return;
        }
        if (count <= 0) return;
        // Block sending runs the same index up to 8, so it can lie beyond the strings when the
        // settings change.
        if (state.string_index >= count) state.string_index = 0;
        const int current = state.string_index;
        LogLine(CORE_LOG_TRACE, LINK_LOG_MASK, "Send test string %u", static_cast<unsigned>(current));
        // A string that fills its field has no terminator: the field bounds it.
        const char* text = link_state.Test_mode.strings[current];
        const std::size_t length = strnlen(text, TEST_STRING_FIELD);
        for (std::size_t i = 0; i < length; ++i) Deliver_key_to_session(index, static_cast<BYTE>(text[i]));
        const WORD end_key = link_state.Test_mode.end_keys[current];
        Deliver_key_to_session(index, end_key);
        state.awaiting_reply = true;
        state.string_index = static_cast<BYTE>((current + 1) % count);
        // With end keys 0x1400 and 0x0D, the first string is sent, the pause follows and the loop
        // sends the second. If both end in 0x1400, or only one string is in use, the call stops
        // after one and no endless loop can arise.
        if (end_key != KEY_FIELD_EXIT || link_state.Test_mode.end_keys[state.string_index] == KEY_FIELD_EXIT) return;
        Core().SleepMilliseconds(FIELD_EXIT_PAUSE_MS);
    }
}

void Test_cycle_wait(int index) {
    if (!valid_session(index)) return;
    CoreServices& core = Core();
    bool stop = false;
    while (Key_available()) {
        // The queue is drained to the end even after a stop key, so no key typed during the cycle
        // reaches the session. Keys other than the two stop keys are thrown away.
        const WORD key = Take_next_key();
        if (key == KEY_TEST_MODE || key == KEY_DIAGNOSTICS) stop = true;
    }
    Stamp_activity(3);
    Count_test_cycle(index);
    const DWORD cycles = link_state.Test_sessions[index].cycle_count;
    // The cycle just counted is included: with max_cycles 10 the results appear on the tenth call.
    // The stop keys take effect here too, after the count.
    if ((link_state.Test_mode.max_cycles && cycles >= link_state.Test_mode.max_cycles) || stop) {
        core.Show_test_results();
        return;
    }
    if (link_state.Test_mode.dwell_on) {
        const DWORD delay = link_state.Test_mode.dwell_ms + random_dwell(link_state.Test_mode.dwell_random_ms);
        if (index == Current_session) {
            char line[32];
            // A delay of 1250 ms shows as " 1.25": whole seconds, then the remaining 250 ms in
            // hundredths.
            std::snprintf(line, sizeof line, "Delaying: %2u.%02u sec.", static_cast<unsigned>(delay / 1000),
                          static_cast<unsigned>(delay % 1000 / 10));
            PutScreenStringAt(0, DELAY_ROW, static_cast<int>(std::strlen(line)), line, 0);
        }
        HideScreenCursor();
        Add_test_dwell(index, delay);
        if (Sessions_linked) {
            // The clock counts milliseconds: the delay is added as it is.
            const DWORD due_tick = GetTickCount() + delay;
            // A sleep would hold up the other linked sessions, so the request is only marked here
            // and the idle loop sends it when due.
            Mark_test_request_due(index, due_tick);
            Note_deadline(due_tick);
        } else if (delay > SHORT_DWELL_MS) {
            // A dwell of 1000 ms sleeps 975 ms; one of 25 ms or less does not sleep, as the
            // unsigned subtraction must not go below zero.
            core.SleepMilliseconds(delay - SHORT_DWELL_MS);
        }
        ShowScreenCursor();
    }
    // Reached straight after the sleep, or with no dwell at all. A pending request means the idle
    // loop will send, and sending here as well would type the strings twice.
    if (!link_state.Test_string_requests[index].pending) core.Send_test_strings(index);
}

const SessionLinkingState& Link_state() { return link_state; }

// Replaces the settings only; cycle counts and pending requests of the sessions stay until
// Reset_test_session.
void Set_test_settings(const TestModeSettings& settings) { link_state.Test_mode = settings; }

void Start_test_run() { link_state.Test_mode_active = true; }

void Stop_test_run() { link_state.Test_mode_active = false; }

void Reset_test_session(int index) {
    if (!valid_session(index)) return;
    link_state.Test_sessions[index] = TestSessionState();
    link_state.Test_string_requests[index] = TestStringRequest();
}

void Count_test_cycle(int index) {
    if (valid_session(index)) ++link_state.Test_sessions[index].cycle_count;
}

void Add_test_dwell(int index, DWORD milliseconds) {
    if (valid_session(index)) link_state.Test_sessions[index].total_dwell_ms += milliseconds;
}

void Mark_test_request_due(int index, DWORD due_tick) {
    if (!valid_session(index)) return;
    link_state.Test_string_requests[index].pending = true;
    link_state.Test_string_requests[index].due_tick = due_tick;
}

void Mark_test_request_sent(int index) {
    if (valid_session(index)) link_state.Test_string_requests[index].pending = false;
}

void Mark_test_reply_seen(int index) {
    if (!valid_session(index)) return;
    TestSessionState& state = link_state.Test_sessions[index];
    // A reply counts once per sending: the flag is cleared here and set again only when strings or
    // a block go out, so further host data in between changes nothing.
    if (!state.awaiting_reply) return;
    state.awaiting_reply = false;
    state.reply_seen = true;
}

bool Take_test_reply_seen(int index) {
    if (!valid_session(index) || !link_state.Test_sessions[index].reply_seen) return false;
    link_state.Test_sessions[index].reply_seen = false;
    return true;
}

void Reset_session_linking() {
    Sessions_linked = false;
    Link_first = Link_last = 0;
    link_state = {};
}
