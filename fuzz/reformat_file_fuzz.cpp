// REFORMAT.BIN (written by the editor, copied between devices by users): read
// whole; what loads must write and read back the same. Every group read is
// then evaluated and applied on a small host screen whose regions it may
// not fit, so tests and actions meet positions off the screen.
#include "platform/message_box.h"
#include "reformatter/reformat_file.h"
#include "session/session_modules.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A host screen of 5 x 12 cells with text, a marker and a wide character.
struct HostScreen {
    static constexpr int rows = 5;
    static constexpr int columns = 12;
    std::vector<char16_t> characters = std::vector<char16_t>(rows * (columns + 1), u'A');
    std::vector<char16_t> combining = std::vector<char16_t>(2 * rows * (columns + 1), 0);
    std::vector<DWORD> attributes = std::vector<DWORD>(rows * (columns + 1), 0xFE600007u);
    HostScreen() {
        characters[3] = 2;
        characters[columns + 2] = 4;
        characters[2 * (columns + 1) + 1] = 4;
    }
};

void exercise(CScreenGroup& group, const HostScreen& host) {
    ScreenCellView view;
    view.characters = host.characters.data();
    view.combining = host.combining.data();
    view.attributes = host.attributes.data();
    view.rows = HostScreen::rows;
    view.columns = HostScreen::columns;
    view.stride = HostScreen::columns + 1;
    view.cursor_row = 1;
    view.cursor_column = 2;
    const ScreenFieldEntry fields[1] = {{1, 2, 3, 0, 1}};
    VerifyContext context{&view, fields, 1, "HOST", false};
    std::string report;
    if (group.tests) {
        group.tests->Evaluate(context, &report);
        for (const auto& test : group.tests->Tests()) test->Describe();
    }
    if (group.modifications) {
        CScreenModifications& m = *group.modifications;
        m.Apply(host.characters.data(), host.combining.data(), host.attributes.data(), 1, 2, HostScreen::rows,
                HostScreen::columns, 7);
        if (m.m_nCursorRow >= m.m_nRows && m.m_nRows) __builtin_trap();
        std::vector<char16_t> c(6 * 11), x(2 * 6 * 11);
        std::vector<DWORD> a(6 * 11);
        m.CopyCells(c.data(), x.data(), a.data(), 6, 10);
        int row = 1, column = 1;
        m.MapToHostPosition(&row, &column);
        if (row < 0 || column < 0) __builtin_trap();
        for (const auto& action : m.Actions()) action->Describe();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool bound = [] {
        Reset_ports();
        return true;
    }();
    (void)bound;
    ClearQueuedMessageBoxes();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReformatDefinitions definitions;
    const ReformatReadResult result = Read_reformatter_definitions(bytes, &definitions);
    if (!result.complete && result.failure_offset > size) __builtin_trap();
    if (result.complete) {
        const std::string image = Save_reformatter_definitions(definitions);
        ReformatDefinitions again;
        if (!Read_reformatter_definitions(image, &again).complete || again.groups.size() != definitions.groups.size())
            __builtin_trap();
        if (Save_reformatter_definitions(again) != image) __builtin_trap();
    }
    HostScreen host;
    for (auto& group : definitions.groups) exercise(*group, host);
    ClearQueuedMessageBoxes();
    return 0;
}
