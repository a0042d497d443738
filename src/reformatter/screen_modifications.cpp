#include "reformatter/screen_modifications.h"

#include <cstddef>

void CScreenModifications::Apply(const char16_t* characters, const char16_t* combining, const DWORD* attributes,
                                 int cursor_row, int cursor_column, int rows, int columns, DWORD) {
    cells_.assign(static_cast<std::size_t>(m_nRows) * m_nColumns, Cell{});
    const std::size_t host_row_length = static_cast<std::size_t>(columns) + 1;
    for (const ReformatCopyRegion& region : m_Regions) {
        for (int r = 0; r < region.rows; ++r) {
            for (int c = 0; c < region.columns; ++c) {
                int host_row = region.host_row + r, host_column = region.host_column + c;
                int row = region.row + r, column = region.column + c;
                // Regions that reach outside either screen are cut.
                if (host_row < 0 || host_row >= rows || host_column < 0 || host_column >= columns) continue;
                if (row < 0 || row >= m_nRows || column < 0 || column >= m_nColumns) continue;
                std::size_t from = static_cast<std::size_t>(host_row) * host_row_length + host_column;
                Cell& cell = cells_[static_cast<std::size_t>(row) * m_nColumns + column];
                cell.character = characters[from];
                cell.combining[0] = combining[2 * from];
                cell.combining[1] = combining[2 * from + 1];
                cell.attribute = attributes[from];
            }
        }
    }
    int row = cursor_row, column = cursor_column;
    if (!MapToReformattedPosition(&row, &column)) row = column = 0;
    m_nCursorRow = static_cast<std::uint32_t>(row);
    m_nCursorColumn = static_cast<std::uint32_t>(column);
}

void CScreenModifications::CopyCells(char16_t* characters, char16_t* combining, DWORD* attributes, int rows,
                                     int columns) const {
    const std::size_t row_length = static_cast<std::size_t>(columns) + 1;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            std::size_t at = static_cast<std::size_t>(r) * row_length + c;
            characters[at] = c == columns ? 0 : u' ';
            combining[2 * at] = combining[2 * at + 1] = 0;
            attributes[at] = 7;
            if (c == columns || r >= m_nRows || c >= m_nColumns) continue;
            std::size_t from = static_cast<std::size_t>(r) * m_nColumns + c;
            if (from >= cells_.size()) continue;
            characters[at] = cells_[from].character;
            combining[2 * at] = cells_[from].combining[0];
            combining[2 * at + 1] = cells_[from].combining[1];
            attributes[at] = cells_[from].attribute;
        }
    }
}

bool CScreenModifications::MapToHostPosition(int* row, int* column) const {
    for (const ReformatCopyRegion& region : m_Regions) {
        if (*row >= region.row && *row < region.row + region.rows && *column >= region.column &&
            *column < region.column + region.columns) {
            *row = region.host_row + (*row - region.row);
            *column = region.host_column + (*column - region.column);
            return true;
        }
    }
    return false;
}

bool CScreenModifications::MapToReformattedPosition(int* row, int* column) const {
    for (const ReformatCopyRegion& region : m_Regions) {
        if (*row >= region.host_row && *row < region.host_row + region.rows && *column >= region.host_column &&
            *column < region.host_column + region.columns) {
            *row = region.row + (*row - region.host_row);
            *column = region.column + (*column - region.host_column);
            return true;
        }
    }
    return false;
}

namespace {
// Set when REFORMAT.BIN changed on disk; taken by the next screen update, so
// the definitions are never read again in the middle of a screen's actions.
bool g_reload_pending = false;
}  // namespace

void Reload_reformatter_definitions() { g_reload_pending = true; }

bool Reformatter_reload_pending() { return g_reload_pending; }

bool Update_screen_reformatting() {
    // No screen groups are read from REFORMAT.BIN yet, so taking the pending
    // reload leaves the screen as it is.
    g_reload_pending = false;
    return false;
}
