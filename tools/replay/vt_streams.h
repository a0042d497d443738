#pragma once
// The three fixed-seed VT host streams that the throughput benchmark and the
// screen comparison tool feed: plain scrolling text, dense colour changes,
// random cursor addressing with one character each. Same seed, same bytes.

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

}  // namespace vt_streams
