/*
 * Recognizes a host screen that carries print data and streams its text to the session's print
 * job. Configured_text_on_screen tests for the start marker at the configured row and column, and
 * Parse_print_data reads from just past that marker up to the end marker or the end of the screen.
 * Bytes collect in an Output, which hands them to the print device in blocks. A job may span
 * several screens: the session record remembers that it is open, and print_state carries a
 * double-byte run across calls.
 */
#include "terminal/print_data.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/device_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/session_table.h"
#include "terminal/terminal_log.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace {

constexpr DWORD PRINT_LOG_MASK = 0x10400;  // terminal core, printer
// The shared text buffer's size: output is sent whenever it fills.
constexpr int PRINT_BUFFER_SIZE = 200;
constexpr BYTE SHIFT_OUT = 0x0E;  // starts a double-byte run
constexpr BYTE SHIFT_IN = 0x0F;   // ends it
constexpr BYTE ESCAPE = 27;
constexpr WORD ENTER_KEY = 1;

// A double-byte run and its half-read pair last from one screen to the next;
// Reset_print_data puts them back whole.
struct PrintDataState {
    bool double_byte = false;
    bool lead_pending = false;
    // Holds a value only while lead_pending is set.
    BYTE lead_byte = 0;
};
PrintDataState print_state;

// The bound lets a marker fill its whole array without a terminating NUL.
std::size_t marker_length(const char* marker, std::size_t size) { return strnlen(marker, size); }

bool valid_screen(const PrintScreen& screen) {
    return screen.characters && screen.rows > 0 && screen.columns > 0;
}

// The marker's bytes stand at `at`, wholly inside the screen.
bool marker_at(const PrintScreen& screen, long at, const char* marker, std::size_t length) {
    const long cells = static_cast<long>(screen.rows) * screen.columns;
    // Comparing against the cells left, rather than adding to the offset, keeps memcmp inside the
    // screen. Rows lie end to end, so a marker may run on from one row into the next.
    if (at < 0 || at > cells || static_cast<long>(length) > cells - at) return false;
    return std::memcmp(screen.characters + at, marker, length) == 0;
}

class Output {
public:
    explicit Output(int index) : index_(index) {}
    // Leaving the scope sends what is left, so a partly filled last block still reaches the job.
    ~Output() { flush(); }
    void put(BYTE b) {
        if (length_ >= PRINT_BUFFER_SIZE) flush();
        buffer_[length_++] = b;
    }
    // A double-byte character as two bytes, never split across two sends.
    void put_wide(char16_t c) {
        // With 198 or more bytes held, the block goes out first, leaving room for both halves. The
        // low byte is stored first.
        if (length_ >= PRINT_BUFFER_SIZE - 2) flush();
        buffer_[length_++] = static_cast<BYTE>(c & 0xFF);
        buffer_[length_++] = static_cast<BYTE>(c >> 8);
    }
    void flush() {
        if (length_ > 0) Devices().Print_job_data(index_, buffer_, length_);
        length_ = 0;
    }

private:
    int index_;
    BYTE buffer_[PRINT_BUFFER_SIZE] = {};
    int length_ = 0;
};

// Turns the character after the escape into a control code: 'A' or 'a' gives 1, 'Z' gives 26, '@'
// gives 0 and '&' gives 27. Anything else stands for itself.
BYTE escaped_byte(BYTE c) {
    if (std::isalpha(c)) return static_cast<BYTE>(std::toupper(c) - 'A' + 1);
    if (c == '@') return 0;
    if (c == '&') return ESCAPE;
    return c;
}

}  // namespace

bool Configured_text_on_screen(int, const PrintScreen& screen) {
    if (!pConfig) return false;
    const std::size_t length = marker_length(pConfig->PrintStartMarker, sizeof pConfig->PrintStartMarker);
    // With no start marker configured, every screen counts as print data, whatever its size or
    // contents.
    if (length == 0) return true;
    if (!valid_screen(screen) || pConfig->PrintTriggerRow >= screen.rows ||
        pConfig->PrintTriggerColumn >= screen.columns)
        return false;
    const long at = static_cast<long>(pConfig->PrintTriggerRow) * screen.columns + pConfig->PrintTriggerColumn;
    return marker_at(screen, at, pConfig->PrintStartMarker, length);
}

bool Parse_print_data(int index, const PrintScreen& screen) {
    LogLine(CORE_LOG_TRACE, PRINT_LOG_MASK, "Parse_print_data()");
    if (!pConfig || index < 0 || index >= SESSION_TABLE_SIZE || !Session_table[index]) return false;
    SessionRecord* record = Session_table[index];
    // A job left open by an earlier screen is continued; only a new one has to be opened, and a
    // failure there prints nothing.
    if (!record->print_screen_active && !Devices().Open_print_job(index)) return false;

    bool found_end = false;
    if (valid_screen(screen) && pConfig->PrintTriggerRow < screen.rows &&
        pConfig->PrintTriggerColumn < screen.columns) {
        const long cells = static_cast<long>(screen.rows) * screen.columns;
        // On an 80-column screen, row 1, column 70 and a 12-byte marker give 80 + 70 + 12 = 162,
        // so printing starts in row 2 at column 2.
        const long start = static_cast<long>(pConfig->PrintTriggerRow) * screen.columns +
                           pConfig->PrintTriggerColumn +
                           static_cast<long>(marker_length(pConfig->PrintStartMarker, sizeof pConfig->PrintStartMarker));
        LogLine(CORE_LOG_TRACE, PRINT_LOG_MASK, "Start Offset: %d", static_cast<int>(start));
        const std::size_t end_length = marker_length(pConfig->PrintEndMarker, sizeof pConfig->PrintEndMarker);
        // A value of 0 turns escapes off, because a NUL cell is skipped or made a space before the
        // comparison.
        const BYTE escape = static_cast<BYTE>(pConfig->PrintDataEscapeChar);
        Output output(index);
        int column = static_cast<int>(start % screen.columns);
        bool seen_text = false;
        bool after_escape = false;
        bool hex_mode = false;
        char hex[3] = {};
        int hex_digits = 0;
        for (long at = start; at < cells; ++at, ++column) {
            if (column >= screen.columns) {
                column = 0;
                seen_text = false;
            }
            // An empty end marker is no marker: the job then runs on.
            if (end_length > 0 && marker_at(screen, at, pConfig->PrintEndMarker, end_length)) {
                const long next = at + static_cast<long>(end_length);
                // A '0' right after the end marker means more screens follow: the job stays open,
                // and the bytes so far are sent before the Enter key goes to the host. Anything
                // else, or the end of the screen, closes the run.
                if (next < cells && screen.characters[next] == '0') {
                    record->print_screen_active = 1;
                    output.flush();
                    Send_key_to_emulation(index, ENTER_KEY);
                } else {
                    record->print_screen_active = 0;
                }
                print_state.double_byte = false;
                found_end = true;
                break;
            }
            // An attribute cell is not printed, but inside a double-byte run the cell is taken as
            // data.
            if (!print_state.double_byte && screen.field_attributes && screen.field_attributes[at]) continue;
            BYTE c = screen.characters[at];
            if (c == SHIFT_OUT) {
                LogLine(CORE_LOG_TRACE, PRINT_LOG_MASK, "Shift In: double-byte mode");
                print_state.double_byte = true;
                continue;
            }
            if (c == SHIFT_IN) {
                LogLine(CORE_LOG_TRACE, PRINT_LOG_MASK, "Shift Out: single-byte mode");
                print_state.double_byte = false;
                print_state.lead_pending = false;
                continue;
            }
            if (c == 0) {
                // NULs before a row's first character are dropped; later ones become spaces only
                // with the option set. The cells NUL, A, NUL, B print as "A B" with it and "AB"
                // without.
                if (!seen_text || !pConfig->PrintDataOption106) {
                    LogLine(CORE_LOG_TRACE, PRINT_LOG_MASK, "NULL - Skipping character");
                    continue;
                }
                LogLine(CORE_LOG_TRACE, PRINT_LOG_MASK, "NULL - Converted to space");
                c = ' ';
            } else {
                seen_text = true;
            }
            if (print_state.double_byte) {
                // The first byte of a pair waits here, if need be until the next row or screen,
                // for its second.
                if (!print_state.lead_pending) {
                    print_state.lead_byte = c;
                    print_state.lead_pending = true;
                } else {
                    print_state.lead_pending = false;
                    output.put_wide(SessionDisplayCharToWide(index, print_state.lead_byte, c));
                }
                continue;
            }
            if (hex_mode) {
                // Two digits make one byte, so 1 and B print as 27.
                if (std::isxdigit(c)) {
                    hex[hex_digits++] = static_cast<char>(c);
                    if (hex_digits == 2) {
                        BYTE value = 0;
                        if (Parse_hex_byte(hex, &value)) output.put(value);
                        hex_mode = false;
                    }
                    continue;
                }
                hex_mode = false;  // and the character counts as itself
            }
            if (after_escape) {
                after_escape = false;
                LogLine(CORE_LOG_TRACE, PRINT_LOG_MASK, "Last was the escape character");
                // If '#' is itself the escape character, a doubled '#' prints one '#' and does not
                // start a hex pair.
                if (c == '#' && c != escape) {
                    hex_mode = true;
                    hex_digits = 0;
                    std::memset(hex, 0, sizeof hex);
                    continue;
                }
                output.put(c == escape ? c : escaped_byte(c));
                continue;
            }
            if (c == escape) {
                after_escape = true;
                continue;
            }
            output.put(c);
        }
    }
    Core().CheckActivityTimeouts(1);
    // Without an end marker the job stays open, and the next call appends to it.
    if (!found_end) record->print_screen_active = 1;
    return true;
}

void Reset_print_data() {
    print_state = {};
}
