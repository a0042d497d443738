// The private sequences ESC $ and ESC % that drive the handheld device from
// the host (scanner, symbologies, LED, tones, buttons, keyboard lock, COM
// pass-through, the view, the addresses, size reports and the program's
// shutdown), and the HP ESC & sequences met on a VT screen (handed to the HP
// emulation's dispatcher). The parser holds a cut sequence; these run on
// whole ones.
//
// Everything here is host input: numbers saturate, counts and lengths are
// capped before they reach a device, and nothing waits (tones are queued in
// one request; the shutdown is posted to the main window).

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_parsers.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/config_command.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "platform/text_kit.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_values.h"

#include <algorithm>
#include <cstring>
#include <string>

BYTE Vt_extended_private_sequences = 0;
BYTE Host_set_config_byte = 0;

namespace {

// A tone run is capped so that a host cannot keep the speaker busy for
// long: 20 tones of at most 10,000 ms (the longest beep the sound service
// plays), 50 ms apart.
constexpr int VT_MAX_TONES = 20;
constexpr DWORD VT_MAX_TONE_MS = 10000;
constexpr DWORD VT_TONE_PAUSE_MS = 50;
// Button captions: at most 100 bytes given as hexadecimal pairs.
constexpr int VT_BUTTON_CAPTION_LIMIT = 100;
// The scan terminator holds at most 19 bytes (the record's 20 with room
// for a 0).
constexpr int VT_SCAN_TERMINATOR_LIMIT = 19;
// ESC % carries at most this many parameters (the terminator's 19 and more);
// extra ones are dropped.
constexpr int VT_PRIVATE_PARAMETERS = 24;
// The symbology table's entries that the host can address.
constexpr int VT_HOST_SYMBOLOGIES = 55;
// The command code of each host symbology number 1-55.
constexpr BYTE symbology_codes[VT_HOST_SYMBOLOGIES] = {
    7,   3,   1,   6,   5,   8,   12,  13,  11,  10,  9,   4,   2,   14,  15,  16,  17,  18,  19,
    150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 180, 181, 182, 183, 184, 185, 186, 200, 201,
    202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 187, 188, 189, 190};

// The final of an ESC % sequence whose "%" is at position. A button
// caption (types 1 and 2, after the fourth ";") is hexadecimal and may hold
// the letters A-F, so there the final is the first byte that is not a hex
// digit. 0x20-0x3F are parameter bytes; a control ends the sequence.
int private_final_index(int position) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    int separators = 0;
    int type = -1;
    for (int i = position + 1; i < length; ++i) {
        const BYTE c = data[i];
        if (separators == 0 && type < 0 && c >= '0' && c <= '9') type = c - '0';
        else if (separators == 0 && c >= '0' && c <= '9') type = 10;  // more than one digit: not a button type
        if (c == ';') ++separators;
        const bool caption = separators == 4 && (type == 1 || type == 2);
        if (caption && Is_hex_digit(c)) continue;
        if (c < 0x20 || c > 0x3F) return i;
    }
    return -1;
}

// The parameters of ESC %: decimal numbers separated by ";", saturating.
struct PrivateParameters {
    int values[VT_PRIVATE_PARAMETERS] = {};
    int count = 0;       // numbers read (a missing one counts as 0)
    int separators = 0;  // ";" seen
    bool empty = true;   // the final came right after "%"
};

PrivateParameters read_private_parameters(int start, int final) {
    const BYTE* data = Host_data_block.data;
    PrivateParameters p;
    p.empty = start == final;
    if (p.empty) return p;
    p.count = 1;
    for (int i = start; i < final; ++i) {
        const BYTE c = data[i];
        if (c == ';') {
            ++p.separators;
            if (p.count < VT_PRIVATE_PARAMETERS) ++p.count;
        } else if (c >= '0' && c <= '9' && p.count <= VT_PRIVATE_PARAMETERS) {
            int& v = p.values[p.count - 1];
            v = std::min(v * 10 + (c - '0'), VT_PARAMETER_LIMIT);
        }
    }
    return p;
}

void send_reply(VtScreen* screen, const std::string& text) {
    Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(text.data()), static_cast<WORD>(text.size()), true);
}

bool current_session_connected() {
    const SessionRecord* record = Session_record(Current_session);
    return record && record->host_state >= 3;
}

void set_scanner_mode(VtScreen* screen, int t, int v) {
    BYTE& mode = screen->settings.scanner_mode;
    switch (t) {
    case 0: mode = 0; break;
    case 1:
        if (v == 1) mode = 1;
        else if (v == 0) mode = 0;
        break;
    case 2:
        if (v == 1) mode = mode == 0 ? 2 : mode == 3 ? 1 : mode;
        else if (v == 0) mode = mode == 1 ? 3 : 0;
        break;
    case 3:
        if (v == 1) mode = mode == 0 ? 3 : mode == 2 ? 1 : mode;
        else if (v == 0) mode = mode == 1 ? 2 : 0;
        break;
    case 4: send_reply(screen, FormatString("\x1b%%?%d;%dA", mode, mode != 0 ? 1 : 0)); break;
    default: break;
    }
}

void set_symbologies(const PrivateParameters& p, BYTE enable) {
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    for (int k = 0; k < p.count; ++k) {
        const int s = p.values[k];
        if (s == 0) {
            for (int n = 1; n <= VT_HOST_SYMBOLOGIES; ++n) {
                if (std::strncmp(config->Symbologies[n].Name, "SUPPS", sizeof config->Symbologies[n].Name) == 0) continue;
                SetSymbologyAttribute(config, symbology_codes[n - 1], enable);
            }
        } else if (s <= VT_HOST_SYMBOLOGIES) {
            SetSymbologyAttribute(config, symbology_codes[s - 1], enable);
        }
    }
    Devices().Save_symbology_info(config);
}

void fixed_view(VtScreen* screen, int row, int column) {
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    if (row >= 1 && column >= 1) {
        Vt_refresh_device_view(screen->session);
        // A device view larger than the session leaves no room to move: 0.
        const int rows = Vt_rows(screen);
        const int columns = std::clamp<int>(screen->columns, 1, VTHP_MAX_COLUMNS);
        const int most_row = std::max(0, rows - Vt_device_view_rows);
        const int most_column = std::max(0, columns - Vt_device_view_columns);
        config->ViewFixed = 1;
        config->ViewFixedRow = static_cast<BYTE>(std::min(row, most_row));
        config->ViewFixedColumn = static_cast<BYTE>(std::min(column, most_column));
    } else {
        config->ViewFixed = 0;
    }
    Vt_mark_repaint(screen);
}

void reply_ip_address(VtScreen* screen) {
    const DWORD address = Devices().Device_ip_address();
    const BYTE* octet = reinterpret_cast<const BYTE*>(&address);  // network order: first octet first
    send_reply(screen, FormatString("\x1b%%?%d.%d.%d.%dI", octet[0], octet[1], octet[2], octet[3]));
}

void reply_mac_address(VtScreen* screen, const PrivateParameters& p) {
    BYTE mac[6] = {};
    if (!Devices().Device_mac_address(mac)) std::memset(mac, 0, sizeof mac);
    if (Vt_extended_private_sequences) {
        const std::string text =
            FormatString("%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        Host_link().Send_to_host(screen->session, false, text.data(), static_cast<int>(text.size()));
    } else if (p.values[0] == 1) {
        send_reply(screen,
                   FormatString("\x1b%%?%02X:%02X:%02X:%02X:%02X:%02XM", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]));
    }
}

// The hexadecimal caption at data[start, end): pairs until the first pair
// that is not hexadecimal, at most VT_BUTTON_CAPTION_LIMIT bytes.
std::string hex_caption(int start, int end) {
    const BYTE* data = Host_data_block.data;
    std::string caption;
    for (int i = start; i + 1 < end && static_cast<int>(caption.size()) < VT_BUTTON_CAPTION_LIMIT; i += 2) {
        if (!Is_hex_digit(data[i]) || !Is_hex_digit(data[i + 1])) break;
        caption += static_cast<char>(Hex_digit_value(data[i]) * 16 + Hex_digit_value(data[i + 1]));
    }
    return caption;
}

constexpr BYTE BUTTON_ORIGIN_HOST = 0;

void screen_buttons(VtScreen* screen, int start, int final, const PrivateParameters& p) {
    const BYTE* data = Host_data_block.data;
    if (start < final && data[start] == '?') return;
    const int type = p.values[0];
    // The caption starts after the ";" that ends the numeric fields.
    int caption_start = start;
    const int fields = (type == 1 || type == 2) ? 4 : 1;
    int seen = 0;
    while (caption_start < final && seen < fields) {
        if (data[caption_start++] == ';') ++seen;
    }
    if (type == 1 || type == 2) {
        if (seen < 4) return;
        const std::string caption = hex_caption(caption_start, final);
        const auto placement = static_cast<BYTE>(type == 2 ? 1 : 0);
        const int id = Screen().CreateScreenButton(screen->session, BUTTON_ORIGIN_HOST, placement, caption.c_str(),
                                                   p.values[1] - 1, p.values[2] - 1, p.values[3],
                                                   Button_pressed_hex_reply, screen);
        if (id != 0)
            Host_link().SM_send_button_created(id, screen->session, BUTTON_ORIGIN_HOST, placement, caption.c_str(),
                                               p.values[1] - 1, p.values[2] - 1, p.values[3]);
    } else if (seen == 1) {
        const std::string caption = hex_caption(caption_start, final);
        const int id = Screen().RemoveScreenButtonByText(caption.c_str(), screen->session, BUTTON_ORIGIN_HOST);
        if (id != 0) Host_link().SM_send_button_removed(id);
    } else {
        Screen().RemoveScreenButtons(screen->session, BUTTON_ORIGIN_HOST);
    }
}

void com_passthrough(VtScreen* screen, int value) {
    if (value == 5 && !screen->com_passthrough) {
        if (Com_port_in_use) {
            screen->com_port_open = 1;
        } else if (Devices().Open_com_pass_through()) {
            Com_port_in_use = 1;
            screen->com_port_open = 1;
        } else {
            screen->com_port_open = 0;
        }
        screen->com_passthrough = 1;
    } else if (value == 4 && screen->com_passthrough) {
        if (screen->com_port_open && Com_port_in_use) {
            Com_port_in_use = 0;
            Devices().Com_port_close();
        }
        screen->com_port_open = 0;
        screen->com_passthrough = 0;
    }
}

void beeps(VtScreen* screen, BYTE selector) {
    TerminalConfig* config = EnsureCurrentTerminalConfig();
    VtScreen* current = Vthp_screen(Current_session);
    if (selector == '0') {
        config->BeepsOff = 0;
        if (current) current->settings.beep_enabled = 1;
    } else if (selector == '1') {
        config->BeepsOff = 1;
        if (current) current->settings.beep_enabled = 0;
    } else if (selector == '2') {
        send_reply(screen, config->BeepsOff ? "\x1b%?1Q" : "\x1b%?0Q");
    }
}

// The loaded scanner made ready to scan (v 0) or its beam turned on (v 1).
constexpr int SCANNER_STATE_READY = 2;
constexpr int SCANNER_STATE_BEAM_ON = 3;

void scanner_state(VtScreen* screen, int n, int v) {
    switch (n) {
    case 0: Devices().Turn_scanner_off(0); break;
    case 1: Devices().Turn_scanner_on(0); break;
    case 2:
    case 3:
    case 4:
    case 5: screen->settings.scanner_mode = static_cast<BYTE>(n - 2); break;
    case 6:
        if (v == 0) Devices().SetScannerState(SCANNER_STATE_READY, 0);
        else if (v == 1) Devices().SetScannerState(SCANNER_STATE_BEAM_ON, 0);
        break;
    case 7: Devices().Turn_scanner_off_forward_trigger(0); break;
    default: break;
    }
}

void tones(const PrivateParameters& p) {
    if (p.separators < 2) return;
    if (EnsureCurrentTerminalConfig()->BeepsOff) return;
    const int count = std::min(p.values[2], VT_MAX_TONES);
    if (count <= 0) return;
    const DWORD frequency = static_cast<DWORD>(p.values[0]) * 100;
    const DWORD duration = std::min<DWORD>(static_cast<DWORD>(p.values[1]) * 100, VT_MAX_TONE_MS);
    Screen().Queue_tones(frequency, duration, count, VT_TONE_PAUSE_MS);
}

void scan_terminator(VtScreen* screen, const PrivateParameters& p) {
    screen->scan_terminator_len = 0;
    if (p.empty) return;
    for (int k = 0; k < p.count && k < VT_SCAN_TERMINATOR_LIMIT; ++k) {
        // Byte values only; a larger number is refused rather than cut.
        if (p.values[k] > 0xFF) {
            LogLine(1, 0x10000, "Scan terminator value %d refused.", p.values[k]);
            screen->scan_terminator_len = 0;
            return;
        }
        screen->scan_terminator[screen->scan_terminator_len++] = static_cast<BYTE>(p.values[k]);
    }
}

void shutdown_program(int code) {
    Program_exit_code = std::max(code, 20);
    LogLine(0, 0x10000, "Shutdown ESC Sequence detected.");
    // The main window ends the program the ordinary way (sessions closed,
    // log closed); nothing leaves the process from inside the parser.
    Main_window().Post_message(WM_KELVARACE_TERMINATE);
}

void size_report(VtScreen* screen, const PrivateParameters& p) {
    if (p.separators > 0) return;
    if (p.values[0] == 0) {
        screen->settings.report_size_on_connect = 0;
        screen->screen_size_report_pending = 0;
    } else if (p.values[0] == 1) {
        screen->settings.report_size_on_connect = 1;
        screen->screen_size_report_pending = 1;
        Vt_report_screen_size(screen);
    }
}

}  // namespace

int Hex_digit_value(BYTE c) {
    const int value = Hex_value(c);
    return value < 0 ? 0 : value;
}

void Button_pressed_hex_reply(int identifier, void* user_data) {
    auto* screen = static_cast<VtScreen*>(user_data);
    if (!screen) return;
    char caption[VT_BUTTON_CAPTION_LIMIT + 1] = {};
    if (!Screen().GetScreenButtonText(identifier, caption, sizeof caption)) return;
    std::string reply = "\x1b%?";
    for (const char* c = caption; *c; ++c) reply += FormatString("%02x", static_cast<BYTE>(*c));
    reply += "N";
    send_reply(screen, reply);
}

void Vt_report_screen_size(VtScreen* screen) {
    if (!current_session_connected()) return;
    Vt_refresh_device_view(screen->session);
    send_reply(screen, FormatString("\x1b%%%d;%dZ", Vt_device_view_rows, Vt_device_view_columns));
}

namespace {

// The final of an ESC $ sequence whose "$" is at position: the reader's
// parameters are hexadecimal in lower case, so "a"-"f" are parameter bytes
// beside 0x20-0x3F; a control ends the sequence.
int rfid_final_index(int position) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    for (int i = position + 1; i < length; ++i) {
        const BYTE c = data[i];
        if (c >= 'a' && c <= 'f') continue;
        if (c < 0x20 || c > 0x3F) return i;
    }
    return -1;
}

}  // namespace

BYTE Find_escape_final(VtScreen*, int position) {
    const int i = rfid_final_index(position);
    return i < 0 ? 0 : static_cast<BYTE>(Host_data_block.data[i] ? Host_data_block.data[i] : 0xFF);
}

// ESC $ carries parameter bytes (0x20-0x3F) and an upper-case final; a
// sequence that ends in anything else is dropped unheard.
void Handle_rfid_sequence(VtScreen* screen, int& position) {
    const int i = rfid_final_index(position - 1);
    if (i < 0) {
        position = Host_data_block.length;
        return;
    }
    const BYTE final = Host_data_block.data[i];
    if (final >= 'A' && final <= 'Z')
        Devices().RfidHostCommand(screen->session, Host_data_block.data + position, i - position, final);
    position = i + 1;
}

BYTE Find_escape_final_ext(VtScreen*, int position) {
    const int i = private_final_index(position);
    return i < 0 ? 0 : static_cast<BYTE>(Host_data_block.data[i] ? Host_data_block.data[i] : 0xFF);
}

void Dispatch_private_sequence(VtScreen* screen, int& position) {
    const BYTE* data = Host_data_block.data;
    const int start = position;
    const int i = private_final_index(position - 1);
    position = i < 0 ? Host_data_block.length : i + 1;
    if (i < 0) return;
    const BYTE final = data[i];
    const PrivateParameters p = read_private_parameters(start, i);
    const int first = p.values[0];
    switch (final) {
    case 'A':
        if (start < i && data[start] == '?') return;
        set_scanner_mode(screen, p.values[0], p.values[1]);
        return;
    case 'B':
        // Only 0 and 1 are settings; anything else is ignored.
        if (first == 0 || first == 1) Devices().Set_symbology_setting_and_save(first);
        return;
    case 'C':
        // C0 controls only, and not ESC, which would start a sequence
        // inside this one. An HP screen runs it as the HP parser would.
        if (first < 0 || first >= 0x20 || first == VT_ESC) return;
        if (screen->settings.vt_level == 0) Vthp_parsers().Hp_control(screen, static_cast<BYTE>(first));
        else Vt_c0_control(screen, static_cast<BYTE>(first));
        return;
    case 'D':
        if (Vt_extended_private_sequences) {
            Devices().Flash_scan_led(0, p.values[0] * 10, p.values[1] * 10, p.values[2]);
            return;
        }
        set_symbologies(p, 0);
        return;
    case 'E': set_symbologies(p, 1); return;
    case 'F': fixed_view(screen, p.values[0], p.values[1]); return;
    case 'I':
        if (first == 1) reply_ip_address(screen);
        return;
    case 'K':
        if (p.empty) return;
        if (first == 0) screen->keyboard_disabled = 1;
        else if (first == 1) screen->keyboard_disabled = 0;
        return;
    case 'L': Devices().Flash_scan_led(p.values[3], p.values[0], p.values[1], p.values[2]); return;
    case 'M': reply_mac_address(screen, p); return;
    case 'N': screen_buttons(screen, start, i, p); return;
    case 'P':
        if (!p.empty && p.count == 1) com_passthrough(screen, first);
        return;
    case 'Q':
        if (start < i) beeps(screen, data[start]);
        return;
    case 'S': scanner_state(screen, first, p.values[1]); return;
    case 'T': tones(p); return;
    case 'V': scan_terminator(screen, p); return;
    case 'X': shutdown_program(first); return;
    case 'Z': size_report(screen, p); return;
    case 'b':
        if (Vt_extended_private_sequences && p.values[1] > 0) Host_set_config_byte = static_cast<BYTE>(std::min(p.values[1], 0xFF));
        return;
    default: return;
    }
}
BYTE Hp_find_sequence_final(VtScreen*, int position) {
    const BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    // The final: the first byte 0x40-0x5F, or one followed by a byte outside
    // 0x21-0x7E.
    for (int i = position + 1; i < length; ++i) {
        if ((data[i] >= 0x40 && data[i] <= 0x5F) || (i + 1 < length && (data[i + 1] < 0x21 || data[i + 1] > 0x7E))) {
            return data[i] ? data[i] : 0xFF;
        }
    }
    return 0;
}

void Hp_ampersand_dispatch(VtScreen* screen, int& position) {
    Vthp_parsers().Hp_ampersand(screen, Host_data_block.data, Host_data_block.length, position);
}
