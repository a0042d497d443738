#pragma once
// The reformatter's screen container: a re-laid-out screen built from the
// host screen by its actions, which the screen object shows in place of the
// host screen. So far the only action is the copy region (a block of host
// cells placed somewhere on the reformatted screen); the other reformat
// actions arrive with the reformatter definitions.

#include "platform/win_types.h"
#include "session/reformatted_screen.h"

#include <cstdint>
#include <vector>

// A block of host cells shown on the reformatted screen.
struct ReformatCopyRegion {
    int host_row = 0;
    int host_column = 0;
    int rows = 0;
    int columns = 0;
    int row = 0;       // top-left on the reformatted screen
    int column = 0;
};

class CScreenModifications : public CReformattedScreen {
public:
    CScreenModifications() = default;
    ~CScreenModifications() override = default;

    std::vector<ReformatCopyRegion> m_Regions;

    bool HasActions() const override { return !m_Regions.empty(); }

    void Apply(const char16_t* characters, const char16_t* combining, const DWORD* attributes, int cursor_row,
               int cursor_column, int rows, int columns, DWORD default_attribute) override;
    void CopyCells(char16_t* characters, char16_t* combining, DWORD* attributes, int rows, int columns) const override;
    bool MapToHostPosition(int* row, int* column) const override;
    bool MapToReformattedPosition(int* row, int* column) const override;

private:
    struct Cell {
        char16_t character = u' ';
        char16_t combining[2] = {0, 0};
        DWORD attribute = 7;
    };
    std::vector<Cell> cells_;  // m_nRows x m_nColumns
};

// Re-tests the current screen against the screen groups and switches the
// reformatted view; true when it changed the reformatting (the caller then
// need not redraw). With no screen groups loaded nothing changes.
bool Update_screen_reformatting();
// REFORMAT.BIN changed: the next screen update reads the definitions again.
void Reload_reformatter_definitions();
// A reload is waiting for the next screen update.
bool Reformatter_reload_pending();
