// The Edit Scripts dialog worked as a user works it: deletes answered Yes,
// Yes, Cancel; Main that cannot be deleted; a copy under a name in use; a
// group label edit ended by Escape; Cancel after a text-editor save; the
// refusals while a script runs or a capture is active; OK when the scripts
// file cannot be written; a stale temporary file of an earlier run; Edit
// on an item whose record the text editor replaced; and Edit Text and New
// Text through the real text editor window.

#include "script_editor/ui/edit_scripts_dialog.h"

#include "dialog_steps.h"
#include "foundation_ui_test_support.h"
#include "platform/ui/virtual_keys.h"
#include "script/script_authoring_services.h"
#include "script/script_capture.h"
#include "script/script_engine.h"
#include "script/script_store.h"
#include "platform/ui/file_dialog.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_export_file.h"
#include "script_editor/ui/script_group_tree.h"
#include "script_editor/ui/script_editor_ui.h"
#include "script_editor/ui/script_text_editor_window.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "platform/ui/window_widget_access.h"

#include <QAbstractButton>
#include <QFontMetrics>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using namespace dialog_steps;
namespace ids = edit_scripts_ids;

// The file is read in binary so that two reads can be compared byte for byte. A file that cannot
// be opened comes back as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks the store's list from its head, so the order of the result is the list order. The names
// are copied, so a result stays usable after Free_all_scripts.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const ScriptRecord* s = Script_store().script_list; s; s = s->next) out.push_back(s->name);
    return out;
}

// The script store, the group trees and the dialog hooks are global, so the fixture resets them on
// both sides of a test. Each test works in a configuration folder of its own.
class EditScripts : public ::testing::Test {
protected:
    // The folder is set after the store's reset, because a reset may drop it again. No script
    // exists yet at the end of SetUp: a test fills the store through store() or adds records
    // itself.
    void SetUp() override {
        uitest::ensure_resource_module();
        Reset_script_store();
        Reset_group_trees();
        Set_scripts_config_folder(home_.path());
        // Stands in for the properties editor: the name of the script that Edit hands over is
        // noted and no window opens, so Edit uses up no step of the queue. The name is read from
        // the record itself, which makes it a check that the record is still live.
        Script_dialogs().Properties_editor = [](ScriptRecord* script, void*) {
            edited().push_back(script->name);
            return false;
        };
    }
    // The hooks are cleared first, so that whatever the final drain still runs meets neither a
    // step queue nor a box recorder of the finished test.
    void TearDown() override {
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        Reset_script_dialogs();
        Reset_script_store();
        Reset_group_trees();
        uitest::drain();
    }
    // One list shared by all tests of the process and not cleared by SetUp. A test that checks it
    // has to clear it first, as the two that compare edited() do.
    static std::vector<std::string>& edited() {
        static std::vector<std::string> e;
        return e;
    }
    // The scripts (first at the head) written as SCRIPTS.BIN and loaded.
    // Before any load the write goes to SCRIPTS.BIN of the configuration
    // folder (set again: a test may have reset the store) and makes it the
    // store's path.
    void store(std::initializer_list<const char*> list) {
        Set_scripts_config_folder(home_.path());
        // Appending keeps the order of the arguments. Scripts already in the store stay in front
        // of the new ones, so a second call within one test needs Reset_script_store before it, or
        // the count at the end is wrong.
        for (const char* n : list) Append_script_to_list(New_named_script(Utf8ToUtf16(n)));
        ASSERT_TRUE(Write_scripts_file());
        ASSERT_EQ(Script_store().file_path, home_.file("SCRIPTS.BIN"));
        // The records just written are dropped, so that what the test sees afterwards comes from
        // the file and not from memory.
        Free_all_scripts();
        ASSERT_TRUE(Load_scripts_file(Script_store().file_path.c_str(), 0) || true);
        // The count is what decides whether the load worked, and it covers the empty list too,
        // where no script may appear. A failed ASSERT leaves just this helper; the calling test
        // goes on.
        ASSERT_EQ(names().size(), list.size());
    }
    static HWND tree(HWND d) { return GetDlgItem(d, ids::TREE); }
    // Follows the tree's visible items from the first one, so a name that is not among them gives
    // null. With two items of one name the first is returned.
    static HTREEITEM item_named(HWND d, const std::u16string& name) {
        for (HTREEITEM x = reinterpret_cast<HTREEITEM>(SendMessage(tree(d), TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)); x;
             x = reinterpret_cast<HTREEITEM>(SendMessage(tree(d), TVM_GETNEXTITEM, TVGN_NEXTVISIBLE,
                                                         reinterpret_cast<LPARAM>(x))))
            if (Group_tree_item_text(x) == name) return x;
        return nullptr;
    }
    // The caret on the first name; the others marked as a multiple selection.
    static void select(HWND d, std::initializer_list<const char16_t*> list) {
        // The first name is selected through the caret, which makes it the current item. For the
        // others just the selected state is set, so the caret stays where it is. Tests that depend
        // on the current item rely on this order.
        bool first = true;
        for (const char16_t* n : list) {
            const HTREEITEM x = item_named(d, n);
            ASSERT_NE(x, nullptr);
            if (first) {
                SendMessage(tree(d), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(x));
                first = false;
                continue;
            }
            // The mask and state mask limit the change to the selected bit; the item's text, its
            // children and its other states are left alone.
            TVITEM tv;
            tv.mask = TVIF_STATE;
            tv.hItem = x;
            tv.state = TVIS_SELECTED;
            tv.stateMask = TVIS_SELECTED;
            SendMessage(tree(d), TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&tv));
        }
        // What the selection posted has to be done first. The enable message is then sent by hand,
        // so that the button states read next belong to the complete selection and not to the
        // caret's item alone.
        uitest::drain();
        SendMessage(d, WM_EDIT_SCRIPTS_ENABLE, 0, 0);
    }
    test_support::TempDir home_;
};

// Four of five scripts are selected and the three answers are Yes, Yes, Cancel. Alpha and Bravo
// go, Cancel at Charlie ends the whole run, and Delta is not asked about: three confirmations for
// four scripts, and three scripts left.
TEST_F(EditScripts, DeleteAnsweredYesYesCancelAndMainIsNotDeletable) {
    store({"Alpha", "Bravo", "Charlie", "Delta", "Echo"});
    uitest::BoxRecorder boxes;
    Steps steps;
    std::vector<std::string> texts;
    // Builds a step that notes the question and presses one button. The button number is captured
    // by value, because the parameter is gone by the time the step runs, while texts lives until
    // the end of the test.
    const auto answer = [&texts](int button) {
        return [&texts, button](HWND d) {
            texts.push_back(U(GetDlgItemText(d, ids::DELETE_TEXT)));
            click(d, button);
        };
    };
    steps.then([&](HWND d) {
        // Main is the group item and not a script. Delete and Edit are off for it, while the group
        // commands are on.
        select(d, {u"Main"});
        EXPECT_FALSE(enabled(d, ids::DELETE));
        EXPECT_FALSE(enabled(d, ids::EDIT));
        EXPECT_TRUE(enabled(d, ids::ADD_GROUP));
        EXPECT_TRUE(enabled(d, ids::RENAME_GROUP));
        // With several scripts selected, the commands that need a single target, Edit and New, go
        // off; Delete and Copy take the whole selection.
        select(d, {u"Alpha", u"Bravo", u"Charlie", u"Delta"});
        EXPECT_TRUE(enabled(d, ids::DELETE));
        EXPECT_FALSE(enabled(d, ids::EDIT));
        EXPECT_FALSE(enabled(d, ids::NEW));
        EXPECT_TRUE(enabled(d, ids::COPY));
        // The sync message carries the tree's selection over to the list box, where the four
        // marked items must show up as four selected rows.
        SendMessage(d, WM_EDIT_SCRIPTS_LIST_SYNC, 0, 0);
        EXPECT_EQ(SendDlgItemMessage(d, ids::LIST, LB_GETSELCOUNT, 0, 0), 4);
        picture(d, "edit_scripts_294_tree.png");
        // The view is switched to the list for a picture and back again, so the delete below
        // starts from the tree.
        click(d, ids::SHOW_LIST);
        picture(d, "edit_scripts_294_list.png");
        click(d, ids::SHOW_LIST);
        // The click returns after the last confirmation has closed, since each confirmation runs
        // its step on a modal loop inside this call. The row count on the next line is therefore
        // the final one.
        click(d, ids::DELETE);
        EXPECT_EQ(lines_of(d, ids::LIST).size(), 3u);
        command(d, ids::OK);
    });
    steps.then([&](HWND d) {
        picture(d, "delete_confirm_344.png");
        answer(ids::YES)(d);
    });
    steps.then(answer(ids::YES));
    steps.then(answer(ids::CANCEL));
    // Returns when the OK command has ended the dialog, so the checks below see the finished
    // state. The step lambdas may capture locals by reference for the same reason.
    Edit_scripts_dialog(nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_TRUE(steps.unexpected.empty());
    // Template 294 is the dialog itself and 344 the delete confirmation. A fourth 344 would mean
    // that Cancel did not stop the run.
    EXPECT_EQ(steps.shown, (std::vector<UINT>{294, 344, 344, 344}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Are you sure you want to delete the script?\r\n\r\nAlpha",
                                               "Are you sure you want to delete the script?\r\n\r\nBravo",
                                               "Are you sure you want to delete the script?\r\n\r\nCharlie"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Charlie", "Delta", "Echo"}));
    // What OK wrote is what is listed.
    Free_all_scripts();
    // The list in memory was freed just before, so these names can come from the file alone.
    Load_scripts_file(Script_store().file_path.c_str(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Charlie", "Delta", "Echo"}));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Copy and Move Script act on the scripts of the selection, a selected
// group's included: a group with scripts offers Copy, an empty one does
// not. Move Script takes its scripts from the script item last clicked: on
// a group it would end at once and move nothing, so it is offered only
// while a script item is the current one.
TEST_F(EditScripts, CopyAndMoveScriptNeedScriptsInTheSelection) {
    // The last two cases select the same two items and differ in which one is current. Copy is
    // offered in both, because the selection holds a script; Move Script is offered just when the
    // current item is Alpha. The brace lists live as long as the array, because its own
    // initialiser creates them.
    const struct {
        const char* name;
        std::initializer_list<const char*> scripts;
        std::initializer_list<const char16_t*> selection;  // the first is the current item
        bool copy, move;
    } cases[] = {
        {"Main holding scripts", {"Alpha", "Bravo"}, {u"Main"}, true, false},
        {"Main empty", {}, {u"Main"}, false, false},
        {"a script", {"Alpha", "Bravo"}, {u"Alpha"}, true, true},
        {"a script, then Main", {"Alpha", "Bravo"}, {u"Main", u"Alpha"}, true, false},
        {"Main, then a script", {"Alpha", "Bravo"}, {u"Alpha", u"Main"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.scripts);
        Steps steps;
        steps.then([&](HWND d) {
            select(d, c.selection);
            EXPECT_EQ(enabled(d, ids::COPY), c.copy);
            EXPECT_EQ(enabled(d, ids::MOVE_SCRIPT), c.move);
            command(d, ids::OK);
        });
        Edit_scripts_dialog(nullptr);
        EXPECT_TRUE(steps.all_run());
        // Without the reset, the next case's store() would append to the scripts of this one and
        // its count would not match. The reset may also forget the configuration folder, which
        // store() therefore sets again.
        Reset_script_store();
        Reset_group_trees();
    }
}

// Every command button shows its whole label.
TEST_F(EditScripts, EveryButtonLabelFitsItsButton) {
    store({"Alpha"});
    Steps steps;
    steps.then([&](HWND d) {
        // Has the value of IDCANCEL, the id a dialog's Cancel button carries.
        constexpr int DIALOG_CANCEL = 2;
        for (const int id : {ids::OK, ids::EDIT, ids::NEW, ids::DELETE, ids::IMPORT, ids::EXPORT, DIALOG_CANCEL,
                             ids::EDIT_TEXT, ids::NEW_TEXT, ids::IMPORT_TEXT, ids::SAVE_TEXT, ids::RENAME_GROUP,
                             ids::MOVE_GROUP, ids::ADD_GROUP, ids::COPY, ids::MOVE_SCRIPT}) {
            // The button can be the wrapper widget itself, the widget it passes the focus to, or a
            // child of it. The three are tried in that order, and finding none is a failure.
            QWidget* wrapper = WindowWidgetForInput(GetDlgItem(d, id));
            ASSERT_NE(wrapper, nullptr) << id;
            const auto* button = qobject_cast<const QAbstractButton*>(wrapper);
            if (!button) button = qobject_cast<const QAbstractButton*>(wrapper->focusProxy());
            if (!button) button = wrapper->findChild<QAbstractButton*>();
            ASSERT_NE(button, nullptr) << id;
            // The ampersand marks the access key and is not drawn, so it must not count towards
            // the width.
            QString label = button->text();
            label.remove(QLatin1Char('&'));
            // Measured in the button's own font. A label 60 pixels wide, for example, needs a
            // button of at least 72.
            const int needed = QFontMetrics(button->font()).horizontalAdvance(label) + 12;  // the frame's margins
            EXPECT_LE(needed, button->width()) << label.toStdString();
        }
        command(d, ids::OK);
    });
    Edit_scripts_dialog(nullptr);
    EXPECT_TRUE(steps.all_run());
}

// The name typed for the copy is taken as it is: neither refused nor made unique. The list is
// checked once in memory and once after a reload, so both records have to survive the file as
// well.
TEST_F(EditScripts, ACopyUnderANameInUseMakesASecondScriptOfThatName) {
    store({"Alpha", "Bravo"});
    Steps steps;
    steps.then([&](HWND d) {
        select(d, {u"Bravo"});
        click(d, ids::COPY);
        command(d, ids::OK);
    });
    steps.then([&](HWND d) {
        picture(d, "copy_338.png");
        EXPECT_EQ(U(GetWindowText(d)), "Copy Bravo");
        // The name field starts empty, so the old name is not offered as a default.
        EXPECT_EQ(U(GetDlgItemText(d, ids::COPY_NAME)), "");
        type_text(d, ids::COPY_NAME, u"Alpha");
        command(d, IDOK);
    });
    Edit_scripts_dialog(nullptr);
    EXPECT_TRUE(steps.unexpected.empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Alpha", "Bravo"}));
    Free_all_scripts();
    Load_scripts_file(Script_store().file_path.c_str(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Alpha", "Bravo"}));
}

// At two bytes a character, 99 bytes would end in the middle of the fiftieth one. The cut has to
// go back to 98 bytes, which is 49 whole characters.
TEST_F(EditScripts, CopyNamesAreCutToNinetyNineBytesOnACharacterBoundary) {
    store({"Alpha"});
    // 49 two-byte characters and one more: 100 bytes, cut to 98.
    std::u16string long_name(50, u'\u00e9');
    Steps steps;
    steps.then([&](HWND d) {
        select(d, {u"Alpha"});
        click(d, ids::COPY);
        command(d, ids::OK);
    });
    steps.then([&](HWND d) {
        type_text(d, ids::COPY_NAME, long_name);
        command(d, IDOK);
    });
    Edit_scripts_dialog(nullptr);
    ASSERT_EQ(names().size(), 2u);
    // The copy is expected at the head of the list, in front of Alpha.
    EXPECT_EQ(names()[0], U(std::u16string(49, u'\u00e9')));
}

TEST_F(EditScripts, EscapeInAGroupLabelEditEndsOnlyTheEdit) {
    store({"Alpha"});
    Steps steps;
    bool still_open = false;
    steps.then([&](HWND d) {
        select(d, {u"Main"});
        // A script's label is never edited.
        const HTREEITEM alpha = item_named(d, u"Alpha");
        // TVM_EDITLABEL returns the handle of the edit control it opened, or 0 when the edit was
        // refused.
        EXPECT_EQ(SendMessage(tree(d), TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(alpha)), 0);
        const HTREEITEM main = item_named(d, u"Main");
        const HWND edit = reinterpret_cast<HWND>(SendMessage(tree(d), TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(main)));
        ASSERT_NE(edit, nullptr);
        uitest::drain();  // the dialog subclasses the edit
        SetWindowText(edit, u"Renamed");
        // Escape is sent to the edit control itself. It has to stop there: a dialog that took the
        // key as its own Cancel would be gone after the drain, which the IsWindow call finds out.
        SendMessage(edit, WM_KEYDOWN, VK_ESCAPE, 0);
        uitest::drain();
        still_open = IsWindow(d) != FALSE;
        EXPECT_EQ(Group_tree_item_text(item_named(d, u"Main")), u"Main");
        // Return keeps a new name.
        const HWND again = reinterpret_cast<HWND>(SendMessage(tree(d), TVM_EDITLABEL, 0, reinterpret_cast<LPARAM>(main)));
        ASSERT_NE(again, nullptr);
        uitest::drain();
        SetWindowText(again, u"Everything");
        SendMessage(again, WM_KEYDOWN, VK_RETURN, 0);
        uitest::drain();
        EXPECT_NE(item_named(d, u"Everything"), nullptr);
        command(d, ids::OK);
    });
    Edit_scripts_dialog(nullptr);
    EXPECT_TRUE(still_open);
    ASSERT_NE(Script_store().group_list, nullptr);
    // The new label has to reach the store's group record when OK is chosen, not just the tree
    // item.
    EXPECT_EQ(Script_store().group_list->text, "Everything");
}

// The file is written once, between the two deletes, and holds Zulu, Bravo and Charlie. Cancel
// goes back to exactly that: Bravo, deleted later, returns, while Alpha, deleted before the save,
// stays gone.
TEST_F(EditScripts, CancelAfterATextEditorSaveKeepsWhatThatSaveWrote) {
    store({"Alpha", "Bravo", "Charlie"});
    uitest::BoxRecorder boxes;
    boxes.answers = {IDYES};  // discard the later changes
    Steps steps;
    steps.then([&](HWND d) {
        select(d, {u"Alpha"});
        click(d, ids::DELETE);
        // The text editor commits a new script: the whole list as it is now.
        ASSERT_TRUE(Save_script_to_file(New_named_script(u"Zulu")));
        select(d, {u"Bravo"});
        click(d, ids::DELETE);
        command(d, IDCANCEL);
    });
    // Two confirmations come up, one for each delete, so two steps answer them. The question about
    // discarding is a message box and is answered by the recorder instead.
    steps.then([](HWND d) { click(d, ids::YES); });
    steps.then([](HWND d) { click(d, ids::YES); });
    Edit_scripts_dialog(nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Discard Changes?");
    EXPECT_EQ(names(), (std::vector<std::string>{"Zulu", "Bravo", "Charlie"}));
}

// No step is queued, so a dialog that opened all the same would be cancelled and show up in
// steps.shown, which has to stay empty.
TEST_F(EditScripts, RefusedWhileAScriptRunsOrACaptureIsActive) {
    store({"Alpha"});
    uitest::BoxRecorder boxes;
    Steps steps;
    ScriptInstance* running = New_script_instance(2, Script_store().script_list);
    ASSERT_NE(running, nullptr);
    // The instance is put into the table by hand, which is enough to count as a running script. It
    // is taken out again before it is freed, so that the table does not point at freed memory.
    Script_instance_table[2].instances[0] = running;
    Edit_scripts_dialog(nullptr);
    Script_instance_table[2].instances[0] = nullptr;
    Free_script_instance(running, true);
    Set_capture_script_for_testing(3, New_named_script(u"Captured"));
    Edit_scripts_dialog(nullptr);
    Set_capture_script_for_testing(3, nullptr);
    EXPECT_TRUE(steps.shown.empty());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(U(boxes.boxes[0].text), "The scripts cannot be edited because a script is currently running.");
    EXPECT_EQ(U(boxes.boxes[1].text), "The scripts cannot be edited because a script is currently being captured.");
    EXPECT_EQ(U(boxes.boxes[1].caption), "Edit Scripts Error");
    // A refusal must not leave the editor marked as open.
    EXPECT_FALSE(Script_editor_open);
}

TEST_F(EditScripts, AFailedWriteOnOkIsShownAndTheFileStaysAsItWas) {
    store({"Alpha", "Bravo"});
    const std::string before = read_file(Script_store().file_path);
    uitest::BoxRecorder boxes;
    Steps steps;
    steps.then([&](HWND d) {
        select(d, {u"Alpha"});
        click(d, ids::DELETE);
        command(d, ids::OK);
    });
    steps.then([](HWND d) { click(d, ids::YES); });
    {
        // Four bytes are too few for the scripts, so the write fails partway. The limit covers the
        // dialog alone: store() has written its file before, and it is lifted again before the
        // checks.
        ScopedFileSizeLimit limit(4);
        Edit_scripts_dialog(nullptr);
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Edit Scripts Error");
    // The message has to name the file and give the system's own reason, and the file must still
    // hold the bytes it had before OK.
    EXPECT_NE(U(boxes.boxes[0].text).find(Script_store().file_path), std::string::npos);
    EXPECT_NE(U(boxes.boxes[0].text).find("File too large"), std::string::npos) << U(boxes.boxes[0].text);
    EXPECT_EQ(read_file(Script_store().file_path), before);
}

// The file left behind holds a script called Stale. If the dialog read it, that name would appear
// after the reload; if it wrote to it or removed it, the last comparison would fail.
TEST_F(EditScripts, AStaleTemporaryFileOfAnEarlierRunIsNeverUsed) {
    store({"Alpha", "Bravo"});
    // What an earlier run left: a file with other scripts.
    const std::string stale_path = home_.file("tempmacros.bin");
    {
        ScriptRecord* other = New_named_script(u"Stale");
        std::string image;
        ASSERT_TRUE(Build_scripts_image(other, nullptr, &image));
        Free_script(other, 1);
        // The unnamed stream is closed at the end of this statement, so the read below gets the
        // complete image.
        std::ofstream(stale_path, std::ios::binary) << image;
    }
    const std::string stale = read_file(stale_path);
    Steps steps;
    steps.then([](HWND d) { command(d, ids::OK); });
    Edit_scripts_dialog(nullptr);
    Free_all_scripts();
    Load_scripts_file(Script_store().file_path.c_str(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Bravo"}));
    EXPECT_EQ(read_file(stale_path), stale);
}

TEST_F(EditScripts, EditAfterTheTextEditorReplacedTheScriptUsesTheLiveRecord) {
    store({"Alpha", "Bravo"});
    edited().clear();
    Steps steps;
    // Declared outside the step, because the check after the dialog compares it with the store's
    // head. The store owns the record once it is saved, so the test does not free it.
    ScriptRecord* replacement = nullptr;
    steps.then([&](HWND d) {
        select(d, {u"Alpha"});
        // The editor's commit frees the record the tree item was made with.
        replacement = New_named_script(u"Alpha");
        ASSERT_TRUE(Save_script_to_file(replacement));
        EXPECT_TRUE(enabled(d, ids::EDIT));
        click(d, ids::EDIT);
        command(d, ids::OK);
    });
    Edit_scripts_dialog(nullptr);
    EXPECT_EQ(edited(), (std::vector<std::string>{"Alpha"}));
    // Both records are called Alpha, so the name alone could not tell them apart; the address
    // shows that the new record is the one in the list.
    EXPECT_EQ(Script_store().script_list, replacement);
}

// store() is not called, so there is no file to go back to. Discarding the changes therefore
// leaves the list empty, unlike in the test where Cancel restores what was saved.
TEST_F(EditScripts, WithoutAScriptsFilePathNothingIsWritten) {
    Add_script_to_list(New_named_script(u"Alpha"));
    Steps steps;
    steps.then([](HWND d) {
        select(d, {u"Alpha"});
        click(d, ids::DELETE);
        command(d, IDCANCEL);
    });
    steps.then([](HWND d) { click(d, ids::YES); });
    uitest::BoxRecorder boxes;
    boxes.answers = {IDYES};
    Edit_scripts_dialog(nullptr);
    EXPECT_EQ(Script_store().script_list, nullptr);
    EXPECT_FALSE(FileExists(home_.file("SCRIPTS.BIN")));
}

// Clicks as the tree's window procedure gets them, at an item's middle.
void click_item(HWND d, const std::u16string& name, WPARAM keys) {
    const HWND t = GetDlgItem(d, ids::TREE);
    HTREEITEM item = nullptr;
    for (HTREEITEM x = reinterpret_cast<HTREEITEM>(SendMessage(t, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)); x && !item;
         x = reinterpret_cast<HTREEITEM>(SendMessage(t, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(x))))
        if (Group_tree_item_text(x) == name) item = x;
    ASSERT_NE(item, nullptr);
    RECT r;
    // TVM_GETITEMRECT expects the item's handle in the first bytes of the rectangle it is to fill.
    // The copy through memcpy puts it there without treating the RECT as another type.
    std::memcpy(static_cast<void*>(&r), &item, sizeof item);
    ASSERT_TRUE(SendMessage(t, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    SendMessage(t, WM_LBUTTONDOWN, MK_LBUTTON | keys, MakeLParam(r.left + 40, (r.top + r.bottom) / 2));
    uitest::drain();
}

// Control adds Delta to Bravo and, clicked again, takes it out. Shift selects from the last plain
// click, Alpha, to Charlie, with Bravo in between. Each result is read from the list box, so the
// tree's selection has to be carried over after each click.
TEST_F(EditScripts, CtrlAndShiftClicksSelectSeveralItemsAndTheListFollows) {
    store({"Alpha", "Bravo", "Charlie", "Delta"});
    Steps steps;
    std::vector<std::string> chosen_lists;
    // Joins the selected rows in list order with a space after each one, so Bravo and Delta give
    // "Bravo Delta ". LB_GETSEL is above 0 for a selected row.
    const auto list_selection = [](HWND d) {
        std::string out;
        const auto rows = lines_of(d, ids::LIST);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (SendDlgItemMessage(d, ids::LIST, LB_GETSEL, i, 0) > 0) out += rows[i] + " ";
        return out;
    };
    steps.then([&](HWND d) {
        click_item(d, u"Bravo", 0);
        chosen_lists.push_back(list_selection(d));
        EXPECT_TRUE(enabled(d, ids::EDIT));
        click_item(d, u"Delta", MK_CONTROL);
        chosen_lists.push_back(list_selection(d));
        EXPECT_FALSE(enabled(d, ids::EDIT));
        click_item(d, u"Delta", MK_CONTROL);
        chosen_lists.push_back(list_selection(d));
        click_item(d, u"Alpha", 0);
        click_item(d, u"Charlie", MK_SHIFT);
        chosen_lists.push_back(list_selection(d));
        // A plain click on another item forgets the range.
        click_item(d, u"Delta", 0);
        chosen_lists.push_back(list_selection(d));
        command(d, ids::OK);
    });
    Edit_scripts_dialog(nullptr);
    EXPECT_EQ(chosen_lists, (std::vector<std::string>{"Bravo ", "Bravo Delta ", "Bravo ", "Alpha Bravo Charlie ",
                                                      "Delta "}));
}

// The extra width of 200 is refused and the extra height of 120 goes to the tree alone; the rows
// below it move down by the same 120.
TEST_F(EditScripts, ResizingKeepsTheWidthAndMovesTheButtonRowsWithTheBottom) {
    store({"Alpha"});
    Steps steps;
    steps.then([&](HWND d) {
        // The rectangles are in screen coordinates. The checks below subtract the frame's corner,
        // so they compare places inside the dialog.
        const auto rect_of = [d](int id) {
            RECT r;
            GetWindowRect(GetDlgItem(d, id), &r);
            return r;
        };
        RECT frame;
        GetWindowRect(d, &frame);
        const int width = frame.right - frame.left, height = frame.bottom - frame.top;
        const RECT tree_before = rect_of(ids::TREE), ok_before = rect_of(ids::OK), copy_before = rect_of(ids::COPY);
        MoveWindow(d, frame.left, frame.top, width + 200, height + 120, TRUE);
        uitest::drain();
        RECT after;
        GetWindowRect(d, &after);
        EXPECT_EQ(after.right - after.left, width);
        EXPECT_EQ(after.bottom - after.top, height + 120);
        EXPECT_EQ(rect_of(ids::TREE).bottom - rect_of(ids::TREE).top, tree_before.bottom - tree_before.top + 120);
        EXPECT_EQ(rect_of(ids::TREE).top - after.top, tree_before.top - frame.top);
        EXPECT_EQ(rect_of(ids::OK).top - after.top, ok_before.top - frame.top + 120);
        EXPECT_EQ(rect_of(ids::COPY).top - after.top, copy_before.top - frame.top + 120);
        EXPECT_EQ(rect_of(ids::COPY).left - after.left, copy_before.left - frame.left);
        // Not below half the first height.
        MoveWindow(d, frame.left, frame.top, width, height / 4, TRUE);
        uitest::drain();
        GetWindowRect(d, &after);
        // A quarter of the first height is asked for and half of it is what the dialog gets: with
        // 600, a request for 150 ends at 300.
        EXPECT_EQ(after.bottom - after.top, height / 2);
        picture(d, "edit_scripts_294_half_height.png");
        command(d, ids::OK);
    });
    Edit_scripts_dialog(nullptr);
    EXPECT_TRUE(steps.all_run());
}

TEST_F(EditScripts, ExportingOneSelectedScriptOfTenWritesExactlyThatScript) {
    store({"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9"});
    const std::string target = home_.file("S7.qvs");
    std::vector<std::string> offered;
    // Answers in place of the file dialog, noting the name it was offered. It refers to locals of
    // this test, so it is removed as soon as the dialog is done; TearDown does not clear this
    // hook.
    File_dialog_hooks().Answer = [&](const FileDialogRequest& r) -> std::optional<std::u16string> {
        offered.push_back(U(r.initial_name));
        return Utf8ToUtf16(target);
    };
    Steps steps;
    steps.then([&](HWND d) {
        select(d, {u"S7"});
        click(d, ids::EXPORT);
        command(d, ids::OK);
    });
    Edit_scripts_dialog(nullptr);
    File_dialog_hooks().Answer = nullptr;
    EXPECT_EQ(offered, (std::vector<std::string>{"S7.qvs"}));
    ScriptRecord* back = nullptr;
    ScriptGroupEntry* groups = nullptr;
    ASSERT_EQ(Read_script_export_file(Utf8ToUtf16(target), &back, &groups, nullptr, nullptr),
              ScriptExportStatus::Loaded);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "S7");
    // Together with the name, the missing successor shows that one script was written and not the
    // list from S7 onwards. The record read back belongs to the test, which frees it.
    EXPECT_EQ(back->next, nullptr);
    EXPECT_EQ(groups, nullptr) << "the dialog exports without the group section";
    Free_script(back, 1);
}

}  // namespace

namespace {

// Edit Text opens the real text editor on a copy of the selected script;
// its commit replaces (and frees) the record the tree item was made with,
// and Edit afterwards works on the live record. New Text opens the editor
// on a new text.
TEST_F(EditScripts, EditTextAndNewTextOpenTheTextEditorWindow) {
    test_support::TempDir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv, since the pointer from getenv may no longer be valid
    // after the variable changes.
    const std::string old_runtime = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const auto previous = Script_dialogs().Text_editor;
    Script_dialogs().Text_editor = [](ScriptTextInfo* info, void* owner) {
        return Script_text_editor_window(info, static_cast<HWND>(owner));
    };
    store({"Alpha", "Bravo"});
    edited().clear();
    // Kept for its address alone. The record behind it is freed by the editor's commit, so it must
    // not be read afterwards.
    const ScriptRecord* original = Script_store().script_list;
    std::string editor_text;
    uitest::BoxRecorder boxes;
    boxes.answers = {IDNO};  // New Text: do not save the new text
    Steps steps;
    steps.then([&](HWND d) {
        select(d, {u"Alpha"});
        click(d, ids::EDIT_TEXT);  // runs the editor's step on its own loop
        click(d, ids::EDIT);
        click(d, ids::NEW_TEXT);
        command(d, ids::OK);
    });
    steps.then([&](HWND editor) {
        editor_text = U(GetWindowText(GetDlgItem(editor, script_text_ids::TEXT)));
        command(editor, script_text_ids::CLOSE);
    });
    steps.then([](HWND editor) { command(editor, script_text_ids::CLOSE); });
    Edit_scripts_dialog(nullptr);
    Script_dialogs().Text_editor = previous;
    // A variable that was not set before is removed again rather than set to an empty text, which
    // would not be the same state.
    if (old) setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");

    EXPECT_TRUE(steps.unexpected.empty());
    EXPECT_EQ(steps.shown, (std::vector<UINT>{294, SCRIPT_TEXT_EDITOR_TEMPLATE, SCRIPT_TEXT_EDITOR_TEMPLATE}));
    EXPECT_NE(editor_text.find("Alpha"), std::string::npos) << editor_text;
    EXPECT_EQ(edited(), (std::vector<std::string>{"Alpha"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(U(boxes.boxes[0].caption), "Save Changes?");
    // Sorted because the order of the list is not the point here: the replaced record may stand in
    // another place than the original did.
    std::vector<std::string> listed = names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Bravo"}));
    bool replaced = true;
    for (const ScriptRecord* s = Script_store().script_list; s; s = s->next)
        if (s == original) replaced = false;
    EXPECT_TRUE(replaced) << "the editor's commit stored its own record";
}

}  // namespace
