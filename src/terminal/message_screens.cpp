// Message screens: the line table, its rendering into the screen object's
// overlay (the status text), the lock and wait lines and the end rules by
// type. The idle step (Message_screen_tick) runs from the emulator object's
// idle routine while a screen shows; display update and the keys close
// screens through Message_screen_keep and Close_message_screen.
#include "terminal/message_screens.h"

#include "foundation/code_page_session.h"
#include "foundation/log.h"
#include "foundation/menu_commands.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "terminal/core_services.h"
#include "terminal/display_update.h"
#include "terminal/host_services.h"
#include "terminal/keyboard_state.h"
#include "terminal/notices.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_table.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstdio>

namespace {

// Puts a block of text over the terminal as the screen object's status text and decides when it
// goes away. Display_overlay_lines fills the line table and renders it through Show_message_lines,
// while Display_overlay_lines_w and Show_message_text write the overlay without the table.
// Message_screen_tick then looks at a waiting key, the time-out and an end request, in that order,
// and Message_screen_end applies the rule of the current type. All of them share this one state.
// Replacing a showing screen closes it, which clears type and time-out, so callers set those two
// after the lines are shown.
MessageScreenState message_screen_state;

constexpr DWORD MESSAGE_LOG_MASK = LOG_CORE | LOG_DISPLAY;
constexpr BYTE SHIFT_OUT = 0x0E;  // 5250: starts a double-byte run
constexpr BYTE SHIFT_IN = 0x0F;   // 5250: ends it
// Follows a double-byte character that takes two cells.
constexpr char16_t WIDE_PLACEHOLDER = 1;
// Status text of a session closed from the disconnect question.
constexpr int DISCONNECT_MESSAGE_GROUP = 37;
constexpr WORD KEY_ENTER = 13;
constexpr WORD KEY_LINE_FEED = 10;
// Handed to TCPPrinterSetState when R is pressed on the TCP printer error screen.
constexpr int TCP_PRINTER_RETRY = 3;
// Handed to TCPPrinterSetState when the printer prompt is answered with yes.
constexpr int TCP_PRINTER_CLOSE = 7;

// Appends cells to a buffer of fixed capacity; what does not fit is dropped
// (and logged once), never written past the end.
class OverlayWriter {
public:
    explicit OverlayWriter(std::size_t capacity) : capacity_(capacity) { text_.reserve(capacity); }
    void put(char16_t c) {
        if (text_.size() < capacity_) {
            text_.push_back(c);
        } else if (!overflow_logged_) {
            overflow_logged_ = true;
            LogLine(3, MESSAGE_LOG_MASK, "Message screen text cut at %u cells", static_cast<unsigned>(capacity_));
        }
    }
    bool ends_with(char16_t c) const { return !text_.empty() && text_.back() == c; }
    void drop_last() {
        if (!text_.empty()) text_.pop_back();
    }
    // Moves the text out, so this is the last call on a writer.
    std::u16string take() { return std::move(text_); }

private:
    std::size_t capacity_;
    std::u16string text_;
    bool overflow_logged_ = false;
};

char16_t display_char(BYTE byte) {
    return Display_char(byte);
}

// The blank goes through the same translation as the text, so LineRenderer can compare it with the
// last cell written.
char16_t blank_char() { return display_char(' '); }

// A control character from a caller's text would be taken for a cell
// marker; it shows as a blank.
char16_t safe_cell(char16_t c, char16_t blank) { return c < 0x20 || c == 0x7F ? blank : c; }

// The rendering of one session's texts: single bytes through the host code
// page or the display translation, 5250 double-byte pairs through the
// session's translator.
class LineRenderer {
public:
    // The emulation type and display settings are read once here. One renderer serves all the
    // lines of a screen, because an open double-byte run and a carried byte pass from one line to
    // the next.
    LineRenderer(int session, OverlayWriter& out) : session_(session), out_(out) {
        const EmulationType type = Session_emulation_type(session);
        ibm_ = Is_ibm_emulation(type);
        double_byte_5250_ = type == EMULATION_5250;
        blank_ = blank_char();
        dbcs_display_ = pConfig && pConfig->DoubleByteDisplay;
    }

    // Walks a fixed number of byte columns: a short text is filled up with blanks and bytes past
    // the width are ignored. Outside the 5250 double-byte state each column gives one cell; a pair
    // uses two columns in one step.
    void line(const std::string& text) {
        // The run is still open from the line before and no half pair is waiting, so one trailing
        // blank is taken back and the run goes on one cell earlier.
        if (double_byte_5250_ && double_byte_ && !carried_ && out_.ends_with(blank_)) out_.drop_last();
        for (std::size_t column = 0; column < MESSAGE_SCREEN_WIDTH; ++column) {
            if (column >= text.size()) {
                // The text ended before it could complete a carried byte, so that byte is shown
                // alone ahead of the padding. In later columns nothing is carried and the call
                // does nothing.
                flush_carried();
                out_.put(blank_);
                continue;
            }
            const BYTE byte = static_cast<BYTE>(text[column]);
            if (double_byte_5250_ && (byte == SHIFT_OUT || byte == SHIFT_IN)) {
                // A shift byte takes a cell of its own, as a blank. A byte carried from the line
                // before cannot pair across it and is put out first, to keep the order.
                flush_carried();
                out_.put(blank_);
                double_byte_ = byte == SHIFT_OUT;
                continue;
            }
            if (double_byte_5250_ && double_byte_) {
                if (carried_) {
                    carried_ = false;
                    // The first byte of this line is the second half of the pair begun in the last
                    // column of the line before.
                    pair(carried_byte_, byte);
                    continue;
                }
                if (column + 1 == MESSAGE_SCREEN_WIDTH) {
                    // The pair's second byte starts the next line.
                    carried_ = true;
                    carried_byte_ = byte;
                    continue;
                }
                // A pair needs both bytes inside the text. When the text ends after the first one,
                // control falls through and the byte is shown as a single character.
                if (column + 1 < text.size()) {
                    pair(byte, static_cast<BYTE>(text[column + 1]));
                    ++column;
                    continue;
                }
            }
            single(byte);
        }
    }
    // A carried byte that no line followed shows by itself.
    void finish() { flush_carried(); }

private:
    void flush_carried() {
        if (!carried_) return;
        carried_ = false;
        single_display(carried_byte_);
    }
    // Checked on both sides of the translation: a control byte becomes a blank before it, and a
    // result in the control range becomes one after it, since a cell of value 1 would be read as
    // WIDE_PLACEHOLDER.
    void single_display(BYTE byte) { out_.put(safe_cell(byte < 0x20 ? blank_ : display_char(byte), blank_)); }
    void single(BYTE byte) {
        if (byte < 0x20 || byte == 0x7F) {
            out_.put(blank_);
            return;
        }
        BYTE host = 0;
        // For IBM emulations the byte goes to the host code page and from there to a wide
        // character by the session's own conversion. If the first step gives no host byte, the
        // display translation below is used; if the second yields nothing, the cell is blank.
        if (ibm_ && Session_emulation(session_).Host_code_page_byte(session_, byte, &host)) {
            char16_t wide = 0;
            const char bytes[1] = {static_cast<char>(host)};
            const int n = SessionServerToWide(session_, &wide, 1, bytes, 1);
            out_.put(n > 0 ? safe_cell(wide, blank_) : blank_);
            return;
        }
        single_display(byte);
    }
    void pair(BYTE lead, BYTE trail) {
        // A session number outside the translator table gives 0, which takes the same path as an
        // untranslatable pair: both bytes are shown singly.
        const char16_t wide = session_ >= 0 && session_ < CODE_PAGE_SESSIONS
                                  ? g_SessionTranslators[session_].ServerCharToWide(lead, trail)
                                  : 0;
        if (wide >= 0x20) {
            out_.put(wide);
            // The marker comes right after its character and makes up the second cell. It is left
            // out only when the double-byte display is on and the character is not full width.
            if (!dbcs_display_ || SessionIsFullWidthChar(session_, wide)) out_.put(WIDE_PLACEHOLDER);
        } else {
            single_display(lead);
            single_display(trail);
        }
    }

    int session_;
    OverlayWriter& out_;
    bool ibm_ = false;
    bool double_byte_5250_ = false;
    bool dbcs_display_ = false;
    char16_t blank_ = u' ';
    bool double_byte_ = false;
    bool carried_ = false;
    BYTE carried_byte_ = 0;
};

bool remote_control() { return Host_link().SM_is_remote_control_active(); }

// The first line the state asks for: the lock line, else the wait line; null
// for neither.
const char* first_line(bool x_wait) {
    // The remote-control lock wins over the wait line and is shown whatever x_wait says; the wait
    // line needs both x_wait and an inhibited session.
    if (remote_control()) return MESSAGE_LOCK_LINE;
    if (x_wait && Input_is_inhibited(Current_session)) return MESSAGE_WAIT_LINE;
    return nullptr;
}

void request_program_exit() { Main_window().Post_command(ID_TERM_EXIT, 0); }

// Ends the TCP print job and closes the printer when a job was ended.
void end_tcp_print_job() {
    if (Devices().TCPEndPrintJob()) Devices().PrinterCloseForSession();
}

bool is_enter(WORD key) { return key == KEY_ENTER || key == KEY_LINE_FEED; }

constexpr WORD KEY_ESCAPE_CODE = 27;

}  // namespace

// The result says whether the prompt was answered, and given says how: Enter returns true with 1,
// Escape true with 0, another key is consumed and returns false. The caller may pass null for
// given.
bool Read_printer_prompt_key(BYTE* given) {
    if (given) *given = 0;
    if (!Key_available()) return false;
    const BYTE type = Pending_input_type();
    if (type == INPUT_KEY) {
        const WORD key = Read_key();
        if (is_enter(key)) {
            if (given) *given = 1;
            return true;
        }
        return key == KEY_ESCAPE_CODE;
    }
    // A scanned printer address ("%..." configuration bar code) is run, and
    // may select a new address.
    if (type == INPUT_SCAN && Pending_input_remaining() > 0 && Peek_key() == '%') {
        Process_pending_input();
        if (given) *given = 1;
        return true;
    }
    // Input that is no answer is thrown away whole, so its remaining characters are not taken as
    // answers on later calls.
    Flush_pending_keys();
    Screen().SignalErrorBeep();
    return false;
}

// Greedy wrap at spaces: runs of spaces count as one, and an empty text gives no lines. A word of
// twice the width plus 3 characters fills two lines and leaves 3 characters to start the third,
// where the next word may join them. Text that needs more than max_lines ends in "...".
std::vector<std::string> Wrap_message_text(const std::string& text, std::size_t max_lines) {
    std::vector<std::string> lines;
    if (max_lines == 0) return lines;
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word
            // is collected.
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::string line;
    bool cut = false;
    for (std::size_t i = 0; i < words.size() && !cut; ++i) {
        std::string w = words[i];
        while (!w.empty()) {
            const std::size_t room = line.empty() ? MESSAGE_SCREEN_WIDTH : MESSAGE_SCREEN_WIDTH - line.size() - 1;
            // The second test is needed when the line is exactly full: the unsigned subtraction
            // for room then wraps from 0 - 1 to a huge value, and the first test alone would let
            // the word in.
            if (w.size() <= room && line.size() < MESSAGE_SCREEN_WIDTH) {
                line += (line.empty() ? "" : " ") + w;
                w.clear();
                break;
            }
            if (!line.empty()) {
                if (lines.size() + 1 == max_lines) {
                    cut = true;
                    break;
                }
                lines.push_back(std::move(line));
                line.clear();
                // The full line is stored and the same word is tried again on an empty one.
                continue;
            }
            // A word longer than a whole line goes on in pieces.
            if (lines.size() + 1 == max_lines) {
                // On the last line the whole rest of the word goes in, longer than the width; the
                // cut below trims it.
                line = w;
                cut = true;
                break;
            }
            lines.push_back(w.substr(0, MESSAGE_SCREEN_WIDTH));
            w.erase(0, MESSAGE_SCREEN_WIDTH);
        }
    }
    if (cut) {
        // Three columns are freed for the dots, so a cut line still fits the width.
        if (line.size() > MESSAGE_SCREEN_WIDTH - 3) line.resize(MESSAGE_SCREEN_WIDTH - 3);
        line += "...";
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// Null texts are skipped without leaving an empty row. The result is false when there is nothing
// to show, but a screen that was up has been closed by then.
bool Display_overlay_lines(const char* line1, const char* line2, const char* line3, const char* line4,
                           const char* line5, const char* line6, bool x_wait) {
    message_screen_state.Message_screen_lines.clear();
    if (const char* first = first_line(x_wait)) message_screen_state.Message_screen_lines.emplace_back(first);
    for (const char* text : {line1, line2, line3, line4, line5, line6}) {
        if (!text) continue;
        // The lock or wait line counts towards the limit too. Once the table is full, the
        // remaining texts are all dropped, not just one.
        if (message_screen_state.Message_screen_lines.size() >= MESSAGE_SCREEN_LINES) {
            LogLine(2, MESSAGE_LOG_MASK, "Message screen full: last line dropped");
            break;
        }
        std::string line(text);
        if (line.size() > MESSAGE_SCREEN_WIDTH) line.resize(MESSAGE_SCREEN_WIDTH);
        message_screen_state.Message_screen_lines.push_back(std::move(line));
    }
    // Closing leaves the line table alone, so the new lines may be filled in beforehand. It also
    // resets type, time-out and end request, which belong to the old screen.
    if (message_screen_state.Message_screen_showing) Close_message_screen();
    if (message_screen_state.Message_screen_lines.empty()) return false;
    Show_message_lines(false);
    return true;
}

// Works like the narrow form but from its own list: Message_screen_lines keeps its earlier
// content, so a later Show_message_lines would bring up those lines and not these.
bool Display_overlay_lines_w(const char16_t* line1, const char16_t* line2, const char16_t* line3,
                             const char16_t* line4, const char16_t* line5, const char16_t* line6, bool x_wait) {
    std::vector<std::u16string> lines;
    // Widens char by char and takes exactly MESSAGE_SCREEN_WIDTH of them without looking for the
    // terminator, so the lock and wait lines have to fill the whole width.
    if (const char* first = first_line(x_wait)) lines.emplace_back(first, first + MESSAGE_SCREEN_WIDTH);
    for (const char16_t* text : {line1, line2, line3, line4, line5, line6}) {
        if (!text) continue;
        if (lines.size() >= MESSAGE_SCREEN_LINES) {
            LogLine(2, MESSAGE_LOG_MASK, "Message screen full: last line dropped");
            break;
        }
        std::u16string line(text);
        if (line.size() > MESSAGE_SCREEN_WIDTH) line.resize(MESSAGE_SCREEN_WIDTH);
        lines.push_back(std::move(line));
    }
    if (message_screen_state.Message_screen_showing) Close_message_screen();
    if (lines.empty()) return false;
    const char16_t blank = blank_char();
    OverlayWriter out(lines.size() * MESSAGE_SCREEN_WIDTH);
    for (const std::u16string& line : lines) {
        for (std::size_t column = 0; column < MESSAGE_SCREEN_WIDTH; ++column) {
            if (column >= line.size()) {
                out.put(blank);
                continue;
            }
            const char16_t c = line[column];
            // The placeholder is let through because callers may pass double-width characters with
            // their marker. Codes below 0x100 are treated as bytes for the display translation;
            // higher ones are already display characters.
            if (c == WIDE_PLACEHOLDER) out.put(c);
            else if (c < 0x100) out.put(safe_cell(c < 0x20 ? blank : display_char(static_cast<BYTE>(c)), blank));
            else out.put(c);
        }
    }
    Set_message_overlay(out.take());
    message_screen_state.Message_screen_showing = true;
    message_screen_state.Message_screen_redisplay_after_close = false;
    return true;
}

std::u16string Message_lines_overlay_text() {
    const std::size_t count =
        std::min<std::size_t>(message_screen_state.Message_screen_lines.size(), MESSAGE_SCREEN_LINES);
    // Room is reckoned per line with MESSAGE_SCREEN_ROOM rather than the width, since lines need
    // not come out at exactly one cell per column.
    OverlayWriter out(count * MESSAGE_SCREEN_ROOM);
    LineRenderer renderer(Current_session, out);
    for (std::size_t i = 0; i < count; ++i) renderer.line(message_screen_state.Message_screen_lines[i]);
    renderer.finish();
    return out.take();
}

void Set_message_overlay(const std::u16string& text) {
    // Without a terminal screen the text is dropped, yet the callers still mark the message as
    // showing.
    if (CTerminalScreen* screen = GetTerminalScreen()) screen->SetStatusText(text.c_str());
}

// With an empty table nothing changes, not even the showing flag. Type and time-out are left to
// the caller.
void Show_message_lines(bool redisplay_after_close) {
    if (message_screen_state.Message_screen_lines.empty()) return;
    Set_message_overlay(Message_lines_overlay_text());
    message_screen_state.Message_screen_showing = true;
    message_screen_state.Message_screen_redisplay_after_close = redisplay_after_close;
}

// Puts the state back to rest but keeps the line table, so the same lines can be shown again. It
// may also be called with nothing showing.
void Close_message_screen() {
    message_screen_state.Message_screen_showing = false;
    message_screen_state.Message_screen_type = MESSAGE_TYPE_NONE;
    message_screen_state.Message_screen_timeout = 0;
    // An end asked for a screen that a key closed first must not end the
    // next screen at once.
    message_screen_state.Message_screen_end_requested = false;
    // The session is marked as dismissed only while the host screen is unchanged.
    if (!Host_screen_changed) {
        if (SessionRecord* record = Session_record(Current_session)) record->message_dismissed = 1;
    }
    if (CTerminalScreen* screen = GetTerminalScreen()) screen->SetStatusText(nullptr);
    if (message_screen_state.Message_screen_redisplay_after_close) {
        // Cleared before the call, so a close reached from within it would not restore the line a
        // second time.
        message_screen_state.Message_screen_redisplay_after_close = false;
        Restore_host_message_line();
    }
}

// True when the screen is to stay over a display update. This is more than a query: for the
// printer types a false answer has already closed the printer or ended the job, so the caller must
// go on to close the screen.
bool Message_screen_keep() {
    if (!message_screen_state.Message_screen_showing) return false;
    // Tested before the type: a screen with a time-out stays until it runs out, even when the host
    // has drawn a new screen.
    if (message_screen_state.Message_screen_timeout != 0) return true;
    if (!Host_screen_changed && Input_is_inhibited(Current_session)) return true;
    switch (message_screen_state.Message_screen_type) {
        case MESSAGE_TYPE_DISCONNECT:
        case MESSAGE_TYPE_EXIT:
        case MESSAGE_TYPE_PRINTING:
        case MESSAGE_TYPE_PROGRAM_INFO:
        case MESSAGE_TYPE_SERVER_INFO:
        case 31:
            return !Host_screen_changed;
        case MESSAGE_TYPE_PRINTING_KEPT:
        case MESSAGE_TYPE_TCP_CONNECTING:
        case 41:
        case 42:
        case 43:
            return true;
        case MESSAGE_TYPE_PRINTER_ERROR:
            if (!Host_screen_changed) return true;
            Devices().PrinterCloseForSession();
            return false;
        case MESSAGE_TYPE_TCP_PRINTER_ERROR:
            if (!Host_screen_changed) return true;
            end_tcp_print_job();
            return false;
        case MESSAGE_TYPE_TCP_PRINTER_PROMPT:
            // A prompt that gets this far is given up whether or not the host screen changed, and
            // its waiting jobs go with it.
            Devices().TCPPrintFreeAllJobs();
            end_tcp_print_job();
            return false;
        default:
            return false;
    }
}

// Consumes one key, so the caller checks Key_available first. True means the screen is gone; false
// means it still shows, either because the key was swallowed or because the action it started is
// still to finish.
bool Message_screen_key() {
    const WORD key = Read_key();
    switch (message_screen_state.Message_screen_type) {
        case MESSAGE_TYPE_DISCONNECT:
            if (is_enter(key) || key == 'Y' || key == 'y') {
                Host_link().Close_telnet_session(Current_session, 0, 0);
                // The text is fetched after the close, so that it stands as the session's final
                // status. A session without a telnet record gets none.
                if (TelnetSession* session = Get_telnet_session(Current_session)) {
                    GetMessageText(DISCONNECT_MESSAGE_GROUP, 0, session->status_text, 0, 0,
                                   sizeof session->status_text);
                }
            }
            Close_message_screen();
            return true;
        case MESSAGE_TYPE_EXIT:
            if (is_enter(key)) {
                // The exit is only posted here, so the screen stays up until the command is
                // handled.
                request_program_exit();
                return false;
            }
            Close_message_screen();
            return true;
        case MESSAGE_TYPE_PRINTER_ERROR:
            if (key == 'R' || key == 'r') {
                Devices().PrintJobReprint();
                Core().CheckActivityTimeouts(1);
                return false;
            }
            if (is_enter(key)) {
                Devices().PrinterCloseForSession();
                Close_message_screen();
                return true;
            }
            return false;  // swallowed; the screen stays
        case MESSAGE_TYPE_TCP_PRINTER_ERROR:
            if (key == 'R' || key == 'r') {
                Devices().TCPPrinterSetState(TCP_PRINTER_RETRY);
                return false;
            }
            if (is_enter(key)) {
                end_tcp_print_job();
                Close_message_screen();
                return true;
            }
            return false;
        case MESSAGE_TYPE_PROGRAM_INFO:
            if (Session_emulation_type(Current_session) != EMULATION_NONE) {
                // The program information leads on to the server information for a session with an
                // emulation; the result then depends on whether a screen is up afterwards.
                Show_server_information();
                return !message_screen_state.Message_screen_showing;
            }
            Close_message_screen();
            return true;
        default:
            Close_message_screen();
            return true;
    }
}

// True when this call has dealt with the screen or its key, false when the caller must decide.
// Message_screen_tick then asks Message_screen_keep if something changed, and
// Message_screen_expire closes.
bool Message_screen_end() {
    // Types that read a key take it here; with none waiting (a time-out or an
    // end request) they are not ended here and the caller closes them.
    auto read_key = [] {
        if (!Key_available()) return false;
        // The result is ignored on purpose of the return below: a swallowed key that leaves the
        // screen up still counts as dealt with, so the tick does nothing more in that pass.
        Message_screen_key();
        return true;
    };
    switch (message_screen_state.Message_screen_type) {
        case MESSAGE_TYPE_NONE:
        case MESSAGE_TYPE_PRINTING:
        case MESSAGE_TYPE_PRINTING_KEPT:
            return false;
        case MESSAGE_TYPE_TCP_CONNECTING: {
            // Enter or Escape gives up on a printer that does not answer, as the
            // address prompt's "no" does; other keys are swallowed while it tries.
            if (!Key_available()) return false;
            const WORD key = Read_key();
            // On false the tick may still close the screen by its own rules, but the print job is
            // not touched here.
            if (!is_enter(key) && key != KEY_ESCAPE_CODE) return false;
            LogLine(2, MESSAGE_LOG_MASK, "TCP printer: the user stopped the connect");
            Devices().TCPPrintFreeAllJobs();
            end_tcp_print_job();
            Close_message_screen();
            return true;
        }
        case MESSAGE_TYPE_DISCONNECT:
        case MESSAGE_TYPE_EXIT:
        case MESSAGE_TYPE_PROGRAM_INFO:
        case MESSAGE_TYPE_SERVER_INFO:
            return read_key();
        case MESSAGE_TYPE_PRINTER_ERROR:
            // In a web session the error screen ends without reading a key, so there is no retry
            // by R.
            if (Is_web_session(Current_session)) {
                Devices().PrinterCloseForSession();
                Close_message_screen();
                return true;
            }
            return read_key();
        case MESSAGE_TYPE_TCP_PRINTER_ERROR:
            if (Is_web_session(Current_session)) {
                end_tcp_print_job();
                Close_message_screen();
                return true;
            }
            return read_key();
        case MESSAGE_TYPE_PRINT_RESULT:
        case MESSAGE_TYPE_PRINT_FAILED:
            // No key is read, so the one that ended the screen stays queued for whatever comes
            // next.
            Devices().PrinterCloseForSession();
            Close_message_screen();
            return true;
        case MESSAGE_TYPE_TCP_PRINT_COMPLETE:
            end_tcp_print_job();
            Close_message_screen();
            return true;
        case MESSAGE_TYPE_TCP_PRINTER_PROMPT: {
            // Only a yes (Enter, or a scanned address) tries again: Escape is an
            // answer too, the no that gives the job up.
            BYTE given = 0;
            // Both parts are needed: a false return means no answer, as on a time-out, and true
            // with given still 0 is a no. Either way the job is given up.
            if (Devices().TCPPrinterGetPromptKey(&given) && given != 0) {
                Devices().TCPPrinterSetState(TCP_PRINTER_CLOSE);
            } else {
                Devices().TCPPrintFreeAllJobs();
                end_tcp_print_job();
            }
            Close_message_screen();
            return true;
        }
        default:
            // 3 and every other type; 31, 41, 42 and 43 leave the key queued.
            Close_message_screen();
            return true;
    }
}

// Whatever the type's rule did, the screen is closed if that rule declined, so a time-out works
// for types that otherwise wait for a key.
bool Message_screen_expire() {
    if (!Message_screen_end()) Close_message_screen();
    return true;
}

void Message_screen_tick() {
    if (!message_screen_state.Message_screen_showing) return;
    if (Key_available()) {
        if (message_screen_state.Message_screen_type != MESSAGE_TYPE_NONE) {
            if (Message_screen_end()) return;
            // The type left the screen up, so it stays unless the host screen changed or a
            // redisplay is due; only then is Message_screen_keep asked, because asking can close
            // the printer.
            if (!Host_screen_changed && !Redisplay_needed) return;
            if (!Message_screen_keep()) Close_message_screen();
            return;
        }
        if (!Input_is_inhibited(Current_session)) {
            Close_message_screen();
            return;
        }
        // A key the host's lock holds leaves the wait line up: closing it
        // would only have the waiting key show it again. A key that passes
        // the lock (Reset) closes it and goes on.
        if (!Input_held_for_host()) {
            // The emulator's idle pass hands the waiting key on at once.
            Close_message_screen();
            return;
        }
    }
    if (message_screen_state.Message_screen_timeout != 0) {
        // The low 32 bits of the calendar times, so a wrap changes nothing.
        const DWORD shown = static_cast<DWORD>(message_screen_state.Message_screen_shown_at);
        const DWORD now = static_cast<DWORD>(GetEpochSeconds());
        // Unsigned subtraction survives the wrap: shown at 0xFFFFFFFE and now 3 gives 5 seconds,
        // which ends a time-out of 5.
        if (now - shown >= message_screen_state.Message_screen_timeout) {
            Message_screen_expire();
            return;
        }
    }
    if (message_screen_state.Message_screen_end_requested) {
        // Cleared first, so one request ends one screen.
        message_screen_state.Message_screen_end_requested = false;
        Message_screen_expire();
    }
}

void Note_message_screen_deadline() {
    if (message_screen_state.Message_screen_timeout == 0) return;
    // Widened to 64 bits before the multiplication, which would overflow 32 bits. Shown at 1000
    // with a time-out of 5 is due at 1005000 ms; at 1002500 ms there are 2500 left. A deadline
    // already past is clamped to 0.
    const std::int64_t due_ms = (message_screen_state.Message_screen_shown_at +
                                 static_cast<std::int64_t>(message_screen_state.Message_screen_timeout)) *
                                1000;
    const std::int64_t left = due_ms - GetEpochMs();
    Note_deadline_in(static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, 0x7FFFFFFF)));
}

void Clear_terminal_screen() {
    // Closed first, so that the overlay, its type and its time-out do not outlive the text
    // underneath.
    if (message_screen_state.Message_screen_showing) Close_message_screen();
    if (CTerminalScreen* screen = GetTerminalScreen()) screen->Clear();
}

void Clear_screen_glue() { Clear_terminal_screen(); }

bool Clear_screen_ok() {
    Clear_terminal_screen();
    return true;
}

const MessageScreenState& Message_screen() { return message_screen_state; }

// Call this after the lines are shown: replacing an earlier screen sets the type back to none.
void Set_message_screen_type(DWORD type) { message_screen_state.Message_screen_type = type; }

// shown_at is in epoch seconds, the clock the tick compares with; 0 seconds means no time-out.
// Both fields are stored before the deadline is noted, because that step reads them.
void Set_message_screen_timeout(DWORD seconds, std::int64_t shown_at) {
    message_screen_state.Message_screen_shown_at = shown_at;
    message_screen_state.Message_screen_timeout = seconds;
    Note_message_screen_deadline();
}

// Empties the table only; an overlay already on the screen stays until it is closed.
void Clear_message_screen_lines() { message_screen_state.Message_screen_lines.clear(); }

// Only leaves a note: the next tick that gets past its key handling ends the screen by the rule of
// its type. Closing the screen earlier drops the request.
void Request_message_screen_end() { message_screen_state.Message_screen_end_requested = true; }

// Takes finished cells and passes them on unfiltered, so any wide-character markers must already
// be in the text. The type is set last because the close above clears it.
void Show_message_text(const std::u16string& text, DWORD type) {
    if (message_screen_state.Message_screen_showing) Close_message_screen();
    Set_message_overlay(text);
    message_screen_state.Message_screen_showing = true;
    message_screen_state.Message_screen_redisplay_after_close = false;
    message_screen_state.Message_screen_type = type;
}

// Resets the state alone; the status text held by the terminal screen is not removed.
void Reset_message_screens() { message_screen_state = {}; }
