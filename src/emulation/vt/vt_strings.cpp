// The command strings ESC R (device commands), ESC X (sounds, text and
// bitmap buttons, speech, configuration records) and ESC ] (screen font and
// window title). The parser calls a handler only once the finder has seen
// the string's terminator in the block; a cut string is held whole.
//
// Every string is host input. Texts are cut to their buffers before they are
// copied; names of sounds and bitmaps must be bare names (never a path), so
// a host cannot make the program open a file of its choosing; configuration
// records that carry a password are logged masked.

#include "emulation/vt/vt_internal.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/vthp_services.h"
#include "foundation/config_command.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "platform/text_kit.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD LOG_MASK_ESCAPE = 0x10000;
constexpr BYTE BEL = 0x07;
constexpr BYTE CR = 0x0D;
// The work buffer of an ESC X string holds 1,000 bytes: 999 of text and a 0.
constexpr std::size_t VT_STRING_TEXT_LIMIT = 999;
// Sound names of this many bytes or more are not played (the longest path
// the sound service takes).
constexpr std::size_t VT_SOUND_NAME_LIMIT = 260;
// The data of a configuration record: at most 499 bytes.
constexpr std::size_t VT_CONFIG_DATA_LIMIT = 499;
// Window titles and font names: 99 bytes and a 0.
constexpr std::size_t VT_TITLE_LIMIT = 99;
constexpr std::size_t VT_FONT_NAME_LIMIT = 99;
// The font name of a font-query reply: at most 100 bytes.
constexpr int VT_FONT_REPLY_NAME_LIMIT = 100;
// Screen fonts a host may ask for, in points; others count as 0 (keep size).
constexpr int VT_FONT_SIZE_MIN = 4;
constexpr int VT_FONT_SIZE_MAX = 72;
// Buttons a host makes are of the host kind.
constexpr BYTE BUTTON_ORIGIN_HOST = 0;

enum class StringKind { device_command, private_string, osc };

// Where a string ends: `end` is the index of its terminator (the text is
// [start, end)), `after` the index past it (past both bytes of ESC \).
struct StringBounds {
    int end = -1;
    int after = -1;
};

bool terminates(StringKind kind, BYTE c) {
    if (c == VT_ST) return true;
    if (c == BEL) return kind != StringKind::device_command;
    if (c == CR) return kind == StringKind::osc;
    return false;
}

// The terminator of a string whose text starts at `start`; end -1 when the
// block ends first. Below VT200 level, ESC R and ESC ] strings have no 8-bit
// bytes: each is stripped to 7 bits as the search passes it (the block is
// writable, and a held string is searched again the same way).
StringBounds string_bounds(const VtScreen* screen, int start, StringKind kind) {
    BYTE* data = Host_data_block.data;
    const int length = Host_data_block.length;
    const bool strip = kind != StringKind::private_string && screen->settings.vt_level < 2;
    for (int i = start; i < length; ++i) {
        if (strip && data[i] >= 0x80) data[i] = static_cast<BYTE>(data[i] - 0x80);
        if (terminates(kind, data[i])) return {i, i + 1};
        if (data[i] == VT_ESC) {
            if (i + 1 >= length) return {};
            // Stripped before it is read, as the scan would strip it next:
            // otherwise ESC and an 8-bit backslash end the string only when
            // a block edge falls between them (the kept bytes were scanned).
            if (strip && data[i + 1] >= 0x80) data[i + 1] = static_cast<BYTE>(data[i + 1] - 0x80);
            if (data[i + 1] == '\\') return {i, i + 2};
        }
    }
    return {};
}

void send_reply(VtScreen* screen, const std::string& text) {
    Vt_send_to_host(screen, reinterpret_cast<const BYTE*>(text.data()), static_cast<WORD>(text.size()), true);
}

// Two decimal digits at data[i], or -1 when the text has no two digits there.
int two_digits(const BYTE* data, int i, int end) {
    if (i + 1 >= end) return -1;
    if (data[i] < '0' || data[i] > '9' || data[i + 1] < '0' || data[i + 1] > '9') return -1;
    return (data[i] - '0') * 10 + (data[i + 1] - '0');
}

void set_scan_terminator(VtScreen* screen, const char* text, BYTE length) {
    const BYTE n = std::min<BYTE>(length, sizeof screen->scan_terminator);
    std::memset(screen->scan_terminator, 0, sizeof screen->scan_terminator);
    std::memcpy(screen->scan_terminator, text, n);
    screen->scan_terminator_len = n;
}

void device_command(VtScreen* screen, const BYTE* data, int start, int end) {
    const int code = two_digits(data, start, end);
    const int value = two_digits(data, start + 2, end);
    switch (code) {
    case 2:
        if (value == 2) {
            const int stored = two_digits(data, start + 4, end);
            if (stored >= 0) Host_set_config_byte = static_cast<BYTE>(stored);
        } else if (value == 1) {
            Host_set_config_byte = 99;
        } else if (value == 0) {
            Host_set_config_byte = 0;
        }
        break;
    case 5:
        if (value < 0 || value > 4) break;
        if (value == 0) {
            Devices().Turn_scanner_off(0);
            break;
        }
        Devices().Turn_scanner_on(0);
        if (value == 2) {
            set_scan_terminator(screen, "", 0);
        } else if (value == 3) {
            set_scan_terminator(screen, "\r", 1);
        } else if (value == 4) {
            const TerminalConfig* config = EnsureCurrentTerminalConfig();
            if (config->DeviceReplyTextLength != 0)
                set_scan_terminator(screen, config->DeviceReplyText, config->DeviceReplyTextLength);
            else
                set_scan_terminator(screen, config->VtKeyText, config->VtKeyTextLength);
        }
        break;
    case 9:
        if (value >= 0) screen->settings.beep_enabled = value != 0;
        break;
    case 11:
        if (value >= 0) screen->settings.local_echo = value != 0;
        break;
    case 13:
        Devices().Turn_scanner_on(0);
        screen->keyboard_disabled = 1;
        break;
    case 14:
        Devices().Turn_scanner_on(0);
        screen->keyboard_disabled = 0;
        break;
    default:  // 00 and 10 are read and ignored; other codes mean nothing
        break;
    }
}

// A name a host may give for a sound or a bitmap: a bare file name, looked up
// only in the program's own folders and resources. Anything that could name
// another place (a folder separator, a parent folder, a drive, a hidden or
// relative name) or holds a control byte is refused.
bool bare_name(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    if (name.find_first_of("/\\:") != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        if (static_cast<BYTE>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void play_sound(const std::string& name) {
    if (name.size() >= VT_SOUND_NAME_LIMIT) return;
    if (!bare_name(name)) {
        LogLine(1, LOG_MASK_ESCAPE, "ESC Sequence sound name refused: %s", name.c_str());
        return;
    }
    Screen().PlayWaveSound(name.c_str());
}

// A decimal number at text[i], saturating; moves i past its digits. False
// when there is no digit.
bool read_number(const std::string& text, std::size_t& i, int& value) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = std::min(value * 10 + (text[i] - '0'), VT_PARAMETER_LIMIT);
        ++i;
    }
    return true;
}

// ";" and a number; false when either is missing.
bool next_field(const std::string& text, std::size_t& i, int& value) {
    if (i >= text.size() || text[i] != ';') return false;
    ++i;
    return read_number(text, i, value);
}

void screen_button(VtScreen* screen, const std::string& text) {
    if (!text.empty() && text[0] == '?') return;
    std::size_t i = 0;
    int type = 0;
    if (!read_number(text, i, type)) return;
    if (type == 0) {
        if (i >= text.size() || text[i] != ';') {
            Screen().RemoveScreenButtons(screen->session, BUTTON_ORIGIN_HOST);
        } else {
            const std::string caption = text.substr(i + 1);
            const int id = Screen().RemoveScreenButtonByText(caption.c_str(), screen->session, BUTTON_ORIGIN_HOST);
            if (id != 0) Host_link().SM_send_button_removed(id);
        }
        return;
    }
    int row = 0;
    int column = 0;
    int width = 0;
    if (type == 1 || type == 2) {
        if (!next_field(text, i, row) || !next_field(text, i, column) || !next_field(text, i, width)) return;
        if (i >= text.size() || text[i] != ';') return;
        const std::string caption = text.substr(i + 1);
        const auto placement = static_cast<BYTE>(type == 2);
        const int id = Screen().CreateScreenButton(screen->session, BUTTON_ORIGIN_HOST, placement, caption.c_str(),
                                                   row - 1, column - 1, width, Button_pressed_text_reply, screen);
        if (id != 0)
            Host_link().SM_send_button_created(id, screen->session, BUTTON_ORIGIN_HOST, placement, caption.c_str(),
                                               row - 1, column - 1, width);
    } else if (type == 11 || type == 12) {
        if (!next_field(text, i, row) || !next_field(text, i, column)) return;
        if (i >= text.size() || text[i] != ';') return;
        const std::string bitmap = text.substr(i + 1);
        if (!bare_name(bitmap)) {
            LogLine(1, LOG_MASK_ESCAPE, "ESC Sequence bitmap name refused: %s", bitmap.c_str());
            return;
        }
        const auto placement = static_cast<BYTE>(type == 12);
        const int id = Screen().CreateScreenBitmapButton(screen->session, BUTTON_ORIGIN_HOST, placement,
                                                         bitmap.c_str(), row - 1, column - 1,
                                                         Button_pressed_text_reply, screen);
        if (id != 0)
            Host_link().SM_send_button_created(id, screen->session, BUTTON_ORIGIN_HOST, placement, bitmap.c_str(),
                                               row - 1, column - 1, 0);
    }
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_pair(const std::string& text, std::size_t i) {
    return Hex_byte_value(text.c_str() + i);
}

void config_record(const std::string& text) {
    if (text.size() < 4) return;
    const int group = hex_pair(text, 0);
    const int command = hex_pair(text, 2);
    if (group < 0 || command < 0) return;
    std::vector<std::uint8_t> data;
    if (text.size() > 4 && (text[4] == 's' || text[4] == 'S')) {
        // Text, passed with its terminating 0.
        const std::string value = text.substr(5, VT_CONFIG_DATA_LIMIT);
        data.assign(value.begin(), value.end());
        data.push_back(0);
    } else {
        for (std::size_t i = 4; i < text.size() && data.size() < VT_CONFIG_DATA_LIMIT; i += 2) {
            const int byte = i + 1 < text.size() ? hex_pair(text, i) : -1;
            if (byte < 0) return;
            data.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    const auto g = static_cast<std::uint8_t>(group);
    const auto c = static_cast<std::uint8_t>(command);
    LogLine(1, LOG_MASK_ESCAPE, "ESC Sequence config command '%02X:%02X'", g, c);
    if (IsSecretConfigCommand(g, c)) {
        LogHexDumpMasked(LOG_MASK_ESCAPE, data.data(), static_cast<DWORD>(data.size()), 0,
                         static_cast<DWORD>(data.size()), "ESC Sequence config data:");
    } else {
        LogHexDump(LOG_MASK_ESCAPE, data.data(), static_cast<DWORD>(data.size()), "ESC Sequence config data:");
    }
    ApplyConfigCommand(EnsureCurrentTerminalConfig(), g, c, data.data(), data.size());
}

void private_string(VtScreen* screen, const BYTE* data, int start, int end) {
    if (start >= end || data[start] != '%') return;
    // The work buffer: the text after "%", cut to what it holds.
    const std::size_t available = static_cast<std::size_t>(end - start - 1);
    const std::string text(reinterpret_cast<const char*>(data + start + 1),
                           std::min(available, VT_STRING_TEXT_LIMIT));
    if (text.compare(0, 4, "WAV:") == 0) {
        if (available - 4 >= VT_SOUND_NAME_LIMIT) return;
        play_sound(text.substr(4));
    } else if (text.compare(0, 4, "BTN:") == 0) {
        screen_button(screen, text.substr(4));
    } else if (Starts_no_case(text, "TTS:")) {
        const std::string words = text.substr(4);
        Devices().Speak_text(Current_session, words.data(), static_cast<int>(words.size()));
    } else if (Starts_no_case(text, "EP:")) {
        config_record(text.substr(3));
    }
}

void font_query(VtScreen* screen, const BYTE* data, int question, int end) {
    char name[VT_FONT_REPLY_NAME_LIMIT + 1] = {};
    Screen().GetScreenFontName(name, sizeof name);
    std::string reply = "\x1b]50;";
    reply += name;
    const int size = Screen().GetScreenFontSize();
    if (size != 0) reply += FormatString(";%d", size);
    const bool bel = question + 1 <= end && question + 1 < Host_data_block.length && data[question + 1] == BEL;
    reply += bel ? "\x07" : "\x1b\\";
    send_reply(screen, reply);
}

void set_font(const BYTE* data, int start, int end) {
    std::string name;
    int i = start;
    const bool letter = i < end && ((data[i] >= 'A' && data[i] <= 'Z') || (data[i] >= 'a' && data[i] <= 'z'));
    if (letter) {
        while (i < end && data[i] >= 0x20 && data[i] != ';' && data[i] != 0x7F) {
            if (name.size() < VT_FONT_NAME_LIMIT) name += static_cast<char>(data[i]);
            ++i;
        }
    }
    while (i < end && data[i] != ';') ++i;
    int size = 0;
    if (i < end && data[i] == ';') {
        for (++i; i < end && data[i] >= '0' && data[i] <= '9'; ++i) size = std::min(size * 10 + (data[i] - '0'), 1000);
    }
    if (size < VT_FONT_SIZE_MIN || size > VT_FONT_SIZE_MAX) size = 0;
    Screen().SetScreenFont(name.c_str(), size);
}

void set_title(VtScreen* screen, const BYTE* data, int start, int end) {
    std::size_t n = 0;
    for (int i = start; i < end && n < VT_TITLE_LIMIT; ++i) {
        if (data[i] >= 0x20 && data[i] != 0x7F) screen->window_title[n++] = static_cast<char>(data[i]);
    }
    screen->window_title[n] = 0;
    Host_link().Set_main_window_title(Current_session);
}

void osc_command(VtScreen* screen, const BYTE* data, int start, int end) {
    const auto at = [&](int i, char c) { return start + i < end && data[start + i] == static_cast<BYTE>(c); };
    if (at(0, '5') && at(1, '0') && at(2, ';')) {
        if (at(3, '?')) {
            font_query(screen, data, start + 3, end);
        } else {
            set_font(data, start + 3, end);
        }
    } else if ((at(0, '0') || at(0, '2')) && at(1, ';')) {
        set_title(screen, data, start + 2, end);
    }
}

}  // namespace

int Hex_byte_value(const char* text) {
    if (!text || !hex(text[0]) || !hex(text[1])) return -1;
    return Hex_digit_value(static_cast<BYTE>(text[0])) * 16 + Hex_digit_value(static_cast<BYTE>(text[1]));
}

void Button_pressed_text_reply(int identifier, void* user_data) {
    auto* screen = static_cast<VtScreen*>(user_data);
    if (!screen) return;
    char caption[VT_STRING_TEXT_LIMIT + 1] = {};
    if (!Screen().GetScreenButtonText(identifier, caption, sizeof caption)) return;
    send_reply(screen, std::string("\x1bX%BTN:?") + caption + "\x1b\\");
}

bool Find_string_terminator(VtScreen* screen, int position) {
    return string_bounds(screen, position + 1, StringKind::device_command).end >= 0;
}

void Handle_device_command_string(VtScreen* screen, int& position) {
    const StringBounds bounds = string_bounds(screen, position, StringKind::device_command);
    if (bounds.end < 0) {
        position = Host_data_block.length;
        return;
    }
    if (screen->settings.esc_r_enabled) device_command(screen, Host_data_block.data, position, bounds.end);
    position = bounds.after;
}

bool Find_sos_terminator(VtScreen* screen, int position) {
    return string_bounds(screen, position + 1, StringKind::private_string).end >= 0;
}

void Handle_private_string_command(VtScreen* screen, int& position) {
    const StringBounds bounds = string_bounds(screen, position, StringKind::private_string);
    if (bounds.end < 0) {
        position = Host_data_block.length;
        return;
    }
    const int start = position;
    position = bounds.after;
    private_string(screen, Host_data_block.data, start, bounds.end);
}

bool Find_osc_terminator(VtScreen* screen, int position) {
    return string_bounds(screen, position + 1, StringKind::osc).end >= 0;
}

void Handle_osc_command(VtScreen* screen, int& position) {
    const StringBounds bounds = string_bounds(screen, position, StringKind::osc);
    if (bounds.end < 0) {
        position = Host_data_block.length;
        return;
    }
    const int start = position;
    position = bounds.after;
    osc_command(screen, Host_data_block.data, start, bounds.end);
}
