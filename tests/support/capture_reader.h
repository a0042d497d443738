/*
 * Decodes the bytes of a capture file in one forward pass, checking the structure as it goes. The
 * reader takes sessions until the bytes run out, and each session is a marker, a run of records
 * and an end marker. One screen is carried through the records of a session, because a record
 * holds only some rows and the rest stay as they were. Running past the end sets a failure flag
 * that is never cleared, so a caller may read several values and test it once. A reader serves for
 * one pass, as its position is not reset.
 */
#pragma once
// A reader of screen capture files, as a screen designer's tool would read
// them: every session of a file decoded into its records and the screen
// after each, or nothing when any part of the file is not whole. Shared by
// the capture file's own tests and the end-to-end runs that capture.

#include "platform/win_types.h"
#include "terminal/screen_capture.h"

#include <optional>
#include <string>
#include <vector>

namespace capture_reader {

struct CapturedRecord {
    WORD session = 0, emulation_type = 0, terminal_type = 0;
    WORD time[8] = {};
    WORD rows = 0, columns = 0, visible_rows = 0, visible_columns = 0, cursor_row = 0, cursor_column = 0;
    WORD display_code_page = 0, server_code_page = 0;
    std::string host, font;
    WORD descriptor_size = 0;
    std::vector<std::vector<BYTE>> fields;
    std::vector<int> row_numbers;  // rows carried by the record
    std::vector<std::string> screen;  // the screen after this record, rows as text
};
using CapturedSession = std::vector<CapturedRecord>;

class CaptureReader {
public:
    explicit CaptureReader(const std::vector<BYTE>& bytes) : bytes_(bytes) {}
    // Every session of the file; empty when any part of it is not whole.
    std::optional<std::vector<CapturedSession>> read() {
        std::vector<CapturedSession> sessions;
        // No bytes at all give an empty list of sessions, which is a success and differs from
        // nullopt.
        while (at_ < bytes_.size()) {
            if (u16() != CAPTURE_SESSION_MARKER) return std::nullopt;
            CapturedSession session;
            // Starts empty for each session, so the first record is laid over blanks and not over
            // the session before.
            std::vector<std::u16string> screen;
            for (;;) {
                const WORD w = u16();
                // Tested before the value is compared, since a failed read also returns 0.
                if (failed_) return std::nullopt;
                if (w == CAPTURE_END_MARKER) break;
                if (w != CAPTURE_RECORD_START) return std::nullopt;
                CapturedRecord r;
                if (!record(r, screen)) return std::nullopt;
                session.push_back(r);
            }
            sessions.push_back(session);
        }
        return sessions;
    }

private:
    WORD u16() {
        // The position never passes the size, so the unsigned subtraction cannot wrap. A single
        // byte left over counts as a failure.
        if (bytes_.size() - at_ < 2) {
            failed_ = true;
            at_ = bytes_.size();
            return 0;
        }
        // Low byte first: the bytes 34 12 give 0x1234.
        const WORD v = static_cast<WORD>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    DWORD u32() { return u16() | (static_cast<DWORD>(u16()) << 16); }
    // The length counts bytes and may include a closing zero, which is dropped: length 3 with "ab"
    // and a zero gives "ab".
    std::string text() {
        const WORD n = u16();
        if (failed_ || bytes_.size() - at_ < n) return failed_ = true, std::string();
        std::string s(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + n));
        at_ += n;
        if (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    bool record(CapturedRecord& r, std::vector<std::u16string>& screen) {
        if (u16() != CAPTURE_RECORD_FORMAT) return false;
        r.session = u16();
        r.emulation_type = u16();
        r.terminal_type = u16();
        for (WORD& t : r.time) t = u16();
        r.rows = u16();
        r.columns = u16();
        r.visible_rows = u16();
        r.visible_columns = u16();
        r.cursor_row = u16();
        r.cursor_column = u16();
        r.display_code_page = u16();
        r.server_code_page = u16();
        r.host = text();
        r.font = text();
        const WORD count = u16();
        if (count) {
            r.descriptor_size = u16();
            if (r.descriptor_size != 4 && r.descriptor_size != 6) return false;
            // The flag is part of the condition because a cut file can leave a count that the
            // remaining bytes do not bear out.
            for (WORD n = 0; n < count && !failed_; ++n) {
                std::vector<BYTE> field;
                for (WORD i = 0; i < r.descriptor_size && at_ < bytes_.size(); ++i) field.push_back(bytes_[at_++]);
                if (field.size() != r.descriptor_size) return false;
                r.fields.push_back(field);
            }
        }
        // A zero word must follow the fields. The size limits are checked before the screen is
        // allocated, so a damaged header cannot ask for a huge one.
        if (u16() != 0 || failed_ || r.rows > CAPTURE_MAX_ROWS || r.columns > CAPTURE_MAX_COLUMNS) return false;
        // A screen of the same size keeps its rows from the record before; a new size starts from
        // blanks. The row count is tested first because screen[0] does not exist when there are
        // none.
        if (screen.size() != r.rows || (r.rows && screen[0].size() != r.columns))
            screen.assign(r.rows, std::u16string(r.columns, u' '));
        for (;;) {
            const WORD w = u16();
            // Also catches a cut inside the row just read, whose missing cells came back as zeros.
            if (failed_) return false;
            if (w == CAPTURE_RECORD_END) break;
            if (w >= r.rows) return false;
            r.row_numbers.push_back(w);
            for (WORD c = 0; c < r.columns; ++c) screen[w][c] = static_cast<char16_t>(u16());
            // Four bytes for each column are stepped over, not kept. A row of 80 columns thus
            // takes 2 + 160 + 320 + 2 = 484 bytes, or 804 when the word after it is 2 and another
            // such block follows.
            for (WORD c = 0; c < r.columns; ++c) u32();
            const WORD combining = u16();
            if (combining == 2) {
                for (WORD c = 0; c < r.columns; ++c) u32();
            } else if (combining != 0) {
                return false;
            }
        }
        // Copies the whole screen, including rows this record did not carry. Each UTF-16 unit
        // becomes one char, so only text that fits in a char compares as written.
        for (const std::u16string& row : screen) r.screen.emplace_back(row.begin(), row.end());
        return !failed_;
    }

    // A reference, not a copy: the caller's vector must outlive the reader.
    const std::vector<BYTE>& bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace capture_reader
