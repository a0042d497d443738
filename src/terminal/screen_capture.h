#pragma once
// The screen capture file: while capturing is on, the display update hands
// each new host screen of the current session to the capture, which writes
// it as a record (only the rows that changed, one record per user-visible
// step) to a file of little-endian words. The shell owns the capture object
// and installs it with SetScreenCapture while it runs. User-interface thread
// only; no Qt.
//
// File: 0xFFFA, records, 0xFFFB per capture session; a record is 0xFFF1,
// format 2, the header, the host and font names, the input fields, the row
// entries and 0xFFF2.

#include "platform/record_file.h"
#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CTerminalScreen;

constexpr WORD CAPTURE_SESSION_MARKER = 0xFFFA;  // before the first record of a capture session
constexpr WORD CAPTURE_END_MARKER = 0xFFFB;      // closes a capture session that wrote records
constexpr WORD CAPTURE_RECORD_START = 0xFFF1;
constexpr WORD CAPTURE_RECORD_END = 0xFFF2;
constexpr WORD CAPTURE_RECORD_FORMAT = 2;
// The copy of the last written screen is fixed at 28 rows of 132 columns;
// larger screens are not recorded.
constexpr int CAPTURE_MAX_ROWS = 28;
constexpr int CAPTURE_MAX_COLUMNS = 132;
constexpr int CAPTURE_MAX_CELLS = CAPTURE_MAX_ROWS * CAPTURE_MAX_COLUMNS;

using CaptureWriteFunction = long (*)(int fd, const void* data, std::size_t length);
struct ScreenCaptureHooks {
    // The write the capture uses (tests put a failing one in): the bytes
    // written or -1.
    CaptureWriteFunction Write = WriteRecordFile;
};
ScreenCaptureHooks& Screen_capture_hooks();

class CScreenCapture {
public:
    CScreenCapture();
    ~CScreenCapture();
    CScreenCapture(const CScreenCapture&) = delete;
    CScreenCapture& operator=(const CScreenCapture&) = delete;

    // Starts a capture session on `file_name` (asking whether to overwrite or
    // append when it exists) and writes the current screen. False when the
    // user cancelled or the file cannot be opened.
    bool Open(std::string_view file_name);
    // True when a record was written.
    bool WriteScreen(CTerminalScreen* screen);
    void Close();
    bool IsOpen() const { return m_hFile >= 0; }
    const std::string& GetFileName() const { return m_FileName; }

    // The words of a record's header that the next screen is compared with.
    struct Header {
        WORD session = 0, emulation_type = 0, terminal_type = 0, rows = 0, columns = 0;
        WORD cursor_row = 0, cursor_column = 0, field_count = 0;
        bool operator==(const Header&) const = default;
    };

private:
    bool write_failed(std::int64_t cut_to);
    // The record written at the end of the file, or over the previous one;
    // false (capturing stopped) when the file refused it.
    bool store_record(const std::vector<BYTE>& bytes, bool overwriting, std::int64_t write_start,
                      std::int64_t record_start);

    bool m_bRecordsWritten = false;
    int m_hFile = -1;
    std::string m_FileName;
    Header m_Last;
    // The last written screen, row by row with a row length of its columns.
    char16_t m_Chars[CAPTURE_MAX_CELLS] = {};
    char16_t m_Combining[2 * CAPTURE_MAX_CELLS] = {};
    DWORD m_Attrs[CAPTURE_MAX_CELLS] = {};
    int m_nForcedRow = -1;
    std::uint64_t m_LastWriteTick = 0;
    std::int64_t m_LastRecordPosition = -1;
    std::uint64_t m_SavedActivity = 0;
    // Where this capture session's marker starts and how many whole records
    // of it the file holds: a failed write cuts the file back to them.
    std::int64_t m_Position = 0;  // where the next write goes
    std::int64_t m_SessionStart = -1;
    int m_nRecordsInFile = 0;
};

// The capture that the display update feeds; null while none runs.
void SetScreenCapture(CScreenCapture* capture);
CScreenCapture* GetScreenCapture();
