/*
 * Runs the 5250 record layer and data stream on session 0 without a network, and parses the traces
 * that script such a run. Host bytes enter through Feed or Feed_record and change the screen,
 * which Rows, Field_map and the cursor calls read. Type and Attention play the operator, and
 * whatever the core sends is gathered by the Send_to_host hook until Take_sent collects it. The
 * captured records, the hooks and session 0 belong to the process, so one session must be
 * destroyed before the next is built. Read_5250_trace only produces steps; carrying them out is
 * left to the caller.
 */
#include "headless_5250.h"

#include "emulation/ibm5250/ds5250_replies.h"
#include "emulation/ibm5250/dspt_record.h"
#include "emulation/ibm5250/ibm5250_services.h"
#include "emulation/ibm5250/ibm5250_session.h"
#include "emulation/ibm_common/ebcdic_tables.h"
#include "emulation/ibm_common/ibm_screen_copy.h"
#include "foundation/code_page_session.h"
#include "foundation/code_page_system.h"
#include "foundation/code_page_translator.h"
#include "foundation/terminal_config.h"
#include "platform/format.h"
#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "terminal/session_table.h"
#include "terminal/terminal_ports.h"

#include <algorithm>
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
// Attribute bits (host attribute byte 0x20-0x3F): all three low bits set
// is non-display.
constexpr BYTE NON_DISPLAY = 0x07;

// Finished outgoing records, oldest first. They live outside the class because the Send_to_host
// hook captures nothing.
std::vector<Bytes5250> sent;
// The outgoing record still being assembled; it moves to sent when a write carries the
// end-of-record flag.
Bytes5250 piece;

// Goes through UTF-16, since the bytes are in the display page. The buffer has one unit to spare,
// and a conversion that returns zero or less gives an empty string.
std::string to_utf8(const std::string& bytes) {
    std::u16string wide(bytes.size() + 1, u'\0');
    const int n = SystemBytesToWide(DISPLAY_CODE_PAGE, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                    static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return Utf16ToUtf8(wide);
}

// Reads the rest of the line up to a word starting with '#'. "04F3" gives two bytes, "04F" gives
// one, and "04XY11" gives just 04, because a bad pair drops the remainder of its word.
Bytes5250 hex_bytes(std::istringstream& words) {
    Bytes5250 bytes;
    std::string word;
    while (words >> word) {
        if (word[0] == '#') break;
        for (std::size_t i = 0; i + 1 < word.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(word[i])) || !std::isxdigit(static_cast<unsigned char>(word[i + 1])))
                break;
            bytes.push_back(static_cast<unsigned char>(std::stoi(word.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

// Records of Telnet-framed bytes: IAC IAC undoubled, commands and
// sub-negotiations removed, cut at IAC EOR.
std::vector<Bytes5250> unframe(const Bytes5250& bytes) {
    std::vector<Bytes5250> records;
    Bytes5250 record;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // An IAC that is the very last byte has no command after it and is kept as data. For
        // example 01 FF FF 02 FF EF 03 becomes the two records 01 FF 02 and 03.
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
            // The scan ends on the IAC of IAC SE, so this step reaches SE and the loop's increment
            // goes beyond it.
            ++i;
        } else if (command >= 0xFB) {
            ++i;  // WILL, WONT, DO, DONT and their option
        }
    }
    // A line cut off before IAC EOR, or one with no framing, still gives its bytes as a record.
    if (!record.empty()) records.push_back(record);
    return records;
}

}  // namespace

Headless5250Session::Headless5250Session(const std::string& ebcdic_file, int term_type) {
    // Drops what an earlier session left behind, so Take_sent starts with this session's records.
    sent.clear();
    piece.clear();
    Bind_terminal_ports();
    Bind_ibm5250_emulation();
    HostLinkPort link = Host_link();
    // One record may arrive in several writes. They are joined until end_of_record is set, and the
    // full length is returned so that the core takes each write as complete.
    link.Send_to_host = [](int, bool end_of_record, const void* data, int length) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        piece.insert(piece.end(), bytes, bytes + length);
        if (end_of_record) {
            sent.push_back(piece);
            piece.clear();
        }
        return length;
    };
    Bind_host_link_port(link);
    Session_count = 1;
    Create_session_records();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    // A result of 0 means the file was loaded. Otherwise the translator's tables are left alone
    // and set-up goes on, so ok() does not tell whether the file was used.
    if (!ebcdic_file.empty() && Load_ebcdic_tables_from(ebcdic_file) == 0) {
        TranslatorCharacterTables tables;
        tables.e2a = Ebcdic_tables().E2A;
        tables.a2e = Ebcdic_tables().A2E;
        SetTranslatorCharacterTables(tables);
    }
    Code_page_translator_hooks().Attribute_range = [](BYTE first) { Set_5250_attribute_range(first); };
    if (!SessionSetDisplayCodePage(0, DISPLAY_CODE_PAGE) || !SessionSetServerCodePage(0, HOST_CODE_PAGE)) return;
    // Owned by this object through the global table and deleted in the destructor. It is in place,
    // with its terminal type, before the layers below are started.
    Telnet_sessions[0] = new TelnetSession();
    Telnet_sessions[0]->term_type = term_type;
    Init_dspt_layer(0, nullptr);
    Init_5250_data_stream(0, nullptr);
    ok_ = Setup_5250_session(0, EMULATION_5250);
    if (ok_) {
        Session_table[0]->host_state = 3;  // connected: attention keys are sent
        Session_table[0]->setup_word = 0;  // each record in one piece
    }
}

Headless5250Session::~Headless5250Session() {
    delete Telnet_sessions[0];
    // Cleared at once so that the resets that follow cannot reach the deleted record.
    Telnet_sessions[0] = nullptr;
    Reset_ibm5250_services();
    Reset_session_table();
    FreeCurrentTerminalConfig();
    Code_page_translator_hooks().Attribute_range = nullptr;
}

// The length is narrowed to a WORD, so one chunk must not exceed 65535 bytes; Feed_record splits
// longer input.
void Headless5250Session::Feed(const unsigned char* data, std::size_t length, bool end_of_record) {
    Handle_dspt_parcel(0, data, static_cast<WORD>(length), end_of_record);
}

void Headless5250Session::Feed_record(const unsigned char* record, std::size_t length, std::size_t read_size) {
    constexpr std::size_t BLOCK = 0xFFFF;  // the most one read hands over
    const std::size_t step = read_size == 0 ? BLOCK : std::min(read_size, BLOCK);
    std::size_t at = 0;
    // A 10-byte record with read_size 4 goes in as 4, 4 and 2 bytes, the last one ending the
    // record. An empty record still makes one call, with the end flag set.
    do {
        const std::size_t n = std::min(step, length - at);
        Feed(record + at, n, at + n == length);
        at += n;
    } while (at < length);
}

std::vector<Bytes5250> Headless5250Session::Take_sent() {
    std::vector<Bytes5250> out;
    // The swap empties sent for the next call. A record still being assembled in piece stays there
    // and is returned once it is complete.
    out.swap(sent);
    return out;
}

std::vector<std::string> Headless5250Session::Rows() const {
    std::vector<std::string> rows;
    const Screen5250* s = Screen_5250(0);
    if (!s) return rows;
    const int columns = Columns_5250(*s);
    // Declared outside the row loop because an attribute stays in force across row ends until the
    // next one. Cells ahead of the first attribute are shown.
    bool hidden = false;
    const DataStream5250* stream = Data_stream_5250(0);
    for (int row = 0; row < Rows_5250(*s); ++row) {
        std::string text;
        for (int column = 0; column < columns; ++column) {
            const BYTE cell = s->presentation_space[row * columns + column];
            std::string shown = " ";
            if (Is_5250_attribute(cell)) {
                // The offset from the first attribute byte carries the host's low bits: offset
                // 0x0F has all three set and hides the text, offset 0x06 does not.
                hidden = ((cell - First_5250_attribute) & NON_DISPLAY) == NON_DISPLAY;
            } else if (cell >= 0x20 && !hidden) {
                // A host character on a borrowed display byte is named by
                // the host code page, as on the screen.
                if (stream && stream->display_flags[cell])
                    shown = Utf16ToUtf8(std::u16string(1, Ibm_host_code_page_char(0, stream->display_to_host[cell])));
                else
                    shown = to_utf8(std::string(1, static_cast<char>(cell)));
            }
            text += shown;
        }
        rows.push_back(text);
    }
    return rows;
}

int Headless5250Session::CursorRow() const { return Screen_5250(0) ? Screen_5250(0)->cursor_row : 0; }
int Headless5250Session::CursorColumn() const { return Screen_5250(0) ? Screen_5250(0)->cursor_column : 0; }

std::vector<std::string> Headless5250Session::Field_map() const {
    std::vector<std::string> fields;
    const Screen5250* s = Screen_5250(0);
    if (!s) return fields;
    for (int f = 0; f < s->field_count; ++f) {
        const Field5250& e = s->fields[f];
        fields.push_back(FormatString("field %3d row %2d col %3d len %4d ffw %04X mdt %d reseq %d", f + 1, e.row, e.column,
                                      e.length, e.ffw, (e.ffw & FFW_MDT) ? 1 : 0, e.resequence));
    }
    return fields;
}

bool Headless5250Session::Type(int row, int column, const std::string& text) {
    Screen5250* s = Screen_5250(0);
    if (!s) return false;
    const int columns = Columns_5250(*s);
    // Turns the 1-based position into a linear cell: row 6, column 53 on 80 columns is 5 * 80 + 52
    // = 452, comparable with the 0-based field start.
    const int at = (row - 1) * columns + (column - 1);
    for (int f = 0; f < s->field_count; ++f) {
        Field5250& e = s->fields[f];
        const int start = e.row * columns + e.column;
        if (at < start || at >= start + e.length) continue;
        // Checked before anything is written, so a text that is too long leaves the screen and the
        // field unchanged.
        if (at + static_cast<int>(text.size()) > start + e.length) return false;
        for (std::size_t i = 0; i < text.size(); ++i) s->presentation_space[at + static_cast<int>(i)] = static_cast<BYTE>(text[i]);
        // Marks the field as modified, as keyed input would, and the cursor then goes to the cell
        // after the text.
        e.ffw |= FFW_MDT;
        s->modified = 1;
        s->cursor_row = static_cast<SHORT>((at + static_cast<int>(text.size())) / columns);
        s->cursor_column = static_cast<SHORT>((at + static_cast<int>(text.size())) % columns);
        return true;
    }
    return false;
}

void Headless5250Session::Attention(unsigned char aid) {
    // Does nothing without a screen. A reply sent through the host link ends up in sent, to be
    // fetched with Take_sent.
    if (Screen5250* s = Screen_5250(0)) Send_5250_aid(*s, aid);
}

std::vector<Trace5250Step> Read_5250_trace(const std::string& text) {
    std::vector<Trace5250Step> steps;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::string tag;
        if (!(words >> tag)) continue;
        if (tag == "<" || tag == ">") {
            std::string word;
            // A second stream looks at the first word after the tag, leaving words in place so
            // that hex_bytes can still read the line from there.
            std::istringstream peek(line.substr(line.find(tag[0]) + 1));
            peek >> word;
            // The saved screen is the client's own: "> saved" keeps it,
            // "< restore" gives it back.
            if (tag == ">" && word == "saved") steps.push_back({'>', {}, "saved", number});
            else if (tag == "<" && word == "restore") steps.push_back({'<', {}, "restore", number});
            else steps.push_back({tag[0], hex_bytes(words), {}, number});
        } else if (tag == "S") {
            // One framed line can yield several steps, which share its line number, or none if it
            // holds negotiation alone.
            for (Bytes5250& record : unframe(hex_bytes(words))) steps.push_back({'<', std::move(record), {}, number});
        } else if (tag == "=" || tag == "!") {
            std::string rest = line.substr(line.find(tag[0]) + 1);
            // Removes just the one separating space; further blanks are part of the screen row and
            // must survive for a column-exact comparison.
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            steps.push_back({tag[0], {}, rest, number});
        }
    }
    return steps;
}

// Two lower-case digits a byte with no separators: 04 F3 becomes "04f3".
std::string Hex_5250(const Bytes5250& bytes) {
    std::string out;
    for (unsigned char b : bytes) out += FormatString("%02x", b);
    return out;
}
