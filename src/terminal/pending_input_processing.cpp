// Pending-input processing (see pending_input_processing.h).
#include "terminal/pending_input_processing.h"
#include "terminal/login_options.h"

#include "foundation/config_command.h"
#include "foundation/config_services.h"
#include "foundation/host_config.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text_kit.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "terminal/core_services.h"
#include "terminal/display_update.h"
#include "terminal/idle_loop.h"
#include "terminal/key_tables.h"
#include "terminal/local_key_commands.h"
#include "terminal/pending_input.h"
#include "terminal/session_linking.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_log.h"
#include "terminal/view_panning.h"

#include <algorithm>
#include <cstring>
#include <vector>

BYTE Macro_active = 0;
BYTE Input_is_data = 0;
BYTE Key_handled_locally = 0;
DWORD Last_scan_source = 0;

namespace {

// The module's state, put back whole by Reset_pending_input_processing.
struct PendingInputProcessingState {
    // Set once a step has shown the wait for the held input (the host's
    // message line or the wait line); later steps leave the input queued
    // without showing it again. Cleared when the host lets the input go.
    bool Input_wait_shown = false;
    // The macro being played: its bytes (copied, a nested configuration
    // reload cannot pull them away) and the play position.
    std::string playing_macro;
    std::size_t macro_position = 0;
};
PendingInputProcessingState pending_processing_state;

// One byte past the capacity for the terminator.
BYTE scan_buffer[SCAN_DATA_CAPACITY + 1];
constexpr const char* SCAN_TOO_LONG = "   Scan TOO Long    ";
constexpr int MESSAGE_SECONDS = 2;
// EP data: at most this many bytes, as text with its NUL or as hex pairs.
constexpr int SCANNED_DATA_LIMIT = 499;
// The updater's command line is bounded as the agent expects it.
constexpr std::size_t UPDATER_COMMAND_LINE_LIMIT = 520;

constexpr DWORD CORE_LOG = 0x10000;

// Session-monitor messages that tell a console what the session was given.
constexpr DWORD SM_MSG_KEY = 80;   // 16-bit key code, little-endian
constexpr DWORD SM_MSG_SCAN = 83;  // 32-bit scan source, then the scanned bytes
constexpr DWORD SM_MSG_TEXT = 84;  // the typed text and its NUL

// Terminal key codes the field skip looks at.
constexpr WORD KEY_BACKSPACE = 0x08;
constexpr WORD KEY_TAB = 0x09;
constexpr WORD KEY_BACK_TAB = 0x0F00;
constexpr WORD KEY_LEFT = 0x4B00;
constexpr WORD KEY_RIGHT = 0x4D00;

BYTE text_buffer[SCAN_BUFFER_CAPACITY];

bool ibm_session(int index) { return Is_ibm_emulation(Session_emulation_type(index)); }

// What goes into a field that is not shown is a password: a console hears
// how many characters went in, not which, as its traffic trace shows them.
constexpr BYTE HIDDEN_CHARACTER = '*';

bool input_hidden(int index) { return Session_emulation(index).Cursor_in_hidden_field(index); }

void report_key(int index, WORD key) {
    if (key >= 0x20 && key <= 0xFF && input_hidden(index)) key = HIDDEN_CHARACTER;
    const BYTE body[2] = {static_cast<BYTE>(key & 0xFF), static_cast<BYTE>(key >> 8)};
    Host_link().SM_send_message(SM_MSG_KEY, index, body, 2);
}

// Text (with its NUL) or scanned bytes, as report_key shows a character.
std::vector<BYTE> reported_bytes(int index, const BYTE* bytes, int length) {
    std::vector<BYTE> out(bytes, bytes + length);
    if (input_hidden(index)) std::fill(out.begin(), out.end(), HIDDEN_CHARACTER);
    return out;
}

// The key at the head of the queue is one the locked keyboard still takes.
bool head_passes_lock() {
    return Pending_input_type() == INPUT_KEY && Key_passes_lock(Current_session, Peek_key());
}

void deliver_one(int index, WORD key) {
    if (pConfig && pConfig->SwapDecimalComma) {
        if (key == 0x2E) key = 0x2C;
        else if (key == 0x2C) key = 0x2E;
    }
    if (Process_keystroke(key)) {
        Key_handled_locally = 1;
        return;
    }
    if (Session_in_linked_range(index)) {
        for (int linked = Link_first; linked <= Link_last; ++linked) Deliver_key_to_session(linked, key);
        return;
    }
    Deliver_key_to_session(index, key);
}

// A VT/HP macro without NUL bytes goes to the host in one piece.
bool send_vthp_macro(int index, const std::string& bytes) {
    if (Session_emulation_type(index) != EMULATION_VTHP || bytes.find('\0') != std::string::npos) return false;
    Session_emulation(index).Send_macro(index, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
    return true;
}

}  // namespace

bool Find_key_macro(WORD key, const KeyMacro** node) {
    const KeyMacro* found = pConfig ? FindKeyMacro(*pConfig, key) : nullptr;
    if (node) *node = found;
    return found != nullptr;
}

void Handle_session_key(int index, WORD key) {
    const KeyMacro* macro = nullptr;
    if (!Macro_active && Find_key_macro(key, &macro)) {
        const std::string bytes = macro->Bytes.substr(0, macro->Length);
        if (send_vthp_macro(index, bytes)) return;
        pending_processing_state.playing_macro = bytes;
        pending_processing_state.macro_position = 0;
        Macro_active = 1;
        while (Macro_active) {
            if (pending_processing_state.macro_position >= pending_processing_state.playing_macro.size()) {
                Macro_active = 0;
                break;
            }
            WORD next =
                static_cast<BYTE>(pending_processing_state.playing_macro[pending_processing_state.macro_position++]);
            if (next == 0) {
                // NUL, low byte, high byte: a 16-bit key code. A cut-off pair ends the macro.
                if (pending_processing_state.macro_position + 2 > pending_processing_state.playing_macro.size()) {
                    Macro_active = 0;
                    break;
                }
                next = static_cast<WORD>(
                    static_cast<BYTE>(pending_processing_state.playing_macro[pending_processing_state.macro_position]) |
                    static_cast<BYTE>(
                        pending_processing_state.playing_macro[pending_processing_state.macro_position + 1])
                        << 8);
                pending_processing_state.macro_position += 2;
            }
            if (pending_processing_state.macro_position >= pending_processing_state.playing_macro.size())
                Macro_active = 0;
            deliver_one(index, next);
        }
        return;
    }
    // Without a macro (or re-entered while one plays, from a wait inside a key
    // handler) the key itself, once.
    deliver_one(index, key);
}

void Deliver_key_to_session(int index, WORD key) {
    const TelnetSession* session = Get_telnet_session(index);
    const int state = session ? session->state : TELNET_NOT_CONNECTED;
    if (state == TELNET_NOT_CONNECTED) {
        if (key != 0x0D && key != 0x0A) return;
        Key_handled_locally = 1;
        Host_link().ConnectSessionOnDemand(index);
        if (Terminal_display_active) Core().Display_screen(true);
        return;
    }
    if (state != TELNET_CONNECTED) return;
    report_key(index, key);
    Session_emulation(index).Typed_key(index, key);
    // Backspace and the side arrows outside any input field go on to the
    // neighbouring field of a screen that has some.
    if (!Pan_mode && !User_scrolled && (key == KEY_BACKSPACE || key == KEY_LEFT || key == KEY_RIGHT) &&
        !Session_emulation(index).Cursor_in_input_field(index) && Session_emulation(index).Has_input_fields(index))
        Handle_session_key(Current_session, key == KEY_RIGHT ? KEY_TAB : KEY_BACK_TAB);
    if (index != Current_session) return;
    if (!Screen().Cursor_in_view()) {
        if (pConfig && pConfig->ViewFixed) Screen().Report_session_cursor(index);
        else Screen().Move_screen_to_cursor();
    } else if (Screen().Cursor_needs_pan()) {
        Screen().Move_screen_to_cursor();
    } else {
        Screen().Report_session_cursor(index);
        Screen().Move_screen_to_cursor();
        Redisplay_needed = 1;
    }
}

void Type_text_into_session(const BYTE* text, int length) {
    if (length < 0) return;
    if (ibm_session(Current_session)) {
        std::vector<BYTE> body = reported_bytes(Current_session, text, length);
        body.push_back(0);
        Host_link().SM_send_message(SM_MSG_TEXT, Current_session, body.data(), static_cast<int>(body.size()));
    }
    if (Session_emulation_type(Current_session) != EMULATION_VTHP) {
        Session_emulation(Current_session).Type_text(Current_session, text, length);
        return;
    }
    for (int i = 0; i < length; ++i) Deliver_key_to_session(Current_session, text[i]);
    Deliver_key_to_session(Current_session, 0x0D);
}

// Scanned command letters in command-number order.
const char* const SCANNED_COMMAND_LETTERS[] = {"RF", "TC", "LP", "TS", "EN", "RE", "SP",
                                               "TP", "IP", "BP", "NP", "TU", "EP"};

bool Parse_config_barcode(const BYTE* data, int length, int* command, int* parameters_at) {
    *command = -1;
    if (!data || length <= 0) return false;
    char letters[2];
    int at = 0;
    if (length >= 9 && std::memcmp(data + 2, "%$$%.", 5) == 0) {
        letters[0] = static_cast<char>(data[0]);
        letters[1] = static_cast<char>(data[1]);
        // The parameters follow the marker, which ends at byte 6.
        at = 7;
    } else if (length >= 5 && std::memcmp(data, "%$.", 3) == 0) {
        letters[0] = static_cast<char>(data[3]);
        letters[1] = static_cast<char>(data[4]);
        at = 5;
    } else {
        return false;
    }
    for (char& c : letters)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (int i = 0; i < static_cast<int>(std::size(SCANNED_COMMAND_LETTERS)); ++i)
        if (letters[0] == SCANNED_COMMAND_LETTERS[i][0] && letters[1] == SCANNED_COMMAND_LETTERS[i][1]) {
            *command = i;
            if (parameters_at) *parameters_at = at;
            return true;
        }
    return false;
}

int Hex_pair_to_int(const char* text) {
    const int high = Hex_value(static_cast<unsigned char>(text[0]));
    const int low = high < 0 ? -1 : Hex_value(static_cast<unsigned char>(text[1]));
    return low < 0 ? -1 : high * 16 + low;
}

namespace {

void printer_message() {
    if (!Displaying_message) Display_zoq_message("  Printer selected.", nullptr, nullptr, nullptr, MESSAGE_SECONDS);
}

// SP, IP, BP: a decimal printer type right at the parameters; none, an
// overflowing number or a type outside 0-13 and 50 changes nothing.
void select_printer(const BYTE* parameters, int length, BYTE connection) {
    long type = 0;
    int digits = 0;
    while (digits < length && parameters[digits] >= '0' && parameters[digits] <= '9') {
        type = type * 10 + (parameters[digits] - '0');
        if (type > 0xFFFF) return;
        ++digits;
    }
    if (digits == 0 || !pConfig || !((type >= 0 && type <= 13) || type == 50)) return;
    pConfig->PrinterType = static_cast<std::uint32_t>(type);
    pConfig->PrinterConnection = connection;
    printer_message();
}

// EP: group and command as hex pairs, then text ("s" and up to 499
// characters with their NUL) or hex pairs; anything invalid does nothing.
void apply_scanned_record(const BYTE* parameters, int length) {
    if (length < 4) return;
    const char* text = reinterpret_cast<const char*>(parameters);
    const int group = Hex_pair_to_int(text);
    const int command = Hex_pair_to_int(text + 2);
    if (group < 0 || command < 0) return;
    std::vector<std::uint8_t> data;
    if (length > 4) {
        if (text[4] == 's' || text[4] == 'S') {
            const int count = std::min(length - 5, SCANNED_DATA_LIMIT);
            data.assign(parameters + 5, parameters + 5 + count);
            data.push_back(0);
        } else {
            for (int i = 4; i + 1 < length && static_cast<int>(data.size()) < SCANNED_DATA_LIMIT; i += 2) {
                const int value = Hex_pair_to_int(text + i);
                if (value < 0) return;
                data.push_back(static_cast<std::uint8_t>(value));
            }
        }
    }
    // Logged through the configuration log, which masks password commands.
    LogConfigCommand(static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(command), data.data(), data.size());
    if (pConfig)
        ApplyConfigCommand(pConfig, static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(command), data.data(),
                           data.size());
}

// TU: the updater from the install folder, given the scanned text as one
// argument. Started from an argument vector (no shell), so no character of
// the scan can add an argument or a command.
void start_updater(const BYTE* parameters, int length) {
    std::string folder = GetInstallFolder();
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    ProcessLaunch launch;
    launch.program = folder + "/Tolvery.exe";
    if (!FileExists(launch.program)) return;
    int text_length = 0;
    while (text_length < length && parameters[text_length] >= 0x20) ++text_length;
    std::string argument = "/agent:" + std::string(reinterpret_cast<const char*>(parameters), text_length);
    const std::size_t room = UPDATER_COMMAND_LINE_LIMIT - std::min(UPDATER_COMMAND_LINE_LIMIT, launch.program.size() + 1);
    if (argument.size() > room) argument.resize(room);
    launch.arguments.push_back(argument);
    launch.working_folder = folder;
    const ProcessStart started = StartProcess(launch);
    if (started.pid < 0) {
        LogLine(3, CORE_LOG, "The updater could not be started (error %d)", started.error);
        return;
    }
    LogLine(0, CORE_LOG, "Tolvery.exe or Vickmor.exe initiated shutdown.");
    Main_window().Post_message(WM_KELVARACE_TERMINATE);
}

}  // namespace

void Run_scanned_command(int command, const BYTE* parameters, int length) {
    switch (command) {
    case SCANNED_RF:
        break;
    case SCANNED_TC:
        PostEmulationParametersCommand(0);
        Redisplay_needed = 1;
        break;
    case SCANNED_LP:
        SignalErrorBeep();
        break;
    case SCANNED_TS:
        Enter_login_options_menu();
        break;
    case SCANNED_EN:
        Handle_session_key(Current_session, 0x1200);
        break;
    case SCANNED_RE:
        Handle_session_key(Current_session, 0x000D);
        break;
    case SCANNED_SP:
        select_printer(parameters, length, 0);
        break;
    case SCANNED_TP:
        GetConfigServices().Select_tcp_printer(reinterpret_cast<const char*>(parameters), length);
        printer_message();
        break;
    case SCANNED_IP:
        select_printer(parameters, length, 2);
        break;
    case SCANNED_BP:
        select_printer(parameters, length, 3);
        break;
    case SCANNED_NP:
        if (pConfig) pConfig->PrinterConnection = 4;
        printer_message();
        break;
    case SCANNED_TU:
        start_updater(parameters, length);
        break;
    case SCANNED_EP:
        apply_scanned_record(parameters, length);
        break;
    default:
        break;
    }
}

void Deliver_scan_data(const BYTE* data, WORD length, DWORD source) {
    if (pConfig && pConfig->StripDataIdentifiers) {
        static const char* const TWO[] = {"1L", "1P", "1Q", "1S", "1T", "1Z", "2Q"};
        int identifier = 0;
        for (const char* id : TWO)
            if (length >= 2 && data[0] == id[0] && data[1] == id[1]) identifier = 2;
        if (identifier == 0 && length >= 1 && std::strchr("KPQSV", data[0]) && data[0] != 0) identifier = 1;
        if (identifier > 0) {
            if (length <= identifier) return;
            data += identifier;
            length = static_cast<WORD>(length - identifier);
        }
    }
    if (length > 0) {
        BYTE source_bytes[4];
        for (int i = 0; i < 4; ++i) source_bytes[i] = static_cast<BYTE>(source >> (8 * i));
        const std::vector<BYTE> shown = reported_bytes(Current_session, data, length);
        Host_link().SM_send_message_with_data(SM_MSG_SCAN, Current_session, source_bytes, 4, shown.data(), length);
    }
    if (Is_host_emulation(Session_emulation_type(Current_session))) {
        Scan_delivered = 1;
        Session_emulation(Current_session).Scan_data(Current_session, data, source, length);
    }
}

void Process_pending_input() {
    switch (Pending_input_type()) {
    case INPUT_KEY: {
        Input_is_data = 0;
        const WORD key = Read_key();
        Handle_session_key(Current_session, key);
        return;
    }
    case INPUT_TEXT: {
        // At most capacity - 1 bytes, so the terminator stays inside the buffer.
        const WORD length = Read_pending_input(text_buffer, SCAN_BUFFER_CAPACITY - 1);
        text_buffer[length] = 0;
        Type_text_into_session(text_buffer, length);
        return;
    }
    case INPUT_SERIAL_MARK:
        Read_key();
        Devices().Com_data_process();
        return;
    case INPUT_WEB_KEY:
        if (Is_web_session(Current_session)) {
            const WORD key = Read_key();
            Session_emulation(Current_session).Key(Current_session, key);
            return;
        }
        // No web session on the screen to take it: dropped, so it cannot
        // hold up the keys behind it.
        LogLine(2, CORE_LOG, "Web key dropped: the session on the screen is not a web session");
        Discard_pending_entry();
        return;
    default: {
        Input_is_data = 1;
        if (ibm_session(Current_session) && (Host_screen_changed || Scan_must_wait_for_host())) {
            // The scan stays queued until the host has answered.
            Process_idle_routines();
            if (Input_is_inhibited(Current_session)) Screen().Display_incoming_message(Current_session, false);
            return;
        }
        if (Pending_input_remaining() > SCAN_DATA_CAPACITY) {
            Display_zoq_message(SCAN_TOO_LONG, nullptr, nullptr, nullptr, MESSAGE_SECONDS);
            SignalErrorBeep();
            Discard_pending_entry();
            return;
        }
        const WORD length = Read_pending_input(scan_buffer, SCAN_DATA_CAPACITY);
        scan_buffer[length] = 0;
        Last_scan_source = Last_input_source();
        int command = -1;
        int parameters_at = 0;
        if (Parse_config_barcode(scan_buffer, length, &command, &parameters_at)) {
            // On a 5250 session that does not hold scans while inhibited, a
            // scanned command is confirmed with the scan beep.
            if (Session_emulation_type(Current_session) == EMULATION_5250 &&
                !(pConfig && pConfig->HoldScansWhileInhibited))
                PlayScanBeep();
            Run_scanned_command(command, scan_buffer + parameters_at, length - parameters_at);
            return;
        }
        ResumeCursorFollow();
        Deliver_scan_data(scan_buffer, length, Last_scan_source);
        if (!(pConfig && pConfig->ViewFixed) && (!Screen().Cursor_in_view() || Screen().Cursor_needs_pan()))
            Screen().Move_screen_to_cursor();
        return;
    }
    }
}

bool Key_passes_lock(int index, WORD key) { return Session_emulation(index).Key_passes_lock(index, key); }

bool Input_waits_for_host() {
    if (pConfig && pConfig->HoldInputWhileInhibited && Input_is_inhibited(Current_session)) return true;
    return ibm_session(Current_session) && Scan_must_wait_for_host();
}

bool Input_held_for_host() {
    if (!Key_available() || head_passes_lock()) return false;
    return Input_waits_for_host();
}

void Show_held_input_wait_once() {
    if (pending_processing_state.Input_wait_shown) return;
    Show_held_input_wait();
    pending_processing_state.Input_wait_shown = true;
}

void Forget_held_input_wait() {
    if (pending_processing_state.Input_wait_shown && !Input_held_for_host())
        pending_processing_state.Input_wait_shown = false;
}

void Show_held_input_wait() {
    if (Input_is_inhibited(Current_session)) Screen().Display_incoming_message(Current_session, false);
}

void Process_one_input() {
    Stamp_activity(3);
    if (ibm_session(Current_session) && !head_passes_lock() && (Host_screen_changed || Scan_must_wait_for_host()))
        Process_idle_routines();
    else
        Process_pending_input();
    if (Input_is_inhibited(Current_session)) Screen().Display_incoming_message(Current_session, false);
}

void Reset_pending_input_processing() {
    Macro_active = 0;
    Input_is_data = 0;
    Key_handled_locally = 0;
    pending_processing_state = {};
}
