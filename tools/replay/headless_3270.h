#pragma once
// A 3270 session on a headless terminal core, for tools that feed recorded
// host records through the parser: the replay tool and the parse benchmark.
// Nothing is sent to a host.

#include <string>
#include <vector>

class Headless3270Session {
public:
    // tn3270e: every record begins with the 5-byte TN3270E header.
    explicit Headless3270Session(bool tn3270e);
    ~Headless3270Session();
    Headless3270Session(const Headless3270Session&) = delete;
    Headless3270Session& operator=(const Headless3270Session&) = delete;

    bool ok() const { return ok_; }
    // One host record (without Telnet framing), fed in one block.
    void Feed_record(const unsigned char* data, std::size_t length);
    // The screen rows as UTF-8 (non-display fields and attribute positions blank).
    std::vector<std::string> Rows() const;
    int CursorRow() const;
    int CursorColumn() const;
    // One line a field: address, row, column, attribute, protected, numeric,
    // display, MDT, colour.
    std::vector<std::string> Field_map() const;

private:
    bool ok_ = false;
};

// Host records of a trace: "S hex" or "< hex" lines, one record a line; other
// lines ("C", ">", "#", "=") are skipped. A line with Telnet framing has its
// IAC commands removed, IAC IAC undoubled and is cut into records at IAC EOR;
// a line of negotiation alone gives no record.
std::vector<std::vector<unsigned char>> Read_3270_trace(const std::string& text);
