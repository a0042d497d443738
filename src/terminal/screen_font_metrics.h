#pragma once
// How the screen object learns the sizes of its font without a display: the
// painter (or a test fake) turns a font description into a selected screen
// font and answers width questions about it.

#include "platform/win_types.h"

#include <cstdint>
#include <string>

// The description a screen font is made from.
struct ScreenFontDescription {
    int height = 0;          // pixels; negative: character height (em size), positive: cell height
    int width = 0;           // average character width in pixels; 0 = the font's own
    int weight = 0;          // 0 = normal, 300 light, 400 normal, 700 bold
    bool italic = false;
    bool variable_pitch = false;
    BYTE quality = 0;        // 0 = default
    BYTE charset = 0;
    std::u16string face;     // at most 32 characters; empty lets the font mapper choose

    bool operator==(const ScreenFontDescription&) const = default;
};
constexpr std::size_t FONT_FACE_LIMIT = 32;

struct ScreenTextMetrics {
    int height = 0;          // cell height of the font (ascent + descent)
    int ascent = 0;
    int descent = 0;
    int average_width = 0;
    int maximum_width = 0;
    bool fixed_pitch = true;

    bool operator==(const ScreenTextMetrics&) const = default;
};

class ScreenFontMetrics {
public:
    virtual ~ScreenFontMetrics() = default;
    // Pixels per inch of the display vertically (points to pixels).
    virtual int VerticalDpi() = 0;
    // Makes the font of the description the screen font and fills its metrics;
    // false when no font could be made (the metrics are then left alone).
    virtual bool SelectScreenFont(const ScreenFontDescription& description, ScreenTextMetrics* metrics) = 0;
    // Advance width in pixels of a character in the selected screen font; 0
    // when it cannot be measured.
    virtual int CharWidth(char16_t character) = 0;
};

// Identifies one screen font made by the screen object: a new value after
// every refit, 0 for none. Holders must not use an older value after a refit.
using ScreenFontHandle = std::uintptr_t;
