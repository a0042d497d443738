// The numbered notices: each number chooses its lines and how its screen
// ends (plain, timed or typed), and the printing notices read the printer
// layer's state through the device port. The information screens build
// rows of 20 characters from the connection records and hand them to the
// overlay without the line table.
#include "terminal/notices.h"

#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "session/web_port.h"
#include "terminal/core_services.h"
#include "terminal/host_services.h"
#include "terminal/message_screens.h"
#include "terminal/sounds.h"
#include "terminal/terminal_config_services.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* PROGRAM_TITLE = "  Tarnwick Telnet   ";
constexpr const char* PROGRAM_VERSION = "7.3.299";
// A row holding one blank keeps its place in the box, whereas a null argument is skipped and the
// lines below it would move up.
constexpr const char* SP = " ";
// Both groups are message catalogue numbers, not notice numbers: group 48 supplies the four lines
// of notice 1, while notice 48 is the printer prompt.
constexpr int DISCONNECT_QUESTION_GROUP = 48;
constexpr int PRINTER_ERROR_GROUP = 36;
constexpr int PRINT_MODE_QUIET = 2;  // PrintMode: no notice for a finished job
constexpr DWORD NOTICE_WAIT_MS = 3000;
// The network extension's ESSID is at most 32 characters.
constexpr std::size_t ESSID_SIZE = 32;
// Room for a formatted line before the line table cuts it to 20.
constexpr std::size_t LINE_BUFFER = 64;

using Line = std::array<char, LINE_BUFFER>;

// Callers pass their texts from the top and leave the rest null. The result is true when a line
// was shown, and the helpers below take it so that a type or time-out is not put on a screen that
// never appeared.
bool show(const char* l1, const char* l2 = nullptr, const char* l3 = nullptr, const char* l4 = nullptr,
          const char* l5 = nullptr, const char* l6 = nullptr) {
    return Display_overlay_lines(l1, l2, l3, l4, l5, l6, false);
}

// The type is set after the screen is shown, because showing closes an earlier screen first and
// the mark belongs to the one now up.
void set_plain(bool shown) {
    if (shown) Set_message_screen_type(MESSAGE_TYPE_PLAIN);
}

// Counts the seconds from the moment of this call, not from when the lines were drawn. It also
// marks the screen plain, so a caller that wants another type must set that type afterwards.
void set_timed(bool shown, DWORD seconds) {
    if (!shown) return;
    Set_message_screen_type(MESSAGE_TYPE_PLAIN);
    Set_message_screen_timeout(seconds, GetEpochSeconds());
}

void set_type(bool shown, DWORD type) {
    if (shown) Set_message_screen_type(type);
}

// Passes 1 for a finished job and 0 for a failed one, for the session that is current at the time
// of the call.
void report_print_result(int success) { Web().WebConnectionReportPrintResult(Current_session, success); }

// The status line of a printer status code; null for the codes without one.
const char* printer_status_line(int code) {
    // Codes 0 and 3 are among those that give null, so each caller must supply its own wording for
    // them.
    switch (code) {
    case 1: return "   CONNECT ERROR";
    case 2: return "    OUTPUT ERROR";
    case 4: return "   IR NAME ERROR";
    case 5: return "   OUT OF MEMORY";
    case 6: return "   ALREADY IN USE";
    case 7: return "   NOT AVAILABLE";
    case 8: return "     NOT READY  ";
    default: return nullptr;
    }
}

// Folds a null and an empty text into null, so callers need only one test to know whether the
// printer gave a reason.
const char* printer_error_text() {
    const char* text = Devices().PrinterLastErrorText();
    return text && *text ? text : nullptr;
}

void printer_error_notice(DWORD type) {
    // The buffers start zeroed, so an entry the catalogue leaves unwritten reads as an empty
    // string.
    std::array<Line, 4> lines{};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        GetMessageText(PRINTER_ERROR_GROUP, static_cast<int>(i), lines[i].data(), 0, 0, LINE_BUFFER);
    }
    const char* error = printer_error_text();
    const int code = Devices().PrinterStatusCode();
    // Line 0 of the catalogue says the job finished: a failure always
    // replaces it, by its text, its status line or, for a code without one,
    // the code itself.
    const char* first = lines[0].data();
    // Declared outside the branches because first may point into it until the screen has been
    // shown.
    Line unnamed{};
    if (error) {
        first = error;
    } else if (const char* status = printer_status_line(code)) {
        first = status;
    } else if (code != 0) {
        std::snprintf(unnamed.data(), LINE_BUFFER, " PRINTER ERROR %d", code);
        first = unnamed.data();
    }
    if (error || code != 0) SignalErrorBeep();
    // Without a reason text the first line is a single row, so the four lines go out as they are
    // and no wrapping is needed.
    if (!error) {
        set_type(show(first, lines[1].data(), lines[2].data(), lines[3].data()), type);
        return;
    }
    // The printer's reason whole: it takes the lines above the two key
    // lines, the blank one between them too when it needs it.
    const std::vector<std::string> reason = Wrap_message_text(error, MESSAGE_SCREEN_LINES - 2);
    std::vector<const char*> texts;
    // These pointers refer to the strings in reason, which must stay unchanged and in scope until
    // show returns.
    for (const std::string& line : reason) texts.push_back(line.c_str());
    // Keeps the total within six. A reason of three rows gives 3 + 1 blank + 2 key lines = 6; one
    // of four rows leaves out the blank and gives 4 + 2 = 6.
    if (texts.size() < MESSAGE_SCREEN_LINES - 2) texts.push_back(lines[1].data());
    texts.push_back(lines[2].data());
    texts.push_back(lines[3].data());
    // Fills the unused places with nulls, which show skips, and makes the fixed indexes up to
    // texts[5] valid for a short reason.
    texts.resize(MESSAGE_SCREEN_LINES, nullptr);
    set_type(show(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]), type);
}

bool print_failed_notice() {
    return show("Error initializing ", "the printer library.", SP, "Printing is ", "disabled.");
}

void printing_notice(DWORD type) {
    Line name{};
    // A missing configuration counts as type 0, which has no name, so the row is then only blanks.
    // The longest name, "Monarch 9490", takes 6 + 12 = 18 of the 20 columns.
    std::snprintf(name.data(), LINE_BUFFER, "      %s", Printer_type_name(pConfig ? pConfig->PrinterType : 0));
    set_type(show(SP, " Printing...", name.data(), SP), type);
}

// Picks the text in order: the printer's own reason, then a line for the status code, then
// "Complete". In quiet mode a job with no reason and no status line closes the printer, reports 1
// and puts up no screen.
void print_result_notice() {
    const char* error = printer_error_text();
    const int code = Devices().PrinterStatusCode();
    const char* status = error;
    if (!status) {
        // Codes 1 and 2 have their own wording here, indented differently from the shared status
        // lines; the other codes use the shared ones.
        if (code == 1) status = "     CONNECT ERROR";
        else if (code == 2) status = "     OUTPUT ERROR";
        else status = printer_status_line(code);
    }
    if (error || code != 0) SignalErrorBeep();
    if (!status && pConfig && pConfig->PrintMode == PRINT_MODE_QUIET) {
        Devices().PrinterCloseForSession();
        report_print_result(1);
        Clear_message_screen_lines();
        return;
    }
    if (!status) status = "      Complete";
    // The printer's own reason may need more than one line: it takes the
    // four below the title, the last blank one too when it needs it.
    std::vector<std::string> reason;
    if (error) reason = Wrap_message_text(error, MESSAGE_SCREEN_LINES - 2);
    else reason.emplace_back(status);
    std::vector<const char*> texts{SP, "  Printing:"};
    for (const std::string& line : reason) texts.push_back(line.c_str());
    texts.push_back(SP);
    // Cuts as well as pads. With a four-row reason the list is 2 + 4 + 1 = 7 entries, and the
    // closing blank falls off; with one row it is 4 entries, and two nulls are added.
    texts.resize(MESSAGE_SCREEN_LINES, nullptr);
    if (show(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5])) {
        // The result follows the status code alone, so a reason text with code 0 is still reported
        // as 1. Nothing is reported here if no line was shown.
        report_print_result(code == 0 ? 1 : 0);
        set_timed(true, 3);
        // Must come after set_timed, which marks the screen plain. The three-second time-out stays
        // armed under the new type.
        Set_message_screen_type(MESSAGE_TYPE_PRINT_RESULT);
    }
}

void print_complete_notice() {
    if (pConfig && pConfig->PrintMode == PRINT_MODE_QUIET) {
        // The printer is closed only when TCPEndPrintJob returns true, while the result is
        // reported either way.
        if (Devices().TCPEndPrintJob()) Devices().PrinterCloseForSession();
        report_print_result(1);
        Clear_message_screen_lines();
        return;
    }
    if (!show(SP, "  Printing:", "      Complete", SP)) return;
    // Outside a web session the screen is only asked to end at the next idle tick, with no
    // time-out and no report. A web session keeps it for three seconds and reports 1.
    if (!Is_web_session(Current_session)) {
        Set_message_screen_type(MESSAGE_TYPE_TCP_PRINT_COMPLETE);
        Request_message_screen_end();
    } else {
        set_timed(true, 3);
        report_print_result(1);
        Set_message_screen_type(MESSAGE_TYPE_TCP_PRINT_COMPLETE);
    }
}

// Draws nothing itself and works on the screen already showing. Outside a web session that screen
// just changes type and waits for the user's answer; in a web session the jobs are dropped,
// failure is reported and the screen times out after three seconds.
void tcp_prompt_notice() {
    if (!Is_web_session(Current_session)) {
        // Turns the showing TCP printer screen into the prompt's.
        Set_message_screen_type(MESSAGE_TYPE_TCP_PRINTER_PROMPT);
        return;
    }
    Set_message_screen_timeout(3, GetEpochSeconds());
    Devices().TCPPrintFreeAllJobs();
    if (Devices().TCPEndPrintJob()) Devices().PrinterCloseForSession();
    report_print_result(0);
    Set_message_screen_type(MESSAGE_TYPE_PLAIN);
}

// A fixed text field of a record, read at most to its size.
std::string field_text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Rows of 20 characters (padded; a longer value cut at its row's end).
void add_row(std::string& text, const char* row) {
    std::string line(row ? row : "");
    // Each row must be exactly 20 characters, because the rows are joined without separators and
    // one of another length would shift all those after it.
    line.resize(MESSAGE_SCREEN_WIDTH, ' ');
    text += line;
}

// The rows as overlay text: each byte through the display translation, a
// control character (a host name from a profile may hold one) as a blank.
std::u16string overlay_text(const std::string& rows) {
    const char16_t blank = Display_char(' ');
    std::u16string wide;
    wide.reserve(rows.size());
    for (char c : rows) {
        // The cast keeps bytes from 0x80 up positive where char is signed; otherwise they would
        // fail the range test and turn into blanks.
        const BYTE byte = static_cast<BYTE>(c);
        char16_t shown = blank;
        if (byte >= 0x20 && byte != 0x7F) {
            shown = Display_char(byte);
            // Tested again after translation, since the display table could itself yield a low
            // value that the screen object would read as a marker.
            if (shown < 0x20) shown = blank;
        }
        wide.push_back(shown);
    }
    return wide;
}

void show_information(const std::string& rows, DWORD type) {
    Show_message_text(overlay_text(rows), type);
}

}  // namespace

// Gives an empty string, not null, for an unknown type, so the result can go straight to a %s
// format.
const char* Printer_type_name(DWORD printer_type) {
    switch (printer_type) {
    case 100: return "Comtec";
    case 101: return "Eltron";
    case 102: return "Monarch 9490";
    case 103: return "ONeil";
    case 104: return "PCL";
    case 105: return "Postscript";
    default: return "";
    }
}

void Display_popup_message(int number) {
    // Some notices end on the next idle pass (47): the log keeps that they showed.
    LogLine(0, LOG_CORE | LOG_DISPLAY, "Popup message %d", number);
    // Numbers that carry a value, such as 7 or 65, belong to Display_device_message. Here they are
    // logged and otherwise ignored, like any unknown number.
    switch (number) {
    case 1: {
        std::array<Line, 4> lines{};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            GetMessageText(DISCONNECT_QUESTION_GROUP, static_cast<int>(i), lines[i].data(),
                           static_cast<int>(MESSAGE_SCREEN_WIDTH), 0, LINE_BUFFER);
        }
        set_type(show(lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data()), MESSAGE_TYPE_DISCONNECT);
        break;
    }
    case 2: {
        Line title{};
        std::snprintf(title.data(), LINE_BUFFER, "      %s.", PROGRAM_TITLE);
        set_type(show(SP, "Press ENTER To Exit", title.data(), SP), MESSAGE_TYPE_EXIT);
        break;
    }
    case 8: set_plain(show("Error Opening the ", "Scan Decoder.", "Scanning Disabled.")); break;
    case 12: set_plain(show("No terminal cfg ", "options are", "currently available.")); break;
    case 13: printer_error_notice(MESSAGE_TYPE_PRINTER_ERROR); break;
    case 46: printer_error_notice(MESSAGE_TYPE_TCP_PRINTER_ERROR); break;
    case 14: set_plain(show("    Low Battery")); break;
    case 15: set_plain(show("    Low Battery", SP, "The radio connection", "  has been closed.")); break;
    case 16: set_timed(show("     Mag Stripe", " Reader is enabled."), 2); break;
    case 17: set_timed(show("     Mag Stripe", "  Reader timed out."), 3); break;
    case 20: set_plain(show("The terminal type", "database cannot be", "found.")); break;
    case 21: set_plain(show("The HostCfg database", "does not exist,", " and could not", "be created.")); break;
    case 22: set_plain(show("The host field", "cannot be empty.", "Please input data", "or cancel.")); break;
    case 25:
        // Failure is reported only if the screen appeared, unlike notice 45, which reports it in
        // either case.
        if (print_failed_notice()) {
            set_timed(true, 5);
            report_print_result(0);
        }
        break;
    case 26: printing_notice(MESSAGE_TYPE_PRINTING); break;
    case 44: printing_notice(MESSAGE_TYPE_PRINTING_KEPT); break;
    case 35: set_plain(show(SP, " Align Ifrared", "    Connection...", SP)); break;
    case 36: set_plain(show(SP, " Preparing", "    to Print...", SP)); break;
    case 37: print_result_notice(); break;
    case 38: {
        // The result is kept across the three-second wait, and the screen gets its plain type only
        // when the wait is over.
        const bool shown = show("Keyboard Error:", "  The keyboard will", "  be removed.");
        Core().SleepMilliseconds(NOTICE_WAIT_MS);
        set_plain(shown);
        break;
    }
    case 40:
        set_plain(show(" No Terminal Config", "    Options are", "currently available.", SP, "Update config using",
                       "the Desktop Utility."));
        break;
    case 45: {
        SignalErrorBeep();
        const bool shown = print_failed_notice();
        report_print_result(0);
        if (shown) {
            set_timed(true, 5);
        } else {
            // With no screen shown, the type is still set to record the failed print; the timed
            // branch would have marked it plain.
            Set_message_screen_type(MESSAGE_TYPE_PRINT_FAILED);
        }
        break;
    }
    case 47: print_complete_notice(); break;
    case 48: tcp_prompt_notice(); break;
    case 49: {
        Line address{};
        const char* printer = Devices().TCPPrinterGetAddress();
        // A null address prints as nothing. Four blanks leave 16 columns, enough for a dotted IPv4
        // address of at most 15 characters; a longer name is cut by the line table.
        std::snprintf(address.data(), LINE_BUFFER, "    %s", printer ? printer : "");
        set_type(show(SP, "  Connecting to:", address.data(), SP), MESSAGE_TYPE_TCP_CONNECTING);
        break;
    }
    case 50: set_plain(show("Attempting to enable", " Mag Stripe Reader.")); break;
    case 51: set_timed(show("     Mag Stripe", "  Reader detected."), 3); break;
    case 52: set_timed(show("     Mag Stripe", "  Reader removed."), 3); break;
    case 53: set_timed(show("    RFID reader", "    not detected"), 3); break;
    case 54: set_timed(show("    RFID reader", "      detected"), 3); break;
    case 55: set_timed(show("    RFID reader", "      removed"), 3); break;
    case 56: set_plain(show("Attempting to detect", "    RFID reader")); break;
    case 57: set_plain(show("Attempting to enable", "    RFID reader")); break;
    case 58: set_timed(show("    RFID reader", "     is enabled"), 2); break;
    case 59: set_timed(show("Error while enabling", "    RFID reader"), 3); break;
    case 60: set_timed(show("    RFID reader", "    is disabled"), 3); break;
    case 61: set_timed(show("    RFID reader", "     timed out"), 3); break;
    case 62: set_timed(show("    RFID reader", "    tags cleared"), 3); break;
    case 63: set_timed(show("    RFID reader", "   queue is empty"), 2); break;
    case 64: set_timed(show("    RFID reader", "  queue has 1 tag"), 2); break;
    default: break;
    }
}

// The value is narrowed to int for each notice except 18, which prints the whole long.
void Display_device_message(int number, long value) {
    Line line{};
    switch (number) {
    case 7:
        std::snprintf(line.data(), LINE_BUFFER, "Index %d.", static_cast<int>(value));
        set_plain(show("Invalid Keyboard", line.data(), "Unable to load", "the keyboard."));
        break;
    case 9:
        std::snprintf(line.data(), LINE_BUFFER, "%d", static_cast<int>(value));
        set_plain(show("Scanning Error", "Battery Level", line.data()));
        break;
    case 18:
        std::snprintf(line.data(), LINE_BUFFER, "     (Error: %ld)", value);
        set_timed(show("   The Mag Stripe", "   Reader failed", "   initialization.", line.data()), 5);
        break;
    case 19:
        std::snprintf(line.data(), LINE_BUFFER, "Error %d.", static_cast<int>(value));
        set_plain(show("   The Mag Stripe", "  read failed with", line.data()));
        break;
    case 27: {
        std::snprintf(line.data(), LINE_BUFFER, "Printer %d, ", static_cast<int>(value));
        const bool shown = show("The selected type, ", line.data(), "is invalid. ", "Printing is ", "disabled.");
        Core().SleepMilliseconds(NOTICE_WAIT_MS);
        // The five seconds start after the three-second wait, so the screen has about eight
        // seconds in all before its time-out falls due.
        set_timed(shown, 5);
        break;
    }
    case 65:
        // Fits 20 columns up to three digits: 12 characters before the number, 3 digits and 5
        // after. A single tag has its own wording in notice 64.
        std::snprintf(line.data(), LINE_BUFFER, "  queue has %d tags", static_cast<int>(value));
        set_timed(show("    RFID reader", line.data()), 3);
        break;
    default: break;
    }
}

void Show_program_information() {
    std::string rows;
    Line line{};
    add_row(rows, PROGRAM_TITLE);
    std::snprintf(line.data(), LINE_BUFFER, " Version %s", PROGRAM_VERSION);
    add_row(rows, line.data());
    TelnetSession* first = Get_telnet_session(0);
    if (first) {
        const BYTE* mac = first->mac_address;
        // An address of six zero bytes counts as not known, and its row is left out.
        if (mac[0] || mac[1] || mac[2] || mac[3] || mac[4] || mac[5]) {
            std::snprintf(line.data(), LINE_BUFFER, "MAC: %02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                          mac[4], mac[5]);
            add_row(rows, line.data());
        }
    }
    const DWORD address = Host_link().Get_ip_address();
    // Showing this screen also refreshes the first session's record, even when the address is 0
    // and no row is printed.
    if (first) first->ip_address = address;
    if (address != 0) {
        BYTE bytes[4];
        std::memcpy(bytes, &address, sizeof bytes);
        std::snprintf(line.data(), LINE_BUFFER, "IP: %d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
        add_row(rows, line.data());
    }
    if (const char* essid = Devices().NetworkGetEssid()) {
        // The label takes 7 columns, so at most the first 13 characters of the ESSID are seen. The
        // size limit matters for a full 32-character field with no terminating zero.
        add_row(rows, ("ESSID: " + field_text(essid, ESSID_SIZE)).c_str());
    }
    if (LastSessionIndex > 0) {
        add_row(rows, "");
        // Sessions are numbered from 0 inside the program and from 1 on the screen, so index 0
        // shows as 1.
        std::snprintf(line.data(), LINE_BUFFER, "Local Session: %d", Current_session + 1);
        add_row(rows, line.data());
    }
    show_information(rows, MESSAGE_TYPE_PROGRAM_INFO);
}

void Show_server_information() {
    const EmulationType emulation = Session_emulation_type(Current_session);
    // Without a host emulation there is no server to describe, so the call only takes down
    // whatever message screen is up.
    if (!Is_host_emulation(emulation)) {
        if (Message_screen().Message_screen_showing) Close_message_screen();
        return;
    }
    const TelnetSession* session = Get_telnet_session(Current_session);
    std::string rows;
    Line line{};
    add_row(rows, "Server Information");
    std::string name;
    std::string address;
    int term_type = TERM_TYPE_INVALID;
    if (session) {
        name = field_text(session->display_name, sizeof session->display_name);
        address = field_text(session->host_address, sizeof session->host_address);
        // The index is checked before it selects an entry. When it is in range, that entry's
        // address replaces the session's own, even if the entry's is empty; the name still comes
        // from the session.
        if (session->host_index >= 0 && session->host_index < TELNET_HOST_ENTRIES) {
            const HostEntry& host = session->hosts[session->host_index];
            address = field_text(host.host_address, sizeof host.host_address);
        }
        term_type = session->term_type;
    }
    add_row(rows, (" Host: " + name).c_str());
    add_row(rows, (" IP: " + address).c_str());
    const char* short_name = nullptr;
    if (Is_listed_terminal_type(term_type)) short_name = Host_link().Terminal_type_short_name(term_type);
    // An unlisted type, a missing session name for the type or a null short name prints "*error*".
    // The label leaves 13 columns, and add_row cuts anything longer.
    std::snprintf(line.data(), LINE_BUFFER, " Type: %.20s", short_name ? short_name : "*error*");
    add_row(rows, line.data());
    add_row(rows, "");
    std::snprintf(line.data(), LINE_BUFFER, "Local Session: %d", Current_session + 1);
    add_row(rows, line.data());
    show_information(rows, MESSAGE_TYPE_SERVER_INFO);
}
