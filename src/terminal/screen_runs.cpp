/*
 * Turns screen cells into runs ready to paint and remembers what was emitted. PlanCellRuns gathers
 * neighbouring cells of one attribute, has trim_run cut the ends that the drawn arrays already
 * hold, then passes the remainder through StyleRun for colours and line flags and LayoutRunGlyphs
 * for glyph positions. The drawn arrays are the state carried from one plan to the next:
 * ResetDrawnCells gives them a blank baseline, and each emitted run is written back into them.
 * BuildCellRun applies the same styling and layout to text that has no cell arrays, and
 * LayoutStatusText calls it for each line of its box.
 */
#include "terminal/screen_runs.h"

#include "foundation/log.h"

#include <algorithm>
#include <cstring>

// The run planner of the screen object: which cells to draw and how. Called
// by the screen object for every render and by the status-text box; it reads
// no global and draws nothing.

namespace {

// Room of the visual-order buffer of right-to-left VT rows.
constexpr int BIDI_BUFFER = 200;

COLORREF palette_colour(const RunStyle& style, DWORD index) {
    // The masked bit (and anything else above the 16 entries) is not a colour:
    // a masked cell keeps the colour of its index without that bit.
    if (!style.palette) return (index & 0x0F) ? SCREEN_WHITE : SCREEN_BLACK;
    return style.palette[index & 0x0F];
}

// The stride is columns + 1 because each row ends in a terminator cell. With 80 columns, row 2,
// column 5 is 2 * 81 + 5 = 167.
std::size_t cell_index(const ScreenCells& cells, int row, int column) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(cells.columns + 1) +
           static_cast<std::size_t>(column);
}

// 0 is deliberately outside the range: it is an empty cell or a row terminator, not the second
// half of a glyph.
bool is_marker(char16_t c) { return c >= 1 && c <= MARKER_DOUBLE_BOTTOM; }

int char_width(const RunStyle& style, char16_t c) {
    // The table has 256 entries, so this test also keeps the index below in bounds; wider
    // characters count as a full cell.
    if (c >= 256 || !style.width_table) return style.cell_width;
    return style.width_table[c];
}

// The glyph cache's cell by cell drawing: wide characters and the double
// width and height lines, each glyph centred in the raw font cell.
void layout_cells(const RunStyle& style, CellRun& run, const char16_t* text, int count) {
    int x = 0;
    for (int i = 0; i < count; ++i) {
        RunGlyph glyph;
        glyph.character = text[i];
        glyph.combining[0] = run.combining.size() >= static_cast<std::size_t>(2 * i + 2) ? run.combining[2 * i] : 0;
        glyph.combining[1] = run.combining.size() >= static_cast<std::size_t>(2 * i + 2) ? run.combining[2 * i + 1] : 0;
        glyph.cell_drawn = true;
        glyph.x = x;
        char16_t next = i + 1 < count ? text[i + 1] : 0;
        // The marker cell is consumed only when the wide glyph's advance really exceeds one cell.
        // With cell width 8 and double width 16, the glyph moves x by 16 and the marker is
        // skipped; with both at 8, the marker stays and becomes a blank cell of its own, so the
        // pair still takes 16 pixels.
        if (text[i] >= 256 && next == MARKER_WIDE_RIGHT) {
            glyph.shape = GlyphShape::Wide;
            glyph.width = style.double_width;
            x += style.double_width;
            if (style.double_width > style.cell_width) ++i;
        } else if (next >= MARKER_DOUBLE_WIDTH && next <= MARKER_DOUBLE_BOTTOM && !is_marker(text[i])) {
            glyph.shape = next == MARKER_DOUBLE_WIDTH ? GlyphShape::DoubleWidth
                          : next == MARKER_DOUBLE_TOP ? GlyphShape::DoubleTop
                                                      : GlyphShape::DoubleBottom;
            glyph.width = 2 * style.cell_width;
            x += 2 * style.cell_width;
            ++i;
        } else if (is_marker(text[i])) {
            // A marker with no glyph before it in this run, for instance where the planned range
            // starts on the right half of a character, fills its cell with a blank so that later
            // glyphs keep their positions.
            glyph.character = u' ';
            glyph.combining[0] = glyph.combining[1] = 0;
            glyph.width = style.cell_width;
            x += style.cell_width;
        } else {
            glyph.width = style.cell_width;
            x += style.cell_width;
        }
        run.glyphs.push_back(glyph);
    }
}

// Text output with an advance per character: each glyph at the left of its
// slot.
void push_advance(CellRun& run, int& x, char16_t c, int advance, const char16_t* combining = nullptr) {
    RunGlyph glyph;
    glyph.character = c;
    if (combining) {
        glyph.combining[0] = combining[0];
        // The second combining character counts only when the first is set.
        glyph.combining[1] = combining[0] ? combining[1] : 0;
    }
    glyph.x = x;
    glyph.width = advance;
    run.glyphs.push_back(glyph);
    x += advance;
}

// Compares in terms of the text as drawn, so a masked cell matches on its "*". A blinking cell
// never matches, which forces it into a run on each plan so that it can follow the blink phase.
bool drawn_matches(const CellRun& run, int i, const DrawnCells& drawn, std::size_t at) {
    return run.text[i] == drawn.characters[at] && run.combining[2 * i] == drawn.combining[2 * at] &&
           drawn.attributes[at] == run.attribute && !(run.attribute & SCREEN_ATTR_BLINK);
}

// Trims the cells the back buffer already shows from a run of one row and
// returns the part to draw as [begin, end) of the run, following the rules
// that keep wide and double-size glyphs whole.
std::pair<int, int> trim_run(const CellRun& run, const ScreenCells& cells, const DrawnCells& drawn,
                             bool right_to_left) {
    const int count = run.count;
    const std::size_t row_start = cell_index(cells, run.row, 0);
    auto drawn_at = [&](int i) { return row_start + static_cast<std::size_t>(run.column + i); };
    // The drawn character after cell i of the run; the row terminator is no marker.
    auto drawn_next_is_marker = [&](int i) {
        int column = run.column + i + 1;
        return column < cells.columns && is_marker(drawn.characters[row_start + static_cast<std::size_t>(column)]);
    };
    int begin = 0;
    while (begin < count) {
        if (!drawn_matches(run, begin, drawn, drawn_at(begin))) break;
        // Reordering depends on the whole text between the outer spaces, so in right-to-left mode
        // an unchanged letter must stay in the run; only blanks may go.
        if (right_to_left && run.text[begin] != u' ') break;
        // A glyph followed by a marker, in the new text or in what is drawn, covers two cells.
        // Stopping here keeps the front cut from separating the halves, and from leaving half of
        // an old wide glyph behind when a narrow one replaces it.
        if (begin < count - 1 && (is_marker(run.text[begin + 1]) || drawn_next_is_marker(begin))) break;
        ++begin;
    }
    int end = count;
    // If the drawn cell after the run is a marker, the run's last cell is the left half of a drawn
    // two-cell glyph, so the tail is kept whole.
    if (begin < end && !drawn_next_is_marker(end - 1)) {
        while (end > begin) {
            if (!drawn_matches(run, end - 1, drawn, drawn_at(end - 1))) break;
            if (right_to_left && run.text[end - 1] != u' ') break;
            --end;
        }
    }
    // The tail loop may have cut an unchanged marker away from its changed glyph; this takes it
    // back. For a new wide character, its marker and an "x", where only the character changed,
    // begin is 0, the tail shrinks to 1, and the marker brings end to 2.
    if (begin < end && end - begin < count && end < count &&
        (is_marker(run.text[end]) || is_marker(drawn.characters[drawn_at(end)]))) {
        ++end;
    }
    return {begin, end};
}

}  // namespace

bool HasMarkerCell(const char16_t* characters, int count) {
    for (int i = 0; i < count; ++i) {
        if (characters[i] <= MARKER_DOUBLE_BOTTOM) return true;
    }
    return false;
}

void StyleRun(const RunStyle& style, CellRun& run) {
    const DWORD attribute = run.attribute;
    COLORREF text;
    COLORREF background;
    if (style.monochrome) {
        text = SCREEN_BLACK;
        background = SCREEN_WHITE;
    } else {
        text = palette_colour(style, attribute & SCREEN_ATTR_FOREGROUND);
        background = palette_colour(style, (attribute & SCREEN_ATTR_BACKGROUND) >> 8);
    }
    // Reverse must come before the two hiding steps: they make the text equal to the background,
    // which has to be the swapped one. With foreground 7 on background 1, a reversed and hidden
    // cell is filled with colour 7.
    if (attribute & SCREEN_ATTR_REVERSE) std::swap(text, background);
    if ((attribute & SCREEN_ATTR_BLINK) && style.blink_phase == 0) text = background;
    if (attribute & SCREEN_ATTR_INVISIBLE) text = background;
    run.foreground = text;
    run.background = background;

    DWORD flags = attribute & (SCREEN_ATTR_BOLD | SCREEN_ATTR_ITALIC | SCREEN_ATTR_LIGHT | SCREEN_ATTR_UNDERLINE |
                               SCREEN_ATTR_MIDDLE_LINE | SCREEN_ATTR_COLUMN_SEPARATORS);
    // The halves of a double-height line: the top half carries no underline
    // (its middle line is drawn where the glyph's baseline lands), the bottom
    // half no middle line.
    if (run.count >= 2 && run.text.size() >= 2) {
        // Cell 1 stands for the whole run. This works after trimming because trim_run does not cut
        // the front between a glyph and its marker.
        if (run.text[1] == MARKER_DOUBLE_TOP) {
            // The real underline is cleared before the middle line is turned into one; in the
            // other order the converted line would be lost.
            flags &= ~SCREEN_ATTR_UNDERLINE;
            if (flags & SCREEN_ATTR_MIDDLE_LINE) flags = (flags & ~SCREEN_ATTR_MIDDLE_LINE) | SCREEN_ATTR_UNDERLINE;
        } else if (run.text[1] == MARKER_DOUBLE_BOTTOM) {
            flags &= ~SCREEN_ATTR_MIDDLE_LINE;
        }
    }
    run.flags = flags;
    run.separator_ticks = style.column_separator_style != 0;
}

void LayoutRunGlyphs(const RunStyle& style, CellRun& run) {
    run.glyphs.clear();
    const int count = std::min<int>(run.count, static_cast<int>(run.text.size()));
    // Pads with zeros so that the Thai branch can point at two entries for each cell, even when
    // the caller supplied none.
    if (run.combining.size() < static_cast<std::size_t>(2 * count)) run.combining.resize(2 * count, 0);
    const char16_t* text = run.text.data();

    if (style.thai) {
        int x = 0;
        for (int i = 0; i < count; ++i) push_advance(run, x, text[i], style.cell_width, &run.combining[2 * i]);
        return;
    }
    if (style.right_to_left_vt) {
        int n = count;
        // Keeps one element of the buffer spare, so at most 199 characters are laid out here.
        if (n >= BIDI_BUFFER) {
            LogLine(4, LOG_CORE | LOG_DISPLAY, "Failed assert: %s, %05d", "nCount < sizeof( wszAdjusted ) / sizeof( WCHAR )",
                    __LINE__);
            n = BIDI_BUFFER - 1;
        }
        std::u16string visual(text, text + n);
        // Outer spaces keep their places and only the text between them is reordered. In "  abc "
        // lead is 2 and tail is 5, so three characters are passed on and written back at positions
        // 2 to 4.
        int lead = 0;
        while (lead < n && visual[lead] == u' ') ++lead;
        int tail = n;
        while (tail > lead && visual[tail - 1] == u' ') --tail;
        if (tail > lead && style.reorder_line) {
            char16_t buffer[BIDI_BUFFER] = {};
            // The result goes to a separate buffer and is copied only on success, so a refusal
            // leaves the text in its stored order. The run's own text is never reordered, because
            // PlanCellRuns compares and records it in cell order.
            if (style.reorder_line(buffer, BIDI_BUFFER, visual.data() + lead, tail - lead)) {
                std::copy(buffer, buffer + (tail - lead), visual.begin() + lead);
            }
        }
        layout_cells(style, run, visual.data(), n);
        return;
    }
    // Text output with advances cannot stretch a glyph over two cells or apply insets, so these
    // cases go cell by cell.
    if (style.right_to_left_page || style.glyph_insets || HasMarkerCell(text, count)) {
        layout_cells(style, run, text, count);
        return;
    }
    int x = 0;
    if (!style.multibyte_display && style.fixed_pitch) {
        for (int i = 0; i < count; ++i) push_advance(run, x, text[i], style.cell_width);
        return;
    }
    for (int i = 0; i < count; ++i) {
        char16_t c = text[i];
        char16_t next = i + 1 < count ? text[i + 1] : 0;
        if (c >= 256 && next == MARKER_WIDE_RIGHT) {
            push_advance(run, x, c, style.double_width);
            if (style.double_width > style.cell_width) ++i;
        } else if (c == MARKER_WIDE_RIGHT) {
            push_advance(run, x, u' ', style.cell_width);
        } else {
            int width = char_width(style, c);
            // A narrow glyph is centred by moving its start, and its advance is shortened by the
            // same amount so that the next cell stays on the grid. With cell width 10 and glyph
            // width 4, lead is 3 and the advance 7, together 10.
            if (width < style.cell_width - 1) {
                int lead = (style.cell_width - width) / 2;
                x += lead;
                push_advance(run, x, c, style.cell_width - lead);
            } else {
                push_advance(run, x, c, style.cell_width);
            }
        }
    }
}

CellRun BuildCellRun(const RunStyle& style, int x, int y, DWORD attribute, const char16_t* characters, int count,
                     const char16_t* combining) {
    CellRun run;
    // Clamped before the copies below, which read count characters and 2 * count combining entries
    // from the caller.
    count = std::clamp(count, 0, SCREEN_RUN_LIMIT);
    run.x = x;
    run.y = y;
    run.attribute = attribute;
    run.count = count;
    if (characters) run.text.assign(characters, characters + count);
    else run.text.assign(static_cast<std::size_t>(count), u' ');
    if (combining) run.combining.assign(combining, combining + 2 * count);
    // The text must be in place by now, since StyleRun looks at its second cell for a
    // double-height marker.
    StyleRun(style, run);
    LayoutRunGlyphs(style, run);
    return run;
}

// Afterwards a blank cell with this attribute counts as already drawn and yields no run, so the
// back buffer must really show that when this is called.
void ResetDrawnCells(DrawnCells& drawn, int rows, int columns, DWORD attribute) {
    if (!drawn.characters) return;
    const std::size_t row_length = static_cast<std::size_t>(columns) + 1;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            std::size_t at = static_cast<std::size_t>(r) * row_length + static_cast<std::size_t>(c);
            drawn.characters[at] = c == columns ? 0 : u' ';
            drawn.combining[2 * at] = 0;
            drawn.combining[2 * at + 1] = 0;
            drawn.attributes[at] = attribute;
        }
    }
}

std::vector<CellRun> PlanCellRuns(const RunStyle& style, const ScreenCells& cells, DrawnCells& drawn,
                                  int first_column, int first_row, int column_count, int row_count) {
    std::vector<CellRun> runs;
    // Only the character pointers are tested; when they are set, the combining and attribute
    // arrays must be there too.
    if (!cells.characters || !drawn.characters || cells.rows <= 0 || cells.columns <= 0) return runs;
    first_column = std::max(first_column, 0);
    first_row = std::max(first_row, 0);
    column_count = std::max(column_count, 0);
    row_count = std::max(row_count, 0);
    const int last_row = std::min(cells.rows, first_row + row_count) - 1;
    int range_first_column = first_column;
    int range_last_column = std::min(cells.columns, first_column + column_count) - 1;
    // A change in one cell can move others on the line, so the requested columns are widened to
    // the full row.
    if (style.right_to_left_vt) {
        range_first_column = 0;
        range_last_column = cells.columns - 1;
    }

    for (int row = first_row; row <= last_row; ++row) {
        int last_column = range_last_column;
        const std::size_t row_start = cell_index(cells, row, 0);
        // A marker after the range belongs to the glyph before it.
        if (last_column >= 0 && last_column < cells.columns - 1 &&
            is_marker(cells.characters[row_start + static_cast<std::size_t>(last_column) + 1])) {
            ++last_column;
        }
        int column = range_first_column;
        while (column <= last_column) {
            CellRun run;
            run.row = row;
            run.column = column;
            run.attribute = cells.attributes[row_start + static_cast<std::size_t>(column)];
            // The first cell matches its own attribute, so column advances on each pass; that is
            // why skipping an empty part below cannot loop forever. A longer stretch simply
            // continues in another run.
            while (column <= last_column && run.count < SCREEN_RUN_LIMIT - 1) {
                std::size_t at = row_start + static_cast<std::size_t>(column);
                if (cells.attributes[at] != run.attribute) break;
                char16_t c = cells.characters[at];
                if (c == 0) c = u' ';
                // Tested after the empty-cell case, so masked blanks show "*" as well.
                if (run.attribute & SCREEN_ATTR_MASKED) c = u'*';
                run.text.push_back(c);
                run.combining.push_back(cells.combining[2 * at]);
                run.combining.push_back(cells.combining[2 * at + 1]);
                ++run.count;
                ++column;
            }
            // Only the ends are trimmed; unchanged cells between two changed ones are drawn again.
            // If B and D change in "ABCDE", the part is [1, 4), "BCD".
            auto [begin, end] = trim_run(run, cells, drawn, style.right_to_left_vt);
            if (begin >= end) continue;
            CellRun part;
            part.row = row;
            part.column = run.column + begin;
            part.count = end - begin;
            part.attribute = run.attribute;
            part.text = run.text.substr(begin, end - begin);
            part.combining = run.combining.substr(2 * begin, 2 * (end - begin));
            part.x = style.cell_width * part.column;
            part.y = style.cell_height * row;
            StyleRun(style, part);
            LayoutRunGlyphs(style, part);
            // Records the part as emitted, so the caller has to paint the returned runs; the next
            // plan will treat these cells as shown.
            for (int i = 0; i < part.count; ++i) {
                std::size_t at = row_start + static_cast<std::size_t>(part.column + i);
                drawn.characters[at] = part.text[i];
                drawn.combining[2 * at] = part.combining[2 * i];
                drawn.combining[2 * at + 1] = part.combining[2 * i + 1];
                drawn.attributes[at] = part.attribute;
            }
            runs.push_back(std::move(part));
        }
    }
    return runs;
}

StatusTextLayout LayoutStatusText(const RunStyle& style, const StatusTextInput& input) {
    StatusTextLayout layout;
    const int length = static_cast<int>(input.text.size());
    int width = input.visible_columns;
    // Snaps the line length down to 60, 40 or 20; 80 columns and more, or 20 and fewer, stay as
    // they are. At 72 columns, 130 characters wrap at 60 into (130 + 59) / 60 = 3 lines.
    if (width >= 60 && width <= 79) width = 60;
    else if (width >= 40 && width <= 59) width = 40;
    else if (width >= 21 && width <= 39) width = 20;
    // Guards the division below against a view without columns.
    width = std::max(width, 1);
    layout.line_width = width;
    // Empty text still yields one line, with no cells.
    const int lines = std::max(1, (length + width - 1) / width);
    const int box_width = std::min(length, width);

    int top_row = input.view_row + input.visible_rows - lines;
    // The box sits at the bottom unless it would reach the cursor row and fits above it at the
    // top. With view row 0, 24 visible rows and 3 lines, it starts at row 21; a cursor on row 22
    // moves it to row 0, while one on row 10 leaves it.
    if (top_row <= input.cursor_row && input.view_row + lines <= input.cursor_row) top_row = input.view_row;
    // A box taller than the view starts at the first visible row.
    top_row = std::max(top_row, input.view_row);

    int left = input.left_margin;
    auto equals_no_case = [&](const char16_t* fixed) {
        std::size_t n = std::char_traits<char16_t>::length(fixed);
        if (input.text.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            char16_t a = input.text[i], b = fixed[i];
            // Folds ASCII letters only, which is enough for the two fixed texts.
            if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
            if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
            if (a != b) return false;
        }
        return true;
    };
    // Both texts are 20 characters long and are set against the right edge: 80 columns of 8 pixels
    // put the box 60 * 8 = 480 pixels after the left margin. The width test ensures they fit on
    // one line and the offset is not negative.
    if (width >= 20 && (equals_no_case(u"       X-WAIT       ") || equals_no_case(u"-- Session Locked --"))) {
        left = (input.visible_columns - 20) * input.cell_width + input.left_margin;
    }
    layout.box.left = left;
    layout.box.right = left + box_width * input.cell_width + 1;
    layout.box.top = (top_row - input.view_row) * input.cell_height + input.top_margin;
    layout.box.bottom = layout.box.top + lines * input.cell_height + 1;

    RunStyle line_style = style;
    line_style.cell_width = input.cell_width;
    line_style.cell_height = input.cell_height;
    // The box text is laid out in the order it came, without the reordering step.
    line_style.right_to_left_vt = false;
    for (int i = 0; i < lines; ++i) {
        const int from = i * width;
        const int take = std::max(0, std::min(width, length - from));
        std::u16string text = input.text.substr(from, take);
        std::u16string combining;
        if (input.combining.size() >= static_cast<std::size_t>(2 * length)) combining = input.combining.substr(2 * from, 2 * take);
        // Fills a short last line to the width of the box. The first line needs none, because when
        // it is short the box is only as wide as the text.
        if (i > 0 && take < width) text.append(width - take, u' ');
        // Runs after the padding so that the added spaces get entries too; BuildCellRun reads two
        // for each character.
        combining.resize(2 * text.size(), 0);
        CellRun run = BuildCellRun(line_style, left, layout.box.top + i * input.cell_height, input.attribute, text.data(),
                                   static_cast<int>(text.size()), combining.data());
        run.row = i;
        layout.lines.push_back(std::move(run));
    }
    return layout;
}
