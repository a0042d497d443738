// Script capture's dialogs from their templates: Verify Screen Contents
// lists the screen's phrases, selects and deselects one a click and answers
// the chosen ones in list order; Field Data ID keeps its lists free of
// repeats, offers the symbologies with "Any" chosen, and answers what the
// user set. Both are run modal through the capture services, worked from
// the dialog-shown hook as a user works them; a picture of each is left in
// the build's screenshots folder.
#include "script/ui/capture_dialogs.h"

#include "foundation_ui_test_support.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_widget_access.h"

#include <QComboBox>
#include <QListWidget>

#include <sys/stat.h>

#include <algorithm>

namespace {

class CaptureDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        Reset_script_capture();
        Bind_capture_dialogs();
    }
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        Reset_script_capture();
        uitest::drain();
    }
    static std::string picture_path(const char* name) {
        const std::string folder = JoinPath(GetExecutableFolder(), "../screenshots");
        ::mkdir(folder.c_str(), 0755);
        return JoinPath(folder, name);
    }
};

std::vector<std::string> list_rows(HWND dialog, int list) {
    std::vector<std::string> rows;
    const LRESULT count = SendDlgItemMessage(dialog, list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char16_t buffer[256] = {};
        SendDlgItemMessage(dialog, list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        rows.push_back(Utf16ToUtf8(buffer));
    }
    return rows;
}

template <typename W>
W* widget_of(HWND dialog, int id) {
    QWidget* wrapper = WindowWidgetForInput(GetDlgItem(dialog, id));
    return wrapper ? qobject_cast<W*>(wrapper->focusProxy()) : nullptr;
}

// A user's click on a list item (multiple selection: it toggles).
void click_item(HWND dialog, int list, int row) {
    auto* view = widget_of<QListWidget>(dialog, list);
    ASSERT_NE(view, nullptr);
    view->item(row)->setSelected(!view->item(row)->isSelected());
}

void click(HWND dialog, int id) { SendDlgItemMessage(dialog, id, BM_CLICK, 0, 0); }

const std::vector<ScreenPhrase> PHRASES = {
    {1, 2, "Sign On"}, {3, 10, "User"}, {3, 30, "Password"}, {5, 1, "Program/procedure"}};

TEST_F(CaptureDialogs, VerifyListsThePhrasesAndAnswersTheClickedOnesInListOrder) {
    struct Case {
        const char* name;
        std::vector<int> clicks;  // rows clicked in turn
        bool ok;                  // OK pressed (else Cancel)
        bool ok_enabled;          // after the clicks
        bool answered;
        std::vector<int> selected;
    };
    const Case cases[] = {
        {"two chosen out of order", {2, 0}, true, true, true, {0, 2}},
        {"a second click deselects", {1, 3, 1}, true, true, true, {3}},
        {"everything deselected: OK is Cancel", {1, 1}, true, false, false, {}},
        {"cancelled", {0}, false, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows;
        bool ok_at_start = true;
        bool ok_after = false;
        Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
            EXPECT_EQ(id, VERIFY_SCREEN_DIALOG);
            rows = list_rows(dialog, VERIFY_PHRASE_LIST);
            ok_at_start = IsWindowEnabled(GetDlgItem(dialog, IDOK));
            EXPECT_EQ(SendDlgItemMessage(dialog, VERIFY_PHRASE_LIST, LB_GETITEMDATA, 2, 0), (30 << 16) | 3);
            PostToGuiThread([&, dialog] {
                for (int row : c.clicks) click_item(dialog, VERIFY_PHRASE_LIST, row);
                ok_after = IsWindowEnabled(GetDlgItem(dialog, IDOK));
                if (c.ok_enabled && c.clicks.size() == 2) SaveWindowSnapshot(dialog, picture_path("capture_verify_screen.png"));
                // A disabled OK is still sent by a program; the dialog ends as Cancel.
                SendMessage(dialog, WM_COMMAND, c.ok ? IDOK : IDCANCEL, 0);
            });
        };
        std::vector<int> selected;
        EXPECT_EQ(Capture_services().Verify_screen(0, PHRASES, &selected), c.answered);
        EXPECT_EQ(rows, (std::vector<std::string>{"1,2\tSign On", "3,10\tUser", "3,30\tPassword",
                                                  "5,1\tProgram/procedure"}));
        EXPECT_FALSE(ok_at_start);
        EXPECT_EQ(ok_after, c.ok_enabled);
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(CaptureDialogs, FieldDataIdKeepsItsListsAndAnswersWhatWasSet) {
    FieldDataIdAnswer answer;
    std::vector<std::string> ids_after_adds;
    std::string combo_last;
    std::string combo_chosen;
    std::string edit_after_add;
    Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
        EXPECT_EQ(id, FIELD_DATA_ID_DIALOG);
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, FIELD_DATA_ID_EDIT));
        auto* combo = widget_of<QComboBox>(dialog, FIELD_SYMBOLOGY_COMBO);
        ASSERT_NE(combo, nullptr);
        combo_last = combo->itemText(combo->count() - 1).toStdString();
        combo_chosen = combo->currentText().toStdString();
        PostToGuiThread([&, dialog] {
            CheckDlgButton(dialog, FIELD_PREFIX_CHECK, BST_CHECKED);
            SetDlgItemText(dialog, FIELD_PREFIX_EDIT, u"P:");
            CheckDlgButton(dialog, FIELD_APPEND_CHECK, BST_CHECKED);
            // "A" is refused once "A1" is listed: an item already begins with it.
            for (const char16_t* text : {u"A1", u"A", u"B2", u"A1"}) {
                SetDlgItemText(dialog, FIELD_DATA_ID_EDIT, text);
                click(dialog, FIELD_DATA_ID_ADD);
            }
            edit_after_add = Utf16ToUtf8(GetDlgItemText(dialog, FIELD_DATA_ID_EDIT));
            ids_after_adds = list_rows(dialog, FIELD_DATA_ID_LIST);
            // Deleting the selected B2 selects the one before it.
            SendDlgItemMessage(dialog, FIELD_DATA_ID_LIST, LB_SETCURSEL, 1, 0);
            click(dialog, FIELD_DATA_ID_DELETE);
            EXPECT_EQ(SendDlgItemMessage(dialog, FIELD_DATA_ID_LIST, LB_GETCURSEL, 0, 0), 0);
            click(dialog, FIELD_SYMBOLOGY_ADD);  // "Any"
            click(dialog, FIELD_SYMBOLOGY_ADD);  // not twice
            CheckDlgButton(dialog, FIELD_AND_OR_CHECK, BST_CHECKED);
            SaveWindowSnapshot(dialog, picture_path("capture_field_data_id.png"));
            click(dialog, IDOK);
        });
    };
    ASSERT_TRUE(Capture_services().Field_data_id(0, 4, &answer));
    EXPECT_EQ(combo_last, "Any");
    EXPECT_EQ(combo_chosen, "Any");
    EXPECT_EQ(ids_after_adds, (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(edit_after_add, "A1") << "a refused text stays in the edit";
    EXPECT_TRUE(answer.prefix_on);
    EXPECT_EQ(answer.prefix, "P:");
    EXPECT_FALSE(answer.com_data_field);
    EXPECT_TRUE(answer.append_scan_data);
    EXPECT_EQ(answer.data_ids, (std::vector<std::string>{"A1"}));
    EXPECT_EQ(answer.symbology_ids, (std::vector<std::string>{"Any"}));
    EXPECT_TRUE(answer.and_or_with_data_id);
}

TEST_F(CaptureDialogs, FieldDataIdCancelledAnswersNothing) {
    Dialog_hooks().Shown = [](HWND dialog, UINT) { PostToGuiThread([dialog] { click(dialog, IDCANCEL); }); };
    FieldDataIdAnswer answer;
    EXPECT_FALSE(Capture_services().Field_data_id(0, 4, &answer));
    EXPECT_TRUE(answer.data_ids.empty());
}

TEST(CaptureSymbologies, TheFirstNameOfEachScanTypeThenAny) {
    const std::vector<std::string> names = Capture_symbology_choices();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.back(), "Any");
    // No name twice: one entry per scan type.
    std::vector<std::string> sorted(names.begin(), names.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // In the order of the name table, not of the codes: the table lists
    // MATRIX 2 OF 5 (122) after CODABLOCK (164).
    EXPECT_EQ(names.front(), "UPCE0");
    const auto codablock = std::find(names.begin(), names.end(), "CODABLOCK");
    ASSERT_NE(codablock, names.end());
    ASSERT_NE(codablock + 1, names.end());
    EXPECT_EQ(*(codablock + 1), "MATRIX 2 OF 5");
    EXPECT_EQ(names[names.size() - 2], "COM PORT");
}

}  // namespace
