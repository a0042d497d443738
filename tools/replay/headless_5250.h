#pragma once
// A 5250 session on a headless terminal core, for tools that feed TN5250
// records through the record layer: the replay tool and the parse
// benchmark. What the session sends to the host is kept, record by record,
// for the caller to compare; nothing leaves the process.

#include <cstddef>
#include <string>
#include <vector>

using Bytes5250 = std::vector<unsigned char>;

class Headless5250Session {
public:
    // ebcdic_file: EBCDIC.BIN to load ("" for none); term_type: the
    // connection layer's terminal-type index (0-2 allow 27 x 132).
    explicit Headless5250Session(const std::string& ebcdic_file, int term_type = 3);
    ~Headless5250Session();
    Headless5250Session(const Headless5250Session&) = delete;
    Headless5250Session& operator=(const Headless5250Session&) = delete;

    bool ok() const { return ok_; }
    // One chunk of host bytes (without Telnet framing); end_of_record: the
    // connection layer saw IAC EOR after it.
    void Feed(const unsigned char* data, std::size_t length, bool end_of_record);
    // One record, in reads of read_size bytes (0: whole), the last one
    // marked as the end of the record.
    void Feed_record(const unsigned char* record, std::size_t length, std::size_t read_size);
    // The records sent since the last call, each whole with its header.
    std::vector<Bytes5250> Take_sent();
    // The screen rows as UTF-8 (attributes and non-display fields blank).
    std::vector<std::string> Rows() const;
    int CursorRow() const;
    int CursorColumn() const;
    // One line a field: number, row, column (0-based), length, FFW, MDT,
    // resequence byte.
    std::vector<std::string> Field_map() const;
    // Stands for typing until the key path exists: puts ASCII text into the
    // field holding 1-based row and column from there and sets its MDT;
    // false when no field holds that cell or the text does not fit.
    bool Type(int row, int column, const std::string& text);
    // An attention key with this AID.
    void Attention(unsigned char aid);

private:
    bool ok_ = false;
};

// A step of a 5250 trace: '<' a host record (with its TN5250 header), '>'
// the record the client must send, '=' a screen row, '!' typed keys
// ("type ROW COL TEXT" or "aid XX"). "> saved" (text "saved") takes the
// client's saved screen and "< restore" (text "restore") gives it back in a
// Restore Screen record. "S" lines of a flow file (Telnet framing, several
// records a line) give host records too; "C", "#" and blank lines give
// nothing.
struct Trace5250Step {
    char kind = 0;
    Bytes5250 bytes;   // '<' and '>'
    std::string text;  // '=' and '!'
    int line = 0;
};
std::vector<Trace5250Step> Read_5250_trace(const std::string& text);
std::string Hex_5250(const Bytes5250& bytes);
