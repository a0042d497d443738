#pragma once
// The fixed-seed VT host streams that the throughput benchmark and the
// screen comparison tool feed: plain scrolling text, the same inside a
// scrolling region, dense colour changes,
// random cursor addressing with one character each, and every character in a
// 256-colour pair or a direct-colour pair or a direct colour alone (as
// editors, process viewers and file-listing themes write), and 80/132-column
// switches. Same seed, same bytes.

#include <cstddef>
#include <random>
#include <string>

namespace vt_streams {

constexpr std::size_t STREAM_BYTES = 20u << 20;

inline std::string scrolling_text(std::size_t bytes = STREAM_BYTES) {
    std::mt19937 rng(1);
    std::string s;
    s.reserve(bytes + 128);
    while (s.size() < bytes) {
        const int length = static_cast<int>(rng() % 79);
        for (int i = 0; i < length; ++i) s += static_cast<char>(' ' + rng() % 95);
        s += "\r\n";
    }
    return s;
}

// The same kind of lines scrolling inside a region with a fixed row above
// and below it (as pagers, mail readers and status-line programs keep).
inline std::string scrolling_region(std::size_t bytes = STREAM_BYTES) {
    std::mt19937 rng(6);
    std::string s = "\x1b[2J\x1b[1;1Htop row\x1b[24;1Hbottom row\x1b[2;23r\x1b[23;1H";
    s.reserve(bytes + 128);
    while (s.size() < bytes) {
        const int length = static_cast<int>(rng() % 79);
        for (int i = 0; i < length; ++i) s += static_cast<char>(' ' + rng() % 95);
        s += "\r\n";
    }
    return s;
}

inline std::string colour_changes(std::size_t bytes = STREAM_BYTES) {
    std::mt19937 rng(2);
    std::string s;
    s.reserve(bytes + 128);
    while (s.size() < bytes) {
        s += "\x1b[";
        s += std::to_string(30 + rng() % 8);
        s += ';';
        s += std::to_string(40 + rng() % 8);
        s += rng() % 2 ? ";1m" : "m";
        for (int i = 0; i < 3; ++i) s += static_cast<char>('a' + rng() % 26);
        if (rng() % 20 == 0) s += "\r\n";
    }
    return s;
}

inline std::string cursor_addressing(std::size_t bytes = STREAM_BYTES) {
    std::mt19937 rng(3);
    std::string s;
    s.reserve(bytes + 128);
    while (s.size() < bytes) {
        s += "\x1b[";
        s += std::to_string(1 + rng() % 24);
        s += ';';
        s += std::to_string(1 + rng() % 80);
        s += 'H';
        s += static_cast<char>('A' + rng() % 26);
    }
    return s;
}

// ESC [ 38;5;n;48;5;m m before every character, lines of 60 to 79.
inline std::string indexed_colours(std::size_t bytes = STREAM_BYTES) {
    std::mt19937 rng(4);
    std::string s;
    s.reserve(bytes + 128);
    while (s.size() < bytes) {
        const int length = 60 + static_cast<int>(rng() % 20);
        for (int i = 0; i < length; ++i) {
            s += "\x1b[38;5;";
            s += std::to_string(rng() % 256);
            s += ";48;5;";
            s += std::to_string(rng() % 256);
            s += 'm';
            s += static_cast<char>('!' + rng() % 94);
        }
        s += "\x1b[m\r\n";
    }
    return s;
}

// ESC [ 38;2;r;g;b;48;2;r;g;b m before every character, lines of 60 to 79;
// or the foreground (38;2) or the background (48;2) alone.
inline std::string direct_colours(std::size_t bytes = STREAM_BYTES, bool foreground = true, bool background = true) {
    std::mt19937 rng(5);
    std::string s;
    s.reserve(bytes + 128);
    while (s.size() < bytes) {
        const int length = 60 + static_cast<int>(rng() % 20);
        for (int i = 0; i < length; ++i) {
            s += "\x1b[";
            if (foreground) {
                s += "38;2";
                for (int c = 0; c < 3; ++c) s += ';' + std::to_string(rng() % 256);
            }
            if (background) {
                s += foreground ? ";48;2" : "48;2";
                for (int c = 0; c < 3; ++c) s += ';' + std::to_string(rng() % 256);
            }
            s += 'm';
            s += static_cast<char>('!' + rng() % 94);
        }
        s += "\x1b[m\r\n";
    }
    return s;
}

// What a terminal test program writes when it checks the 80/132-column
// switch: the width changed, the screen filled with lines of text at that
// width and some placed with cursor addressing, then changed back; about a
// switch a kilobyte.
inline std::string column_switches(std::size_t bytes = STREAM_BYTES) {
    std::mt19937 rng(7);
    std::string s;
    s.reserve(bytes + 4096);
    bool wide = true;
    while (s.size() < bytes) {
        s += wide ? "\x1b[?3h" : "\x1b[?3l";
        const int width = wide ? 132 : 80;
        for (int row = 1; row <= 6; ++row) {
            s += "\x1b[" + std::to_string(row * 3) + ";1H";
            const int length = width / 2 + static_cast<int>(rng() % (width / 2));
            for (int i = 0; i < length; ++i) s += static_cast<char>(' ' + rng() % 95);
        }
        wide = !wide;
    }
    return s;
}

}  // namespace vt_streams
