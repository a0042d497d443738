// Dialogs from templates: creation, WM_INITDIALOG, control lookup, the
// notifications of the controls, the dialog keys and the modal loop.
#include "platform/ui/dialog.h"

#include "platform/files.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/resource_module.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/virtual_keys.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

namespace {

using uitest::log;

// Loaded once by SetUpTestSuite and shared by the tests that create dialogs from the module's
// templates.
HMODULE g_module = nullptr;

// Records what a dialog procedure sees, as "<message> <details>".
INT_PTR recording_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        // For WM_INITDIALOG, lparam is the creation parameter and wparam the control about to get
        // the focus. Returning TRUE lets that control have it.
        log().push_back("init " + std::to_string(lparam) + " focus " +
                        std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(wparam))));
        return TRUE;
    case WM_COMMAND: {
        // The low word is the control's id and the high word the notification code: 0x00010014 is
        // logged as "command 20 1".
        const int id = LowWord(static_cast<DWORD>(wparam));
        const int code = HighWord(static_cast<DWORD>(wparam));
        // lparam must be the handle of the control with that id. A mismatch changes the logged
        // text, so the tests that compare whole log lines fail on it.
        log().push_back("command " + std::to_string(id) + " " + std::to_string(code) +
                        (reinterpret_cast<HWND>(lparam) == GetDlgItem(dialog, id) ? "" : " (no control)"));
        // The results 100 and 200 differ from the ids themselves, so a test can tell that a dialog
        // ended through this procedure.
        if (id == IDOK || id == IDCANCEL) EndDialog(dialog, id == IDOK ? 100 : 200);
        return TRUE;
    }
    case WM_NOTIFY: {
        // NMLISTVIEW begins with the common NMHDR, and the list view is the control here whose
        // notifications the tests read. The codes are negative; the cast logs -101 instead of a
        // large unsigned number.
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lparam);
        log().push_back("notify " + std::to_string(nm->hdr.idFrom) + " " + std::to_string(static_cast<int>(nm->hdr.code)) +
                        " item " + std::to_string(nm->iItem));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

DialogItemTemplate item(const char16_t* cls, int id, DWORD style, int x, int y, const char16_t* text = u"") {
    // Every control gets the same size and is a visible child, so callers give only what differs.
    DialogItemTemplate i;
    i.class_name = cls;
    i.id = id;
    i.style = WS_CHILD | WS_VISIBLE | style;
    i.x = x;
    i.y = y;
    i.cx = 120;
    i.cy = 24;
    i.text = text;
    return i;
}

// A dialog with one control of each kind.
DialogTemplate sampler() {
    DialogTemplate t;
    t.title = u"Sampler";
    t.cx = 400;
    t.cy = 300;
    // The order matters: it is the tab order and it forms the groups. WS_GROUP on 41 starts the
    // group that 42 joins, and 42 has no WS_TABSTOP, so Tab passes over it. The tests below rely
    // on these ids.
    t.items = {
        item(WC_EDIT, 10, WS_TABSTOP, 10, 10),
        item(WC_LISTBOX, 20, WS_TABSTOP | LBS_NOTIFY, 10, 40),
        item(WC_COMBOBOX, 30, WS_TABSTOP | CBS_DROPDOWNLIST, 10, 80),
        item(WC_BUTTON, 40, WS_TABSTOP | BS_AUTOCHECKBOX, 10, 110, u"Check"),
        item(WC_BUTTON, 41, WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 10, 140, u"One"),
        item(WC_BUTTON, 42, BS_AUTORADIOBUTTON, 10, 170, u"Two"),
        item(WC_LISTVIEW, 50, WS_TABSTOP | LVS_LIST | LVS_SINGLESEL, 200, 10),
        item(WC_BUTTON, IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 200, 200, u"OK"),
        item(WC_BUTTON, IDCANCEL, WS_TABSTOP, 200, 240, u"Cancel"),
    };
    return t;
}

// Shares the resource module between tests, clears the log before each one and destroys the
// windows listed in open_ after it. A test that creates a dialog without open() has to add it to
// open_ itself.
class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The check keeps the module from being loaded again when the suite is set up more than
        // once in a process, as with repeated runs.
        if (!g_module) g_module = LoadResourceModule(JoinPath(GetExecutableFolder(), RESOURCE_MODULE_NAME));
        ASSERT_NE(g_module, nullptr);
    }
    void SetUp() override { log().clear(); }
    void TearDown() override {
        // The hooks set by tests capture locals by reference. A hook left in place would be called
        // in a later test after those locals are gone.
        Dialog_hooks().Shown = nullptr;
        // A test may already have destroyed its window, or creation may have failed and stored
        // null, so IsWindow is asked first.
        for (HWND h : open_) if (IsWindow(h)) DestroyWindow(h);
        uitest::drain();
    }
    HWND open(const DialogTemplate& t) {
        // Creation runs WM_INITDIALOG at once, so the log already holds an "init 7" line when
        // open() returns. Tests that compare the log clear it after this call.
        const HWND h = CreateDialogIndirectParam(t, nullptr, recording_proc, 7);
        open_.push_back(h);
        return h;
    }
    std::vector<HWND> open_;
};

TEST_F(Dialogs, TemplateLoadsAndItsControlsAreFoundById) {
    const HWND dialog = CreateDialogParam(g_module, 3005, nullptr, recording_proc, 42);
    open_.push_back(dialog);
    ASSERT_NE(dialog, nullptr);
    // WM_INITDIALOG came with the parameter and the first tab stop, the visible edit.
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), "init 42 focus 1161");
    for (int id : {1160, 1161, 1228, 1229, 1230, IDOK, IDCANCEL}) {
        SCOPED_TRACE(id);
        const HWND control = GetDlgItem(dialog, id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetDlgCtrlID(control), id);
        EXPECT_EQ(GetParent(control), dialog);
    }
    // An id that no control has gives null rather than some other control.
    EXPECT_EQ(GetDlgItem(dialog, 999), nullptr);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, 1161)));
    // Control 1230 is hidden in the template, yet the loop above found it: lookup by id does not
    // depend on visibility.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 1230)));
    EXPECT_EQ(GetWindowText(dialog), u"Input");
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1161));

    EXPECT_TRUE(SetDlgItemText(dialog, 1160, u"Prompt"));
    EXPECT_EQ(GetDlgItemText(dialog, 1160), u"Prompt");
    char16_t buffer[4];
    // A buffer of 4 holds 3 characters and the terminator, so "Prompt" is cut to "Pro" and the
    // result counts the characters without the terminator.
    EXPECT_EQ(GetDlgItemText(dialog, 1160, buffer, 4), 3u);
    EXPECT_EQ(std::u16string(buffer), u"Pro");
}

TEST_F(Dialogs, ButtonClickAndDialogKeysBecomeCommands) {
    const HWND dialog = CreateDialogParam(g_module, 3005, nullptr, recording_proc, 0);
    open_.push_back(dialog);
    log().clear();
    // The button sends id 2 (IDCANCEL) with code 0 (BN_CLICKED). The procedure answers by ending
    // this dialog, so the Enter part below needs a new one.
    SendDlgItemMessage(dialog, IDCANCEL, BM_CLICK, 0, 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"command 2 0"}));

    // Enter in the edit reaches the default button through the dialog manager.
    const HWND modeless = CreateDialogParam(g_module, 3005, nullptr, recording_proc, 0);
    open_.push_back(modeless);
    log().clear();
    SimulateKeyPress(GetDlgItem(modeless, 1161), VK_RETURN);
    MSG msg;
    // IsDialogMessage returns true for a message it has handled. Dispatching that message as well
    // would process the key a second time, so only the rest is dispatched.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessage(modeless, &msg)) DispatchMessage(&msg);
    EXPECT_EQ(log(), (std::vector<std::string>{"command 1 0"}));
    // A modeless dialog that ended is hidden, not destroyed.
    EXPECT_TRUE(IsWindow(modeless));
    EXPECT_FALSE(IsWindowVisible(modeless));
}

TEST_F(Dialogs, ModalDialogRunsItsLoopAndDisablesItsOwner) {
    // The owner is itself a dialog with the same procedure, so its "init" line is cleared from the
    // log before the modal call.
    const HWND owner = open(sampler());
    ASSERT_TRUE(IsWindowEnabled(owner));
    bool owner_was_disabled = false;
    // DialogBoxParam returns only after the dialog has ended, so the test acts from this hook,
    // which runs while the dialog is up. The Escape at its end is what lets the call return.
    Dialog_hooks().Shown = [&](HWND dialog, UINT id) {
        EXPECT_EQ(id, 3005u);
        owner_was_disabled = !IsWindowEnabled(owner);
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner);
        SimulateTyping(GetDlgItem(dialog, 1161), u"ab");
        SimulateKeyPress(GetDlgItem(dialog, 1161), VK_ESCAPE);
    };
    log().clear();
    // Escape becomes IDCANCEL, for which recording_proc ends the dialog with 200.
    EXPECT_EQ(DialogBoxParam(g_module, 3005, owner, recording_proc, 5), 200);
    EXPECT_TRUE(owner_was_disabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Typing sent EN_CHANGE for each character, Escape sent IDCANCEL.
    EXPECT_EQ(log(), (std::vector<std::string>{"init 5 focus 1161", "command 1161 768", "command 1161 768",
                                               "command 2 0"}));
    // A template id that is not in the module gives -1. The hook is still set and expects 3005, so
    // it would also report a dialog shown by mistake.
    EXPECT_EQ(DialogBoxParam(g_module, 4242, owner, recording_proc, 0), -1);
}

TEST_F(Dialogs, AChildWindowOwnerStandsForItsTopLevelWindow) {
    // Disabling only the child would leave its top-level window taking keys
    // (and the focus) while the dialog runs.
    const HWND top = open(sampler());
    // Control 10 is the edit inside the dialog, a child window that is then passed as the owner.
    const HWND child = GetDlgItem(top, 10);
    ASSERT_TRUE(child);
    bool top_was_disabled = false;
    HWND dialog_owner = nullptr;
    Dialog_hooks().Shown = [&](HWND dialog, UINT) {
        top_was_disabled = !IsWindowEnabled(top);
        dialog_owner = GetWindow(dialog, GW_OWNER);
        SimulateKeyPress(GetDlgItem(dialog, 1161), VK_ESCAPE);
    };
    EXPECT_EQ(DialogBoxParam(g_module, 3005, child, recording_proc, 0), 200);
    EXPECT_TRUE(top_was_disabled);
    // The owner recorded by the system is the top-level window and not the child that was passed
    // in.
    EXPECT_EQ(dialog_owner, top);
    EXPECT_TRUE(IsWindowEnabled(top));
    // Both windows have to be usable again afterwards: the top-level one was enabled again and the
    // child was not left disabled.
    EXPECT_TRUE(IsWindowEnabled(child));
}

TEST_F(Dialogs, DisabledDefaultButtonIgnoresEnter) {
    const HWND dialog = open(sampler());
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    // Drops the "init" line, so that the empty log at the end means Enter produced no command at
    // all, from OK or from another button.
    log().clear();
    SimulateKeyPress(GetDlgItem(dialog, 10), VK_RETURN);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessage(dialog, &msg)) DispatchMessage(&msg);
    EXPECT_TRUE(log().empty());
}

TEST_F(Dialogs, NumberEditTakesDigitsOnlyAndCaseEditsConvert) {
    const HWND dialog = CreateDialogParam(g_module, 3005, nullptr, recording_proc, 0);
    open_.push_back(dialog);
    // The letter is dropped and the digits around it are kept. The control is hidden in this
    // template but still takes simulated typing.
    SimulateTyping(GetDlgItem(dialog, 1230), u"1a2");
    EXPECT_EQ(GetDlgItemText(dialog, 1230), u"12");
    SimulateTyping(GetDlgItem(dialog, 1228), u"ab");
    EXPECT_EQ(GetDlgItemText(dialog, 1228), u"AB");
    SimulateTyping(GetDlgItem(dialog, 1229), u"Cd");
    EXPECT_EQ(GetDlgItemText(dialog, 1229), u"cd");
    // The limit is set by message before typing; characters beyond the third are then ignored and
    // the first three stay.
    SendDlgItemMessage(dialog, 1161, EM_LIMITTEXT, 3, 0);
    SimulateTyping(GetDlgItem(dialog, 1161), u"abcdef");
    EXPECT_EQ(GetDlgItemText(dialog, 1161), u"abc");
}

TEST_F(Dialogs, PasswordCharacterMasksTheEcho) {
    const HWND dialog = CreateDialogParam(g_module, 3005, nullptr, recording_proc, 0);
    open_.push_back(dialog);
    const HWND edit = GetDlgItem(dialog, 1161);
    // Reads the mode from the Qt widget behind the window. The cast is unchecked and relies on
    // this edit's content being a QLineEdit.
    const auto echo = [&] {
        const auto rec = find_window(edit);
        return static_cast<QLineEdit*>(rec->widget->Content())->echoMode();
    };
    EXPECT_EQ(echo(), QLineEdit::Normal);
    SendMessage(edit, EM_SETPASSWORDCHAR, u'*', 0);
    SimulateTyping(edit, u"secret");
    EXPECT_EQ(echo(), QLineEdit::Password);
    EXPECT_EQ(GetWindowText(edit), u"secret");  // the text itself is kept
    // A character of 0 takes the mask away again, so the same edit can switch both ways.
    SendMessage(edit, EM_SETPASSWORDCHAR, 0, 0);
    EXPECT_EQ(echo(), QLineEdit::Normal);
}

TEST(StaticText, AmpersandMarksTheMnemonicAndIsNotShown) {
    // The underline is an index into the shown text, after the marks have been removed, and -1
    // means that nothing is underlined.
    struct Row {
        const char* name;
        std::u16string text;
        DWORD style;
        std::u16string shown;
        int underline;
    };
    // In "A&&&B" the first two marks become one "&" and the third marks B, which gives "A&B" with
    // index 2. In "Show &all" the mark stood at 5, where the "a" stands once it is gone.
    const Row rows[] = {
        {"mnemonic", u"&Key to Test:", SS_LEFT, u"Key to Test:", 0},
        {"inside", u"Show &all", SS_LEFT, u"Show all", 5},
        {"doubled", u"Save && Exit", SS_LEFT, u"Save & Exit", -1},
        {"doubled then mark", u"A&&&B", SS_LEFT, u"A&B", 2},
        {"trailing", u"End&", SS_LEFT, u"End", -1},
        {"second mark dropped", u"&One &Two", SS_LEFT, u"One Two", 0},
        {"no prefix style", u"&Raw && text", SS_NOPREFIX, u"&Raw && text", -1},
        {"empty", u"", SS_LEFT, u"", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const StaticTextDisplay shown = StaticDisplayText(r.text, r.style);
        EXPECT_EQ(shown.text, r.shown);
        EXPECT_EQ(shown.underline, r.underline);
    }
}

TEST_F(Dialogs, StaticLabelShowsTheMnemonicUnderlinedAndKeepsItsText) {
    DialogTemplate t;
    t.title = u"Labels";
    t.cx = 300;
    t.cy = 120;
    t.items = {item(WC_STATIC, 60, SS_LEFT, 10, 10, u"&Key <to> Test:"), item(WC_STATIC, 61, SS_LEFT, 10, 40, u"Tom && Jerry")};
    const HWND dialog = open(t);
    ASSERT_NE(dialog, nullptr);
    // Gets the QLabel behind a static control, so the checks see what Qt shows as well as what the
    // window reports as its text.
    const auto label = [&](int id) { return static_cast<QLabel*>(find_window(GetDlgItem(dialog, id))->widget->Content()); };
    EXPECT_EQ(label(60)->textFormat(), Qt::RichText);
    // The underline needs rich text, so the "<" and ">" of the label have to be escaped or Qt
    // would read "<to>" as a tag. The pre-wrap style keeps runs of spaces that HTML would join.
    EXPECT_EQ(label(60)->text(), QStringLiteral("<span style=\"white-space:pre-wrap\"><u>K</u>ey &lt;to&gt; Test:</span>"));
    // Without a mnemonic the label stays plain text, and its "&" needs no escaping.
    EXPECT_EQ(label(61)->textFormat(), Qt::PlainText);
    EXPECT_EQ(label(61)->text(), QStringLiteral("Tom & Jerry"));
    // The window's own text keeps the marks; a new text is shown the same way.
    EXPECT_EQ(GetDlgItemText(dialog, 60), u"&Key <to> Test:");
    // Setting a text goes through the same conversion as creation: the doubled mark is shown as
    // one.
    SetDlgItemText(dialog, 61, u"&&Plain");
    EXPECT_EQ(label(61)->text(), QStringLiteral("&Plain"));
}

TEST_F(Dialogs, MultipleSelectionListTogglesItemsAndCountsThem) {
    DialogTemplate t;
    t.title = u"Phrases";
    t.cx = 300;
    t.cy = 200;
    // Two lists with the same content: 70 has multiple selection, and 71 without it shows which
    // messages are refused.
    t.items = {item(WC_LISTBOX, 70, WS_TABSTOP | LBS_NOTIFY | LBS_MULTIPLESEL, 10, 10),
               item(WC_LISTBOX, 71, WS_TABSTOP | LBS_NOTIFY, 150, 10)};
    const HWND dialog = open(t);
    ASSERT_NE(dialog, nullptr);
    for (const char16_t* text : {u"one", u"two", u"three"}) {
        SendDlgItemMessage(dialog, 70, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendDlgItemMessage(dialog, 71, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    log().clear();
    // wparam says whether to select and lparam is the index. Items 0 and 2 are chosen so that the
    // unselected item between them can be checked too.
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_SETSEL, TRUE, 0), 0);
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_SETSEL, TRUE, 2), 0);
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_GETSELCOUNT, 0, 0), 2);
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_GETSEL, 1, 0), 0);
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_GETSEL, 2, 0), 1);
    // With three items the last index is 2, so 3 is out of range and gives LB_ERR.
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_SETSEL, TRUE, 3), LB_ERR);
    EXPECT_TRUE(log().empty()) << "a change by message does not notify";
    // The user's click toggles one item and leaves the others.
    auto* view = static_cast<QListWidget*>(find_window(GetDlgItem(dialog, 70))->widget->Content());
    // Changing the item in the Qt view takes the path of a user's change and not that of a
    // message, so a notification is expected this time.
    view->item(0)->setSelected(false);
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_GETSELCOUNT, 0, 0), 1);
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_GETSEL, 2, 0), 1);
    ASSERT_FALSE(log().empty());
    // Code 1 is LBN_SELCHANGE. The last line is compared because the test does not fix how many
    // lines one change makes.
    EXPECT_EQ(log().back(), "command 70 1");
    // Index -1 stands for all items, so this clears the whole selection.
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_SETSEL, FALSE, -1), 0);
    EXPECT_EQ(SendDlgItemMessage(dialog, 70, LB_GETSELCOUNT, 0, 0), 0);
    // A single-selection list has no selection count.
    EXPECT_EQ(SendDlgItemMessage(dialog, 71, LB_GETSELCOUNT, 0, 0), LB_ERR);
    EXPECT_EQ(SendDlgItemMessage(dialog, 71, LB_SETSEL, TRUE, 0), LB_ERR);
}

TEST_F(Dialogs, ListBoxNotifiesUserChangesOnly) {
    const HWND dialog = open(sampler());
    const HWND list = GetDlgItem(dialog, 20);
    for (const char16_t* s : {u"zero", u"one", u"two"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 3);
    // The data belongs to the item and is stored as a plain number next to its text.
    EXPECT_EQ(SendMessage(list, LB_SETITEMDATA, 2, 77), TRUE);
    EXPECT_EQ(SendMessage(list, LB_GETITEMDATA, 2, 0), 77);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
    log().clear();
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 1, 0), 1);
    // An index out of range returns LB_ERR and also clears the selection: item 1 was selected
    // before this call and nothing is after it.
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 9, 0), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_TRUE(log().empty());
    SendMessage(list, LB_SETCURSEL, 0, 0);
    // The key moves the selection from 0 to 1 and makes the single notification. The LB_SETCURSEL
    // just before adds no line to the log.
    SimulateKeyPress(list, VK_DOWN);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"command 20 1"}));
    char16_t text[16];
    // The result is the length of "one" without its terminator; the buffer receives both.
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text)), 3);
    EXPECT_EQ(std::u16string(text), u"one");
    // A start of -1 searches from the first item. The whole text has to match but its case does
    // not, so "TWO" finds "two" at index 2.
    EXPECT_EQ(SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"TWO")), 2);
    // Deleting returns the number of items left, here 2 of 3.
    EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0, 0), 2);
}

LRESULT g_previous_list_proc_result = 0;
// A window procedure is a plain function pointer and cannot capture anything, so the procedure it
// replaces is kept at file level.
WNDPROC g_previous_list_proc = nullptr;

// Takes Space away from the list box and passes everything else on.
LRESULT space_eating_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN) log().push_back("subclass key " + std::to_string(wparam));
    // The down arrow stops here: returning without CallWindowProc means the list box does not get
    // the key and its selection stays.
    if (message == WM_KEYDOWN && wparam == VK_DOWN) {
        log().push_back("eaten");
        return 0;
    }
    // Other messages have to reach the previous procedure, or the list box would stop answering
    // even LB_GETCURSEL.
    g_previous_list_proc_result = CallWindowProc(g_previous_list_proc, hwnd, message, wparam, lparam);
    return g_previous_list_proc_result;
}

TEST_F(Dialogs, SubclassProcedureSeesKeysFirstAndCanTakeThem) {
    const HWND dialog = open(sampler());
    const HWND list = GetDlgItem(dialog, 20);
    for (const char16_t* s : {u"a", u"b"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessage(list, LB_SETCURSEL, 0, 0);
    // SetWindowLongPtr returns the procedure it replaces. It has to be stored before the list gets
    // its next message, because space_eating_proc passes messages on to it.
    g_previous_list_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(space_eating_proc)));
    log().clear();
    SimulateKeyPress(list, VK_DOWN);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 0);  // the list box never saw it
    // End (35) is logged by the subclass and then passed on, so the selection moves from 0 to 1
    // and the dialog gets its usual notification.
    SimulateKeyPress(list, VK_END);
    EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);  // passed on: the list box moved
    EXPECT_EQ(log(), (std::vector<std::string>{"subclass key 40", "eaten", "subclass key 35", "command 20 1"}));
}

TEST_F(Dialogs, ButtonsComboAndTabOrder) {
    const HWND dialog = open(sampler());
    EXPECT_EQ(IsDlgButtonChecked(dialog, 40), BST_UNCHECKED);
    CheckDlgButton(dialog, 40, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 40), BST_CHECKED);
    // Auto radio buttons of one group clear each other.
    SendDlgItemMessage(dialog, 41, BM_CLICK, 0, 0);
    // 41 was clicked first, so this click has something to clear. The two buttons do this
    // themselves; the dialog procedure has no code for it.
    SendDlgItemMessage(dialog, 42, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 41), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 42), BST_CHECKED);

    const HWND combo = GetDlgItem(dialog, 30);
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"red"));
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"green"));
    // Adding strings selects nothing. Once an item is selected, the window text of this drop-down
    // list is that item's text.
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(GetWindowText(combo), u"green");

    // Tab walks the tab stops in template order.
    SetFocus(GetDlgItem(dialog, 10));
    // The message is built by hand and given straight to IsDialogMessage, without a trip through
    // the queue.
    MSG msg{};
    msg.hwnd = GetDlgItem(dialog, 10);
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_TAB;
    EXPECT_TRUE(IsDialogMessage(dialog, &msg));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 20));
}

TEST_F(Dialogs, NextTabItemGoesRoundTheTabStopsAndClassNamesAreKept) {
    const HWND dialog = open(sampler());
    // Null becomes 0, which is no control's id here, so a failed search shows up as a wrong number
    // instead of a crash.
    const auto id_of = [](HWND h) { return h ? GetDlgCtrlID(h) : 0; };
    // Tab stops in template order (42 is none), round from the last to the first.
    EXPECT_EQ(id_of(GetNextDlgTabItem(dialog, GetDlgItem(dialog, 10), FALSE)), 20);
    // From radio button 41 the next stop is the list view 50, since 42 lies between them but is no
    // tab stop.
    EXPECT_EQ(id_of(GetNextDlgTabItem(dialog, GetDlgItem(dialog, 41), FALSE)), 50);
    EXPECT_EQ(id_of(GetNextDlgTabItem(dialog, GetDlgItem(dialog, IDCANCEL), FALSE)), 10);
    EXPECT_EQ(id_of(GetNextDlgTabItem(dialog, GetDlgItem(dialog, 10), TRUE)), IDCANCEL);
    // A control that is no tab stop, or none: the first (the last going back).
    EXPECT_EQ(id_of(GetNextDlgTabItem(dialog, GetDlgItem(dialog, 42), FALSE)), 10);
    EXPECT_EQ(id_of(GetNextDlgTabItem(dialog, nullptr, TRUE)), IDCANCEL);
    EXPECT_EQ(GetClassName(dialog), DIALOG_CLASS);
    EXPECT_EQ(GetClassName(GetDlgItem(dialog, 30)), WC_COMBOBOX);
    // A null window gives an empty class name.
    EXPECT_EQ(GetClassName(nullptr), u"");
}

TEST_F(Dialogs, ListViewItemsStatesAndActivation) {
    const HWND dialog = open(sampler());
    const HWND view = GetDlgItem(dialog, 50);
    for (int i = 0; i < 3; ++i) {
        // The text is a named variable because pszText needs a writable pointer that stays valid
        // during the SendMessage call. The mask tells the list view which fields are filled in.
        std::u16string text = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        LVITEM lv;
        lv.mask = LVIF_TEXT | LVIF_PARAM;
        lv.iItem = i;
        lv.pszText = text.data();
        lv.lParam = 100 + i;
        // Insertion returns the index of the new item, which equals i because each one is added at
        // the end.
        EXPECT_EQ(SendMessage(view, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&lv)), i);
    }
    EXPECT_EQ(SendMessage(view, LVM_GETITEMCOUNT, 0, 0), 3);
    // A start of -1 searches from the first item, and -1 as the result means no item matches.
    EXPECT_EQ(SendMessage(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), -1);
    log().clear();
    LVITEM state;
    // stateMask names the bits to change and state gives their new values, so both flags are set
    // here and the others stay as they are.
    state.state = state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessage(view, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(SendMessage(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED), 1);
    ASSERT_FALSE(log().empty());
    // Code -101 is LVN_ITEMCHANGED. Unlike the list box, the list view notifies even when a
    // message made the change.
    EXPECT_EQ(log().back(), "notify 50 -101 item 1");
    log().clear();
    SimulateKeyPress(view, VK_RETURN);
    ASSERT_FALSE(log().empty());
    // Code -114 is LVN_ITEMACTIVATE. Enter on the focused view activates the selected item and
    // does not press the dialog's default button first.
    EXPECT_EQ(log().front(), "notify 50 -114 item 1");
    char16_t text[16];
    LVITEM get;
    get.pszText = text;
    get.cchTextMax = 16;
    // The item index goes in wparam, and the structure supplies only the buffer and its size. The
    // result is the length of "item2" without the terminator.
    EXPECT_EQ(SendMessage(view, LVM_GETITEMTEXT, 2, reinterpret_cast<LPARAM>(&get)), 5);
    EXPECT_EQ(std::u16string(text), u"item2");
}

INT_PTR end_at_once_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_COMMAND) {
        // EndDialog only marks the end here: the window has to outlive the call, because the rest
        // of the procedure still uses its handle.
        EndDialog(dialog, 9);
        // The dialog is still there while its procedure runs.
        log().push_back(IsWindow(dialog) ? "alive" : "gone");
        return TRUE;
    }
    return FALSE;
}

TEST_F(Dialogs, NonBlockingDialogEndsThroughItsCallback) {
    INT_PTR result = -1;
    // result starts at -1, which differs from the 9 passed to EndDialog, so it also shows whether
    // the callback has run. The callback holds it by reference.
    const HWND dialog = CreateDialogAsync(sampler(), nullptr, end_at_once_proc, 0, [&](INT_PTR r) { result = r; });
    ASSERT_NE(dialog, nullptr);
    SendDlgItemMessage(dialog, IDOK, BM_CLICK, 0, 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"alive"}));
    EXPECT_EQ(result, -1);  // not before the message loop runs
    // The callback and the destruction of the window both come from the message loop, so the test
    // pumps messages before it checks either.
    ASSERT_TRUE(uitest::pump_until([&] { return result != -1; }));
    EXPECT_EQ(result, 9);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(Dialogs, QuitEndsAModalDialogAndStaysQueued) {
    // The quit message is posted while the dialog is up. No button is pressed, so the quit alone
    // has to end the modal loop.
    Dialog_hooks().Shown = [](HWND, UINT) { PostQuitMessage(3); };
    // The result is IDCANCEL itself and not 200, which shows that the dialog did not end through
    // recording_proc.
    EXPECT_EQ(DialogBoxIndirectParam(sampler(), nullptr, recording_proc, 0), IDCANCEL);
    MSG msg;
    // The dialog's loop has to leave the quit message for the outer loop. Taking it out here also
    // keeps it from ending a loop in a later test.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Dialogs, NotOnOtherThreads) {
    // Starts as a non-null value, so the null afterwards must come from the call on the other
    // thread. The join makes it readable here without a race.
    HWND made = reinterpret_cast<HWND>(1);
    std::thread([&] { made = CreateDialogIndirectParam(sampler(), nullptr, recording_proc, 0); }).join();
    EXPECT_EQ(made, nullptr);
}

}  // namespace
