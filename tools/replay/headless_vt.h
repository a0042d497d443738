#pragma once
// A VT session on a headless terminal core, for tools that feed recorded host
// bytes through the emulation: the replay tool and the throughput benchmark.
// Replies the emulation sends to the host are collected, never sent.

#include "session/host_link_record.h"

#include <cstddef>
#include <string>
#include <vector>

// One host read delivers at most this much (the receive buffer's size).
constexpr std::size_t HEADLESS_VT_BLOCK = 2000;

struct HeadlessVtOptions {
    int level = 2;  // 0 HP 700/92, 1 VT100, 2 VT220
    int rows = 24;
    int columns = 80;  // 80 or 132
    std::string charset_file;  // CHARSET.BIN to load; empty: none
    // VTUni.asc to load; empty: none, and rows show the cell bytes as code
    // page 1252 (bytes below 0x20 as blanks).
    std::string unicode_table_file;
    // The connection announced XTERM (the host writes with xterm's terminfo).
    bool xterm = false;
};

class HeadlessVtSession {
public:
    explicit HeadlessVtSession(const HeadlessVtOptions& options);
    ~HeadlessVtSession();
    HeadlessVtSession(const HeadlessVtSession&) = delete;
    HeadlessVtSession& operator=(const HeadlessVtSession&) = delete;

    bool ok() const { return ok_; }
    // Any length: fed in blocks the size a host read gives.
    void Feed(const void* data, std::size_t length);
    // The screen rows as UTF-8 (trailing blanks kept) and the cursor.
    std::vector<std::string> Rows() const;
    // The cells' bytes row after row, as Rows shows them before the display
    // page conversion (bytes below 0x20 as blanks): equal bytes are equal
    // rows, and far cheaper to compare.
    std::string ScreenBytes() const;
    // HP sessions: per cell two characters, the field code (. none, u
    // unprotected, t transmit-only, p protected) and the enhancement type 0-3.
    std::vector<std::string> HpAttributeRows() const;
    int CursorRow() const;
    int CursorColumn() const;
    // Bytes the emulation answered with (device attributes and the like).
    const std::string& Replies() const;

private:
    bool ok_ = false;
    // The session's connection record while the XTERM type is announced.
    TelnetSession telnet_;
    bool unicode_table_ = false;
};
