// The diagnostics menu and its three tests, one step per idle pass.
#include "terminal/diagnostics.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/native_key.h"
#include "session/device_port.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/web_port.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/local_key_commands.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input.h"
#include "terminal/pending_input_processing.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_display.h"
#include "terminal/terminal_screen.h"
#include "terminal/test_mode.h"
#include "terminal/view_panning.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

int Scan_test_count = 0;

namespace {

constexpr DWORD DIAGNOSTICS_LOG_LEVEL = 2;
constexpr DWORD DIAGNOSTICS_LOG_MASK = 0x100080;  // shell, keyboard
constexpr WORD KEY_DIAGNOSTICS = 0x2000;
constexpr WORD KEY_ESCAPE = 27;
// The handheld's scan-trigger key code: the core acts on it (a scan) even here.
constexpr WORD KEY_SCAN_TRIGGER = 0xB291;
// Keys of the keyboard tests are shown at least this far apart, so a held
// key can be read; a faster key waits in the queue, nothing sleeps.
constexpr DWORD KEY_PACE_MS = 200;
constexpr BYTE SOURCE_MSR = 100;
constexpr BYTE SOURCE_RFID = 101;
constexpr DWORD PREFIX_ATTRIBUTE = 0x70;
constexpr std::size_t SCAN_PREFIX_FIELD = sizeof(TerminalConfig::ScanPrefix);

struct Symbology {
    int code;
    const char* name;
};
constexpr Symbology SYMBOLOGIES[] = {
    {0, "UPCE0"},
    {1, "UPCE1"},
    {2, "UPCA"},
    {3, "MSI"},
    {4, "EAN8"},
    {5, "EAN13"},
    {6, "CODABAR"},
    {7, "CODE 39"},
    {8, "D 2 OF 5"},
    {9, "I 2 OF 5"},
    {10, "CODE 11"},
    {11, "CODE 93"},
    {12, "CODE 128"},
    {13, "PDF417"},
    {14, "D 2 OF 5 IATA"},
    {15, "GS1-128 (UCC/EAN-128)"},
    {16, "MICROPDF"},
    {17, "MAXICODE"},
    {18, "DATAMATRIX"},
    {19, "QR CODE"},
    {20, "GS1 DATABAR (RSS 14)"},
    {21, "GS1 DATABAR LIMITED (RSS LIMITED)"},
    {22, "GS1 DATABAR EXPANDED (RSS EXPANDED)"},
    {23, "COMPOSITE"},
    {24, "AZTEC"},
    {25, "TRIOPTIC 39"},
    {26, "COUPON CODE"},
    {27, "BOOKLAND"},
    {28, "CODE 32"},
    {29, "MACRO PDF"},
    {30, "MACRO MICROPDF"},
    {31, "SIGNATURE"},
    {32, "WEBCODE"},
    {33, "CUECODE"},
    {34, "TLC 39"},
    {35, "POSTNET"},
    {36, "PLANET"},
    {37, "BRITISH POSTAL"},
    {38, "JAPAN POSTAL"},
    {39, "AUSTRALIA POSTAL"},
    {40, "DUTCH POSTAL"},
    {41, "CANADA POSTAL"},
    {42, "AZTEC MESA"},
    {43, "CODE 49"},
    {44, "OCR"},
    {45, "CODABLOCK"},
    {46, "MATRIX 2 OF 5"},
    {47, "PLESSEY"},
    {48, "CHINA POSTAL"},
    {49, "KOREA POSTAL"},
    {50, "TELEPEN"},
    {51, "CODE 16K"},
    {52, "POSICODE"},
    {53, "UPC"},
    {54, "USPS4CB"},
    {55, "IDTAG"},
    {56, "CHINESE SENSIBLE"},
    {57, "JAN"},
    {58, "COOP"},
    {59, "SUPP"},
    {90, "OTHER"},
    {102, "COM PORT SCAN"},
    // Data framed by the COM capture arrive with the scanner layer's own code
    // for them, not the identifier 102.
    {247, "COM PORT SCAN"},
};

// Pacing of the two keyboard tests: the tick a key was last shown.
struct Pace {
    bool shown = false;
    DWORD tick = 0;
};
// Reset_diagnostics puts both back whole.
struct DiagnosticsPaceState {
    Pace keyboard_pace;
    Pace windows_key_pace;
};
DiagnosticsPaceState pace_state;

int screen_width() {
    const CTerminalScreen* screen = GetTerminalScreen();
    return screen ? screen->GetColumns() : 80;
}

int screen_height() {
    const CTerminalScreen* screen = GetTerminalScreen();
    return screen ? screen->GetRows() : 24;
}

// Ends a line at the cursor, unless the text filled its row and the screen
// already went on to the next one.
void end_line(bool filled_row) {
    BYTE row = 0;
    BYTE column = 0;
    GetScreenCursor(&row, &column);
    if (filled_row && column == 0) return;
    PutScreenChar(13);
    PutScreenChar(10);
}

// A line on the screen and in the log.
void show_line(const std::string& text) {
    PutScreenString(text.c_str());
    end_line(!text.empty());
    LogLine(DIAGNOSTICS_LOG_LEVEL, DIAGNOSTICS_LOG_MASK, "Diagnostics: %s", text.c_str());
}

void show_text(const std::string& text) {
    PutScreenString(text.c_str());
    LogLine(DIAGNOSTICS_LOG_LEVEL, DIAGNOSTICS_LOG_MASK, "Diagnostics: %s", text.c_str());
}

// Bytes of a scan: on the screen only (card numbers stay out of the log).
// Every byte is shown, a 0 byte too.
void show_data_line(const BYTE* data, int count) {
    for (int i = 0; i < count; ++i) PutScreenChar(data[i]);
    end_line(count > 0);
}

std::string format(const char* pattern, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

bool is_quit_key(WORD key) { return key == 'Q' || key == 'q' || key == KEY_DIAGNOSTICS; }

// The key at the head of the queue may be shown: the first one at once,
// later ones KEY_PACE_MS after the previous one.
bool pace_allows(Pace& pace) {
    const DWORD now = GetTickCount();
    if (pace.shown && now - pace.tick < KEY_PACE_MS) return false;
    pace.shown = true;
    pace.tick = now;
    return true;
}

// "Macro: " and the macro's bytes: a 0 with two more bytes after it is a
// 16-bit value (low byte first), every other byte is one item. The bytes
// are the macro's own Length (and never past the stored ones).
void show_macro(const KeyMacro& macro) {
    const std::size_t length = std::min<std::size_t>(macro.Length, macro.Bytes.size());
    const auto* bytes = reinterpret_cast<const BYTE*>(macro.Bytes.data());
    const std::size_t width = static_cast<std::size_t>(std::max(screen_width(), 1));
    std::string line = "Macro: ";
    for (std::size_t i = 0; i < length;) {
        std::string item;
        if (bytes[i] == 0 && i + 2 < length) {
            item = format("%04X ", static_cast<unsigned>(bytes[i + 1] | (bytes[i + 2] << 8)));
            i += 3;
        } else {
            item = format("%02X ", bytes[i]);
            i += 1;
        }
        if (line.size() + item.size() > width) {
            show_line(line);
            line = "  ";
        }
        line += item;
    }
    show_line(line);
}

void keyboard_test_step() {
    if (!Key_available()) return;
    if (is_quit_key(Peek_key())) {
        Read_key();
        Diagnostics_state = DIAGNOSTICS_SHOW_MENU;
        return;
    }
    if (!pace_allows(pace_state.keyboard_pace)) return;
    const WORD key = Read_key();
    Show_keyboard_test_header(Diagnostics_state);
    if (key < 128 && std::isprint(key)) show_line(format("Key Pressed: %c", key));
    show_line(format("Scan Code:   %04X", key));
    const KeyMacro* macro = nullptr;
    if (Find_key_macro(key, &macro) && macro) show_macro(*macro);
}

void windows_key_test_step() {
    if (!Key_available()) return;
    // The window queues virtual-key codes here: Q is 0x51 and a lower-case q
    // cannot arrive.
    const WORD head = Peek_key();
    if (head == 'Q' || head == KEY_DIAGNOSTICS) {
        Read_key();
        Diagnostics_state = DIAGNOSTICS_SHOW_MENU;
        return;
    }
    if (!pace_allows(pace_state.windows_key_pace)) return;
    const WORD key = Read_key();
    Show_keyboard_test_header(Diagnostics_state);
    show_text("Windows Virtual\n");
    show_line(format("  Key Code:   %04X", key));
    // Our virtual-key code is itself a translation: the native key beside it
    // tells which side went wrong.
    const NativeKeyRecord& native = Last_native_key();
    if (native.present) {
        char line[96];
        std::snprintf(line, sizeof line, "Native: %s  keysym %04X  scan %u", native.key_name.c_str(),
                      static_cast<unsigned>(native.keysym), static_cast<unsigned>(native.scan_code));
        show_line(line);
    } else {
        show_line("Native: none");
    }
}

void scan_test_step() {
    if (!Key_available()) return;
    Show_scan_test_header();
    const BYTE type = Pending_input_type();
    if (type == INPUT_KEY) {
        const WORD key = Read_key();
        if (is_quit_key(key)) Diagnostics_state = DIAGNOSTICS_SHOW_MENU;
        else if (IsMsrTriggerKey(key)) return;  // the reader acts on its trigger itself
        else if (key == KEY_SCAN_TRIGGER) Process_keystroke(key);
        else SignalErrorBeep();
        return;
    }
    if (type == INPUT_SERIAL_MARK) {
        // Serial data waits in the port's buffer. In the first capture mode it
        // is framed now, and a message delivered as scan data is shown below.
        Read_key();
        if (ComCaptureSettings.ComMode != 1) return;
        Devices().Com_data_process();
        if (!Key_available() || Pending_input_type() == INPUT_SERIAL_MARK) return;
    }

    const BYTE source = Pending_input_source();
    const WORD remaining_at_start = Pending_input_remaining();
    ++Scan_test_count;
    const unsigned number = static_cast<unsigned>(Scan_test_count);
    if (source == SOURCE_MSR) {
        show_line(format("MSR #%d:", number));
    } else if (source == SOURCE_RFID) {
        show_line(format("RFID #%d:", number));
    } else {
        show_line(format("Barcode #%d:", number));
        Show_symbology_name(source);
    }
    show_line(format("Length %d", remaining_at_start));

    const int width = screen_width();
    const int height = screen_height();
    BYTE row = 0;
    BYTE column = 0;
    GetScreenCursor(&row, &column);
    if (pConfig && pConfig->ScanPrefixOn && source != SOURCE_MSR && source != SOURCE_RFID) {
        // The configured length never reaches past the prefix text itself.
        const int length = static_cast<int>(
            std::min<std::size_t>(pConfig->ScanPrefixLength, strnlen(pConfig->ScanPrefix, SCAN_PREFIX_FIELD)));
        PutScreenStringAt(column, row, length, pConfig->ScanPrefix, PREFIX_ATTRIBUTE);
        int next_column = column + length;
        int next_row = row;
        // Past the row (the session's, and never wider than the screen) the
        // column wraps to the next row.
        const int columns = std::min<int>(GetSessionColumns(Current_session), width);
        if (columns > 0 && next_column >= columns) {
            next_row += next_column / columns;
            next_column %= columns;
        }
        next_row = std::min(next_row, height - 1);
        SetScreenCursor(next_row, next_column);
    }

    BYTE data[256];
    while (Pending_input_remaining() > 0) {
        GetScreenCursor(&row, &column);
        if (row + 1 >= height) break;
        const int room = width - column;
        if (room <= 0) {
            // The prefix ended the row: the data starts on the next one.
            PutScreenChar(13);
            PutScreenChar(10);
            continue;
        }
        const WORD count = static_cast<WORD>(std::min<int>({room, static_cast<int>(Pending_input_remaining()), static_cast<int>(sizeof data)}));
        const WORD stored = Read_pending_input(data, count);
        if (stored == 0) break;
        show_data_line(data, stored);
    }
    Flush_pending_keys();
}

void menu_step() {
    if (!Key_available()) return;
    WORD key = Read_key();
    if (IsMsrTriggerKey(key)) return;  // the reader acts on its trigger itself
    if (key < 128) key = static_cast<WORD>(std::toupper(key));
    Clear_screen_and_home();
    switch (key) {
    case KEY_ESCAPE:
    case 'Q':
    case KEY_DIAGNOSTICS:
        LogLine(DIAGNOSTICS_LOG_LEVEL, DIAGNOSTICS_LOG_MASK, "Diagnostics: quit");
        Exit_diagnostics();
        Web().WebConnectionActivate(Current_session);
        return;
    case 'K':
        pace_state.keyboard_pace = Pace();
        Show_keyboard_test_header(DIAGNOSTICS_KEYBOARD_TEST);
        return;
    case 'S':
        Scan_test_count = 0;
        Show_scan_test_header();
        Devices().Turn_scanner_on(0);
        return;
    case 'W':
        pace_state.windows_key_pace = Pace();
        Show_keyboard_test_header(DIAGNOSTICS_WINDOWS_KEY_TEST);
        return;
    case 'T':
        if (!Is_web_session(Current_session)) {
            Main_window().Prompt_test_mode();
            return;
        }
        break;
    default:
        break;
    }
    SignalErrorBeep();
    Show_diagnostics_menu();
}

}  // namespace

void Enter_diagnostics() {
    Terminal_display_active = 0;
    Clear_screen_ok();
    Show_diagnostics_menu();
}

void Exit_diagnostics() {
    if (Diagnostics_state == DIAGNOSTICS_OFF) return;
    Move_screen_to_cursor();
    ShowScreenCursor();
    Terminal_display_active = 1;
    // The session's screen comes back at once, not with its next host data.
    Redisplay_needed = 1;
    Report_session_cursor(Current_session);
    Diagnostics_state = DIAGNOSTICS_OFF;
}

bool Process_diagnostics_state() {
    switch (Diagnostics_state) {
    case DIAGNOSTICS_OFF:
        return false;
    case DIAGNOSTICS_SHOW_MENU:
        Show_diagnostics_menu();
        break;
    case DIAGNOSTICS_MENU:
        menu_step();
        break;
    case DIAGNOSTICS_KEYBOARD_TEST:
        keyboard_test_step();
        break;
    case DIAGNOSTICS_SCAN_TEST:
        scan_test_step();
        break;
    case DIAGNOSTICS_WINDOWS_KEY_TEST:
        windows_key_test_step();
        break;
    default:
        break;
    }
    return true;
}

void Show_diagnostics_menu() {
    Clear_screen_and_home();
    for (const char* line :
         {"PROGRAM DIAGNOSTICS", "K) Keyboard Test", "S) Scan/MSR Test", "W) Windows Keyboard Test", "Q) Quit Diagnostics"})
        show_line(line);
    HideScreenCursor();
    Diagnostics_state = DIAGNOSTICS_MENU;
    Web().WebConnectionActivate(Current_session);
}

void Show_keyboard_test_header(DWORD state) {
    Clear_screen_and_home();
    if (state == DIAGNOSTICS_WINDOWS_KEY_TEST) PutScreenString("WINDOWS ");
    PutScreenLine("KEYBOARD TEST");
    PutScreenLine("--Press Q to return--\n");
    Diagnostics_state = state;
}

void Show_scan_test_header() {
    Clear_screen_and_home();
    PutScreenLine("SCAN/MSR TEST");
    PutScreenLine("--Press Q to return--");
    Diagnostics_state = DIAGNOSTICS_SCAN_TEST;
}

const char* Symbology_name(int code) {
    for (const Symbology& s : SYMBOLOGIES) {
        if (s.code == code) return s.name;
    }
    return "Unknown Type";
}

void Show_symbology_name(int code) { show_line(Symbology_name(code)); }

void Reset_diagnostics() {
    Diagnostics_state = DIAGNOSTICS_OFF;
    Scan_test_count = 0;
    pace_state = {};
}
