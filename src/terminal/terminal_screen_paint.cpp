// The screen object's paint planning: the cells rendered into runs, the plan
// of what a paint draws (cells, cursor, status line), and the status text.
#include "foundation/code_page_session.h"
#include "foundation/host_translation.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "session/reformatted_screen.h"
#include "session/script_port.h"
#include "session/web_port.h"
#include "terminal/cursor_bitmaps.h"
#include "terminal/terminal_screen.h"

#include <algorithm>
#include <thread>

// The painting half of the screen object: the back buffer is brought up to
// date run by run, a paint of the window is planned from it, and the status
// text, the cursor and blinking are kept here. The drawing itself is the
// canvas's.

namespace {

// Can be null: the readers in this file test the pointer before they use a setting, and fall back
// to a default without one.
const TerminalConfig* config() { return pConfig; }

// Case matters and the marker may stand anywhere in the text. SetStatusText shows the busy mouse
// pointer while it is present.
bool contains_x_wait(const std::u16string& text) {
    return text.find(u"X-WAIT") != std::u16string::npos;
}

}  // namespace

// Taken afresh for each render and each paint plan, so a changed palette, font or blink phase
// shows in the next one. Sizes are raised to at least 1, so a cell size still at 0 does not reach
// the run planning.
RunStyle CTerminalScreen::CurrentRunStyle() const {
    RunStyle style;
    style.palette = m_Palette;
    // BuildCursorBitmap splits at the same depth: below 3 the cursor is not tinted either.
    style.monochrome = m_nColourDepth < 3;
    style.blink_phase = m_nBlinkPhase;
    style.cell_width = std::max(m_nCellWidth, 1);
    style.cell_height = std::max(m_nCellHeight, 1);
    style.double_width = std::max(m_nDoubleCellWidth, 1);
    style.fixed_pitch = !m_bVariablePitch;
    style.width_table = m_bVariablePitch ? m_WidthTable : nullptr;
    style.multibyte_display = g_GlobalTranslator.IsMultiByte();
    style.right_to_left_page = g_GlobalTranslator.IsRightToLeft();
    style.thai = g_GlobalTranslator.UsesThai();
    style.right_to_left_vt = config() && config()->RightToLeftVt && is_vthp_session();
    style.glyph_insets = m_GlyphCache.HasInsets();
    style.column_separator_style = m_nColumnSeparatorStyle;
    if (style.right_to_left_vt) {
        // Set only for right-to-left VT sessions. The lambda captures nothing, so the style can
        // outlive this call.
        style.reorder_line = [](char16_t* output, int capacity, const char16_t* line, int length) {
            return g_GlobalTranslator.ReorderBidiLine(output, capacity, line, length, true);
        };
    }
    return style;
}

// Brings the back buffer up to date and never draws on the window itself. The live cells and the
// record of what was last drawn go to PlanCellRuns, and the runs it returns are drawn. A reset
// first rebuilds the buffer and that record together.
void CTerminalScreen::RenderCells(bool reset, int first_column, int first_row, int columns, int rows,
                                  bool invalidate) {
    // A size taken by ResizeCells is drawn whole by the Resize that lays it out.
    if (!m_pCanvas || m_bLayoutPending) return;
    if (!m_bBufferValid) {
        // The first render waits for rows, cells and a visible window. Until then the flag stays
        // false and a later call tests again.
        if (m_nRows == 0 || !m_pChars || !m_pWindow || !m_pWindow->IsVisible()) return;
        m_bBufferValid = true;
    }
    const RunStyle style = CurrentRunStyle();
    // A width of 0 means that no buffer has been laid out, so it is built even when the caller
    // asked for no reset.
    if (reset || m_nBufferWidth == 0) {
        const int width = style.cell_width * m_nColumns;
        const int height = style.cell_height * m_nRows;
        // The buffer gets one spare cell each way, but the members keep the size without it. With
        // 80 columns of 8 pixels, 648 is asked for and 640 recorded. PlanPaint may copy one cell
        // past the visible columns and rows.
        if (!m_pCanvas->PrepareBackBuffer(width + style.cell_width, height + style.cell_height)) {
            // A later render tries again.
            m_bBufferValid = false;
            m_nBufferWidth = m_nBufferHeight = 0;
            return;
        }
        m_nBufferWidth = width;
        m_nBufferHeight = height;
        const DWORD attribute = GetDefaultAttribute();
        // Bits 8 to 11 of the attribute pick the background from the palette.
        m_pCanvas->FillBackBuffer(style.monochrome ? SCREEN_WHITE : m_Palette[(attribute >> 8) & 0x0F]);
        DrawnCells drawn{m_pDrawnChars, m_pDrawnCombining, m_pDrawnAttrs};
        // The fill has wiped the old cells, so the record must be reset with it. Otherwise it
        // would describe cells the buffer no longer shows.
        ResetDrawnCells(drawn, m_nRows, m_nColumns, attribute);
    }

    ScreenCells cells{m_pChars, m_pCombining, m_pAttrs, m_nRows, m_nColumns};
    DrawnCells drawn{m_pDrawnChars, m_pDrawnCombining, m_pDrawnAttrs};
    for (const CellRun& run : PlanCellRuns(style, cells, drawn, first_column, first_row, columns, rows)) {
        // Makes OnBlinkTimer redraw blinking rows. It is only raised here; render_blinking_rows
        // lowers it again when it finds no blinking cell.
        if (run.attribute & SCREEN_ATTR_BLINK) m_bBlinkMarker = true;
        m_pCanvas->DrawRun(run, m_GlyphCache, style);
    }

    // Only a render from outside the reformatted view derives that view again. One made inside it,
    // with the nesting above 0, just draws the cells.
    if (m_pReformatScreen && m_nReformatNesting == 0) {
        CReformattedScreen* screen = m_pReformatScreen;
        screen->Apply(m_pChars, m_pCombining, m_pAttrs, m_nCursorRow, m_nCursorColumn, m_nRows, m_nColumns,
                      GetDefaultAttribute());
        m_Alternate.cursor_row = static_cast<int>(screen->m_nCursorRow & 0xFFFF);
        m_Alternate.cursor_column = static_cast<int>(screen->m_nCursorColumn & 0xFFFF);
        EnterReformatView();
        // Entering may leave the nesting at 0. Then there is no second set of cells to fill, and
        // the copy and nested render are skipped.
        if (m_nReformatNesting != 0) {
            // The inner max keeps the upper bound at 0 or more: with no rows, std::clamp would
            // otherwise get -1 as its upper bound, below the lower one, which is undefined.
            m_nCursorRow = std::clamp(m_nCursorRow, 0, std::max(m_nRows - 1, 0));
            m_nCursorColumn = std::clamp(m_nCursorColumn, 0, std::max(m_nColumns - 1, 0));
            screen->CopyCells(m_pChars, m_pCombining, m_pAttrs, m_nRows, m_nColumns);
            // Cleared for the nested render so that it does not come back here.
            m_pReformatScreen = nullptr;
            // Drawn whole and with a reset, since the buffer has just been given the cells of the
            // other view. It does not invalidate, as the outer call does that at its end if asked.
            RenderCells(true, 0, 0, SCREEN_WHOLE, SCREEN_WHOLE, false);
            m_pReformatScreen = screen;
            LeaveReformatView();
        }
        if (m_Neighbours.update_cursor_status) m_Neighbours.update_cursor_status();
    }

    // With a browser the window is left alone unless diagnostics run, the same test by which
    // PlanPaint plans nothing.
    if (invalidate && (!has_browser() || diagnostics_running())) invalidate_window(false);
}

// Collects what a paint of rect draws, without drawing it. It is not free of side effects: it
// stores the status box in m_StatusRect, which SetStatusText relies on, and updates the status
// set.
ScreenPaintPlan CTerminalScreen::PlanPaint(const ScreenRect& rect) {
    ScreenPaintPlan plan;
    if (has_browser() && !diagnostics_running()) {
        plan.nothing = true;
        return plan;
    }
    // Stays in force to the end of the method, so cells, cursor and status line are all planned
    // from the same view.
    ReformatViewScope bracket(*this);
    plan.alternate_buffer = m_nReformatNesting != 0;
    plan.style = CurrentRunStyle();
    plan.geometry = m_GlyphCache;

    ScreenRect destination;
    destination.left = std::max(m_nLeftMargin, rect.left);
    destination.top = std::max(m_nTopMargin, rect.top);
    // The extra column and row match the spare cell of the back buffer.
    destination.right = std::min(rect.right, m_nLeftMargin + m_nCellWidth * (m_nVisibleColumns + 1));
    destination.bottom = std::min(rect.bottom, m_nTopMargin + m_nCellHeight * (m_nVisibleRows + 1));
    // Maps the window position to the buffer. With view column 5, cells 8 wide and a left margin
    // of 10, a destination at 26 reads from 40 + 26 - 10 = 56.
    int source_x = m_nViewColumn * m_nCellWidth + destination.left - m_nLeftMargin;
    int source_y = m_nViewRow * m_nCellHeight + destination.top - m_nTopMargin;
    // A source before the buffer's start is moved to 0 and the destination by the same amount: at
    // -8 the left edge moves 8 to the right. Moving only one of them would shift the picture.
    if (source_x < 0) {
        destination.left -= source_x;
        source_x = 0;
    }
    if (source_y < 0) {
        destination.top -= source_y;
        source_y = 0;
    }
    if (!destination.IsEmpty() && m_bBufferValid) {
        plan.destination = destination;
        plan.source_x = source_x;
        plan.source_y = source_y;
    }

    const ScreenRect client = client_rect();
    // Margins are filled only when the buffer leaves part of the client area uncovered.
    if (m_bBufferValid && (m_nBufferWidth < client.Width() || m_nBufferHeight < client.Height())) {
        plan.margin_colour = plan.style.monochrome ? SCREEN_WHITE : SCREEN_BLACK;
        const int right = m_nLeftMargin + m_nBufferWidth;
        const int bottom = m_nTopMargin + m_nBufferHeight;
        // Clips each strip to the area being painted and drops those with nothing left.
        auto add = [&](ScreenRect part) {
            part.left = std::max(part.left, rect.left);
            part.top = std::max(part.top, rect.top);
            part.right = std::min(part.right, rect.right);
            part.bottom = std::min(part.bottom, rect.bottom);
            if (!part.IsEmpty()) plan.margin_fills.push_back(part);
        };
        // Strips left of, above, right of and below the buffer. They overlap in the corners, which
        // does not show because they share one colour.
        add({rect.left, rect.top, m_nLeftMargin, rect.bottom});
        add({rect.left, rect.top, rect.right, m_nTopMargin});
        add({right, rect.top, rect.right, rect.bottom});
        add({rect.left, bottom, rect.right, rect.bottom});
        // Either fit option turns the edge off. It lies 3 pixels outside the buffer on each side.
        if (!(config() && (config()->FitRowsToWindow || config()->FitColumnsToWindow))) {
            plan.etched_edge = true;
            plan.edge = ScreenRect{m_nLeftMargin - 3, m_nTopMargin - 3, right + 3, bottom + 3};
        }
    }

    if (m_StatusText) {
        StatusTextInput input;
        input.text = *m_StatusText;
        input.combining = m_StatusCombining;
        input.view_row = m_nViewRow;
        input.view_column = m_nViewColumn;
        input.visible_rows = m_nVisibleRows;
        input.visible_columns = m_nVisibleColumns;
        input.cursor_row = m_nCursorRow;
        input.cell_width = std::max(m_nCellWidth, 1);
        input.cell_height = std::max(m_nCellHeight, 1);
        input.left_margin = m_nLeftMargin;
        input.top_margin = m_nTopMargin;
        // Box colours are stored one higher than the colour number, with 0 for unset. A foreground
        // of 5 gives colour 4, and unset gives 2; an unset background gives 0.
        int foreground = config() && config()->StatusBoxForeground ? config()->StatusBoxForeground - 1 : 2;
        int background = config() && config()->StatusBoxBackground ? config()->StatusBoxBackground - 1 : 0;
        input.attribute = MakeScreenAttribute(foreground & 0x0F, background & 0x0F,
                                              SCREEN_ATTR_BOLD | SCREEN_ATTR_UNDERLINE | SCREEN_ATTR_REVERSE);
        plan.status = LayoutStatusText(plan.style, input);
        // Kept after the paint: InvalidateStatusText erases by it, and ToggleCursor uses it to
        // tell whether the box covers the cursor.
        m_StatusRect = plan.status->box;
    }
    m_StatusSet.Update(config(), true);
    plan.indicators = m_StatusSet.GetPictures();

    // The first two flags say whether there is a cursor at all. The third is the blink state that
    // ToggleCursor flips.
    if (m_bCursorVisible && m_bCursorEnabled && m_bCursorDrawn) {
        plan.cursor = true;
        GetCellRect(&plan.cursor_rect, m_nCursorRow, m_nCursorColumn, 1);
        if (config() && config()->UnderlineCursor) {
            // Keeps the bottom quarter of the cell, rounded up: 4 pixels of 16, 5 of 18.
            plan.cursor_rect.top = plan.cursor_rect.bottom - (m_nCellHeight + 3) / 4;
        }
        plan.cursor_slot = m_nCursorSlot;
        plan.cursor_tinted = m_bCursorTinted;
        if (m_bCursorTinted) {
            // The applied colours are also one higher than the palette index, so 3 picks entry 2.
            // With 0 the cursor's black part takes entry 0 and its white part entry 15.
            plan.cursor_colour_black = m_nAppliedCursorColour1 ? m_Palette[(m_nAppliedCursorColour1 - 1) & 0x0F] : m_Palette[0];
            plan.cursor_colour_white = m_nAppliedCursorColour2 ? m_Palette[(m_nAppliedCursorColour2 - 1) & 0x0F] : m_Palette[15];
        }
        if (plan.style.monochrome) {
            DWORD* attribute = CellAttrAt(m_nCursorRow, m_nCursorColumn);
            // On a reversed cell the cursor is left uninverted so that it stands out. A cell that
            // cannot be found counts as not reversed.
            plan.cursor_inverted = !(attribute && (*attribute & SCREEN_ATTR_REVERSE));
        }
    }
    plan_inverted(rect, plan);
    return plan;
}

// Adds the inverted rectangles as far as they fall within the painted area; the others are left
// out.
void CTerminalScreen::plan_inverted(const ScreenRect& rect, ScreenPaintPlan& plan) const {
    for (const ScreenRect& inverted : m_InvertedRects) {
        ScreenRect part{std::max(inverted.left, rect.left), std::max(inverted.top, rect.top),
                        std::min(inverted.right, rect.right), std::min(inverted.bottom, rect.bottom)};
        if (!part.IsEmpty()) plan.inverted.push_back(part);
    }
}

// Null takes the text down; an empty string is still a text. The old box is invalidated first,
// then PlanPaint works out the new one, and that is invalidated too.
void CTerminalScreen::SetStatusText(const char16_t* text) {
    // While the hold lasts the call has no effect at all, so a request to clear the text is
    // dropped as well.
    if (Status_text_hold_until != 0 && GetTickCount() < Status_text_hold_until) return;
    // The old box goes, wherever the new one lands.
    InvalidateStatusText();
    if (text) {
        std::u16string copy(text);
        if (m_pWindow) m_pWindow->SetBusyMouseCursor(!copy.empty() && contains_x_wait(copy));
        std::u16string shown;
        std::u16string combining;
        const bool thai = g_GlobalTranslator.UsesThai();
        for (std::size_t i = 0; i < copy.size(); ++i) {
            // A character of value 1 takes up a cell but is shown as a space.
            char16_t c = copy[i] == 1 ? u' ' : copy[i];
            char16_t marks[2] = {0, 0};
            if (thai && IsThaiBaseWideChar(c)) {
                // Up to two following characters that form a cluster with the
                // base ride in its combining slots.
                char16_t cluster[3] = {c, 0, 0};
                int taken = 0;
                // Tries the cluster with one more character each time and stops at the first that
                // does not fit. An accepted mark advances i, so it gets no cell of its own.
                while (taken < 2 && i + 1 < copy.size()) {
                    cluster[taken + 1] = copy[i + 1];
                    if (!IsThaiClusterWide(cluster, taken + 2)) break;
                    marks[taken++] = copy[++i];
                }
            }
            // The combining string gets two entries for each shown character, zeros included, so
            // the marks of character k are at 2k and 2k + 1.
            shown.push_back(c);
            combining.push_back(marks[0]);
            combining.push_back(marks[1]);
        }
        m_StatusText = std::move(shown);
        m_StatusCombining = thai ? std::move(combining) : std::u16string();
        // Where the box will be drawn, so that the next paint covers it.
        ScreenPaintPlan plan = PlanPaint(client_rect());
        (void)plan;
        InvalidateStatusText();
    } else if (m_StatusText) {
        if (m_pWindow) m_pWindow->SetBusyMouseCursor(false);
        std::this_thread::yield();
        m_StatusText.reset();
        m_StatusCombining.clear();
    }
    InvalidateStatusText();
    // The browser gets the same text, or null once it has been cleared.
    if (is_web_session() && !diagnostics_running()) {
        Web().ShowWebPopup(m_nSession, m_StatusText ? m_StatusText->c_str() : nullptr, 1);
    }
}

// Uses the last planned box, grown by one pixel on each side. The box outlives the text, so a
// cleared text can still be erased.
void CTerminalScreen::InvalidateStatusText() {
    if (!m_pWindow) return;
    ScreenRect rect = m_StatusRect;
    rect.left -= 1;
    rect.top -= 1;
    rect.right += 1;
    rect.bottom += 1;
    m_pWindow->Invalidate(&rect, true);
}

// Returns at once when kind and colours are those already applied. With quiet set the cursor is
// neither hidden nor shown, which ToggleCursor needs because it changes the drawn state itself.
void CTerminalScreen::BuildCursorBitmap(int kind, bool quiet) {
    const TerminalConfig* c = config();
    const BYTE colour1 = c ? c->CursorColour1 : 0;
    const BYTE colour2 = c ? c->CursorColour2 : 0;
    if (kind == m_nCursorKind && colour1 == m_nAppliedCursorColour1 && colour2 == m_nAppliedCursorColour2) return;
    if (!quiet) HideCursor();
    m_nCursorSlot = CursorSlotForKind(kind, c && c->UnderlineCursor);
    if (m_nColourDepth >= 3 && (colour1 || colour2)) {
        m_nAppliedCursorColour1 = colour1;
        m_nAppliedCursorColour2 = colour2;
        m_bCursorTinted = true;
    } else {
        m_nAppliedCursorColour1 = m_nAppliedCursorColour2 = 0;
        m_bCursorTinted = false;
    }
    m_nCursorKind = kind;
    if (!quiet) ShowCursor();

    int mode = KeyboardModeForCursorKind(kind);
    // A negative mode means the kind says nothing about the keyboard, and the old state stays.
    if (mode >= 0) m_StatusSet.SetKeyboardModeState(mode);
    const bool web = is_web_session();
    // Outside the web the indicator needs mode 1. In a web session WebKeyIndicator alone decides.
    // -1 is passed when it is not to be shown.
    const bool shown = m_nSessionType != EMULATION_NONE && ((c && c->KeyIndicatorMode == 1) || web) &&
                       ((c && c->WebKeyIndicator) || !web) && !diagnostics_running();
    m_StatusSet.SetModifierState(shown ? ModifierForCursorKind(kind) : -1);
}

void CTerminalScreen::ToggleCursor() {
    if (is_web_session() && !diagnostics_running()) return;
    ReformatViewScope bracket(*this);
    ScreenRect cell;
    GetCellRect(&cell, m_nCursorRow, m_nCursorColumn, 1);
    // Off the view or under the status box the cursor is marked undrawn, so the next paint leaves
    // it out.
    if (!IsCellVisible(m_nCursorRow, m_nCursorColumn) || (m_StatusText && m_StatusRect.Contains(cell))) {
        m_bCursorDrawn = false;
        return;
    }
    // The window's paint draws the cursor over the back buffer while it is
    // marked drawn; erasing is repainting the cell from the back buffer.
    if (!m_bCursorDrawn) BuildCursorBitmap(m_nCursorKind, true);
    if (m_pWindow) m_pWindow->Invalidate(&cell, false);
    m_bCursorDrawn = !m_bCursorDrawn;
}

// One tick toggles the cursor, redraws blinking rows in the current phase, and flips the phase
// last. In phase 1 the cursor ends up drawn and the text shown; the next tick works with phase 0.
void CTerminalScreen::OnBlinkTimer() {
    if (!m_bBlinkingEnabled) return;
    if (m_bCursorVisible && m_bCursorEnabled) {
        ToggleCursor();
        // The cursor blinks in step with blinking text.
        if (m_bBlinkMarker && m_bCursorDrawn != (m_nBlinkPhase != 0)) ToggleCursor();
    }
    if (m_bBlinkMarker) render_blinking_rows();
    m_nBlinkPhase = m_nBlinkPhase ? 0 : 1;
}

void CTerminalScreen::render_blinking_rows() {
    ReformatViewScope bracket(*this);
    CReformattedScreen* screen = m_pReformatScreen;
    // Set aside so that the renders below draw the rows without deriving the reformatted view
    // again; it is put back at the end.
    m_pReformatScreen = nullptr;
    // Worked out anew from the attributes, so the blinking work stops once no blinking cell is
    // left.
    m_bBlinkMarker = false;
    for (int row = 0; row < m_nRows && m_pAttrs; ++row) {
        for (int column = 0; column < m_nColumns; ++column) {
            if (!(m_pAttrs[cell_index(row, column)] & SCREEN_ATTR_BLINK)) continue;
            // One render from the first blinking cell to the end of the row covers the later ones
            // too, hence the break.
            RenderCells(false, column, row, SCREEN_WHOLE, 1, false);
            break;
        }
        for (int column = 0; column < m_nColumns; ++column) {
            DWORD attribute = m_pAttrs[cell_index(row, column)];
            if (!(attribute & SCREEN_ATTR_BLINK)) continue;
            m_bBlinkMarker = true;
            // The whole rest of the row was rendered, but only blinking cells are sent to the
            // window.
            InvalidateCell(row, column);
            // A slanted glyph can reach into the next cell, which must then be repainted with it.
            if ((attribute & SCREEN_ATTR_ITALIC) && column + 1 < m_nColumns) InvalidateCell(row, column + 1);
        }
    }
    m_pReformatScreen = screen;
}

void CTerminalScreen::ShowBlinkSteady() {
    if (!m_bBlinkingEnabled) return;
    // Renders in phase 1 show blinking text, this one and every later one.
    m_nBlinkPhase = 1;
    if (m_bBlinkMarker) render_blinking_rows();
    // ToggleCursor is called only while the cursor is undrawn, so it can only bring it up, not
    // take it away.
    if (m_bCursorVisible && m_bCursorEnabled && !m_bCursorDrawn) ToggleCursor();
}
