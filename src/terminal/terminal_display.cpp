/*
 * Decides what the current session's screen shows and writes it. Display_screen picks between the
 * status and prompt screen, the connecting screen and the host's cells, then puts up a notice when
 * the session has changed. Short messages go through Display_zoq_message, whose Displaying_message
 * flag makes a redraw asked for meanwhile wait in Redisplay_needed. Display_incoming_message
 * gathers the host's message row into lines and hands them to the same function. Configuration is
 * read through pConfig, which may be null in the functions that test it.
 */
#include "terminal/terminal_display.h"

#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/display_update.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_screen.h"
#include "terminal/view_panning.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

std::int32_t Last_displayed_session = -1;
BYTE In_incoming_message = 0;
BYTE Showing_host_message = 0;

namespace {

// The screen showing already says X-WAIT above a text of its own (a 5250
// operator error's): the bare wait line in its place would hide what the
// operator has to correct.
bool wait_shown_with_text() {
    // A screen holding the wait line alone has one line and gives false, so it may be replaced.
    return Message_screen().Message_screen_showing && Message_screen().Message_screen_lines.size() > 1 &&
           Message_screen().Message_screen_lines.front() == MESSAGE_WAIT_LINE;
}

constexpr DWORD DISPLAY_MASK = LOG_CORE | LOG_TRACE;
constexpr int SESSION_NOTICE_GROUP = 30;
constexpr int PRINTER_ERROR_GROUP = 36;
// "Connecting to %%1...": the catalogue's status text of a connection being set up.
constexpr int CONNECTING_GROUP = 43;
constexpr int CONNECTING_TEXT_LIMIT = 60;
constexpr int CATALOG_LINE_WIDTH = 30;
constexpr int MESSAGE_LINE_COUNT = 4;
// Width of a collected message line: the device screen's columns, at most 20.
constexpr int MESSAGE_LINE_WIDTH = 20;
constexpr DWORD RECURSION_BEEP_GAP_MS = 300;
constexpr DWORD RECURSION_NOTICE_MS = 3000;
// Pause between the idle passes of the host-message wait.
constexpr DWORD WAIT_STEP_MS = 10;

// The printer layer's status code; its connect, output and IR-name errors
// stand for the first line of the printer-error messages.
int printer_last_error() { return Devices().PrinterStatusCode(); }

bool is_blank_text(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

void write_centered_line(const std::string& line, int width) {
    std::string out;
    const int length = static_cast<int>(line.size());
    // With width 20 a line of 10 characters gets 5 blanks in front. A line one short of the width
    // gets none, as half of 1 rounds down to 0, and a longer line is written as it is.
    if (length < width - 1) out.assign(static_cast<std::size_t>((width - length) / 2), ' ');
    out += line;
    PutScreenLine(out.c_str());
}

void wait_ms(DWORD milliseconds) { Core().SleepMilliseconds(milliseconds); }

}  // namespace

// Puts the view variables, the screen's view origin and the cursor back together. PutScreenLine
// writes where the cursor stands, so text written after this call starts at the top left.
void Clear_screen_and_home() {
    Clear_terminal_screen();
    View_top = 0;
    View_left = 0;
    SetViewOrigin(0, 0);
    if (CTerminalScreen* screen = GetTerminalScreen()) screen->MoveCursor(0, 0);
}

// Wraps the text at blanks and centres each piece. Null or empty text writes no line at all, and
// neither does a view that reports 0 columns.
void Display_centered_text(const char* text) {
    if (!text) return;
    BYTE visible_columns = 0;
    GetScreenView(nullptr, nullptr, &visible_columns, nullptr);
    const int width = visible_columns;
    if (width == 0) return;
    std::string rest(text);
    while (static_cast<int>(rest.size()) > width) {
        int end = width;
        // The search begins at index width, one past the last column, so a word that fills the
        // line exactly is kept whole. It stops before index 0, so each cut takes at least one
        // character and the loop ends. With width 10, "Connecting to host" is cut at index 10 into
        // "Connecting" and "to host". A piece without a blank is cut hard at the width.
        for (int i = width; i > 0; --i) {
            if (rest[static_cast<std::size_t>(i)] == ' ') {
                end = i;
                break;
            }
        }
        write_centered_line(rest.substr(0, static_cast<std::size_t>(end)), width);
        // The blanks at the cut are dropped; kept, they would push the next line off centre.
        std::size_t next = static_cast<std::size_t>(end);
        while (next < rest.size() && rest[next] == ' ') ++next;
        rest.erase(0, next);
    }
    if (!rest.empty()) write_centered_line(rest, width);
}

void Display_centered_message(const char* text) {
    Display_centered_text(text);
    PutScreenLine("");
}

void Display_zoq_message(const char* line1, const char* line2, const char* line3, const char* line4, int timeout) {
    LogLine(0, DISPLAY_MASK, "Display_zoq_message()");
    const char* lines[] = {line1, line2, line3, line4};
    for (int i = 0; i < 4; ++i) {
        if (lines[i]) LogLine(0, DISPLAY_MASK, " %d:%s", i + 1, lines[i]);
    }
    if (Displaying_message) LogLine(0, DISPLAY_MASK, " --RECURSION--");
    if (Handling_tcp_data) {
        LogLine(0, DISPLAY_MASK, " --handling tcp data--");
        return;
    }
    if (Displaying_message) {
        if (!line1) return;
        SignalErrorBeep();
        wait_ms(RECURSION_BEEP_GAP_MS);
        SignalErrorBeep();
        Clear_screen_and_home();
        char text[MESSAGE_BUFFER_SIZE + 48];
        std::snprintf(text, sizeof text, "Trying to display\nmessage: (Recursion)\n%s", line1);
        PutScreenLine(text);
        wait_ms(RECURSION_NOTICE_MS);
        return;
    }
    Displaying_message = 1;
    // Read before the lines are drawn, so the time handed over with the time-out does not include
    // the drawing.
    const std::int64_t shown_at = GetEpochSeconds();
    Display_overlay_lines(line1, line2, line3, line4, nullptr, nullptr, true);
    // After the lines: showing them closes the screen they replace, and with
    // it that screen's time-out.
    Set_message_screen_timeout(static_cast<DWORD>(std::max(timeout, 0)), shown_at);
    Displaying_message = 0;
}

void Display_catalog_message(int group, int count, int width, int timeout) {
    // The lines live in one static buffer, so each call overwrites the texts of the call before.
    static char lines[MESSAGE_LINE_COUNT][CATALOG_LINE_WIDTH + 1];
    const char* shown[MESSAGE_LINE_COUNT] = {};
    // The count is held to 0-4, the size of both arrays. Entries past it stay null, which
    // Display_zoq_message takes as absent lines.
    const int n = std::clamp(count, 0, MESSAGE_LINE_COUNT);
    for (int i = 0; i < n; ++i) {
        GetMessageText(group, i, lines[i], std::min(width, CATALOG_LINE_WIDTH), 0, sizeof lines[i]);
        shown[i] = lines[i];
    }
    // Codes 1, 2 and 4 replace just the first catalogue line; the other lines stay, and so does
    // the first for any other code.
    if (group == PRINTER_ERROR_GROUP && n > 0) {
        switch (printer_last_error()) {
        case 1:
            shown[0] = "   CONNECT ERROR";
            break;
        case 2:
            shown[0] = "    OUTPUT ERROR";
            break;
        case 4:
            shown[0] = "   IR NAME ERROR";
            break;
        default:
            break;
        }
    }
    Display_zoq_message(shown[0], shown[1], shown[2], shown[3], timeout);
}

// Reads the host's message row and folds it into at most four lines. A quiet call stops after that
// and reports whether there was text. Otherwise it beeps, then either shows the lines or, when
// they may not be shown and input is inhibited in mode 1, waits for a key or the time limit. It
// returns false for an index without a session.
bool Display_incoming_message(int index, bool quiet) {
    if (index < 0 || index >= SESSION_TABLE_SIZE || !Session_table[index]) return false;
    EmulationPort& emulation = Session_emulation(index);
    const int rows = GetSessionRows(index);
    int row = pConfig ? pConfig->MessageLineRow : rows - 1;
    bool never_shown = false;
    // A negative setting still reads the last row, for the beeps and the result, but keeps the
    // lines off the screen.
    if (row < 0) {
        row = rows - 1;
        never_shown = true;
    } else if (row >= rows) {
        // A row past the end is moved up by three: with 24 rows, a setting of 24 reads row 21. A
        // setting of 27 gives 24, which is still outside and is caught by the test after
        // Message_row.
        row -= 3;
    }

    MessageCell row_cells[MESSAGE_ROW_CELLS];
    const int cell_count = emulation.Message_row(index, &row, row_cells);
    if (cell_count < 0) return false;
    const std::vector<MessageCell> cells(row_cells, row_cells + cell_count);
    if (row >= rows) return false;

    bool showing = !quiet && !In_incoming_message && !never_shown;
    // A call made while the guard is held neither sets nor clears it, so the outer call stays
    // protected until its own end.
    const bool set_guard = !quiet && !In_incoming_message;
    if (set_guard) In_incoming_message = 1;

    // Collection into lines of the device width.
    BYTE visible_columns = 0;
    GetScreenView(nullptr, nullptr, &visible_columns, nullptr);
    const int width = visible_columns ? std::min<int>(visible_columns, MESSAGE_LINE_WIDTH) : MESSAGE_LINE_WIDTH;
    const bool side_by_side = visible_columns >= 2 * MESSAGE_LINE_WIDTH;
    std::vector<std::string> lines(1);
    bool hidden = false;
    bool double_byte = false;
    bool collected = false;
    const int status_limit = pConfig ? pConfig->MessageStatusRow : 0;
    for (int c = 0; c < static_cast<int>(cells.size()) && lines.size() <= MESSAGE_LINE_COUNT; ++c) {
        // The limit is compared with the cell index. With a limit of 60 and nothing but blanks in
        // cells 0 to 59, cells from 60 on are ignored; text found earlier lets the collection run
        // past the limit.
        if (status_limit > 0 && c == status_limit && !collected) break;
        const MessageCell& cell = cells[static_cast<std::size_t>(c)];
        BYTE character = cell.character;
        if (cell.attribute) {
            // The attribute governs the cells after it up to the next attribute, so text the host
            // marked as not displayable never reaches the message. The attribute's own cell counts
            // as a blank, which keeps the words on either side apart.
            hidden = cell.non_display;
            character = ' ';
        } else if (cell.shift != 0) {
            double_byte = cell.shift == 1;
            character = ' ';
        } else if (hidden) {
            continue;
        }
        std::string* line = &lines.back();
        if ((character == ' ' || character == 0) && line->empty()) continue;
        if (character == 0) character = ' ';
        const int needed = double_byte && !cell.attribute && c + 1 < static_cast<int>(cells.size()) ? 2 : 1;
        if (static_cast<int>(line->size()) + needed > width) {
            // The text ends when the fourth line is full, so at a width of 20 a message keeps at
            // most 80 characters.
            if (lines.size() == MESSAGE_LINE_COUNT) break;
            lines.emplace_back();
            line = &lines.back();
            if (character == ' ') {
                // A view of 40 columns or more shows the lines side by side
                // in one box row: the blank between two words must stay.
                if (side_by_side) line->push_back(' ');
                continue;
            }
        }
        line->push_back(static_cast<char>(character));
        if (needed == 2) line->push_back(static_cast<char>(cells[static_cast<std::size_t>(++c)].character));
        // Blanks are skipped while the first line is empty, so the first character to get here is
        // not a blank. The flag therefore tells a row with text from a blank one.
        collected = true;
    }
    // Taken before the beeps and the wait, which let other work run, so the reset key at the end
    // answers the error that stood when the row was read.
    const bool in_error = Is_5250_in_error(index);

    if (quiet) {
        if (set_guard) In_incoming_message = 0;
        return collected;
    }
    while (!lines.empty() && is_blank_text(lines.back())) lines.pop_back();
    const bool found = !lines.empty();
    SessionRecord& record = *Session_table[index];

    if (pConfig && pConfig->BeepsOff == 0 && found && !record.message_dismissed) {
        DWORD pause = static_cast<WORD>(pConfig->MessagePauseMs);
        if (pConfig->SlowMessagePause) pause *= 4;
        for (int i = 0; i < pConfig->MessageBeepCount; ++i) {
            // The pitch rises by 75 Hz a beep: a base of 1000 Hz gives 1075, 1150 and 1225 Hz. The
            // tone is queued and does not block, so the pause below runs from the request and not
            // from the end of the sound.
            PlayToneAtBeepVolume(pConfig->BeepFrequencyHz + 75 * static_cast<DWORD>(i + 1), 2 * pConfig->BeepDurationMs);
            wait_ms(pause);
        }
    }

    const int mode = pConfig ? pConfig->MessageDisplayMode : 0;
    if (showing) {
        if (found && !record.message_dismissed) {
            const char* shown[MESSAGE_LINE_COUNT] = {};
            // At most four lines were collected, so they fit the array. The pointers refer into
            // lines, which must stay unchanged until the message has been shown.
            for (std::size_t i = 0; i < lines.size(); ++i) shown[i] = lines[i].c_str();
            Showing_host_message = 1;
            // MessageLines serves as a number of seconds here: in mode 1 a value of 4 gives a
            // time-out of 5 seconds. Other modes set none.
            Display_zoq_message(shown[0], shown[1], shown[2], shown[3], mode == 1 ? pConfig->MessageLines + 1 : 0);
            Showing_host_message = 0;
        } else if (!wait_shown_with_text()) {
            Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);
        }
    } else if (mode == 1 && Input_is_inhibited(index)) {
        // Wait for the message's time or a key that ends it; other keys
        // typed meanwhile are dropped.
        const DWORD limit = (static_cast<DWORD>(pConfig->MessageLines) + 1) * 1000;
        const DWORD start = GetTickCount();
        // The steps are counted as well, so a clock that stands still (a
        // suspended device, a test's clock) cannot hold the wait for ever.
        DWORD steps_left = limit / WAIT_STEP_MS + 1;
        // The unsigned difference stays right when the tick count wraps to 0. With MessageLines 4
        // the limit is 5000 ms and the step count 501; a key that is dropped uses up a step as
        // well.
        while (static_cast<DWORD>(GetTickCount() - start) < limit && steps_left-- > 0) {
            Process_idle_routines();
            if (Key_available()) {
                const WORD key = Take_next_key();
                const bool ends = (pConfig->NewLineIsEnter && (key == 13 || key == 10)) ||
                                  (emulation.message_end_key != 0 && key == emulation.message_end_key);
                if (ends) break;
                continue;
            }
            Core().ProcessPendingMessages();
            // Tested after the messages are processed, because that is where a shutdown can come
            // in; the wait must not hold it up.
            if (Shutting_down) break;
            Core().SleepMilliseconds(WAIT_STEP_MS);
        }
    }
    if (mode == 1 && in_error) Send_key_to_emulation(index, Emulation_port(EMULATION_5250).error_reset_key);
    if (set_guard) In_incoming_message = 0;
    return found;
}

// Builds the screen of a session without a working connection: the status lines, then the connect
// prompt if there is no session or its state is 0. The cursor is hidden while the text is written
// and shown once its status is up to date.
void Display_not_connected_screen() {
    HideScreenCursor();
    Clear_screen_and_home();
    const TelnetSession* session = Get_telnet_session(Current_session);
    if (session) {
        // The length is bounded by the array, so a status that fills it without a terminating zero
        // is not read past its end.
        std::string status(session->status_text, strnlen(session->status_text, sizeof session->status_text));
        if (LogLevelEnabled(0)) {
            // The status as shown, its lines on one log line.
            std::string shown = status;
            for (std::size_t at; (at = shown.find('\n')) != std::string::npos;) shown.replace(at, 1, " / ");
            LogLine(0, DISPLAY_MASK, "Display_not_connected_screen: %s", shown.c_str());
        }
        std::size_t start = 0;
        for (std::size_t lf; (lf = status.find('\n', start)) != std::string::npos; start = lf + 1) {
            Display_centered_text(status.substr(start, lf - start).c_str());
        }
        Display_centered_message(status.substr(start).c_str());
        PutScreenLine("");
    }
    if (!session || session->state == 0) {
        const char* prompt = pConfig ? pConfig->ConnectPromptText : "";
        const std::size_t size = pConfig ? sizeof pConfig->ConnectPromptText : 0;
        const std::size_t length = size ? strnlen(prompt, size) : 0;
        if (length == 0) {
            Display_centered_message("[Enter] to Connect");
        } else {
            std::string line;
            for (std::size_t i = 0; i < length; ++i) {
                const char c = prompt[i];
                // `Press\nEnter` gives two lines, and `\\` gives one backslash. As the pair is
                // consumed whole, `\\n` yields a backslash and an n, not a line break. A backslash
                // before anything else, or at the end, is kept.
                if (c == '\\' && i + 1 < length && (prompt[i + 1] == 'n' || prompt[i + 1] == 'N')) {
                    // An empty line is sent as one blank, because Display_centered_text writes
                    // nothing for an empty string.
                    Display_centered_text(line.empty() ? " " : line.c_str());
                    line.clear();
                    ++i;
                } else if (c == '\\' && i + 1 < length && prompt[i + 1] == '\\') {
                    line += '\\';
                    ++i;
                } else {
                    line += c;
                }
            }
            if (!line.empty()) Display_centered_message(line.c_str());
        }
    }
    UpdateCursorStatus();
    ShowScreenCursor();
    if (Host_link().SM_is_remote_control_active()) Display_zoq_message(nullptr, nullptr, nullptr, nullptr, 0);
}

namespace {

void display_connecting_screen(const TelnetSession& session) {
    HideScreenCursor();
    Clear_screen_and_home();
    // One byte more than the limit given to InsertMessageArgument leaves room for the terminating
    // zero.
    char text[CONNECTING_TEXT_LIMIT + 1];
    GetMessageText(CONNECTING_GROUP, 0, text, 0, MESSAGE_TRIM, sizeof text);
    const std::string name(session.display_name, strnlen(session.display_name, sizeof session.display_name));
    InsertMessageArgument(text, 1, name.c_str(), CONNECTING_TEXT_LIMIT);
    Display_centered_message(text);
    UpdateCursorStatus();
    ShowScreenCursor();
}

}  // namespace

// Redraws the whole screen for the current session. While a message is being put up or received
// data is handled, it just records the request and returns, so nothing is drawn over the message
// or from a half-processed screen.
void Display_screen(bool full) {
    if (Displaying_message || Handling_tcp_data) {
        Redisplay_needed = 1;
        return;
    }
    LogLine(0, DISPLAY_MASK, "Display_screen()");
    const int index = Current_session;
    SessionRecord* record = index >= 0 && index < SESSION_TABLE_SIZE ? Session_table[index] : nullptr;
    // A new host screen cancels the dismissal, so its message line can beep and show again.
    if (Host_screen_changed && record) record->message_dismissed = 0;
    const TelnetSession* session = Get_telnet_session(index);
    if (!session || session->state != 3) {
        Display_not_connected_screen();
    } else if (Is_host_emulation(record ? record->emulation_type : EMULATION_NONE) &&
               !Host_link().Tcp_has_received_data(index)) {
        // The socket is open but the host has said nothing yet (no
        // negotiation, no screen): the session is still being set up.
        display_connecting_screen(*session);
    } else {
        const EmulationType type = record ? record->emulation_type : EMULATION_NONE;
        if (Is_host_emulation(type)) {
            // While the user pans (pan mode or a drag), a redraw keeps the view where the
            // user put it; a new 5250/3270 host screen or a key typed to the host ends that.
            const bool follow_cursor = !Pan_mode && (!Cursor_in_view() || Cursor_needs_pan());
            // In the other host emulations a changed screen does not end panning; there
            // follow_cursor alone moves the view.
            if ((Host_screen_changed && Is_ibm_emulation(type)) || follow_cursor) {
                Move_screen_to_cursor();
            }
            // Cleared before drawing, so a redraw asked for during the update is not lost.
            Redisplay_needed = 0;
            Typeahead_redraw = 0;
            Update_terminal_display(View_top, View_left, full);
        } else {
            Clear_screen_and_home();
        }
    }
    Core().NotifyVoiceOfScreen(false);
    if (Last_displayed_session != index) {
        // Recorded before the notice goes up, so a redraw that follows from it does not show it a
        // second time.
        Last_displayed_session = index;
        char notice[MESSAGE_BUFFER_SIZE];
        std::snprintf(notice, sizeof notice, "%s", LookupMessage(SESSION_NOTICE_GROUP, 0, 22, 0));
        InsertMessageArgument(notice, 1, "%d", 21);
        char text[MESSAGE_BUFFER_SIZE + 16];
        // The catalogue text is a format with the one argument made "%d".
        std::string format(notice);
        std::string formatted;
        const std::size_t at = format.find("%d");
        if (at != std::string::npos) {
            // The number is put in by hand, not by printf, so any other percent sign in the
            // catalogue text stays harmless text. With index 1, "Session %d" becomes "Session 2";
            // a text without the mark is shown unchanged.
            formatted = format.substr(0, at) + std::to_string(index + 1) + format.substr(at + 2);
        } else {
            formatted = format;
        }
        std::snprintf(text, sizeof text, "%s", formatted.c_str());
        Display_zoq_message(text, nullptr, nullptr, nullptr, 3);
        Devices().Turn_scanner_on(1);
    }
}

void Reset_terminal_display() {
    // With -1 the next display of any valid session counts as a change and shows its notice again.
    Last_displayed_session = -1;
    In_incoming_message = 0;
    Showing_host_message = 0;
}
