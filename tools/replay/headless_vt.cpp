/*
 * Runs the VT and HP emulation on session 0 with no window, so that host bytes can be fed in and
 * the resulting screen read as text. The constructor binds the services, fills in the
 * configuration from the options, loads the optional tables and only then sets up the session.
 * Feed passes bytes to the emulation; Rows, ScreenBytes and HpAttributeRows read Vt_screens[0],
 * and the emulation's answers to the host collect in one string. That string, the configuration
 * and session 0 are shared by the process, so sessions must follow one another and not overlap.
 */
#include "headless_vt.h"

#include "emulation/hp/hp_buffers.h"
#include "emulation/hp/hp_services.h"
#include "emulation/vt/vt_services.h"
#include "emulation/vthp/charset_file.h"
#include "emulation/vthp/vt_screen.h"
#include "emulation/vthp/vthp_services.h"
#include "emulation/vthp/vthp_session.h"
#include "foundation/code_page_system.h"
#include "foundation/terminal_config.h"
#include "platform/text.h"
#include "session/host_link_port.h"
#include "session/unicode_tables.h"
#include "terminal/host_services.h"
#include "terminal/key_map_files.h"
#include "terminal/session_table.h"
#include "terminal/terminal_ports.h"

#include <algorithm>

namespace {

// Screen cells hold display-page bytes.
constexpr DWORD DISPLAY_CODE_PAGE = 1252;

// Outside the class because the Send_to_host hook captures nothing; it grows until the next
// session is constructed.
std::string replies;

// Replies are captured instead of sent; the screen calls are the core's own
// on a core with no screen object, so they draw nothing.
void install_services() {
    // Starts from the current link and changes two hooks, so the others keep their bindings.
    HostLinkPort link = Host_link();
    link.Send_to_host = [](int, bool, const void* data, int length) {
        if (length > 0) replies.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
        return length;
    };
    link.Network_is_available = [] { return true; };
    Bind_host_link_port(link);
}

}  // namespace

HeadlessVtSession::HeadlessVtSession(const HeadlessVtOptions& options) {
    replies.clear();
    // The core's screen services and the VT/HP layer, as the program binds
    // them; the host link stays unbound: replies are captured below.
    Bind_terminal_ports();
    Bind_vthp_emulation();
    Bind_vt_parser();
    Bind_vt_keys();
    Bind_hp_parser();
    Session_count = 1;
    Create_session_records();
    ResetTerminalConfig(EnsureCurrentTerminalConfig());
    // The options must be written after ResetTerminalConfig and before Setup_vthp_session, or the
    // set-up would not run with them.
    pConfig->VtTerminalLevel = static_cast<std::uint16_t>(options.level);
    // A request for 0 rows becomes 1 and one for 50 becomes 28; in the next line a width other
    // than 132 becomes 80.
    pConfig->VtRows = static_cast<std::uint8_t>(std::clamp(options.rows, 1, 28));
    pConfig->VtColumns = static_cast<std::uint8_t>(options.columns == 132 ? 132 : 80);
    // A headless core has no speaker: the set-up beep and the host's bells
    // would only start the sound thread and wait on the audio device.
    pConfig->BeepsOff = 1;
    install_services();
    // A named file that fails to load ends construction with ok_ still false; an empty name skips
    // the step.
    if (!options.charset_file.empty() && Load_charset_file_from(options.charset_file) != 0) return;
    Reset_unicode_tables();
    if (!options.unicode_table_file.empty()) {
        if (!Load_unicode_table_file(options.unicode_table_file, Vt_unicode_table)) return;
        // Makes Rows take its characters through the loaded table instead of the display code
        // page.
        unicode_table_ = true;
    }
    if (options.xterm) {
        telnet_.term_type = TERM_TYPE_XTERM;
        // The global table merely borrows this member. The destructor therefore clears the entry,
        // and does so only if it still points here, without deleting anything.
        Telnet_sessions[0] = &telnet_;
    }
    ok_ = Setup_vthp_session(0, EMULATION_VTHP);
}

HeadlessVtSession::~HeadlessVtSession() {
    if (Telnet_sessions[0] == &telnet_) Telnet_sessions[0] = nullptr;
    Reset_vthp_services();
    Reset_unicode_tables();
    Reset_session_table();
    FreeCurrentTerminalConfig();
}

void HeadlessVtSession::Feed(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const BYTE*>(data);
    // Empty input makes no call at all. The block size must fit in a WORD, because the length is
    // narrowed to one when it is handed over.
    for (std::size_t at = 0; at < length; at += HEADLESS_VT_BLOCK) {
        const std::size_t n = std::min(HEADLESS_VT_BLOCK, length - at);
        Handle_vthp_host_data(0, bytes + at, static_cast<WORD>(n));
    }
}

std::vector<std::string> HeadlessVtSession::Rows() const {
    std::vector<std::string> rows;
    const VtScreen* screen = Vt_screens[0];
    if (!screen) return rows;
    const int row_count = GetSessionRows(0);
    // The whole screen is fetched once and cut into rows below; with a Unicode table the cells are
    // read directly and this copy is not needed.
    const std::string all = unicode_table_ ? std::string() : ScreenBytes();
    for (int r = 0; r < row_count; ++r) {
        if (unicode_table_) {
            // As the display update shows them: through the VT Unicode table.
            std::u16string wide;
            // A cell takes two bytes with the character first, so row 2, column 5 on 80 columns is
            // at 2 * 165 = 330.
            for (int c = 0; c < screen->columns; ++c)
                wide += Vt_display_char(0, screen->cells[2 * (r * screen->columns + c)]);
            rows.push_back(Utf16ToUtf8(wide));
            continue;
        }
        const std::string bytes = all.substr(static_cast<std::size_t>(r * screen->columns),
                                             static_cast<std::size_t>(screen->columns));
        std::u16string wide(bytes.size() + 1, u'\0');
        const int n = SystemBytesToWide(DISPLAY_CODE_PAGE, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                        static_cast<int>(wide.size()));
        // Cuts the buffer to the converted length; a failed conversion gives an empty row, which
        // keeps the row count right.
        wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        rows.push_back(Utf16ToUtf8(wide));
    }
    return rows;
}

std::string HeadlessVtSession::ScreenBytes() const {
    const VtScreen* screen = Vt_screens[0];
    if (!screen) return std::string();
    // Sized once and filled in place: the fuzz targets read the screen after
    // every input.
    const int cells = GetSessionRows(0) * screen->columns;
    std::string bytes(static_cast<std::size_t>(cells), ' ');
    for (int i = 0; i < cells; ++i) {
        const BYTE ch = screen->cells[2 * i];
        // The string starts out as blanks, so control values below 0x20 stay blank and every cell
        // keeps its position.
        if (ch >= 0x20) bytes[i] = static_cast<char>(ch);
    }
    return bytes;
}

// Gives two characters a cell: the field kind (u, t, p, or a dot for none of these), then the
// enhancement bits as a character counted up from '0'. An unprotected cell whose enhancement value
// is 3 reads "u3". Without HP buffers the result is empty.
std::vector<std::string> HeadlessVtSession::HpAttributeRows() const {
    std::vector<std::string> rows;
    const VtScreen* screen = Vt_screens[0];
    if (!screen || !screen->HP_buffers) return rows;
    const int row_count = GetSessionRows(0);
    for (int r = 0; r < row_count; ++r) {
        std::string text(2 * static_cast<std::size_t>(screen->columns), '.');
        // HP_info has one byte a cell, unlike the two-byte screen cells, so the row offset is not
        // doubled.
        const BYTE* row = screen->HP_buffers->HP_info + r * screen->columns;
        for (int c = 0; c < screen->columns; ++c) {
            const BYTE info = row[c];
            const BYTE code = info & HP_FIELD_CODE;
            if (code == HP_FIELD_UNPROTECTED) text[2 * c] = 'u';
            else if (code == HP_FIELD_TRANSMIT) text[2 * c] = 't';
            else if (code == HP_FIELD_PROTECTED) text[2 * c] = 'p';
            text[2 * c + 1] = static_cast<char>('0' + ((info & HP_ENHANCEMENT) >> 2));
        }
        rows.push_back(text);
    }
    return rows;
}

int HeadlessVtSession::CursorRow() const { return Vt_screens[0] ? Vt_screens[0]->cursor_row : 0; }
int HeadlessVtSession::CursorColumn() const { return Vt_screens[0] ? Vt_screens[0]->cursor_column : 0; }
// Returns the live string, not a copy: it holds the replies since construction, and later replies
// show through the same reference.
const std::string& HeadlessVtSession::Replies() const { return replies; }
