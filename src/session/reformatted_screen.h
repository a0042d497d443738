#pragma once
// A reformatted screen as the screen object shows it in place of the host
// screen: its size, font, cursor and background, and the operations that
// build its cells from the host cells and map positions between the two.
// The reformatter makes and fills it (CScreenModifications); the screen
// object holds and draws it through this interface, without linking the
// reformatter.

#include "platform/win_types.h"

#include <cstdint>

class CReformattedScreen {
public:
    CReformattedScreen() = default;
    virtual ~CReformattedScreen();

    std::uint16_t m_nRows = 0;
    std::uint16_t m_nColumns = 0;
    std::uint16_t m_nFontSize = 0;         // 0 = none
    std::uint32_t m_nCursorRow = 0;        // low 16 bits used
    std::uint32_t m_nCursorColumn = 0;
    BYTE m_nBackgroundColour = 0;          // index + 1, 0 = none

    // True when the reformatting has anything to show (else the host screen
    // is shown as it is).
    virtual bool HasActions() const = 0;
    // Builds the reformatted screen from the host cells (row length columns +
    // 1) and sets the cursor: the host cursor's place on the reformatted
    // screen, else the top-left cell.
    virtual void Apply(const char16_t* characters, const char16_t* combining, const DWORD* attributes,
                       int cursor_row, int cursor_column, int rows, int columns, DWORD default_attribute) = 0;
    // Fills the arrays (row length columns + 1): space, 0 and 7 for unused
    // cells, then the reformatted cells.
    virtual void CopyCells(char16_t* characters, char16_t* combining, DWORD* attributes, int rows,
                           int columns) const = 0;
    // Reformatted position to host position and back; false (values
    // unchanged) when no part of the reformatted screen covers it.
    virtual bool MapToHostPosition(int* row, int* column) const = 0;
    virtual bool MapToReformattedPosition(int* row, int* column) const = 0;
};
