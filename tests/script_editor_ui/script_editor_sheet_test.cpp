// The Script Editor, Action Editor and Argument Editor sheets and their
// dialogs, worked as a user works them: each sheet or dialog, once shown,
// runs the next step of the test on its own modal loop (clicks, choices and
// typed texts at its controls), and the boxes it asks are answered through
// the box interceptor. Pictures of every page are left in the build's
// screenshots folder.
#include "script_editor/ui/script_editor_ui.h"
#include "script_editor/ui/script_editor_ui_internal.h"

#include "foundation/host_profile.h"
#include "foundation/terminal_config.h"
#include "foundation/ui/host_profile_selection.h"
#include "dialog_steps.h"
#include "foundation_ui_test_support.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "platform/ui/window_widget_access.h"
#include "script/script_action_table.h"
#include "script/script_authoring_services.h"
#include "script/script_store.h"
#include "script_editor/script_compiler.h"
#include "script_editor/script_editor_entries.h"
#include "script_editor/script_render.h"
#include "script_editor/script_text_writer.h"
#include "script_editor/script_validation.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <sys/stat.h>

#include <deque>

namespace {

namespace ids = script_ids;

std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }
std::string U(const std::u16string& s) { return Utf16ToUtf8(s); }

using uitest::Steps;

// The count is asked of the open sheet, not of its template, because choosing an action or a
// called script adds and removes pages while the sheet is up. Read it again after such a choice.
int page_count(HWND sheet) { return static_cast<int>(SendMessage(sheet, PSM_GETPAGECOUNT, 0, 0)); }
// This goes through the sheet's own change of page, so the current page can refuse to be left.
// Tests of such a refusal compare shown_page before and after the call.
bool to_page(HWND sheet, int index) { return SendMessage(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0) != 0; }
// The handle belongs to the page in front at the moment of the call. A step that changes pages
// must ask again, unless it wants to go on working on the earlier page through the handle it kept.
HWND shown_page(HWND sheet) { return reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
// SendMessage returns after the sheet has handled the command, with any boxes raised on the way
// already answered. The next line of a step can therefore check at once whether the sheet accepted
// or stayed open.
void ok(HWND sheet) { SendMessage(sheet, WM_COMMAND, IDOK, 0); }
void cancel(HWND sheet) { SendMessage(sheet, WM_COMMAND, IDCANCEL, 0); }
// When the button opens a sheet or dialog, this call does not return until that window has closed.
// The following step of the test runs inside this call, and the rest of the current step comes
// after it.
void click(HWND dialog, int id) { SendDlgItemMessage(dialog, id, BM_CLICK, 0, 0); }
bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool is_checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
std::string text_of(HWND dialog, int id) { return U(GetDlgItemText(dialog, id)); }
// The whole text is replaced in one go, with no key events. Use key_text where the limits on typed
// input matter.
void type_text(HWND dialog, int id, const std::u16string& text) { SetDlgItemText(dialog, id, text.c_str()); }
// Types into a control as the keyboard does: a key press and release a
// character at the control's Qt widget (after emptying it), so the widget's
// own limits apply.
void key_text(HWND dialog, int id, const std::u16string& text) {
    // The keys add to what the field holds, so the stored text has to go first. With "1" left in
    // the field, typing "0xFF" would mix the two.
    SetDlgItemText(dialog, id, u"");
    QWidget* wrapper = WindowWidgetForInput(GetDlgItem(dialog, id));
    // An ASSERT leaves just this function. The calling step goes on after it, which also lets that
    // step reach the line that closes its sheet.
    ASSERT_NE(wrapper, nullptr);
    // Events sent directly to a widget do not follow the focus, so the inner widget that would
    // receive real keys has to be looked up here.
    QWidget* target = wrapper->focusProxy() ? wrapper->focusProxy() : wrapper;
    for (char16_t c : text) {
        const QString character(QChar(static_cast<ushort>(c)));
        // Qt names letter keys by their capital, so 'x' gives Key_A + 23, which is Key_X. Other
        // characters use their own upper-case code, for instance '5' gives 0x35, which is Key_5.
        // The character that gets inserted comes from the event's text, not from this code.
        const int key =
            c >= u'a' && c <= u'z' ? Qt::Key_A + (c - u'a') : static_cast<int>(QChar(c).toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, character);
        // sendEvent delivers at once and does not take ownership, so an event on the stack is
        // right here. postEvent would need one from the heap.
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, character);
        QCoreApplication::sendEvent(target, &release);
    }
}

// WM_COMMAND carries the control's id in the low word and the notification code in the high word:
// id 10 with code 1 gives 0x1000A. The control's handle goes along in the LPARAM, as it would when
// the control itself notifies its parent.
void notify(HWND dialog, int id, WORD code) {
    SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<DWORD>(id) | static_cast<DWORD>(code) << 16),
                reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
// Picks the entry whose whole text matches, searching from the top (-1), and then reports the
// change itself, because CB_SETCURSEL sends no notification. When the text is not in the list it
// returns false and leaves the selection as it was, so callers assert on it to catch a missing
// entry.
bool choose(HWND dialog, int id, const std::u16string& text) {
    const LRESULT at = SendDlgItemMessage(dialog, id, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(text.c_str()));
    if (at == CB_ERR) return false;
    SendDlgItemMessage(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    notify(dialog, id, CBN_SELCHANGE);
    return true;
}
// LB_SETCURSEL does not notify the parent either. Without the notification the page would not
// learn of the new selection, and its buttons would still stand for the old one. Lines count from
// 0.
void select_line(HWND dialog, int list, int line) {
    SendDlgItemMessage(dialog, list, LB_SETCURSEL, static_cast<WPARAM>(line), 0);
    notify(dialog, list, LBN_SELCHANGE);
}
std::vector<std::string> lines_of(HWND dialog, int list) {
    std::vector<std::string> rows;
    const LRESULT count = SendDlgItemMessage(dialog, list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // LB_GETTEXT writes the whole line and its terminator without being told the buffer's
        // size, so a listed line must stay within 599 characters. The buffer is cleared anew for
        // every line.
        char16_t buffer[600] = {};
        SendDlgItemMessage(dialog, list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        rows.push_back(U(buffer));
    }
    return rows;
}

std::string picture_path(const std::string& name) {
    // The pictures go beside the folder of the test program. The result of mkdir is not looked at,
    // since from the second picture on the folder is already there.
    const std::string folder = JoinPath(GetExecutableFolder(), "../screenshots");
    ::mkdir(folder.c_str(), 0755);
    return JoinPath(folder, name);
}
void picture(HWND window, const std::string& name) {
    // An EXPECT, so that a picture that cannot be saved is reported while the step still goes on
    // to close its sheet. An open sheet would keep the test waiting in its modal loop.
    EXPECT_TRUE(SaveWindowSnapshot(window, picture_path(name))) << name;
}

// Lets a unique_ptr own a ScriptRecord, which has to be given back through Free_script. An empty
// Owned never calls the deleter.
struct ScriptDeleter {
    void operator()(ScriptRecord* s) const { Free_script(s, 1); }
};
using Owned = std::unique_ptr<ScriptRecord, ScriptDeleter>;

// Feeds the lines to the compiler in order and hands back the finished record. A rejected line is
// reported with its text and the rest are still compiled, so one mistake in a test's script shows
// up by itself. The name given here stands for the source; the script's own name comes from its
// Script( ) line.
Owned compile(const std::vector<std::string>& lines) {
    ScriptCompileState state;
    Begin_script_compile(state, u"T.qvk");
    for (const std::string& l : lines) EXPECT_TRUE(Compile_script_text_line(state, W(l))) << l;
    ScriptRecord* s = state.script;
    // The record now belongs to the returned Owned, so the compile state must stop pointing at it.
    // There is to be one owner.
    state.script = nullptr;
    return Owned(s);
}

// Counts from 0 along the top-level actions. Declarations such as Number( n ) or Activate(
// from_menu ) are not actions, while a blank line is one. In "Script( T )", "Number( n )", "n =
// Number_Plus( n, 1 )", "Return", index 0 is the Number_Plus and 1 the Return. Past the end the
// result is null.
ScriptAction* nth(ScriptRecord* s, int n) {
    ScriptAction* a = s->actions;
    while (a && n-- > 0) a = a->next;
    return a;
}

// Gives the action as one line with its nested actions written out, ready to compare with script
// text. Named arguments of a Call are not part of that line; tests walk the argument list for
// them.
std::string action_text(const ScriptAction* a) { return U(Render_action_text(a, SCRIPT_UNLIMITED, false)); }

// The script store, the validation state, the host profiles and the hooks are shared by the whole
// process, so the fixture resets them on both sides of a test. The temporary folders are members
// and so still exist while TearDown runs.
class ScriptSheets : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_resource_module();
        Reset_script_validation();
        Reset_script_store();
        ResetHostProfilesForTesting();
        SetHostProfileFolder(config_.path());
        // Answers yes for every name, so whoever asks this hook about a script's host profile does
        // not depend on what the test has written to its folder.
        Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
        Bind_script_editor_ui();
    }
    void TearDown() override {
        // Hooks can hold lambdas that refer to locals of the test body, as the file dialog answer
        // in the save test does. They are emptied here because those locals are gone by now.
        Dialog_hooks().Shown = nullptr;
        SetBoxInterceptor(nullptr);
        File_dialog_hooks().Answer = nullptr;
        Reset_script_store();
        Reset_script_validation();
        ResetHostProfilesForTesting();
        uitest::drain();
    }
    // Loaded scripts the sheets may call; the list owns them.
    void load(const std::vector<std::string>& lines) {
        Owned s = compile(lines);
        // The list takes over the record, so the test must let go of it with release; otherwise
        // both would free it. Reset_script_store in TearDown disposes of what was loaded.
        Add_script_to_list(s.release());
    }
    test_support::ScopedKelvaraHome home_;
    test_support::TempDir config_;
};

// The Action Editor on one action whose value page `value_page` gets `text`.
struct EntryResult {
    bool ok = false;
    std::vector<std::string> boxes;  // caption|text
};
// Queues one step and then opens the Action Editor, whose modal loop runs that step while
// Edit_action is still waiting. With refused set, the step cancels after the rejected OK, as the
// sheet would otherwise stay open and the call would not return. stayed is written in that case
// alone; by_keys selects typed keys instead of setting the text.
EntryResult enter_value(ScriptRecord* script, ScriptAction* action, int value_page, const std::u16string& text,
                        bool refused, bool* stayed = nullptr, bool by_keys = false) {
    uitest::BoxRecorder recorder;
    Steps steps;
    steps.then([&](HWND sheet) {
        ASSERT_TRUE(to_page(sheet, value_page));
        const HWND p = shown_page(sheet);
        // The page may hold a variable or an action at this moment, so the constant is selected
        // before its field is filled.
        click(p, ids::CONSTANT_RADIO);
        if (by_keys) key_text(p, ids::CONSTANT_EDIT, text);
        else type_text(p, ids::CONSTANT_EDIT, text);
        ok(sheet);
        // A refused entry keeps the sheet open on its page.
        if (refused) {
            if (stayed) *stayed = shown_page(sheet) == p;
            cancel(sheet);
        }
    });
    EntryResult r;
    r.ok = Edit_action(script, action, nullptr, false, true);
    // Caption and text are joined with a bar so that one comparison covers both. The boxes keep
    // the order in which they were asked.
    for (const BoxRequest& b : recorder.boxes) r.boxes.push_back(U(b.caption) + "|" + U(b.text));
    return r;
}

// Page 0 of the Action Editor is the action itself and page i holds values[i - 1], so page 2 here
// is the second operand, the 1. The cases work on one script in turn: the refused ones come first
// and expect the untouched 1, while each accepted one replaces what the one before it stored.
TEST_F(ScriptSheets, NumberEntriesOnTheValuePage) {
    Owned s = compile({"Script( T )", "Number( n )", "n = Number_Plus( n, 1 )", "Return"});
    struct Case {
        const char* typed;
        bool accepted;
        const char* stored;  // the action's text afterwards
        const char* shown;   // the field when the page opens again
    };
    const Case cases[] = {
        {"0x", false, "n = Number_Plus( n, 1 )", nullptr},
        {"-", false, "n = Number_Plus( n, 1 )", nullptr},
        {"", false, "n = Number_Plus( n, 1 )", nullptr},
        {"+5", true, "n = Number_Plus( n, 5 )", "5"},
        {"0xFF", true, "n = Number_Plus( n, 0xFF )", "0xFF"},
    };
    // The field takes ten characters; more typed keys are not taken.
    {
        Steps steps;
        std::string kept;
        steps.then([&](HWND sheet) {
            to_page(sheet, 2);
            // Twelve digits are typed and the field keeps the first ten, "1234567890". The step
            // then cancels, so the script still says 1 when the cases begin.
            key_text(shown_page(sheet), ids::CONSTANT_EDIT, u"123456789012");
            kept = text_of(shown_page(sheet), ids::CONSTANT_EDIT);
            cancel(sheet);
        });
        Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true);
        EXPECT_EQ(kept, "1234567890");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        bool stayed = false;
        // The longest entry has four characters, well inside the field's ten. For the empty entry
        // no key is sent at all: key_text just clears the field, and a cleared field is refused
        // like a malformed number.
        const EntryResult r = enter_value(s.get(), nth(s.get(), 0), 2, W(c.typed), !c.accepted, &stayed, true);
        EXPECT_EQ(r.ok, c.accepted) << ::testing::PrintToString(r.boxes);
        EXPECT_EQ(action_text(nth(s.get(), 0)), c.stored);
        if (!c.accepted) {
            EXPECT_TRUE(stayed);
            // The first box is the one that matters. The cancel that ends a refused entry may ask
            // a question of its own, so the number of boxes is not fixed here.
            ASSERT_GE(r.boxes.size(), 1u);
            EXPECT_EQ(r.boxes[0], "Number Error|The constant number is not a valid decimal or hexadecimal number.");
            continue;
        }
        if (std::string(c.typed) == "0xFF") {
            // The value and its notation are stored apart: number holds 255, and number_flag is 1
            // for this hexadecimal entry. That is how the text can come back as 0xFF instead of
            // 255.
            EXPECT_EQ(nth(s.get(), 0)->values[1].number, 255);
            EXPECT_EQ(nth(s.get(), 0)->values[1].number_flag, 1);
        }
        // Opened again, the page shows the number as stored.
        std::string shown;
        Steps again;
        again.then([&](HWND sheet) {
            to_page(sheet, 2);
            shown = text_of(shown_page(sheet), ids::CONSTANT_EDIT);
            cancel(sheet);
        });
        Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true);
        // The shown column is null for refused entries. They have left the loop body by the
        // continue above and must not reach this comparison.
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(ScriptSheets, StringEntriesOnTheValuePage) {
    Owned s = compile({"Script( T )", "Number( n )", "n = String_Length( \"a\" )", "Return"});
    const std::u16string e_acute = u"\u00E9";
    struct Case {
        const char* name;
        std::u16string typed;
        std::string box;  // empty: accepted
        std::size_t stored_bytes;
    };
    const Case cases[] = {
        {"4,299 bytes with a two-byte character", e_acute + std::u16string(4297, u'x'), "", 4299},
        {"one byte too many", e_acute + std::u16string(4298, u'x'),
         "String Error|The string is 1 character(s) too long.", 0},
        {"escapes count one each", u"\\41\\\\" + std::u16string(4297, u'x'), "", 4299},
        {"a bad escape", u"ab\\zz",
         "String Error|The backslash at position 3 is not followed by another backslash or 2 hexadecimal characters.",
         0},
        {"the zero byte", u"\\00", "String Error|The character \"\\00\" is not allowed.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box text doubles as the verdict: a case with an expected box is entered as a refused
        // one, which makes enter_value cancel the sheet afterwards. Positions in the message count
        // from 1, so the backslash in ab\zz is at 3.
        const EntryResult r = enter_value(s.get(), nth(s.get(), 0), 1, c.typed, !c.box.empty());
        EXPECT_EQ(r.ok, c.box.empty());
        if (!c.box.empty()) {
            ASSERT_GE(r.boxes.size(), 1u);
            EXPECT_EQ(r.boxes[0], c.box);
            continue;
        }
        EXPECT_EQ(nth(s.get(), 0)->values[0].text.size(), c.stored_bytes);
    }
    // The escape case was the last one accepted, and the refused cases after it must have left its
    // value alone. The stored text starts with A for \41, a single backslash for \\, and then the
    // first x.
    EXPECT_EQ(nth(s.get(), 0)->values[0].text.substr(0, 3), "A\\x");
}

// An unused third operand must not change the result, so it is stored as the neutral value of the
// operation: b AND TRUE is b, and b OR FALSE is b. Both are reached through the same radio button,
// which takes another caption while its FALSE partner is hidden.
TEST_F(ScriptSheets, DoNotUseThisValueStoresTrueForAndFalseForOr) {
    Owned s = compile({"Script( T )", "Boolean( b )", "b = Boolean_And( b, b, b )", "b = Boolean_Or( b, b, b )",
                       "Return"});
    for (int n : {0, 1}) {
        SCOPED_TRACE(n == 0 ? "And" : "Or");
        std::string caption;
        // Starts as the opposite of what is expected, so the test fails if the step does not run
        // or leaves early. Other flags filled in by steps are set up the same way.
        bool false_shown = true;
        Steps steps;
        steps.then([&](HWND sheet) {
            to_page(sheet, 3);  // Test3
            const HWND p = shown_page(sheet);
            caption = text_of(p, ids::TRUE_RADIO);
            false_shown = IsWindowVisible(GetDlgItem(p, ids::FALSE_RADIO));
            click(p, ids::TRUE_RADIO);
            if (n == 0) picture(sheet, "script_action_editor_boolean_value.png");
            ok(sheet);
        });
        uitest::BoxRecorder recorder;
        ASSERT_TRUE(Edit_action(s.get(), nth(s.get(), n), nullptr, false, true));
        EXPECT_EQ(caption, "Do Not Use This Value");
        EXPECT_FALSE(false_shown);
        // Page 3 corresponds to values[2]. Its type must have changed from the variable b to a
        // constant, with 1 for And and 0 for Or.
        const ScriptValue& v = nth(s.get(), n)->values[2];
        EXPECT_EQ(v.type, SCRIPT_VALUE_CONSTANT_BOOLEAN);
        EXPECT_EQ(v.boolean, n == 0 ? 1 : 0);
    }
}

// Two steps are queued although the sheet is opened once: answering No to the discard question
// brings the sheet up again, and that runs the second step. The changes made before the cancel
// have to survive this round.
TEST_F(ScriptSheets, TheLastActionIsEditedOnlyAndCancelAsksOnce) {
    Owned s = compile({"Script( T )", "Activate( from_menu )", "Number( n )", "n = Number_Plus( n, 1 )", "Return"});
    uitest::BoxRecorder recorder;
    recorder.answers = {IDNO};  // "discard your changes?" No: back to the sheet
    struct Seen {
        bool delete_on_last = true, up_on_last = true, edit_on_last = false, insert_on_last = false;
        std::vector<std::string> after_insert, second_time;
    } seen;
    Steps steps;
    steps.then([&](HWND sheet) {
            // The pages are general, parameters, actions, boolean, number and string variables,
            // and host profiles, numbered 0 to 6. The page numbers used throughout these tests
            // follow that order.
            EXPECT_EQ(page_count(sheet), 7);
            to_page(sheet, 2);
            const HWND p = shown_page(sheet);
            select_line(p, ids::ACTION_LIST, 1);  // Return, the last
            seen.delete_on_last = enabled(p, ids::DELETE);
            seen.up_on_last = enabled(p, ids::MOVE_UP);
            seen.edit_on_last = enabled(p, ids::EDIT);
            seen.insert_on_last = enabled(p, ids::INSERT);
            click(p, ids::INSERT);
            seen.after_insert = lines_of(p, ids::ACTION_LIST);
            cancel(sheet);
        })
        .then([&](HWND sheet) {
            to_page(sheet, 2);
            seen.second_time = lines_of(shown_page(sheet), ids::ACTION_LIST);
            ok(sheet);
        });
    EXPECT_TRUE(Edit_script_properties_sheet(s.get(), nullptr));
    EXPECT_FALSE(seen.delete_on_last);
    EXPECT_FALSE(seen.up_on_last);
    EXPECT_TRUE(seen.edit_on_last);
    EXPECT_TRUE(seen.insert_on_last);
    // The script has two actions, the Number_Plus and the Return. Inserting with the Return
    // selected makes three lines, and the Return becomes number 3, shown as its number, a tab and
    // the indented text.
    ASSERT_EQ(seen.after_insert.size(), 3u);
    EXPECT_EQ(seen.after_insert[2], "3\t    Return") << "the blank line goes before the last action";
    EXPECT_EQ(seen.second_time, seen.after_insert) << "No keeps the changes";
    ASSERT_GE(recorder.boxes.size(), 1u);
    EXPECT_EQ(U(recorder.boxes[0].caption), "Script Changed");
    EXPECT_EQ(U(recorder.boxes[0].text), "Do you really want to discard your changes?");
    EXPECT_TRUE(steps.all_run());
    // The second step pressed OK, so the insertion has reached the script: index 1 is now the
    // blank line, and the Return has moved to index 2.
    EXPECT_STREQ(Script_action_names[nth(s.get(), 1)->type].name, "Blank_Line");
}

TEST_F(ScriptSheets, GeneralPageKeysAndScreenUpdateWithAUsedParameter) {
    Owned s = compile({"Script( T )", "Parameter( Number, p )", "Number( n )", "n = Number_Plus( p, 1 )", "Return"});
    struct Case {
        const char* key;
        bool accepted;
    };
    // The key is read as hexadecimal and must not be zero, so "00" and "0" fail, "0A" is stored as
    // 10 and "zz" is no number. The script is shared by the cases, so "zz" starts from the
    // settings that "0A" has already stored.
    for (const Case& c : {Case{"00", false}, Case{"0", false}, Case{"0A", true}, Case{"zz", false}}) {
        SCOPED_TRACE(c.key);
        uitest::BoxRecorder recorder;
        recorder.answers = {IDYES};  // a refused key: discard the changes
        bool stayed = false;
        Steps steps;
        steps.then([&](HWND sheet) {
            const HWND general = shown_page(sheet);
            // The state is set outright, not clicked, because after the accepted "0A" the box can
            // already be checked and a click would toggle it off. CheckDlgButton sends no
            // notification, hence the one that follows.
            CheckDlgButton(general, ids::ON_KEY, BST_CHECKED);
            notify(general, ids::ON_KEY, BN_CLICKED);
            type_text(general, ids::KEY, W(c.key));
            to_page(sheet, 1);
            // The key is checked when the general page is left, so a bad one shows as a page that
            // did not change. The sheet is then closed by cancel, with the question about
            // discarding answered by Yes; an accepted key is kept with OK.
            stayed = shown_page(sheet) == general;
            if (stayed) cancel(sheet);
            else ok(sheet);
        });
        const bool result = Edit_script_properties_sheet(s.get(), nullptr);
        EXPECT_EQ(result, c.accepted);
        EXPECT_EQ(stayed, !c.accepted);
        if (!c.accepted) {
            ASSERT_GE(recorder.boxes.size(), 1u);
            EXPECT_EQ(U(recorder.boxes[0].caption), "Activation Error");
            EXPECT_EQ(U(recorder.boxes[0].text), "The key value is not valid.");
        } else {
            EXPECT_EQ(s->on_key_key, 0x0A);
        }
    }
    // Screen_Update with a parameter the actions use: refused, the sheet stays.
    uitest::BoxRecorder recorder;
    // The first answer is for the refusal itself, the second for the discard question that the
    // cancel brings up.
    recorder.answers = {IDOK, IDYES};
    bool still_open = false;
    Steps steps;
    steps.then([&](HWND sheet) {
        click(shown_page(sheet), ids::SCREEN_UPDATE);
        ok(sheet);
        // The refusal's box was answered and the sheet is still there to cancel.
        still_open = recorder.boxes.size() == 1 && IsWindowVisible(sheet);
        cancel(sheet);
    });
    EXPECT_FALSE(Edit_script_properties_sheet(s.get(), nullptr));
    EXPECT_TRUE(still_open);
    ASSERT_GE(recorder.boxes.size(), 1u);
    EXPECT_EQ(U(recorder.boxes[0].caption), "Parameter Deletion Error");
    EXPECT_EQ(U(recorder.boxes[0].text),
              "Activation \"On Screen Update\" cancels \"Called from Another Script\" and removes all parameters.\n\n"
              "The parameter \"p\" cannot be deleted because it is being used by the action on line 1.1.");
    // A refused OK must leave the record untouched, with neither the parameter removed nor the
    // activation set.
    ASSERT_NE(s->parameters, nullptr);
    EXPECT_EQ(s->screen_update, 0);

    // Without such a use Screen_Update removes every parameter and its variable.
    Owned unused = compile({"Script( U )", "Parameter( Number, p )", "Return"});
    Steps again;
    again.then([&](HWND sheet) {
        click(shown_page(sheet), ids::SCREEN_UPDATE);
        ok(sheet);
    });
    uitest::BoxRecorder quiet;
    EXPECT_TRUE(Edit_script_properties_sheet(unused.get(), nullptr));
    EXPECT_EQ(unused->parameters, nullptr);
    EXPECT_EQ(unused->number_variables, nullptr);
    EXPECT_EQ(unused->screen_update, 1);
    EXPECT_EQ(unused->from_other_script, 0);
}

// The first half opens a stored key value: it must be shown as four hexadecimal digits with the
// key-value choice selected, and OK without a change must write the same 0x0D back. The second
// half opens a script that already has four parameters, where New is no longer available.
TEST_F(ScriptSheets, KeyPageShowsAKeyValueAndFourParametersStopNew) {
    Owned s = compile({"Script( T )", "Keypress_Key( 0x0D )", "Return"});
    std::string shown;
    bool value_radio = false;
    Steps steps;
    steps.then([&](HWND sheet) {
        ASSERT_EQ(page_count(sheet), 2);
        to_page(sheet, 1);
        const HWND key_page = shown_page(sheet);
        shown = text_of(key_page, ids::KEY);
        value_radio = is_checked(key_page, ids::KEY_VALUE_RADIO);
        picture(sheet, "script_action_editor_key_page.png");
        ok(sheet);
    });
    uitest::BoxRecorder recorder;
    EXPECT_TRUE(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true));
    EXPECT_EQ(shown, "000D");
    EXPECT_TRUE(value_radio);
    EXPECT_EQ(nth(s.get(), 0)->values[0].number, 0x0D);

    Owned four = compile({"Script( F )", "Parameter( Number, a )", "Parameter( Number, b )", "Parameter( String, c )",
                          "Parameter( Boolean, d )", "Return"});
    bool new_enabled = true;
    std::vector<std::string> listed;
    Steps params;
    params.then([&](HWND sheet) {
        to_page(sheet, 1);
        const HWND p = shown_page(sheet);
        new_enabled = enabled(p, ids::NEW);
        listed = lines_of(p, ids::LIST);
        cancel(sheet);
    });
    EXPECT_FALSE(Edit_script_properties_sheet(four.get(), nullptr));
    EXPECT_FALSE(new_enabled);
    EXPECT_EQ(listed.size(), 4u);
}

// The script calls itself, so the x on the left of the named argument is the very variable being
// renamed. The argument holds it by name; unless it followed the rename, the call would refer to a
// variable that no longer exists.
TEST_F(ScriptSheets, RenamingAVariableRenamesTheSelfCallArgument) {
    Owned t = compile({"Script( Self )", "Number( x )", "Activate( from_menu )", "Call( \"Self\" )", "    x  <---  5",
                       "Return"});
    Steps steps;
    steps.then([&](HWND sheet) {
            to_page(sheet, 4);  // Number Variables
            const HWND p = shown_page(sheet);
            select_line(p, ids::LIST, 0);
            // The variable dialog opens inside this click, and the second step runs there. When
            // the click returns, the rename is done in the sheet, and the ok below carries it into
            // the script.
            click(p, ids::EDIT);
            ok(sheet);
        })
        .then([&](HWND dialog) {  // the variable dialog
            picture(dialog, "script_variable_dialog.png");
            type_text(dialog, ids::DIALOG_NAME, u"y");
            click(dialog, IDOK);
        });
    uitest::BoxRecorder recorder;
    EXPECT_TRUE(Edit_script_properties_sheet(t.get(), nullptr));
    EXPECT_STREQ(t->number_variables->name, "y");
    ASSERT_NE(t->actions->arguments, nullptr);
    EXPECT_STREQ(t->actions->arguments->name, "y");
    EXPECT_TRUE(steps.all_run());
}

// The editor has an action page, a call page and one page for every parameter of the called
// script. One has a single parameter, which makes 3 pages; Two has two, which makes 4. The vectors
// named titles hold these counts as text.
TEST_F(ScriptSheets, ChangingTheCalledScriptReplacesTheParameterPages) {
    load({"Script( One )", "Parameter( Number, a )", "Return"});
    load({"Script( Two )", "Parameter( String, b )", "Parameter( Boolean, c )", "Number( keep )", "Return"});
    Owned s = compile({"Script( T )", "Number( n )", "Call( \"One\", 5 )", "    keep  <---  n", "Return"});
    std::vector<std::string> titles_before, titles_after;
    std::vector<std::string> arguments_after;
    Steps steps;
    steps.then([&](HWND sheet) {
        titles_before.push_back(std::to_string(page_count(sheet)));
        to_page(sheet, 1);
        const HWND call = shown_page(sheet);
        picture(sheet, "script_action_editor_call_page.png");
        choose(call, ids::SCRIPT_COMBO, u"Two");
        titles_after.push_back(std::to_string(page_count(sheet)));
        // The listed named argument must come through the change of script, since Two also has a
        // variable called keep. Just the positional values are replaced.
        arguments_after = lines_of(call, ids::ARGUMENT_LIST);
        to_page(sheet, 2);
        type_text(shown_page(sheet), ids::CONSTANT_EDIT, u"text");
        to_page(sheet, 3);
        ok(sheet);
    });
    uitest::BoxRecorder recorder;
    EXPECT_TRUE(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true));
    EXPECT_EQ(titles_before, std::vector<std::string>{"3"});
    EXPECT_EQ(titles_after, std::vector<std::string>{"4"});
    EXPECT_EQ(arguments_after, std::vector<std::string>{"keep  <---  n"}) << "named arguments stay";
    // The String parameter takes the typed text, and the Boolean one, whose page was visited but
    // not altered, comes out as FALSE.
    EXPECT_EQ(action_text(nth(s.get(), 0)), "Call( \"Two\", \"text\", FALSE )");
    std::vector<std::string> named;
    // Positional and named arguments share one linked list, so the positional ones are skipped to
    // find what was kept by name.
    for (const ScriptArgument* g = nth(s.get(), 0)->arguments; g; g = g->next)
        if (!g->positional) named.push_back(g->name);
    EXPECT_EQ(named, std::vector<std::string>{"keep"});
}

TEST_F(ScriptSheets, OkAndCancelAtThreeDepths) {
    // Action Editor > value page > nested Action Editor > its value page >
    // a third Action Editor, and the Argument Editor of a Call.
    Owned s = compile({"Script( T )", "Number( n )", "n = Number_Plus( n, 1 )", "Return"});
    const std::string before = action_text(nth(s.get(), 0));
    // Cancel goes first because it must leave the script as it was; the OK round then changes it
    // for good, and the part after the loop builds on that result.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "OK at every depth" : "Cancel at the top");
        Steps steps;
        steps.then([&](HWND sheet) {  // depth 1: Number2 becomes String_Length( ... )
                 to_page(sheet, 2);
                 const HWND p = shown_page(sheet);
                 click(p, ids::ACTION_RADIO);
                 ASSERT_TRUE(choose(p, ids::ACTION_COMBO, u"String_Length"));
                 // The second sheet opens inside this click, and the third inside the
                 // corresponding click of the second step. Both have closed by the time the next
                 // line runs. In the first round they were closed with OK, so the cancel here has
                 // to discard finished nested edits as well.
                 click(p, ids::EDIT_ACTION);
                 keep ? ok(sheet) : cancel(sheet);
             })
            .then([&](HWND sheet) {  // depth 2: String becomes String_Upper( ... )
                to_page(sheet, 1);
                const HWND p = shown_page(sheet);
                click(p, ids::ACTION_RADIO);
                ASSERT_TRUE(choose(p, ids::ACTION_COMBO, u"String_Upper"));
                click(p, ids::EDIT_ACTION);
                ok(sheet);
            })
            .then([&](HWND sheet) {  // depth 3
                to_page(sheet, 1);
                type_text(shown_page(sheet), ids::CONSTANT_EDIT, u"abc");
                ok(sheet);
            });
        uitest::BoxRecorder recorder;
        EXPECT_EQ(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true), keep);
        EXPECT_TRUE(steps.all_run());
        EXPECT_EQ(action_text(nth(s.get(), 0)),
                  keep ? "n = Number_Plus( n, String_Length( String_Upper( \"abc\" ) ) )" : before);
    }
    // Cancel at the deepest level leaves the middle one as it was.
    Steps steps;
    steps.then([&](HWND sheet) {
             to_page(sheet, 2);
             // No radio button is clicked this time: the loop ended with the OK round, so both
             // value pages already hold a nested action that can be opened directly.
             click(shown_page(sheet), ids::EDIT_ACTION);
             ok(sheet);
         })
        .then([&](HWND sheet) {
            to_page(sheet, 1);
            click(shown_page(sheet), ids::EDIT_ACTION);
            ok(sheet);
        })
        .then([&](HWND sheet) {
            to_page(sheet, 1);
            type_text(shown_page(sheet), ids::CONSTANT_EDIT, u"changed");
            cancel(sheet);
        });
    uitest::BoxRecorder recorder;
    // The two outer sheets are closed with OK and the call reports success, yet the text must be
    // unchanged, because the one edit was made in the sheet that was cancelled.
    EXPECT_TRUE(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true));
    EXPECT_EQ(action_text(nth(s.get(), 0)), "n = Number_Plus( n, String_Length( String_Upper( \"abc\" ) ) )");
}

TEST_F(ScriptSheets, SaveAsTextOffersTheHyphenNameAndWritesTheScript) {
    Owned s = compile({"Script( T )", "Number( n )", "n = Number_Plus( n, 0x10 )", "Return"});
    // The name is put straight into the record; 5 is the length of "a/b:c". The slash and the
    // colon cannot stand in the offered file name, so each turns into a hyphen and the name
    // becomes a-b-c.qvk.
    Set_script_name(s->name, "a/b:c", 5);
    test_support::TempDir dir;
    FileDialogRequest seen;
    const std::string path = dir.file("saved.qvk");
    File_dialog_hooks().Answer = [&](const FileDialogRequest& r) -> std::optional<std::u16string> {
        // The request is copied because the reference is good for the length of this call, while
        // the checks come after the save has finished.
        seen = r;
        return W(path);
    };
    ASSERT_TRUE(Save_script_as_text(s.get(), nullptr));
    EXPECT_EQ(U(seen.initial_name), "a-b-c.qvk");
    EXPECT_EQ(U(seen.title), "Create the Script File");
    EXPECT_EQ(U(seen.default_extension), "qvk");
    EXPECT_TRUE(seen.flags & OFN_OVERWRITEPROMPT);
    std::vector<CompileDiagnostic> diagnostics;
    // Reading the file back shows that the hyphens belong to the file name alone: the script
    // inside still carries its real name, and its actions equal those saved. The record returned
    // here is the caller's to free.
    ScriptRecord* back = Compile_script_text_file(W(path), diagnostics);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "a/b:c");
    EXPECT_TRUE(Compare_script_actions(back->actions, s->actions));
    Free_script(back, 1);
    File_dialog_hooks().Answer = [](const FileDialogRequest&) -> std::optional<std::u16string> { return std::u16string(); };
    EXPECT_FALSE(Save_script_as_text(s.get(), nullptr)) << "cancelled";
}

TEST_F(ScriptSheets, PicturesOfEveryPage) {
    load({"Script( Sub )", "Parameter( Number, a )", "String( v )", "Return( \"x\" )"});
    Owned s = compile({"Script( Pictures )", "Activate( from_menu )", "Parameter( String, p )", "Number( n )",
                       "Boolean( b )", "String( t )", "n = Number_Plus( n, 1 )", "t = Call( \"Sub\", 2 )",
                       "    v  <---  t", "Set_Field_Symbology_ID( 1, \"UPC-A\", TRUE )", "Return( n )"});
    // Indexed by page number, so the order must match the sheet's pages, and there must be a name
    // for each of them. A page added to the sheet needs an entry here too.
    const char* names[] = {"general", "parameters", "actions", "boolean_variables", "number_variables",
                           "string_variables", "host_profiles"};
    Steps steps;
    steps.then([&](HWND sheet) {
        for (int i = 0; i < page_count(sheet); ++i) {
            to_page(sheet, i);
            picture(sheet, std::string("script_editor_") + names[i] + ".png");
        }
        // The sheet grows, and its pages with it.
        RECT r{};
        GetWindowRect(sheet, &r);
        // The window keeps its place and grows by 120 in width and 80 in height. The actions page
        // is brought up afterwards so that the picture shows a page at the new size.
        MoveWindow(sheet, r.left, r.top, r.right - r.left + 120, r.bottom - r.top + 80, TRUE);
        to_page(sheet, 2);
        picture(sheet, "script_editor_actions_resized.png");
        cancel(sheet);
    });
    EXPECT_FALSE(Edit_script_properties_sheet(s.get(), nullptr));

    // Opens the Action Editor on one action and pictures its pages, however many that action has.
    // It cancels at the end, so the script stays the same for the next call. Capturing by
    // reference is fine because Edit_action returns before the lambda's frame ends.
    auto pictures_of = [&](int action, const std::string& prefix) {
        Steps each;
        each.then([&, prefix](HWND sheet) {
            for (int i = 0; i < page_count(sheet); ++i) {
                to_page(sheet, i);
                picture(sheet, prefix + std::to_string(i) + ".png");
            }
            cancel(sheet);
        });
        Edit_action(s.get(), nth(s.get(), action), nullptr, false, true);
    };
    uitest::BoxRecorder recorder;
    pictures_of(0, "script_action_editor_number_plus_");
    pictures_of(1, "script_action_editor_call_");
    pictures_of(2, "script_action_editor_symbology_");
    pictures_of(3, "script_action_editor_return_");

    // The Argument Editor from the call page, and the parameter dialog.
    Steps argument;
    argument.then([&](HWND sheet) {
                to_page(sheet, 1);
                const HWND call = shown_page(sheet);
                select_line(call, ids::ARGUMENT_LIST, 0);
                EXPECT_EQ(lines_of(call, ids::ARGUMENT_LIST), std::vector<std::string>{"v  <---  t"});
                EXPECT_TRUE(enabled(call, ids::EDIT));
                // The Argument Editor opens inside this click and is worked by the second step. It
                // is cancelled there before the Action Editor is cancelled here.
                click(call, ids::EDIT);
                cancel(sheet);
            })
        .then([&](HWND sheet) {
            picture(sheet, "script_argument_editor.png");
            to_page(sheet, 1);
            picture(sheet, "script_argument_editor_initial_value.png");
            cancel(sheet);
        });
    Edit_action(s.get(), nth(s.get(), 1), nullptr, false, true);
    EXPECT_TRUE(argument.all_run());
    Steps parameter;
    parameter.then([&](HWND dialog) {
        picture(dialog, "script_parameter_dialog.png");
        click(dialog, IDCANCEL);
    });
    // The parameter dialog is called directly, without a sheet around it, and is expected to
    // report false after Cancel.
    EXPECT_FALSE(Edit_parameter_dialog(nullptr, s->parameters, s.get()));
}

// A script made whole through the sheets equals the one the compiler makes
// of the same text: activations, two host profiles (one outside ASCII),
// variables, a nested action, a Call with a positional and a named argument.
TEST_F(ScriptSheets, AScriptBuiltThroughTheSheetEqualsItsCompiledText) {
    // The names in the file are UTF-8. A hex escape in a literal runs on over following hex
    // digits; \xBC ends here because r is not one, so another name may need its literal split at
    // this point.
    test_support::WriteFileBytes(config_.file("profiles.dat"),
                                 "[profile]\r\nserver_ip_address=10.0.0.1\r\nserver_alias_name=Alpha\r\n"
                                 "telnet_terminal_type=VT220\r\n"
                                 "[profile]\r\nserver_ip_address=10.0.0.2\r\nserver_alias_name=Z\xC3\xBCrich\r\n"
                                 "telnet_terminal_type=VT220\r\n");
    load({"Script( Sub )", "Parameter( Number, a )", "String( v )", "Return"});
    ScriptRecord* built = New_named_script(u"Built");
    ASSERT_NE(built, nullptr);
    Owned owned(built);
    // Makes a step that fills in and accepts a naming dialog. The pointer is captured by value and
    // refers to a literal, so it is still good when the step runs later.
    auto name_variable = [](const char16_t* name) {
        return [name](HWND dialog) {
            type_text(dialog, ids::DIALOG_NAME, name);
            click(dialog, IDOK);
        };
    };
    // Makes a step for the profile list dialog. The row is looked up by its whole name, not by
    // position, because the second choice need not see the same list as the first. This dialog has
    // its own OK button id.
    auto pick_profile = [](const char16_t* name) {
        return [name](HWND dialog) {
            const LRESULT row = SendDlgItemMessage(dialog, PROFILE_LIST_BOX, LB_FINDSTRINGEXACT,
                                                   static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
            ASSERT_NE(row, LB_ERR);
            select_line(dialog, PROFILE_LIST_BOX, static_cast<int>(row));
            click(dialog, PROFILE_LIST_OK);
        };
    };
    Steps steps;
    // This step drives the whole construction; the later ones run inside its clicks. They are
    // listed in the order the windows appear: the names s and n, the two profiles, the Number_Plus
    // editor and the String_Length inside it, then the Call editor and its Argument Editor. Moving
    // a click here means moving its step too.
    steps.then([&](HWND sheet) {
             const HWND general = shown_page(sheet);
             click(general, ids::FROM_MENU);
             CheckDlgButton(general, ids::ON_KEY, BST_CHECKED);
             notify(general, ids::ON_KEY, BN_CLICKED);
             type_text(general, ids::KEY, u"41");
             ASSERT_TRUE(choose(general, ids::MODIFIER, u"Shift"));
             ASSERT_TRUE(to_page(sheet, 5));
             click(shown_page(sheet), ids::NEW);  // String Variables: s
             ASSERT_TRUE(to_page(sheet, 4));
             click(shown_page(sheet), ids::NEW);  // Number Variables: n
             ASSERT_TRUE(to_page(sheet, 6));
             click(shown_page(sheet), ids::ADD);
             click(shown_page(sheet), ids::ADD);
             EXPECT_EQ(lines_of(shown_page(sheet), ids::PROFILE_LIST),
                       (std::vector<std::string>{"Alpha", "Z\xC3\xBCrich"}));
             ASSERT_TRUE(to_page(sheet, 2));
             const HWND actions = shown_page(sheet);
             select_line(actions, ids::ACTION_LIST, 0);
             click(actions, ids::INSERT_EDIT);  // n = Number_Plus( ... )
             select_line(actions, ids::ACTION_LIST, 1);
             click(actions, ids::INSERT_EDIT);  // Call( "Sub", ... )
             picture(sheet, "script_editor_built_actions.png");
             ok(sheet);
         })
        .then(name_variable(u"s"))
        .then(name_variable(u"n"))
        .then(pick_profile(u"Alpha"))
        .then(pick_profile(u"Z\u00FCrich"))
        .then([&](HWND sheet) {
            const HWND action = shown_page(sheet);
            ASSERT_TRUE(choose(action, ids::ACTION_COMBO, u"Number_Plus"));
            ASSERT_TRUE(choose(action, ids::RESULT_COMBO, u"n"));
            // One page for the action and one for each of the two numbers. They exist as soon as
            // Number_Plus is chosen, and the rest of the step relies on them.
            ASSERT_EQ(page_count(sheet), 3);
            to_page(sheet, 1);
            click(shown_page(sheet), ids::VARIABLE_RADIO);
            ASSERT_TRUE(choose(shown_page(sheet), ids::VARIABLE_COMBO, u"n"));
            to_page(sheet, 2);
            const HWND number2 = shown_page(sheet);
            click(number2, ids::ACTION_RADIO);
            ASSERT_TRUE(choose(number2, ids::ACTION_COMBO, u"String_Length"));
            click(number2, ids::EDIT_ACTION);
            ok(sheet);
        })
        .then([&](HWND sheet) {  // the nested String_Length
            to_page(sheet, 1);
            type_text(shown_page(sheet), ids::CONSTANT_EDIT, u"abc");
            ok(sheet);
        })
        .then([&](HWND sheet) {  // the Call
            ASSERT_TRUE(choose(shown_page(sheet), ids::ACTION_COMBO, u"Call"));
            to_page(sheet, 1);
            const HWND call = shown_page(sheet);
            ASSERT_TRUE(choose(call, ids::SCRIPT_COMBO, u"Sub"));
            ASSERT_EQ(page_count(sheet), 3) << "one page for Sub's parameter";
            click(call, ids::ADD_ARGUMENT);
            // Page 2 is the value for Sub's parameter a. The named argument for v was added by the
            // click above and has no page in this sheet.
            to_page(sheet, 2);
            type_text(shown_page(sheet), ids::CONSTANT_EDIT, u"5");
            ok(sheet);
        })
        .then([&](HWND sheet) {  // the Argument Editor: v <--- s
            const HWND argument = shown_page(sheet);
            ASSERT_TRUE(choose(argument, ids::VARIABLE_COMBO, u"v"));
            // The choice of variable brings in the value page. Pending events are worked off
            // first, so that the page count below sees the finished sheet.
            uitest::drain();
            ASSERT_EQ(page_count(sheet), 2);
            to_page(sheet, 1);
            const HWND value = shown_page(sheet);
            click(value, ids::VARIABLE_RADIO);
            ASSERT_TRUE(choose(value, ids::VARIABLE_COMBO, u"s"));
            to_page(sheet, 0);
            // Exchange is possible because the value is itself a variable that could receive a
            // result. It is switched off, since the compiled script to compare with has the
            // one-way arrow from s to v.
            EXPECT_TRUE(enabled(argument, ids::EXCHANGE));
            CheckDlgButton(argument, ids::EXCHANGE, BST_UNCHECKED);
            ok(sheet);
        });
    uitest::BoxRecorder recorder;
    ASSERT_TRUE(Edit_script_properties_sheet(built, nullptr));
    EXPECT_TRUE(steps.all_run());
    EXPECT_TRUE(steps.unexpected.empty());
    Owned compiled = compile({"Script( Built )", "Profile( Alpha )", "Profile( Z\xC3\xBCrich )", "String( s )",
                              "Number( n )", "Activate( From_Menu )", "Activate( On_Key, 0x41, Shift )",
                              "n = Number_Plus( n, String_Length( \"abc\" ) )", "Call( \"Sub\", 5 )",
                              "    v  <---  s", "Return"});
    ASSERT_NE(compiled, nullptr);
    std::u16string built_text, compiled_text;
    Script_text_lines(built, built_text);
    Script_text_lines(compiled.get(), compiled_text);
    // The texts are compared first because a difference between them can be read in the failure
    // message. Compare_scripts then checks the records themselves.
    EXPECT_EQ(U(built_text), U(compiled_text));
    EXPECT_TRUE(Compare_scripts(built, compiled.get()));
}

// Adding a profile on the profiles page offers the host profiles in the style
// the terminal configuration names (here the list of icons), as every other
// profile choice of the program does.
TEST_F(ScriptSheets, AddingAProfileOffersTheConfiguredListStyle) {
    test_support::WriteFileBytes(config_.file("profiles.dat"),
                                 "[profile]\r\nserver_ip_address=10.0.0.1\r\nserver_alias_name=Alpha\r\n"
                                 "telnet_terminal_type=VT220\r\n"
                                 "[profile]\r\nserver_ip_address=10.0.0.2\r\nserver_alias_name=Beta\r\n"
                                 "telnet_terminal_type=VT220\r\n");
    // Selects the icon list as the style for choosing a profile. The configuration is shared by
    // the process, so it is freed again at the end of the test.
    EnsureCurrentTerminalConfig()->ProfileSelectionOption = 1;
    ScriptRecord* built = New_named_script(u"Built");
    ASSERT_NE(built, nullptr);
    Owned owned(built);
    Steps steps;
    steps.then([&](HWND sheet) {
             ASSERT_TRUE(to_page(sheet, 6));
             click(shown_page(sheet), ids::ADD);
             EXPECT_EQ(lines_of(shown_page(sheet), ids::PROFILE_LIST), (std::vector<std::string>{"Alpha"}));
             cancel(sheet);
         })
        .then([&](HWND dialog) {
            const HWND view = GetDlgItem(dialog, PROFILE_ICONS_LIST);
            ASSERT_NE(view, nullptr);
            // Nothing is selected beforehand: Return accepts the item the view starts on, which
            // the first step expects to be Alpha.
            SimulateKeyPress(view, VK_RETURN);
        });
    Edit_script_properties_sheet(built, nullptr);
    EXPECT_TRUE(steps.all_run());
    EXPECT_TRUE(steps.unexpected.empty());
    ASSERT_GE(steps.shown.size(), 2u);
    // The windows are recorded in the order they were shown: entry 0 is the properties sheet and
    // entry 1 the dialog that Add opened. This is the actual proof of the style, as either kind of
    // list could have supplied Alpha.
    EXPECT_EQ(steps.shown[1], PROFILE_ICONS_DIALOG);
    FreeCurrentTerminalConfig();
}

// The variables and parameters pages refuse what would break the script:
// deleting a variable or parameter in use, a parameter named like another
// variable, retyping a parameter in use; what is free is moved and removed.
TEST_F(ScriptSheets, VariablesAndParametersPagesRefuseWhatIsInUse) {
    Owned s = compile({"Script( T )", "Activate( From_Menu )", "Parameter( Number, p )", "Number( used )",
                       "Number( free1 )", "Number( free2 )", "String( taken )", "used = Number_Plus( p, 1 )",
                       "Return"});
    uitest::BoxRecorder recorder;
    std::vector<std::string> after_moves, after_delete, parameters_after;
    Steps steps;
    steps.then([&](HWND sheet) {
             to_page(sheet, 4);  // Number Variables: used, free1, free2
             const HWND numbers = shown_page(sheet);
             select_line(numbers, ids::LIST, 0);
             EXPECT_FALSE(enabled(numbers, ids::MOVE_UP));
             click(numbers, ids::DELETE);  // refused: in use
             select_line(numbers, ids::LIST, 2);
             EXPECT_FALSE(enabled(numbers, ids::MOVE_DOWN));
             click(numbers, ids::MOVE_UP);
             after_moves = lines_of(numbers, ids::LIST);
             select_line(numbers, ids::LIST, 2);
             click(numbers, ids::DELETE);
             after_delete = lines_of(numbers, ids::LIST);
             to_page(sheet, 1);  // Parameters
             const HWND parameters = shown_page(sheet);
             // The dialog step presses OK once and the dialog closes; the name is refused all the
             // same, and the parameter list stays as it was. The Edit click below behaves the same
             // way for the type.
             click(parameters, ids::NEW);  // named "taken": refused
             select_line(parameters, ids::LIST, 0);
             click(parameters, ids::EDIT);  // p to a string: refused, in use
             click(parameters, ids::DELETE);  // refused, in use
             parameters_after = lines_of(parameters, ids::LIST);
             ok(sheet);
         })
        .then([](HWND dialog) {
            type_text(dialog, ids::DIALOG_NAME, u"taken");
            click(dialog, ids::NUMBER_TYPE);
            click(dialog, IDOK);
        })
        .then([](HWND dialog) {
            click(dialog, ids::STRING_TYPE);
            click(dialog, IDOK);
        });
    EXPECT_TRUE(Edit_script_properties_sheet(s.get(), nullptr));
    EXPECT_TRUE(steps.all_run());
    EXPECT_EQ(after_moves, (std::vector<std::string>{"used", "free2", "free1"}));
    EXPECT_EQ(after_delete, (std::vector<std::string>{"used", "free2"}));
    EXPECT_EQ(parameters_after, (std::vector<std::string>{"1\tp  (Number)"}));
    std::vector<std::string> boxes;
    for (const BoxRequest& b : recorder.boxes) boxes.push_back(U(b.caption) + "|" + U(b.text));
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(boxes[0],
              "Variable Deletion Error|The variable cannot be deleted.  It is being used by the action on line 1.");
    EXPECT_EQ(boxes[1], "Parameter Add Error|The parameter name cannot be added because there alreayd is a String "
                        "Variable with then name taken.");
    EXPECT_EQ(boxes[2], "Parameter Edit Error|The parameter type cannot be changed because it is being used by the "
                        "action on line 1.1.");
    EXPECT_EQ(boxes[3], "Parameter Deletion Error|The parameter cannot be deleted.  It is being used by the action on "
                        "line 1.1.");
    ASSERT_NE(s->parameters, nullptr);
    EXPECT_EQ(s->parameters->type_character, static_cast<std::uint32_t>('"'));
    EXPECT_EQ(s->parameters->next, nullptr);
}

// The actions page asks before deleting an action (a blank line goes at
// once), moves actions but never past the last, and its expansion button
// shows nested lines.
TEST_F(ScriptSheets, ActionsPageDeletesMovesAndExpands) {
    Owned s = compile({"Script( T )", "Activate( From_Menu )", "Number( n )",
                       "n = Number_Plus( n, String_Length( \"a\" ) )", "", "Button_Remove_All", "Return"});
    uitest::BoxRecorder recorder;
    // Two answers for two questions: the blank line is deleted without asking, so the first answer
    // goes to the first attempt on the real action.
    recorder.answers = {IDNO, IDYES};
    std::vector<std::string> lines_after_no, lines_after_yes, expanded, after_blank;
    std::string expand_caption;
    Steps steps;
    steps.then([&](HWND sheet) {
        to_page(sheet, 2);
        const HWND p = shown_page(sheet);
        select_line(p, ids::ACTION_LIST, 1);  // the blank line
        click(p, ids::DELETE);
        after_blank = lines_of(p, ids::ACTION_LIST);
        select_line(p, ids::ACTION_LIST, 1);  // Beep
        EXPECT_FALSE(enabled(p, ids::MOVE_DOWN)) << "nothing moves below the last action";
        // The selection has to travel with the moved action, because both deletes below rely on
        // it. The later expansion shows that it did: there is a nested line left to expand only if
        // the Number_Plus was not the one deleted.
        click(p, ids::MOVE_UP);
        click(p, ids::DELETE);  // No
        lines_after_no = lines_of(p, ids::ACTION_LIST);
        click(p, ids::DELETE);  // Yes
        lines_after_yes = lines_of(p, ids::ACTION_LIST);
        click(p, ids::EXPAND);
        expanded = lines_of(p, ids::ACTION_LIST);
        expand_caption = text_of(p, ids::EXPAND);
        ok(sheet);
    });
    EXPECT_TRUE(Edit_script_properties_sheet(s.get(), nullptr));
    EXPECT_EQ(after_blank.size(), 3u) << "a blank line is deleted without a question";
    ASSERT_EQ(lines_after_no.size(), 3u);
    // A listed line is its number, a tab, the indentation and the text. This action's text has no
    // spaces, so what follows the last space is the action's name.
    EXPECT_EQ(lines_after_no[0].substr(lines_after_no[0].find_last_of(' ') + 1), "Button_Remove_All")
        << "moved up, kept on No";
    EXPECT_EQ(lines_after_yes.size(), 2u);
    EXPECT_GT(expanded.size(), lines_after_yes.size());
    // The caption names what the next click would do, so it reads Off once the nested lines are
    // shown. The & marks the shortcut letter and is part of the text read back.
    EXPECT_EQ(expand_caption, "E&xpansion Off");
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(U(recorder.boxes[0].caption), "Confirm");
    EXPECT_EQ(U(recorder.boxes[0].text), "Are you sure you want to delete the action?");
}

// Leaving the action page needs a result variable where the action's
// result is not optional; the call page refuses a called variable assigned
// twice.
TEST_F(ScriptSheets, ActionAndCallPagesRefuseToBeLeftIncomplete) {
    load({"Script( Sub )", "Number( v )", "Return( v )"});
    Owned s = compile({"Script( T )", "Number( n )", "n = Call( \"Sub\" )", "    v  <---  1", "    v  <---  2",
                       "n = Number_Plus( n, 1 )", "Return"});
    // One recorder serves both editing sessions, so its list holds the boxes of the two in
    // sequence: two from the Call, then one from the Number_Plus.
    uitest::BoxRecorder recorder;
    bool stayed_on_call = false, stayed_on_action = false;
    Steps steps;
    steps.then([&](HWND sheet) {
        to_page(sheet, 1);
        const HWND call = shown_page(sheet);
        to_page(sheet, 0);
        // The call page is left with v assigned twice, so the sheet must still show it. The kept
        // handle is compared because a refused change of page leaves the same window in front.
        stayed_on_call = shown_page(sheet) == call;
        cancel(sheet);
    });
    EXPECT_FALSE(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true));
    Steps result;
    result.then([&](HWND sheet) {
        const HWND action = shown_page(sheet);
        // Taking the result away is allowed as a choice and is refused on leaving the page. The
        // sheet is then cancelled, so the script must get its n back, which the last check
        // confirms.
        ASSERT_TRUE(choose(action, ids::RESULT_COMBO, u"<None>"));
        to_page(sheet, 1);
        stayed_on_action = shown_page(sheet) == action;
        cancel(sheet);
    });
    EXPECT_FALSE(Edit_action(s.get(), nth(s.get(), 1), nullptr, false, true));
    EXPECT_TRUE(stayed_on_call);
    EXPECT_TRUE(stayed_on_action);
    std::vector<std::string> boxes;
    for (const BoxRequest& b : recorder.boxes) boxes.push_back(U(b.caption) + "|" + U(b.text));
    // The restored Call is checked as it stands once its sheet is closed.
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Error|Called script variable \"v\" is assigned a value more than once.",
                         "Error|Optional 1.1:\n\nCalled script variable \"v\" is assigned a value more than once.",
                         "Action Error|The result of this action must be assigned to a variable."}));
    EXPECT_EQ(action_text(nth(s.get(), 1)), "n = Number_Plus( n, 1 )") << "Cancel restored the result";
}

// The value-type page of Return: the data type chosen decides the value's
// controls, and "none" leaves the value empty.
TEST_F(ScriptSheets, ValueTypePageChoosesTheReturnType) {
    Owned s = compile({"Script( T )", "Return( 5 )"});
    struct Case {
        int radio;
        const char16_t* constant;
        const char* text;
    };
    const Case cases[] = {{ids::STRING_TYPE, u"five", "Return( \"five\" )"},
                          {ids::NONE_RADIO, nullptr, "Return"},
                          {ids::NUMBER_TYPE, u"0x10", "Return( 0x10 )"}};
    // The cases build on one another: the number 5 becomes the string "five", then no value at
    // all, then a number again. Each type is therefore reached from a different one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool edit_shown = false;
        Steps steps;
        steps.then([&](HWND sheet) {
            to_page(sheet, 1);
            const HWND p = shown_page(sheet);
            click(p, c.radio);
            // Read while the sheet is open and after the type was clicked, since the type decides
            // whether the field is there. With no type there is nothing to fill in, which is why
            // that case has a null constant.
            edit_shown = IsWindowVisible(GetDlgItem(p, ids::CONSTANT_EDIT)) != FALSE;
            if (c.constant) type_text(p, ids::CONSTANT_EDIT, c.constant);
            ok(sheet);
        });
        uitest::BoxRecorder recorder;
        EXPECT_TRUE(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true));
        EXPECT_EQ(edit_shown, c.constant != nullptr);
        EXPECT_EQ(action_text(nth(s.get(), 0)), c.text);
    }
}

// The key page stores an emulation key as its table in the top byte and
// refuses a key value that is not hexadecimal; the scan-type page offers
// the scan types (and ANY for Set_Field_Symbology_ID) with the current one
// chosen.
TEST_F(ScriptSheets, KeyAndScanTypePagesStoreTheirChoice) {
    Owned s = compile({"Script( T )", "Keypress_Key( 0x0D )", "Set_Field_Symbology_ID( 1, \"ean13\", TRUE )",
                       "Return"});
    uitest::BoxRecorder recorder;
    bool stayed = false;
    Steps steps;
    steps.then([&](HWND sheet) {
        to_page(sheet, 1);
        const HWND key = shown_page(sheet);
        type_text(key, ids::KEY, u"0G");
        // G is no hexadecimal digit, so the page refuses to be left. Choosing an emulation key
        // next takes the typed text out of play, and the OK below succeeds although "0G" was never
        // corrected.
        to_page(sheet, 0);
        stayed = shown_page(sheet) == key;
        click(key, ids::EMULATION_KEY_RADIO);
        ASSERT_TRUE(choose(key, ids::EMULATION_COMBO, u"3270 Emulation"));
        // The emulation is chosen first and the key second, because the key is looked up among
        // those of that emulation.
        ASSERT_TRUE(choose(key, ids::KEY_COMBO, u"Enter/Send"));
        ok(sheet);
    });
    ASSERT_TRUE(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true));
    EXPECT_TRUE(stayed);
    ASSERT_GE(recorder.boxes.size(), 1u);
    EXPECT_EQ(U(recorder.boxes[0].text), "The key value is not a valid hexadecimal number.");
    // The expected number is 0x11010018: 17, or 0x11, in the top byte and 0x010018 in the lower 24
    // bits.
    EXPECT_EQ(nth(s.get(), 0)->values[0].number, (17 << 24) | 0x10018);
    EXPECT_EQ(nth(s.get(), 0)->values[0].number_flag, 1);

    std::string chosen, last, after_codablock;
    Steps scan;
    scan.then([&](HWND sheet) {
        to_page(sheet, 2);
        const HWND p = shown_page(sheet);
        chosen = text_of(p, ids::SCAN_TYPE);
        const LRESULT count = SendDlgItemMessage(p, ids::SCAN_TYPE, CB_GETCOUNT, 0, 0);
        char16_t text[64] = {};
        SendDlgItemMessage(p, ids::SCAN_TYPE, CB_GETLBTEXT, static_cast<WPARAM>(count - 1),
                           reinterpret_cast<LPARAM>(text));
        last = U(text);
        // The names come in the order of the name table.
        const LRESULT codablock =
            SendDlgItemMessage(p, ids::SCAN_TYPE, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(u"CODABLOCK"));
        ASSERT_GE(codablock, 0);
        // The entry right after CODABLOCK shows that the list is not sorted: in alphabetical order
        // EAN13, which is also offered, would come between it and MATRIX 2 OF 5.
        SendDlgItemMessage(p, ids::SCAN_TYPE, CB_GETLBTEXT, static_cast<WPARAM>(codablock + 1),
                           reinterpret_cast<LPARAM>(text));
        after_codablock = U(text);
        ASSERT_TRUE(choose(p, ids::SCAN_TYPE, u"UPCA"));
        picture(sheet, "script_action_editor_scan_type_page.png");
        ok(sheet);
    });
    ASSERT_TRUE(Edit_action(s.get(), nth(s.get(), 1), nullptr, false, true));
    EXPECT_EQ(chosen, "EAN13") << "found without regard to case";
    EXPECT_EQ(last, "ANY");
    EXPECT_EQ(after_codablock, "MATRIX 2 OF 5");
    EXPECT_EQ(nth(s.get(), 1)->values[1].text, "UPCA");
}

// Action Editor > call page > Argument Editor > its value page > a nested
// Action Editor: OK keeps the new argument with its nested action, Cancel
// in the Argument Editor adds nothing.
TEST_F(ScriptSheets, OkAndCancelThroughTheArgumentEditor) {
    load({"Script( Sub )", "Number( v )", "Return"});
    Owned s = compile({"Script( T )", "Call( \"Sub\" )", "Return"});
    // The cancelled round goes first and has to leave the Call without arguments, so the second
    // round starts from the same state and finds its new argument at the head of the list.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "OK" : "Cancel in the Argument Editor");
        Steps steps;
        steps.then([&](HWND sheet) {
                 to_page(sheet, 1);
                 // The Argument Editor opens inside this click, and the String_Length editor
                 // inside a click of its own. The Action Editor is closed with OK in both rounds,
                 // so Edit_action reports true even when no argument was added.
                 click(shown_page(sheet), ids::ADD_ARGUMENT);
                 ok(sheet);
             })
            .then([&](HWND sheet) {
                ASSERT_TRUE(choose(shown_page(sheet), ids::VARIABLE_COMBO, u"v"));
                uitest::drain();
                to_page(sheet, 1);
                const HWND value = shown_page(sheet);
                click(value, ids::ACTION_RADIO);
                ASSERT_TRUE(choose(value, ids::ACTION_COMBO, u"String_Length"));
                click(value, ids::EDIT_ACTION);
                // The nested String_Length has already been accepted at this point. Cancelling
                // must drop it together with the argument it was meant for.
                keep ? ok(sheet) : cancel(sheet);
            })
            .then([&](HWND sheet) {
                to_page(sheet, 1);
                type_text(shown_page(sheet), ids::CONSTANT_EDIT, u"xy");
                ok(sheet);
            });
        uitest::BoxRecorder recorder;
        EXPECT_TRUE(Edit_action(s.get(), nth(s.get(), 0), nullptr, false, true));
        EXPECT_TRUE(steps.all_run());
        const ScriptArgument* g = nth(s.get(), 0)->arguments;
        if (!keep) {
            EXPECT_EQ(g, nullptr);
            continue;
        }
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->name, "v");
        EXPECT_EQ(g->exchange, 0) << "a value that is no variable returns nothing";
        ASSERT_EQ(g->value.type, SCRIPT_VALUE_NUMBER_ACTION);
        EXPECT_EQ(action_text(g->value.action), "String_Length( \"xy\" )");
    }
}

// The script list of the Edit Scripts dialog: every loaded script, the one
// to select marked in a multiple-selection box, and a line read back as its
// script only while the script is still loaded.
TEST_F(ScriptSheets, ScriptListMarksTheScriptToSelect) {
    load({"Script( Third )", "Return"});
    load({"Script( Second )", "Return"});
    load({"Script( First )", "Return"});
    // The dialog is described in memory with a single list box and needs no resource. Its
    // procedure handles nothing, so the step has to end the dialog itself.
    DialogTemplate layout;
    layout.cx = 200;
    layout.cy = 200;
    DialogItemTemplate list;
    list.class_name = WC_LISTBOX;
    list.id = 10;
    // With multiple selection a mark belongs to a line and there is no single current selection,
    // so the test reads it with LB_GETSEL.
    list.style = WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_MULTIPLESEL;
    list.cx = 180;
    list.cy = 180;
    layout.items.push_back(list);
    std::vector<std::string> lines;
    bool second_marked = false, first_marked = true;
    std::string read_back;
    bool stale_refused = false;
    Steps steps;
    steps.then([&](HWND dialog) {
        const HWND box = GetDlgItem(dialog, 10);
        script_editor_ui::Fill_script_list(box, Script_store().script_list->next, nullptr);
        lines = lines_of(dialog, 10);
        // LB_GETSEL gives a positive number for a marked line, 0 for an unmarked one and LB_ERR,
        // which is -1, for a failure. Comparing with 0 keeps a failure from passing as marked.
        second_marked = SendMessage(box, LB_GETSEL, 1, 0) > 0;
        first_marked = SendMessage(box, LB_GETSEL, 0, 0) > 0;
        ScriptRecord* before = nullptr;
        if (ScriptRecord* r = script_editor_ui::Get_listed_script(box, 2, &before))
            read_back = std::string(r->name) + " after " + (before ? before->name : "none");
        // A script no longer loaded is not given back.
        ScriptRecord* third = Script_store().script_list->next->next;
        Unlink_script(third);
        stale_refused = script_editor_ui::Get_listed_script(box, 2, nullptr) == nullptr;
        // The script goes back so that the store owns it again and the reset in TearDown frees it
        // along with the others.
        Append_script_to_list(third);
        EndDialog(dialog, IDOK);
    });
    DialogBoxIndirectParam(layout, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"First", "Second", "Third"}));
    EXPECT_TRUE(second_marked);
    EXPECT_FALSE(first_marked);
    EXPECT_EQ(read_back, "Third after Second");
    EXPECT_TRUE(stale_refused);
}

}  // namespace
