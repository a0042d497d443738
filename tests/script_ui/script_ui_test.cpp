// The script engine's GUI side: its boxes never block and a cancel closes
// them at once, and the select-script dialog offers the menu scripts with
// the remembered choice.
#include "script/ui/script_boxes_ui.h"

#include "foundation_ui_test_support.h"
#include "platform/text.h"
#include "script/script_authoring_services.h"
#include "script/script_engine.h"
#include "script/script_store.h"

#include <cstring>

namespace {

// Checks the script boxes and the select-script dialog through the service tables that the GUI
// binds in SetUp. A box is described by a PendingPromptRecord that the caller owns: Show fills in
// its window or, when intercepted, its answer, and Close ends it. The dialog is modal, so its test
// reads the list inside the shown hook and posts the closing messages to run once the dialog is
// up. TearDown takes hooks, interceptor and bindings away again, because they outlive a single
// test.
class ScriptUi : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        Bind_script_box_presenter();
        Bind_script_select_dialog();
    }
    void TearDown() override {
        // The hook captures locals of the test by reference, so it must not stay set after the
        // test has ended.
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        Bind_script_boxes({nullptr, nullptr});
        Reset_script_dialogs();
        Reset_script_store();
        uitest::drain();
    }
};

TEST_F(ScriptUi, BoxIsShownWithoutWaitingAndACancelClosesIt) {
    PendingPromptRecord record;
    record.text = u"Script \"S\" had a division by 0 error.";
    record.caption = u"Script Error";
    record.style = MB_OK;
    ASSERT_TRUE(Script_boxes().Show(&record));
    ASSERT_NE(record.window, nullptr) << "the box is up and the caller goes on";
    EXPECT_FALSE(record.done);
    const HWND box = static_cast<HWND>(record.window);
    EXPECT_TRUE(IsWindow(box));
    Script_boxes().Close(&record);
    // Close has filled in the record before any event is processed; the drain below then lets the
    // window's own end run, which must leave the answer alone.
    EXPECT_TRUE(record.done);
    EXPECT_EQ(record.answer, IDCANCEL);
    uitest::drain();
    EXPECT_FALSE(IsWindowVisible(box) && IsWindow(box)) << "closed at once";
    EXPECT_EQ(record.answer, IDCANCEL) << "the late end of the box wrote nothing";
}

TEST_F(ScriptUi, AnsweredBoxFillsItsRecord) {
    SetBoxInterceptor([](const BoxRequest&) -> std::optional<BoxAnswer> { return BoxAnswer{IDOK, {}}; });
    PendingPromptRecord record;
    record.text = u"x";
    record.caption = u"Script Error";
    ASSERT_TRUE(Script_boxes().Show(&record));
    // No drain is needed here: an intercepted box is already done when Show returns.
    EXPECT_TRUE(record.done);
    EXPECT_EQ(record.answer, IDOK);
}

TEST_F(ScriptUi, SelectDialogOffersTheScriptsAndTakesTheChoice) {
    std::vector<ScriptRecord*> scripts;
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        ScriptRecord* s = New_script();
        std::strcpy(s->name, name);
        scripts.push_back(s);
    }
    struct Case {
        const char* name;
        ScriptRecord* remembered;
        bool ok_at_start;
        int pick;  // row double-clicked, -1 cancel
        ScriptRecord* expected;
    };
    const Case cases[] = {
        {"nothing remembered, OK off, cancel", nullptr, false, -1, nullptr},
        {"remembered Beta selected, double-click Gamma", scripts[1], true, 2, scripts[2]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows;
        // -2 is neither a row nor the -1 for no selection, so a hook that never ran fails the
        // check.
        int selected = -2;
        bool ok_enabled = false;
        Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
            EXPECT_EQ(id, 229u);
            const LRESULT count = SendDlgItemMessage(dialog, 1209, LB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                char16_t buffer[256] = {};
                SendDlgItemMessage(dialog, 1209, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
                rows.push_back(Utf16ToUtf8(buffer));
            }
            selected = static_cast<int>(SendDlgItemMessage(dialog, 1209, LB_GETCURSEL, 0, 0));
            ok_enabled = IsWindowEnabled(GetDlgItem(dialog, IDOK));
            if (c.pick < 0) {
                PostToGuiThread([dialog] { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); });
                return;
            }
            // Setting the selection by message does not notify the dialog, as a user's click
            // would. The test therefore sends LBN_SELCHANGE and then LBN_DBLCLK itself, with the
            // code in the high word and the list's id in the low word.
            SendDlgItemMessage(dialog, 1209, LB_SETCURSEL, static_cast<WPARAM>(c.pick), 0);
            const HWND list = GetDlgItem(dialog, 1209);
            PostToGuiThread([dialog, list] {
                SendMessage(dialog, WM_COMMAND, (static_cast<WPARAM>(LBN_SELCHANGE) << 16) | 1209, reinterpret_cast<LPARAM>(list));
                SendMessage(dialog, WM_COMMAND, (static_cast<WPARAM>(LBN_DBLCLK) << 16) | 1209, reinterpret_cast<LPARAM>(list));
            });
        };
        EXPECT_EQ(Script_dialogs().Select_dialog(0, scripts, c.remembered), c.expected);
        EXPECT_EQ(rows, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_EQ(ok_enabled, c.ok_at_start);
        // Beta is row 1 of the list; with nothing remembered no row is selected.
        EXPECT_EQ(selected, c.remembered ? 1 : -1);
    }
    // The scripts are freed last, since the cases and the dialog point at them.
    for (ScriptRecord* s : scripts) Free_script(s, 1);
}

}  // namespace
