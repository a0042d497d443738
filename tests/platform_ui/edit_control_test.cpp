// The multi-line edit's line queries, undoable replacement, read-only mode,
// scrolling and notices, in positions of the control's CR LF text.
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/window_widget_access.h"
#include "platform/ui/virtual_keys.h"
#include "ui_test_support.h"

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace {

using uitest::log;

// Answers each WM_COMMAND with TRUE but logs just three notice codes, so an exact comparison of
// the log proves which notices came and in what order. The control id is not looked at, since the
// dialog holds a single control.
INT_PTR recording_proc(HWND, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND) {
        // The high word of wParam is the notice code; the low word would be the control's id.
        const int code = HighWord(static_cast<DWORD>(wparam));
        if (code == EN_UPDATE) log().push_back("update");
        if (code == EN_CHANGE) log().push_back("change");
        if (code == EN_VSCROLL) log().push_back("vscroll");
        return TRUE;
    }
    return FALSE;
}

// The edit's own procedure, null until ClicksReachTheProcedureBeforeTheControl puts
// click_recording_proc in its place. It has to be set before a message can pass through that
// procedure.
WNDPROC g_edit_proc = nullptr;
// Logs first and forwards afterwards. Without the forward the edit would get none of its messages
// and the caret would not follow the click.
LRESULT click_recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LBUTTONDOWN) log().push_back("down");
    if (message == WM_LBUTTONDBLCLK) log().push_back("double");
    return CallWindowProc(g_edit_proc, hwnd, message, wparam, lparam);
}

// Each test gets a fresh dialog whose one item is a multi-line edit. Its notices go through
// recording_proc into the shared log, so tests that compare the log clear it after their own
// set-up steps.
class MultiLineEdit : public ::testing::Test {
protected:
    void SetUp() override {
        log().clear();
        DialogTemplate t;
        t.title = u"Edit";
        t.cx = 300;
        t.cy = 200;
        DialogItemTemplate i;
        i.class_name = WC_EDIT;
        i.id = 10;
        i.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | WS_HSCROLL | WS_VSCROLL;
        i.x = 5;
        i.y = 5;
        i.cx = 280;
        i.cy = 100;
        t.items = {i};
        dialog = CreateDialogIndirectParam(t, nullptr, recording_proc, 0);
        // A fatal failure here keeps the test body from running, but TearDown still runs, which is
        // why it asks IsWindow first.
        ASSERT_NE(dialog, nullptr);
        ShowWindow(dialog, SW_SHOW);
        edit = GetDlgItem(dialog, 10);
        ASSERT_NE(edit, nullptr);
    }
    void TearDown() override {
        if (IsWindow(dialog)) DestroyWindow(dialog);
        // Messages still queued are worked off here so that they cannot reach the next test.
        uitest::drain();
    }
    std::u16string text() {
        return GetWindowText(edit);
    }
    LRESULT send(UINT message, WPARAM w = 0, LPARAM l = 0) { return SendMessage(edit, message, w, l); }
    // The text widget is searched for below the window's own widget, and the result is null when
    // either is missing; callers check it before use.
    QPlainTextEdit* widget() {
        QWidget* w = WindowWidgetForInput(edit);
        return w ? w->findChild<QPlainTextEdit*>() : nullptr;
    }
    void set_text(const char16_t* t) { SetWindowText(edit, t); }
    HWND dialog = nullptr;
    HWND edit = nullptr;
};

TEST_F(MultiLineEdit, LineQueriesCountLineEndsAsTwo) {
    set_text(u"ab\r\ncde\r\n\r\nf");
    EXPECT_EQ(send(EM_GETLINECOUNT), 4);
    struct Case {
        int line;
        LRESULT index;
    } indexes[] = {{0, 0}, {1, 4}, {2, 9}, {3, 11}, {4, -1}};
    for (const Case& c : indexes) EXPECT_EQ(send(EM_LINEINDEX, static_cast<WPARAM>(c.line)), c.index) << c.line;
    struct Pos {
        int position;
        LRESULT line;
        LRESULT length;
    } positions[] = {{0, 0, 2}, {2, 0, 2}, {4, 1, 3}, {7, 1, 3}, {9, 2, 0}, {11, 3, 1}, {99, 3, 1}};
    for (const Pos& p : positions) {
        EXPECT_EQ(send(EM_LINEFROMCHAR, static_cast<WPARAM>(p.position)), p.line) << p.position;
        EXPECT_EQ(send(EM_LINELENGTH, static_cast<WPARAM>(p.position)), p.length) << p.position;
    }
    // EM_GETLINE reads the room, in characters, from the first element of the buffer before it
    // writes there. No terminator is counted on, so the text is compared by the length returned.
    char16_t buffer[8] = {7};
    EXPECT_EQ(send(EM_GETLINE, 1, reinterpret_cast<LPARAM>(buffer)), 3);
    EXPECT_EQ(std::u16string(buffer, 3), u"cde");
    // With room for two characters the three-character line is cut to "cd" and 2 is returned.
    char16_t small[4] = {2};
    EXPECT_EQ(send(EM_GETLINE, 1, reinterpret_cast<LPARAM>(small)), 2);
    EXPECT_EQ(std::u16string(small, 2), u"cd");
    EXPECT_EQ(send(EM_GETLINE, 9, reinterpret_cast<LPARAM>(buffer)), 0);
}

TEST_F(MultiLineEdit, SelectionAndCaretLineInTextPositions) {
    set_text(u"ab\r\ncde\r\nf");
    send(EM_SETSEL, 4, 7);
    DWORD start = 0, end = 0;
    // The selection comes back twice, packed into the result and through the two pointers.
    EXPECT_EQ(send(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end)), MakeLParam(4, 7));
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, 7u);
    EXPECT_EQ(send(EM_LINEFROMCHAR, static_cast<WPARAM>(-1)), 1);
    EXPECT_EQ(send(EM_LINEINDEX, static_cast<WPARAM>(-1)), 4);
    // The pair 0 and -1 selects everything, so the end is the text length with line ends: 2 + 2 +
    // 3 + 2 + 1 = 10.
    send(EM_SETSEL, 0, -1);
    send(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 10u);
}

TEST_F(MultiLineEdit, ReplacementNotifiesAndCanBeUndone) {
    set_text(u"one\r\ntwo");
    // With the undo history emptied and the log cleared after set_text, what is undone and logged
    // below can come from the replacement alone.
    send(EM_EMPTYUNDOBUFFER);
    log().clear();
    // Positions 5 to 8 are "two": "one" takes 0 to 2 and its line end 3 and 4. The eight
    // characters put in its place move the caret to 5 + 8 = 13.
    send(EM_SETSEL, 5, 8);
    send(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"2\r\nthree"));
    EXPECT_EQ(text(), u"one\r\n2\r\nthree");
    EXPECT_EQ(log(), (std::vector<std::string>{"update", "change"}));
    DWORD start = 0;
    send(EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    EXPECT_EQ(start, 13u);  // the caret after the inserted text
    EXPECT_EQ(send(EM_CANUNDO), TRUE);
    EXPECT_EQ(send(EM_UNDO), TRUE);
    EXPECT_EQ(text(), u"one\r\ntwo");

    send(EM_SETSEL, 0, 3);
    // FALSE asks for a replacement that cannot be undone; afterwards nothing at all is left to
    // undo.
    send(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"1"));
    EXPECT_EQ(text(), u"1\r\ntwo");
    EXPECT_EQ(send(EM_CANUNDO), FALSE);
}

TEST_F(MultiLineEdit, ReadOnlyTakesNoTypingButMessagesStillChangeIt) {
    set_text(u"abc");
    send(EM_SETREADONLY, TRUE);
    SetFocus(edit);
    // With the caret at the end, a typed x that got through would show as "abcx". The replacement
    // of the empty selection then appends, and leaves the caret where the later e is typed.
    send(EM_SETSEL, 3, 3);
    SimulateTyping(edit, u"x");
    EXPECT_EQ(text(), u"abc");
    send(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"d"));
    EXPECT_EQ(text(), u"abcd");
    send(EM_SETREADONLY, FALSE);
    SimulateTyping(edit, u"e");
    EXPECT_EQ(text(), u"abcde");
}

TEST_F(MultiLineEdit, ScrollingFirstVisibleLineAndPositions) {
    std::u16string many;
    for (int i = 0; i < 200; ++i) many += u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"\r\n";
    set_text(many.c_str());
    send(EM_SETSEL, 0, 0);
    send(EM_SCROLLCARET);
    EXPECT_EQ(send(EM_GETFIRSTVISIBLELINE), 0);
    log().clear();
    send(EM_LINESCROLL, 0, 50);
    EXPECT_EQ(send(EM_GETFIRSTVISIBLELINE), 50);
    EXPECT_EQ(log(), (std::vector<std::string>{"vscroll"}));

    // The first visible line stands at the top, the next one a line lower;
    // a point inside a line gives that line back.
    const LRESULT top = send(EM_POSFROMCHAR, static_cast<WPARAM>(send(EM_LINEINDEX, 50)));
    const LRESULT next = send(EM_POSFROMCHAR, static_cast<WPARAM>(send(EM_LINEINDEX, 51)));
    // The y coordinate is a signed 16-bit value in the high word; without the cast to short a
    // point above the client area would read as a large positive number.
    const int top_y = static_cast<short>(HighWord(static_cast<DWORD>(top)));
    const int next_y = static_cast<short>(HighWord(static_cast<DWORD>(next)));
    EXPECT_GE(top_y, 0);
    EXPECT_LT(top_y, 10);
    EXPECT_GT(next_y, top_y);
    const LRESULT hit = send(EM_CHARFROMPOS, 0, MakeLParam(0, next_y + 2));
    EXPECT_EQ(HighWord(static_cast<DWORD>(hit)), 51);
    EXPECT_EQ(LowWord(static_cast<DWORD>(hit)), send(EM_LINEINDEX, 51));

    send(EM_SETSEL, static_cast<WPARAM>(send(EM_LINEINDEX, 150)), static_cast<LPARAM>(send(EM_LINEINDEX, 150)));
    send(EM_SCROLLCARET);
    const LRESULT first = send(EM_GETFIRSTVISIBLELINE);
    EXPECT_LE(first, 150);
    EXPECT_GT(first, 100);
}

TEST_F(MultiLineEdit, ClicksReachTheProcedureBeforeTheControl) {
    set_text(u"first\r\nsecond");
    // SetWindowLongPtr returns the procedure it replaces, which click_recording_proc needs for
    // forwarding.
    g_edit_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(click_recording_proc)));
    QPlainTextEdit* e = widget();
    ASSERT_NE(e, nullptr);
    // cursorRect answers in viewport coordinates, so the events below are sent to the viewport and
    // not to the edit widget itself.
    const QRect second = e->cursorRect(QTextCursor(e->document()->findBlockByNumber(1)));
    const QPointF at(second.center().x() + 4, second.center().y());
    log().clear();
    QMouseEvent press(QEvent::MouseButtonPress, at, e->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(e->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, e->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(e->viewport(), &release);
    EXPECT_EQ(send(EM_LINEFROMCHAR, static_cast<WPARAM>(-1)), 1);  // the control moved the caret after the procedure
    // Sent without a second press before it, so exactly one "down" and one "double" are expected;
    // the release is not logged.
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, e->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(e->viewport(), &twice);
    EXPECT_EQ(log(), (std::vector<std::string>{"down", "double"}));
}

}  // namespace
