/*
 * Turns the text rows of an emulated screen into a cell grid and reports what the reformatter
 * makes of it. The grid lives in the single global g_screen: the runtime reads it through the
 * Screen() port functions and stores there which reformatted screen it shows. Load binds the ports
 * and reads the definitions, so it comes before the first After_screen. Each After_screen then
 * refills the grid, lets the runtime choose a group and prints the outcome to stdout, while load
 * messages go to stderr.
 */
#include "reformat_replay.h"

#include "foundation/code_page_utf8.h"
#include "platform/message_box.h"
#include "reformatter/reformatter_runtime.h"
#include "reformatter/reformatter_ports.h"
#include "session/emulation_port.h"
#include "session/screen_port.h"
#include "session/session_state.h"

#include <cstdio>

namespace {

// The host screen as the replay shows it: characters only, attribute 7.
struct ReplayScreen {
    int rows = 0;
    int columns = 0;
    std::vector<char16_t> characters;
    // Two entries per cell, so twice as long as characters.
    std::vector<char16_t> combining;
    std::vector<DWORD> attributes;
    int cursor_row = 0;
    int cursor_column = 0;
    // Not owned: the runtime sets it through SetReformatScreen, and After_screen compares it with
    // the chosen group's modifications.
    CReformattedScreen* shown = nullptr;
};
ReplayScreen g_screen;

std::string utf8_of(const char16_t* text, int count) {
    // One UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair takes 4 for its two units), so
    // 80 units get 241 bytes. The extra one keeps the buffer non-empty when count is 0.
    std::string out(static_cast<std::size_t>(count) * 3 + 1, '\0');
    out.resize(static_cast<std::size_t>(WideToUtf8(out.data(), static_cast<int>(out.size()), text, count)));
    return out;
}

}  // namespace

namespace {

// The headless sessions bind the terminal core's ports when they start, so
// the screen entries are put back before each screen.
void bind_screen() {
    Screen().Screen_cells = [](ScreenCellView* view) {
        // Until After_screen has stored rows there is no grid to point at.
        if (g_screen.rows <= 0) return false;
        view->characters = g_screen.characters.data();
        view->combining = g_screen.combining.data();
        view->attributes = g_screen.attributes.data();
        view->rows = g_screen.rows;
        view->columns = g_screen.columns;
        // Must match the stride After_screen lays the cells out with, one more than the visible
        // columns.
        view->stride = g_screen.columns + 1;
        view->cursor_row = g_screen.cursor_row;
        view->cursor_column = g_screen.cursor_column;
        return true;
    };
    Screen().SetReformatScreen = [](CReformattedScreen* s) { g_screen.shown = s; };
    Screen().GetReformatScreen = []() { return g_screen.shown; };
    Screen().GetSessionRows = [](int) { return static_cast<BYTE>(g_screen.rows); };
    Screen().GetSessionColumns = [](int) { return static_cast<BYTE>(g_screen.columns); };
}

}  // namespace

bool ReformatReplay::Load(const std::string& path) {
    Bind_reformatter_ports();
    bind_screen();
    // Empties the queue so that the boxes printed below come from this load alone.
    ClearQueuedMessageBoxes();
    if (LoadReformatterFile(path) == 0) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    for (const PlatformMessageBox& box : QueuedMessageBoxes())
        std::fprintf(stderr, "replay: %s: %s\n", utf8_of(box.caption.c_str(), static_cast<int>(box.caption.size())).c_str(),
                     utf8_of(box.text.c_str(), static_cast<int>(box.text.size())).c_str());
    ClearQueuedMessageBoxes();
    return true;
}

// Also runs when Load was never called, since main constructs the object even without --reformat.
ReformatReplay::~ReformatReplay() { Shutdown_reformatter(); }

void ReformatReplay::After_screen(const std::vector<std::string>& rows, int cursor_row, int cursor_column,
                                  EmulationType emulation_type) {
    bind_screen();
    // Set before the update below, so that the runtime runs with this screen's type in place.
    if (Session_table[0]) Session_table[0]->emulation_type = emulation_type;
    Current_session = 0;
    g_screen.rows = static_cast<int>(rows.size());
    g_screen.columns = 0;
    std::vector<std::u16string> wide;
    for (const std::string& row : rows) {
        // UTF-8 never decodes to more UTF-16 units than it has bytes, so the byte count is room
        // enough.
        std::u16string w(row.size() + 1, u'\0');
        w.resize(static_cast<std::size_t>(Utf8ToWide(w.data(), static_cast<int>(w.size()), row.c_str(), static_cast<int>(row.size()))));
        // The widest row sets the width; shorter rows keep the blanks the grid is filled with.
        g_screen.columns = std::max(g_screen.columns, static_cast<int>(w.size()));
        wide.push_back(std::move(w));
    }
    // With 80 columns the stride is 81, so row 2, column 5 is cell 167; 24 rows take 1944
    // characters and 3888 combining entries.
    const std::size_t stride = static_cast<std::size_t>(g_screen.columns) + 1;
    g_screen.characters.assign(stride * rows.size(), u' ');
    g_screen.combining.assign(2 * stride * rows.size(), 0);
    g_screen.attributes.assign(stride * rows.size(), 7);
    for (std::size_t r = 0; r < wide.size(); ++r)
        for (std::size_t c = 0; c < wide[r].size(); ++c) g_screen.characters[r * stride + c] = wide[r][c];
    g_screen.cursor_row = cursor_row;
    g_screen.cursor_column = cursor_column;

    const bool changed = Update_screen_reformatting();
    ++screen_number_;
    CScreenGroup* group = Current_screen_group();
    std::printf("reformat screen %d: %s%s\n", screen_number_,
                group ? ("group \"" + utf8_of(group->name.c_str(), static_cast<int>(group->name.size())) + "\"").c_str()
                      : "no group",
                changed ? " (changed)" : "");
    // Reports of copies of the tests, so the runtime's own saved texts stay
    // as they are: the chosen group's, or with none each candidate's.
    ScreenCellView view;
    // The view points into g_screen's vectors, so it holds only until the next screen reassigns
    // them.
    Screen().Screen_cells(&view);
    VerifyContext context;
    context.screen = &view;
    std::vector<ScreenFieldEntry> fields;
    EmulationPort& port = Session_emulation(0);
    for (int n = 0; n < RF_MAX_SCREEN_FIELDS; ++n) {
        ScreenFieldEntry f;
        BYTE row = 0, column = 0;
        WORD length = 0, value = 0;
        const bool found = emulation_type == EMULATION_VTHP ? port.Input_field(0, n, &row, &column, &length)
                                                            : port.Capture_field(0, n, &row, &column, &length, &value);
        // Fields are numbered without gaps from 0, so the first miss ends the list.
        if (!found) break;
        f.row = row;
        f.column = column;
        f.length = length;
        f.kind = emulation_type == EMULATION_VTHP ? 3 : emulation_type == EMULATION_3270 ? 2 : 1;
        fields.push_back(f);
    }
    // Gives the context a valid pointer when there are no fields; field_count stays 0.
    static const ScreenFieldEntry none[1] = {};
    context.fields = fields.empty() ? none : fields.data();
    context.field_count = static_cast<int>(fields.size());
    const auto report_of = [&context](const CScreenGroup& g) {
        CVerifyScreenTestList copy;
        for (const auto& test : g.tests->Tests()) copy.Append(test->Clone(&copy));
        std::string report;
        copy.Evaluate(context, &report);
        return report;
    };
    if (!group) {
        for (const auto& g : Reformatter_definitions().groups) {
            // report_of dereferences tests, so groups without them are skipped, as are those with
            // no modifications, supporting or closing part.
            if (!g->tests || !(g->modifications || g->supporting || g->closing)) continue;
            std::printf("candidate \"%s\":\n%s", utf8_of(g->name.c_str(), static_cast<int>(g->name.size())).c_str(),
                        report_of(*g).c_str());
        }
        return;
    }
    std::printf("%s", report_of(*group).c_str());
    CScreenModifications* m = group->modifications.get();
    // A group can be chosen while the runtime shows something other than its modifications; then
    // there are no reformatted rows to print.
    if (!m || g_screen.shown != m) {
        std::printf("host screen shown\n");
        return;
    }
    m->Apply(g_screen.characters.data(), g_screen.combining.data(), g_screen.attributes.data(), cursor_row, cursor_column,
             g_screen.rows, g_screen.columns, 7);
    for (int r = 0; r < m->m_nRows; ++r) {
        std::u16string row;
        for (int c = 0; c < m->m_nColumns; ++c) {
            // Control codes and zero cells become blanks, so each row stays on one printed line.
            const char16_t ch = *m->CharAt(r, c);
            row.push_back(ch < 32 ? u' ' : ch);
        }
        std::printf("| %s\n", utf8_of(row.c_str(), static_cast<int>(row.size())).c_str());
    }
    std::printf("reformatted cursor %u,%u\n", static_cast<unsigned>(m->m_nCursorRow), static_cast<unsigned>(m->m_nCursorColumn));
}
