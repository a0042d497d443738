/*
 * Drives the 3270 data stream parser with no window and no network, and reads recorded host
 * records out of trace text. Construction binds the terminal ports, replaces host link hooks with
 * stubs and sets up session 0; Feed_record then pushes bytes into the parser, and Rows, the cursor
 * calls and Field_map read the result back from Sessions_3270[0]. Session 0, the terminal
 * configuration and the header flag are shared by the whole process, so two of these objects must
 * not be alive together. Read_3270_trace needs no session: it yields the unframed records that a
 * caller can pass to Feed_record.
 */
#include "headless_3270.h"

#include "emulation/ibm3270/ibm3270_services.h"
#include "emulation/ibm_common/ibm_screen_copy.h"
#include "foundation/code_page_session.h"
#include "foundation/code_page_system.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/session_state.h"
#include "terminal/session_table.h"
#include "terminal/terminal_ports.h"

#include <array>
#include <cctype>
#include <sstream>

namespace {

// The host code page of the recorded conversations and the display page.
constexpr DWORD HOST_CODE_PAGE = 37;
constexpr DWORD DISPLAY_CODE_PAGE = 1252;
constexpr unsigned char IAC = 0xFF;
constexpr unsigned char EOR = 0xEF;
constexpr unsigned char SB = 0xFA;
constexpr unsigned char SE = 0xF0;

// At namespace scope because the Tn3270e_negotiated hook captures nothing; the constructor sets it
// before binding that hook.
bool with_header = false;

// The display page's characters, each converted at its first use: Rows
// reads every cell of the screen after every input of the fuzz targets.
char16_t display_char(BYTE byte) {
    // One cache for each thread, so no lock is needed. The flags are separate from the table
    // because a blank is a valid stored result: a byte that does not convert to exactly one
    // character is remembered as a blank.
    thread_local std::array<char16_t, 256> table{};
    thread_local std::array<bool, 256> known{};
    if (!known[byte]) {
        const char in = static_cast<char>(byte);
        char16_t wide[2] = {};
        table[byte] = SystemBytesToWide(DISPLAY_CODE_PAGE, &in, 1, wide, 2) == 1 ? wide[0] : u' ';
        known[byte] = true;
    }
    return table[byte];
}

}  // namespace

Headless3270Session::Headless3270Session(bool tn3270e) {
    with_header = tn3270e;
    Bind_terminal_ports();
    HostLinkPort link = Host_link();
    // Reports the full length as sent while dropping the data, so the core sees a write that
    // succeeded.
    link.Send_to_host = [](int, bool, const void*, int length) { return length; };
    link.Tn3270e_negotiated = [](int) { return with_header; };
    Bind_host_link_port(link);
    Session_count = 1;
    Create_session_records();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    // Leaving here keeps ok_ false, which is how the caller learns that set-up failed.
    if (!SessionSetDisplayCodePage(0, DISPLAY_CODE_PAGE) || !SessionSetServerCodePage(0, HOST_CODE_PAGE)) return;
    ok_ = Setup_3270_session(0);
}

Headless3270Session::~Headless3270Session() {
    Reset_ibm3270_services();
    Reset_session_table();
    FreeCurrentTerminalConfig();
}

void Headless3270Session::Feed_record(const unsigned char* data, std::size_t length) {
    // A record longer than one read is fed in pieces, as the connection layer would.
    constexpr std::size_t BLOCK = 0xFFFF;
    std::size_t at = 0;
    // The body runs at least once, so an empty record still reaches the parser as an end of
    // record. With 70000 bytes the pieces are 65535 and 4465, and only the second is marked as the
    // last.
    do {
        const std::size_t n = std::min(BLOCK, length - at);
        Parse_3270_data_stream(0, data + at, static_cast<WORD>(n), at + n == length, false, true);
        at += n;
    } while (at < length);
}

std::vector<std::string> Headless3270Session::Rows() const {
    std::vector<std::string> rows;
    const Session3270* s = Sessions_3270[0];
    if (!s) return rows;
    const int total = Total_3270(*s);
    bool hidden = false;
    // The screen wraps, so the cells before the first attribute belong to the last field on it.
    // The backward search finds out whether that field is hidden before the first cell is read.
    for (int at = total - 1; at >= 0; --at) {
        if (s->attributes[at] & AP_FIELD) {
            hidden = (s->characters[at] & FA_DISPLAY) == FA_NON_DISPLAY;
            break;
        }
    }
    std::u16string row;
    row.reserve(static_cast<std::size_t>(Columns_3270(*s)));
    for (int at = 0; at < total; ++at) {
        char16_t shown = u' ';
        const BYTE c = s->characters[at];
        if (s->attributes[at] & AP_FIELD) {
            hidden = (c & FA_DISPLAY) == FA_NON_DISPLAY;
        } else if (c >= 0x20 && !hidden) {
            // A host character without a display byte of its own borrowed
            // one: the host code page names it, as on the screen.
            if (s->display_to_host_flags[c]) shown = Ibm_host_code_page_char(0, s->display_to_host[c]);
            else shown = display_char(c);
        }
        row += shown;
        if (static_cast<int>(row.size()) == Columns_3270(*s)) {
            rows.push_back(Utf16ToUtf8(row));
            row.clear();
        }
    }
    return rows;
}

// The cursor is one linear address: 165 on 80 columns is row 2, column 5.
int Headless3270Session::CursorRow() const {
    const Session3270* s = Sessions_3270[0];
    return s ? s->cursor / Columns_3270(*s) : 0;
}

int Headless3270Session::CursorColumn() const {
    const Session3270* s = Sessions_3270[0];
    return s ? s->cursor % Columns_3270(*s) : 0;
}

std::vector<std::string> Headless3270Session::Field_map() const {
    std::vector<std::string> fields;
    const Session3270* s = Sessions_3270[0];
    if (!s) return fields;
    static const char* const DISPLAY[] = {"normal", "normal", "intensified", "hidden"};
    for (int at = 0; at < Total_3270(*s); ++at) {
        if (!(s->attributes[at] & AP_FIELD)) continue;
        // At a field position the character cell holds the attribute byte itself; the colour comes
        // from the parallel attributes array.
        const BYTE fa = s->characters[at];
        fields.push_back(FormatString(
            "field %4d row %2d col %3d attr %02X protected %d numeric %d display %s mdt %d colour %d", at,
            at / Columns_3270(*s), at % Columns_3270(*s), fa, (fa & FA_PROTECTED) ? 1 : 0, (fa & FA_NUMERIC) ? 1 : 0,
            DISPLAY[(fa & FA_DISPLAY) >> 2], fa & FA_MDT, s->attributes[at] & AP_COLOUR));
    }
    return fields;
}

std::vector<std::vector<unsigned char>> Read_3270_trace(const std::string& text) {
    std::vector<std::vector<unsigned char>> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag;
        if (!(words >> tag) || (tag != "S" && tag != "<")) continue;
        std::vector<unsigned char> bytes;
        std::string word;
        while (words >> word) {
            if (word[0] == '#') break;
            // Digits are taken in pairs, so "12A0" gives two bytes and the odd digit of "12A" is
            // dropped. A pair that is not hex ends this word, but the next word is still read.
            for (std::size_t i = 0; i + 1 < word.size(); i += 2) {
                if (!std::isxdigit(static_cast<unsigned char>(word[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(word[i + 1])))
                    break;
                bytes.push_back(static_cast<unsigned char>(std::stoi(word.substr(i, 2), nullptr, 16)));
            }
        }
        // An IAC before the last byte marks the whole line as framed; without one the bytes are a
        // single record as they stand.
        bool framed = false;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) framed = framed || (bytes[i] == IAC);
        if (!framed) {
            if (!bytes.empty()) records.push_back(bytes);
            continue;
        }
        std::vector<unsigned char> record;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != IAC || i + 1 >= bytes.size()) {
                record.push_back(bytes[i]);
                continue;
            }
            const unsigned char command = bytes[++i];
            if (command == IAC) {
                record.push_back(IAC);
            } else if (command == EOR) {
                records.push_back(record);
                record.clear();
            } else if (command == SB) {
                while (i + 1 < bytes.size() && !(bytes[i] == IAC && bytes[i + 1] == SE)) ++i;
                // The scan stopped on the IAC of IAC SE; this moves to SE and the loop's own
                // increment passes it.
                ++i;
            } else if (command >= 0xFB) {
                ++i;  // WILL, WONT, DO, DONT and their option
            }
        }
        // Bytes with no closing IAC EOR still count as a record.
        if (!record.empty()) records.push_back(record);
    }
    return records;
}
