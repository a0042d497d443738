#pragma once
// The compile-time check of a number space (the menu's command numbers, a
// window's private messages): each header lists its numbers in a table of
// ranges, a single value being a range of one, and asserts that no two
// entries share a number, so a second name for a number, or a new number
// inside a block already taken, fails the build where it is written.

#include <cstddef>
#include <cstdint>

struct NumberRange {
    std::uint32_t first;
    std::uint32_t last;  // inclusive; equal to first for a single value
};

constexpr NumberRange Single_number(std::uint32_t value) { return {value, value}; }

// True when every range is well formed (first <= last) and no two overlap.
template <std::size_t N>
constexpr bool Ranges_are_disjoint(const NumberRange (&ranges)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (ranges[i].first > ranges[i].last) return false;
        for (std::size_t j = i + 1; j < N; ++j)
            if (!(ranges[i].last < ranges[j].first || ranges[j].last < ranges[i].first)) return false;
    }
    return true;
}
