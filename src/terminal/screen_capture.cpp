#include "terminal/screen_capture.h"

#include "foundation/code_page_session.h"
#include "foundation/code_page_utf8.h"
#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/record_file.h"
#include "platform/seam_table.h"
#include "session/emulation_port.h"
#include "session/host_link_record.h"
#include "session/session_state.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/screen_types.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD CAPTURE_LOG_MASK = 0x800;
constexpr UINT yes_no_cancel = 0x0003;
// Host names are at most 500 bytes (the session record's field), face names
// are cut to 99 bytes of UTF-8; both are padded to an even length.
constexpr std::size_t HOST_NAME_LIMIT = 500;
constexpr int FONT_NAME_LIMIT = 99;
// A screen has no more input fields than cells.
constexpr int FIELD_LIMIT = CAPTURE_MAX_CELLS;
// The largest record: marker, header words, time, names, the field list and
// every row with its combining characters.
constexpr std::size_t ROW_ENTRY_LIMIT = 2 + CAPTURE_MAX_COLUMNS * (2 + 4) + 2 + CAPTURE_MAX_COLUMNS * 4;
constexpr std::size_t RECORD_LIMIT = 2 + 2 * 16 + 16 + (2 + HOST_NAME_LIMIT + 2) + (2 + FONT_NAME_LIMIT + 1) +
                                     2 + 2 + FIELD_LIMIT * 6 + 2 + CAPTURE_MAX_ROWS * ROW_ENTRY_LIMIT + 2;

CScreenCapture* active_capture = nullptr;

// Little-endian writer over a buffer of fixed capacity: a write past the
// capacity is refused and sets the sticky failure flag.
class RecordWriter {
public:
    explicit RecordWriter(std::size_t capacity) : capacity_(capacity) { bytes_.reserve(capacity); }
    void u16(std::uint32_t v) {
        const BYTE b[2] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)};
        bytes(b, 2);
    }
    void u32(std::uint32_t v) {
        const BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                           static_cast<BYTE>(v >> 24)};
        bytes(b, 4);
    }
    void bytes(const void* data, std::size_t n) {
        if (failed_ || n > capacity_ - bytes_.size()) {
            failed_ = true;
            return;
        }
        const BYTE* p = static_cast<const BYTE*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    // A text as its even length and its bytes, with a 0 byte for odd ones.
    void text(const char* s, std::size_t n) {
        const std::size_t padded = (n + 1) & ~static_cast<std::size_t>(1);
        u16(static_cast<std::uint32_t>(padded));
        bytes(s, n);
        const BYTE zero = 0;
        if (padded != n) bytes(&zero, 1);
    }
    bool failed() const { return failed_; }
    const std::vector<BYTE>& data() const { return bytes_; }

private:
    std::size_t capacity_;
    std::vector<BYTE> bytes_;
    bool failed_ = false;
};

struct Field {
    BYTE row = 0, column = 0;
    WORD length = 0, attribute = 0;
};

// The cell as the capture keeps it: a cell that is not shown (a non-display
// or invisible field, a masked password cell) is kept blank with its
// attribute, so no typed secret reaches the file.
struct Cell {
    char16_t c = u' ';
    char16_t combining[2] = {0, 0};
    DWORD attribute = 0;
};

Cell read_cell(CTerminalScreen& screen, int row, int column) {
    Cell cell;
    const char16_t* c = screen.CellCharAt(row, column);
    const char16_t* extra = screen.CellExtraAt(row, column);
    const DWORD* attribute = screen.CellAttrAt(row, column);
    if (attribute) cell.attribute = *attribute;
    if (cell.attribute & (SCREEN_ATTR_INVISIBLE | SCREEN_ATTR_MASKED)) return cell;
    if (c) cell.c = *c;
    if (extra) cell.combining[0] = extra[0], cell.combining[1] = extra[1];
    return cell;
}

long write_bytes(int fd, const void* data, std::size_t length) {
    return Screen_capture_hooks().Write(fd, data, length);
}

void log_capture(const char* text) {
    if (LogLevelEnabled(2)) LogLine(2, CAPTURE_LOG_MASK, "%s", text);
}

// ---- the steps of a record

// The screen's cells row by row, as the capture keeps them; false (logged)
// for a screen larger than the copy of the last one or a blank one.
bool read_screen(CTerminalScreen& screen, int rows, int columns, std::vector<Cell>& cells) {
    if (rows > CAPTURE_MAX_ROWS || columns > CAPTURE_MAX_COLUMNS) {
        if (LogLevelEnabled(2))
            LogLine(2, CAPTURE_LOG_MASK, "Not saving screen of %d x %d -- larger than the capture keeps.", rows,
                    columns);
        return false;
    }
    cells.assign(static_cast<std::size_t>(std::max(rows, 0) * std::max(columns, 0)), Cell{});
    bool blank = true;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            Cell& cell = cells[static_cast<std::size_t>(r * columns + c)];
            cell = read_cell(screen, r, c);
            if (cell.c > 0x20) blank = false;
        }
    }
    if (rows <= 0 || columns <= 0 || blank) {
        log_capture("Not saving empty screen.");
        return false;
    }
    return true;
}

// Input fields: 5250 and 3270 with their attribute words, VT/HP without.
std::vector<Field> read_input_fields(int index, bool ibm) {
    EmulationPort& emulation = Session_emulation(index);
    std::vector<Field> fields;
    for (int n = 0; n < FIELD_LIMIT; ++n) {
        Field f;
        const bool found = ibm ? emulation.Capture_field(index, n, &f.row, &f.column, &f.length, &f.attribute)
                               : emulation.Input_field(index, n, &f.row, &f.column, &f.length);
        if (!found) break;
        fields.push_back(f);
    }
    return fields;
}

// The copy of the last written screen, which the next record is compared
// with: rows of `columns` cells.
struct LastScreen {
    char16_t* chars;
    char16_t* combining;  // two a cell
    DWORD* attributes;
    int columns;

    std::size_t at(int r, int c) const { return static_cast<std::size_t>(r * columns + c); }
    bool same(const std::vector<Cell>& cells, int r, int c) const {
        const std::size_t i = at(r, c);
        const Cell& cell = cells[i];
        return chars[i] == cell.c && combining[2 * i] == cell.combining[0] &&
               combining[2 * i + 1] == cell.combining[1] && attributes[i] == cell.attribute;
    }
    void store_row(const std::vector<Cell>& cells, int r) {
        for (int c = 0; c < columns; ++c) {
            const std::size_t i = at(r, c);
            const Cell& cell = cells[i];
            chars[i] = cell.c;
            combining[2 * i] = cell.combining[0];
            combining[2 * i + 1] = cell.combining[1];
            attributes[i] = cell.attribute;
        }
    }
};

// True when the screen differs from the last record only by the character
// just typed at the cursor (the cursor one column on or back, nothing else
// of the header changed).
bool only_typed_at_cursor(const CScreenCapture::Header& header, const CScreenCapture::Header& last,
                          const LastScreen& copy, const std::vector<Cell>& cells, int rows) {
    CScreenCapture::Header near = header;
    near.cursor_column = last.cursor_column;
    const int step = std::abs(static_cast<int>(header.cursor_column) - static_cast<int>(last.cursor_column));
    if (!(near == last && step <= 1)) return false;
    const int typed = std::min<int>(header.cursor_column, last.cursor_column);
    bool similar = true;
    for (int r = 0; r < rows && similar; ++r) {
        for (int c = 0; c < copy.columns && similar; ++c) {
            if (r == header.cursor_row && c == typed) continue;
            similar = copy.same(cells, r, c);
        }
    }
    return similar;
}

// The record's header words, the time, the host and font names and the
// input fields.
void write_record_header(RecordWriter& out, const CScreenCapture::Header& header, CTerminalScreen& screen,
                         const TelnetSession* link, const std::vector<Field>& fields, bool ibm) {
    const int rows = header.rows;
    const int columns = header.columns;
    SYSTEMTIME time{};
    GetLocalTime(&time);
    out.u16(CAPTURE_RECORD_START);
    out.u16(CAPTURE_RECORD_FORMAT);
    out.u16(header.session);
    out.u16(header.emulation_type);
    out.u16(header.terminal_type);
    for (WORD w : {time.wYear, time.wMonth, time.wDayOfWeek, time.wDay, time.wHour, time.wMinute, time.wSecond,
                   time.wMilliseconds})
        out.u16(w);
    out.u16(header.rows);
    out.u16(header.columns);
    out.u16(static_cast<WORD>(std::clamp(screen.GetVisibleRows(), 0, rows)));
    out.u16(static_cast<WORD>(std::clamp(screen.GetVisibleColumns(), 0, columns)));
    out.u16(header.cursor_row);
    out.u16(header.cursor_column);
    out.u16(static_cast<WORD>(g_GlobalTranslator.GetDisplayCodePage()));
    out.u16(static_cast<WORD>(g_GlobalTranslator.GetServerCodePage()));
    const char* host = link ? link->host_address : "";
    out.text(host, link ? strnlen(host, std::min(HOST_NAME_LIMIT, sizeof link->host_address)) : 0);
    char font[FONT_NAME_LIMIT + 1] = {};
    const char16_t* face = screen.GetFaceName();
    const int font_length = face ? WideToUtf8(font, sizeof font, face, -1) : 0;
    out.text(font, static_cast<std::size_t>(std::max(font_length, 0)));
    out.u16(header.field_count);
    if (!fields.empty()) {
        out.u16(ibm ? 6 : 4);
        for (const Field& f : fields) {
            const BYTE place[2] = {f.row, f.column};
            out.bytes(place, 2);
            out.u16(f.length);
            if (ibm) out.u16(f.attribute);
        }
    }
    out.u16(0);
}

// The rows that changed since the last record (every row when `full`, and
// the row a skipped record left behind) with their characters, attributes
// and combining characters; each row written becomes the copy's.
void write_changed_rows(RecordWriter& out, const std::vector<Cell>& cells, int rows, bool full, int forced_row,
                        LastScreen& copy) {
    const int columns = copy.columns;
    for (int r = 0; r < rows; ++r) {
        bool changed = full || r == forced_row;
        for (int c = 0; c < columns && !changed; ++c) changed = !copy.same(cells, r, c);
        if (!changed) continue;
        out.u16(static_cast<WORD>(r));
        bool combining = false;
        for (int c = 0; c < columns; ++c) out.u16(cells[copy.at(r, c)].c);
        for (int c = 0; c < columns; ++c) out.u32(cells[copy.at(r, c)].attribute);
        for (int c = 0; c < columns; ++c) {
            const Cell& cell = cells[copy.at(r, c)];
            combining = combining || cell.combining[0] || cell.combining[1];
        }
        if (combining) {
            out.u16(2);
            for (int c = 0; c < columns; ++c) {
                out.u16(cells[copy.at(r, c)].combining[0]);
                out.u16(cells[copy.at(r, c)].combining[1]);
            }
        } else {
            out.u16(0);
        }
        copy.store_row(cells, r);
    }
}

}  // namespace

ScreenCaptureHooks& Screen_capture_hooks() { return Seam_table<ScreenCaptureHooks>(); }

void SetScreenCapture(CScreenCapture* capture) { active_capture = capture; }
CScreenCapture* GetScreenCapture() { return active_capture; }

CScreenCapture::CScreenCapture() = default;

CScreenCapture::~CScreenCapture() {
    Close();
    if (active_capture == this) active_capture = nullptr;
}

bool CScreenCapture::Open(std::string_view file_name) {
    Close();
    m_bRecordsWritten = false;
    m_Last = Header{};
    m_LastWriteTick = 0;
    m_LastRecordPosition = -1;
    m_nForcedRow = -1;
    m_SessionStart = -1;
    m_nRecordsInFile = 0;

    bool truncate = true;
    if (FileExists(file_name) && !DirectoryExists(file_name)) {
        const int answer = ShowPlatformMessageBox(
            u"The capture file already exists.  Do you want to overwrite it?\n\nSelect \"Yes\" to overwrite the "
            u"previous file.\nSelect \"No\" to append new screens to the file.",
            u"Screen Capture", yes_no_cancel | MB_ICONQUESTION | MB_DEFBUTTON2);
        if (answer == IDCANCEL) return false;
        truncate = answer == IDYES;
    }
    m_FileName = std::string(file_name);
    m_hFile = OpenRecordFile(file_name, truncate);
    const std::int64_t end = m_hFile >= 0 ? SeekRecordFile(m_hFile, -1) : -1;
    if (end < 0) {
        CloseRecordFile(m_hFile);
        m_hFile = -1;
        m_FileName.clear();
        ShowPlatformMessageBox(u"An error occurred while opening the capture file.", u"Screen Capture",
                               MB_OK | MB_ICONWARNING);
        return false;
    }
    m_Position = end;
    WriteScreen(GetTerminalScreen());
    return true;
}

bool CScreenCapture::WriteScreen(CTerminalScreen* screen) {
    if (!screen || m_hFile < 0) return false;
    const int index = Current_session;
    const EmulationType type = Session_emulation_type(index);
    if (!Is_host_emulation(type)) return false;

    const int rows = screen->GetRows();
    const int columns = screen->GetColumns();
    std::vector<Cell> cells;
    if (!read_screen(*screen, rows, columns, cells)) return false;
    const bool ibm = Is_ibm_emulation(type);
    const std::vector<Field> fields = read_input_fields(index, ibm);

    Header header;
    header.session = static_cast<WORD>(index);
    header.emulation_type = static_cast<WORD>(Emulation_type_number(type));
    const TelnetSession* link = Get_telnet_session(index);
    header.terminal_type = link ? static_cast<WORD>(link->term_type) : 0;
    header.rows = static_cast<WORD>(rows);
    header.columns = static_cast<WORD>(columns);
    header.cursor_row = static_cast<WORD>(screen->GetCursorRow());
    header.cursor_column = static_cast<WORD>(screen->GetCursorColumn());
    header.field_count = static_cast<WORD>(fields.size());
    LastScreen copy{m_Chars, m_Combining, m_Attrs, columns};

    // A screen that differs from the last record only by the character just
    // typed at the cursor is not recorded; the next record carries the row.
    if (m_bRecordsWritten && only_typed_at_cursor(header, m_Last, copy, cells, rows)) {
        if (header.cursor_row < rows) copy.store_row(cells, header.cursor_row);
        m_Last.cursor_column = header.cursor_column;
        m_nForcedRow = header.cursor_row;
        // The user activity since the last record stays counted: a key typed
        // with Enter before this redraw (type-ahead, a scan, a fast typist)
        // must not let the host's answer replace the record of the screen
        // that was answered.
        log_capture("Not saving screen -- too similar to previous screen.");
        return false;
    }

    const std::uint64_t now = GetTickCount64();
    RecordWriter out(RECORD_LIMIT);
    bool overwriting = false;
    std::int64_t record_start = m_Position;
    if (m_bRecordsWritten && now - m_LastWriteTick < 1000 && m_LastRecordPosition >= 0 &&
        User_activity_count == m_SavedActivity) {
        // A burst of host updates without user input: the new screen
        // replaces the record of the previous one, whole.
        overwriting = true;
        record_start = m_LastRecordPosition;
        m_Last.rows = 0;
        log_capture("Overwriting the previous screen.");
    } else {
        if (!m_bRecordsWritten) {
            m_SessionStart = m_Position;
            out.u16(CAPTURE_SESSION_MARKER);
            record_start += 2;
        }
        log_capture("Writing the screen.");
    }
    const std::int64_t write_start = overwriting ? m_LastRecordPosition : m_Position;
    m_LastWriteTick = now;
    m_SavedActivity = User_activity_count;
    const bool full = header.rows != m_Last.rows || header.columns != m_Last.columns;

    write_record_header(out, header, *screen, link, fields, ibm);
    write_changed_rows(out, cells, rows, full, m_nForcedRow, copy);
    m_Last = header;
    m_nForcedRow = -1;
    out.u16(CAPTURE_RECORD_END);

    if (out.failed()) {
        LogLine(3, CAPTURE_LOG_MASK, "Screen capture record exceeds %u bytes.", static_cast<unsigned>(RECORD_LIMIT));
        if (overwriting) --m_nRecordsInFile;
        return write_failed(write_start);
    }
    return store_record(out.data(), overwriting, write_start, record_start);
}

bool CScreenCapture::store_record(const std::vector<BYTE>& bytes, bool overwriting, std::int64_t write_start,
                                  std::int64_t record_start) {
    if (overwriting && SeekRecordFile(m_hFile, write_start) != write_start) {
        --m_nRecordsInFile;
        return write_failed(write_start);
    }
    const long written = write_bytes(m_hFile, bytes.data(), bytes.size());
    if (written != static_cast<long>(bytes.size())) {
        if (overwriting) --m_nRecordsInFile;
        return write_failed(write_start);
    }
    m_Position = write_start + static_cast<std::int64_t>(bytes.size());
    // The replaced record may have been longer than the new one.
    if (overwriting && !TruncateRecordFile(m_hFile, m_Position)) return write_failed(write_start);
    if (!overwriting) ++m_nRecordsInFile;
    m_bRecordsWritten = true;
    m_LastRecordPosition = record_start;
    return true;
}

// After a failed write the file is cut back to its last whole record (and
// this capture session closed with its end marker, or dropped when it holds
// no record), so every reader finds whole records; capturing stops.
bool CScreenCapture::write_failed(std::int64_t cut_to) {
    LogLine(3, CAPTURE_LOG_MASK, "Screen capture write failed: %s", m_FileName.c_str());
    const bool keep_session = m_nRecordsInFile > 0;
    const std::int64_t length = keep_session ? cut_to : (m_SessionStart >= 0 ? m_SessionStart : cut_to);
    if (TruncateRecordFile(m_hFile, length) && keep_session && SeekRecordFile(m_hFile, length) == length) {
        const BYTE end[2] = {static_cast<BYTE>(CAPTURE_END_MARKER), static_cast<BYTE>(CAPTURE_END_MARKER >> 8)};
        if (write_bytes(m_hFile, end, 2) != 2) TruncateRecordFile(m_hFile, length);
    }
    CloseRecordFile(m_hFile);
    m_hFile = -1;
    m_bRecordsWritten = false;
    m_FileName.clear();
    ShowPlatformMessageBox(u"An error occurred while saving the screens to the capture file.", u"File Error",
                           MB_OK | MB_ICONERROR);
    return false;
}

void CScreenCapture::Close() {
    if (m_hFile < 0) return;
    if (m_bRecordsWritten) {
        const BYTE end[2] = {static_cast<BYTE>(CAPTURE_END_MARKER), static_cast<BYTE>(CAPTURE_END_MARKER >> 8)};
        if (SeekRecordFile(m_hFile, m_Position) != m_Position || write_bytes(m_hFile, end, 2) != 2)
            LogLine(3, CAPTURE_LOG_MASK, "Screen capture end marker not written: %s", m_FileName.c_str());
    }
    CloseRecordFile(m_hFile);
    m_hFile = -1;
    m_FileName.clear();
}
