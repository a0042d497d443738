// Windows: classes, creation and destruction, user data, the default
// procedure, geometry, painting, focus and capture.
#include "platform/ui/window.h"

#include "platform/ui/ui_internal.h"
#include "ui_test_support.h"

#include <QPainter>
#include <QScrollBar>

#include <thread>

namespace {

using uitest::log;

// Checks the window layer by recording what a window's procedure hears. Windows are made through
// the fixture's make, which ties handles to names in g_names, and life_proc writes a line for each
// life-cycle message it handles to the shared log, looking the names up through name_of. Tests
// clear the log, perform a step and compare the lines, so both the messages and their order are
// fixed. Steps that depend on posted messages or Qt events need a drain or pump before the
// comparison. The remaining checks read state straight back through the window calls.
std::string name_of(HWND h);

// Records life-cycle messages as "<window> <message> <details>".
LRESULT life_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const std::string who = name_of(hwnd);
    switch (message) {
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
        // The creation parameter is read as a C string, so windows of this class must be given a
        // char pointer or null, which logs as "-".
        log().push_back(who + " create " + (cs->lpCreateParams ? static_cast<const char*>(cs->lpCreateParams) : "-"));
        // The parameter "refuse" makes the procedure return -1, which turns the creation down.
        // Anything else, null included, returns 0 and lets it go on.
        return std::string(static_cast<const char*>(cs->lpCreateParams ? cs->lpCreateParams : "")) == "refuse" ? -1
                                                                                                               : 0;
    }
    case WM_DESTROY:
        log().push_back(who + " destroy");
        return 0;
    case WM_SIZE:
        // The size type comes first, then the client width from the low word and the height from
        // the high word: "size 0 320x240".
        log().push_back(who + " size " + std::to_string(wparam) + " " + std::to_string(LowWord(lparam)) + "x" +
                        std::to_string(HighWord(lparam)));
        return 0;
    case WM_MOVE:
        log().push_back(who + " move " + std::to_string(LParamX(lparam)) + "," + std::to_string(LParamY(lparam)));
        return 0;
    case WM_SETFOCUS:
        log().push_back(who + " setfocus from " + name_of(reinterpret_cast<HWND>(wparam)));
        return 0;
    case WM_KILLFOCUS:
        log().push_back(who + " killfocus to " + name_of(reinterpret_cast<HWND>(wparam)));
        return 0;
    case WM_CAPTURECHANGED:
        // The window gaining the capture comes in lparam, unlike the focus messages, which carry
        // the other window in wparam.
        log().push_back(who + " capturechanged to " + name_of(reinterpret_cast<HWND>(lparam)));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint must stay paired. They also mark the area as painted; without
        // them the update rectangle would remain and the window would be asked to paint again.
        HDC dc = BeginPaint(hwnd, &ps);
        log().push_back(who + " paint " + (dc ? "dc " : "nodc ") + std::to_string(ps.rcPaint.left) + "," +
                        std::to_string(ps.rcPaint.top) + "," + std::to_string(ps.rcPaint.right) + "," +
                        std::to_string(ps.rcPaint.bottom));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CLOSE:
        log().push_back(who + " close");
        // Leaves the switch so that DefWindowProc gets the message and destroys the window.
        // Returning 0 here, as the other cases do, would keep it open.
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The low word is the scroll code and the high word the position, so one step right from 0
        // logs "hscroll 1 at 1".
        log().push_back(who + (message == WM_HSCROLL ? " hscroll " : " vscroll ") +
                        std::to_string(LowWord(static_cast<DWORD>(wparam))) + " at " +
                        std::to_string(HighWord(static_cast<DWORD>(wparam))));
        return 0;
    default:
        break;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// The windows made by the running test, in order of creation. Entries stay after their window is
// destroyed, so messages about it can still be named.
std::vector<std::pair<HWND, std::string>> g_names;

std::string name_of(HWND h) {
    if (!h) return "0";
    // Null reads as "0" and a handle not in the list as "?". The second is what messages sent
    // during creation show, since make adds the name afterwards.
    for (const auto& [hwnd, name] : g_names)
        if (hwnd == h) return name;
    return "?";
}

// Gives each test the registered class, an empty log and an empty name list, and destroys the
// windows the test left behind.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensure_class(u"LifeWindow", life_proc);
        log().clear();
        g_names.clear();
    }
    void TearDown() override {
        // Destroying a parent takes its children along, so a later handle in the list may already
        // be dead and is tested first.
        for (auto& [h, name] : g_names)
            if (IsWindow(h)) DestroyWindow(h);
        uitest::drain();
        // Widgets Qt was told to delete later are deleted here, so they do not live on into the
        // next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Makes a LifeWindow and records its name. A refused or failed creation returns null and
    // records nothing. The id is fixed at 7, which the creation test reads back through GWLP_ID.
    HWND make(const std::string& name, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, int x = 10,
              int y = 20, int w = 200, int h = 100, const char* param = nullptr) {
        // The name is known before WM_CREATE arrives: the next handle is not, so
        // the log shows "?" for messages during creation of unnamed windows.
        HWND hwnd = CreateWindowEx(0, u"LifeWindow", u"title", style, x, y, w, h, parent, 7,
                                   const_cast<char*>(param));
        if (hwnd) g_names.emplace_back(hwnd, name);
        return hwnd;
    }
    // Drops the lines that start with "?", which come from windows still being created. rfind with
    // position 0 is a test of the line's beginning.
    static std::vector<std::string> without_unknown(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("?", 0) != 0) out.push_back(l);
        return out;
    }
};

// A window's own scroll bar shows while its range holds more than a page,
// takes its room from the client area (the procedure hears the new size),
// reports the user's moves as WM_HSCROLL / WM_VSCROLL, and goes when the
// whole range fits again.
TEST_F(Windows, ScrollBarsTakeClientRoomAndReportTheUsersMoves) {
    const HWND h = make("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 10, 20, 300, 200);
    // What the procedure heard, without the paints the bar's showing causes.
    const auto heard = [] {
        std::vector<std::string> out;
        for (const std::string& line : without_unknown(log()))
            if (line.find(" paint ") == std::string::npos) out.push_back(line);
        return out;
    };
    uitest::drain();
    RECT client;
    ASSERT_TRUE(GetClientRect(h, &client));
    ASSERT_EQ(client.bottom, 200);
    // A position of -1 means that the window has no bar in this direction.
    EXPECT_EQ(GetWindowScrollPosition(h, false), -1);

    // 132 columns with 100 in view: the bar shows at position 0.
    log().clear();
    // The range 0 to 131 includes both ends, which makes the 132 columns. The page of 100 is
    // smaller, so a bar is needed.
    ASSERT_TRUE(SetWindowScrollBar(h, false, 0, 131, 100, 0));
    EXPECT_EQ(GetWindowScrollPosition(h, false), 0);
    ASSERT_TRUE(GetClientRect(h, &client));
    // The bar's height depends on the Qt style, so it is measured from the room the client area
    // lost instead of being written as a number.
    const int bar_height = 200 - client.bottom;
    EXPECT_GT(bar_height, 0);
    EXPECT_EQ(client.right, 300);
    uitest::drain();
    EXPECT_EQ(heard(), std::vector<std::string>{"main size 0 300x" + std::to_string(200 - bar_height)});
    RECT bar;
    ASSERT_TRUE(GetWindowScrollBarRect(h, false, &bar));
    EXPECT_EQ(bar.bottom - bar.top, bar_height);

    // The user's moves: one step right, then the thumb dragged to the end
    // (the last position is 131 - 100 + 1).
    QScrollBar* scroll = nullptr;
    // The horizontal bar is picked by its orientation, because the widget can hold bars for both
    // directions.
    for (QScrollBar* candidate : find_window(h)->widget->findChildren<QScrollBar*>())
        if (candidate->orientation() == Qt::Horizontal) scroll = candidate;
    ASSERT_NE(scroll, nullptr);
    log().clear();
    scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    scroll->setSliderPosition(32);
    uitest::drain();
    // The step arrives as code 1 at position 1 and the drag as code 5 at 32, the furthest position
    // that still fills the page.
    EXPECT_EQ(heard(), (std::vector<std::string>{"main hscroll 1 at 1", "main hscroll 5 at 32"}));
    // The program's own position setting reports nothing.
    log().clear();
    ASSERT_TRUE(SetWindowScrollPosition(h, false, 3));
    uitest::drain();
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(GetWindowScrollPosition(h, false), 3);

    // Everything in view: the bar goes and the room comes back.
    log().clear();
    // A page of 132 covers the whole range, so the bar goes.
    ASSERT_TRUE(SetWindowScrollBar(h, false, 0, 131, 132, 0));
    EXPECT_EQ(GetWindowScrollPosition(h, false), -1);
    EXPECT_FALSE(GetWindowScrollBarRect(h, false, &bar));
    ASSERT_TRUE(GetClientRect(h, &client));
    EXPECT_EQ(client.bottom, 200);
    uitest::drain();
    EXPECT_EQ(heard(), std::vector<std::string>{"main size 0 300x200"});

    // A vertical bar takes columns on the right.
    ASSERT_TRUE(SetWindowScrollBar(h, true, 0, 27, 10, 0));
    ASSERT_TRUE(GetClientRect(h, &client));
    EXPECT_LT(client.right, 300);
    EXPECT_EQ(client.bottom, 200);
}

TEST_F(Windows, CreationSendsCreateSizeAndMoveAndKeepsUserData) {
    const HWND h = make("main", WS_OVERLAPPEDWINDOW, nullptr, 10, 20, 200, 100, "hello");
    ASSERT_NE(h, nullptr);
    // The procedure hears create, size and move before CreateWindowEx returns, hence the "?" for a
    // window not yet named.
    EXPECT_EQ(log(), (std::vector<std::string>{"? create hello", "? size 0 200x100", "? move 10,20"}));
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), 0);
    int object = 0;
    // Setting a value returns the one it replaces, here the 0 a new window starts with.
    EXPECT_EQ(SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&object)), 0);
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&object));
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_ID), 7);
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&life_proc));
    EXPECT_EQ(GetWindowText(h), u"title");
    RECT r;
    ASSERT_TRUE(GetClientRect(h, &r));
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 100);
    // Another thread reads the user data too.
    LONG_PTR from_thread = 0;
    std::thread other([&] { from_thread = GetWindowLongPtr(h, GWLP_USERDATA); });
    // The join comes before the comparison, so the other thread has finished writing from_thread
    // when it is read.
    other.join();
    EXPECT_EQ(from_thread, reinterpret_cast<LONG_PTR>(&object));
}

TEST_F(Windows, ARefusedCreateLeavesNoWindow) {
    EXPECT_EQ(make("refused", WS_OVERLAPPEDWINDOW, nullptr, 0, 0, 10, 10, "refuse"), nullptr);
    // A procedure that refuses its creation still hears WM_DESTROY, so clean-up there must cope
    // with a window that was not fully set up.
    EXPECT_EQ(log(), (std::vector<std::string>{"? create refuse", "? destroy"}));
}

TEST_F(Windows, DestroyGoesParentFirstAndEndsEveryHandle) {
    const HWND top = make("top");
    const HWND child = make("child", WS_CHILD | WS_VISIBLE, top, 0, 0, 50, 50);
    const HWND grandchild = make("grandchild", WS_CHILD, child, 0, 0, 5, 5);
    ASSERT_NE(grandchild, nullptr);
    EXPECT_EQ(GetParent(grandchild), child);
    EXPECT_TRUE(IsChild(top, grandchild));
    EXPECT_FALSE(IsChild(grandchild, top));
    log().clear();
    ASSERT_TRUE(DestroyWindow(top));
    // Parents hear WM_DESTROY before their children, so a parent can still reach its children
    // while it handles the message.
    EXPECT_EQ(log(), (std::vector<std::string>{"top destroy", "child destroy", "grandchild destroy"}));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(grandchild));
    // Calls on a dead handle fail quietly: destroying again returns FALSE, and reading a child's
    // user data gives 0.
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_EQ(GetWindowLongPtr(child, GWLP_USERDATA), 0);
}

TEST_F(Windows, ClassesAreUniqueWithoutRegardToCaseAndStayWhileInUse) {
    WNDCLASS wc;
    wc.lpfnWndProc = life_proc;
    wc.lpszClassName = u"lifewindow";
    // "lifewindow" differs from the registered name in case alone and is refused as a duplicate.
    // The next two attempts fail for one reason each: first an empty name with a valid procedure,
    // then a new name with no procedure.
    EXPECT_EQ(RegisterClass(&wc), 0);
    wc.lpszClassName = u"";
    EXPECT_EQ(RegisterClass(&wc), 0);
    wc.lpszClassName = u"NoProcedure";
    wc.lpfnWndProc = nullptr;
    EXPECT_EQ(RegisterClass(&wc), 0);
    EXPECT_EQ(CreateWindowEx(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, 0, nullptr), nullptr);

    const HWND h = make("user");
    // The class cannot go while a window of it exists. Once that window is destroyed the same call
    // succeeds, and a second removal fails because nothing is left to remove.
    EXPECT_FALSE(UnregisterClass(u"LIFEWINDOW"));
    DestroyWindow(h);
    EXPECT_TRUE(UnregisterClass(u"LIFEWINDOW"));
    EXPECT_FALSE(UnregisterClass(u"LifeWindow"));
    uitest::ensure_class(u"LifeWindow", life_proc);
}

TEST_F(Windows, WidgetWindowsOnlyOnTheGuiThreadMessageWindowsAnywhere) {
    // Starts as a non-null value, so the null checked after the join must have come from the
    // failed creation on the other thread.
    HWND widget_window = reinterpret_cast<HWND>(1);
    HWND message_window = nullptr;
    std::thread other([&] {
        widget_window = CreateWindowEx(0, u"LifeWindow", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
        message_window = CreateWindowEx(0, u"LifeWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
        EXPECT_NE(message_window, nullptr);
        EXPECT_FALSE(ShowWindow(message_window, SW_SHOW));
        // The message window is destroyed inside the thread that made it, before that thread ends.
        EXPECT_TRUE(DestroyWindow(message_window));
    });
    other.join();
    EXPECT_EQ(widget_window, nullptr);
    EXPECT_FALSE(IsWindow(message_window));
    // A child needs a parent window of this thread.
    EXPECT_EQ(make("orphan", WS_CHILD, nullptr), nullptr);
}

TEST_F(Windows, MoveAndShowReportSizeAndPosition) {
    const HWND h = make("w");
    log().clear();
    ASSERT_TRUE(MoveWindow(h, 30, 40, 320, 240, FALSE));
    // A move that changes both reports the size first and the position second.
    EXPECT_EQ(log(), (std::vector<std::string>{"w size 0 320x240", "w move 30,40"}));
    log().clear();
    // SWP_NOMOVE makes the call ignore the 0, 0 given as position, so a size line is logged and no
    // move line.
    ASSERT_TRUE(SetWindowPos(h, HWND_TOP, 0, 0, 100, 50, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(log(), (std::vector<std::string>{"w size 0 100x50"}));
    log().clear();
    ASSERT_TRUE(MoveWindow(h, 30, 40, 100, 50, FALSE));  // nothing changed, nothing told
    EXPECT_TRUE(log().empty());
    // ShowWindow returns whether the window was visible before the call, not whether the call
    // worked: FALSE on the first show, TRUE on the hide that follows.
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(GetWindowLongPtr(h, GWL_STYLE) & WS_VISIBLE, 0);
}

TEST_F(Windows, AHiddenChildStaysHiddenWhenItsParentIsShown) {
    const HWND top = make("top");
    const HWND shown = make("shown", WS_CHILD | WS_VISIBLE, top, 0, 0, 10, 10);
    const HWND hidden = make("hidden", WS_CHILD, top, 0, 0, 10, 10);
    ShowWindow(top, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(shown));
    EXPECT_FALSE(IsWindowVisible(hidden));
    POINT p{5, 6};
    // Going to the screen and back must give the same point, wherever the platform placed the
    // window.
    ASSERT_TRUE(ClientToScreen(shown, &p));
    ASSERT_TRUE(ScreenToClient(shown, &p));
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 6);
}

TEST_F(Windows, InvalidatedAreasArePaintedThroughTheProcedure) {
    const HWND h = make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // The first paint comes through Qt's event loop, so the test waits for it. Otherwise it could
    // arrive later and mix with the paint checked below.
    ASSERT_TRUE(uitest::pump_until([&] {
        for (const auto& l : log())
            if (l.rfind("w paint", 0) == 0) return true;
        return false;
    }));
    log().clear();
    RECT r;
    EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
    const RECT area{10, 20, 30, 40};
    ASSERT_TRUE(InvalidateRect(h, &area, TRUE));
    ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 40);
    // UpdateWindow paints before it returns, so the log can be compared without a drain. The
    // rectangle in the line is the invalidated one, not the whole client area.
    ASSERT_TRUE(UpdateWindow(h));
    EXPECT_EQ(log(), (std::vector<std::string>{"w paint dc 10,20,30,40"}));
    EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
    log().clear();
    // A WM_PAINT the program sends itself repaints through Qt as well.
    SendMessage(h, WM_PAINT, 0, 0);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].rfind("w paint dc", 0), 0u);
}

TEST_F(Windows, FocusMovesWithKillAndSetFocusMessages) {
    const HWND a = make("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    const HWND b = make("b", WS_CHILD | WS_VISIBLE, a, 0, 0, 20, 20);
    log().clear();
    // Showing the window may already have given it the focus, so the focus is taken away first and
    // the log cleared again. That makes the null returned by the next SetFocus certain.
    SetFocus(nullptr);
    log().clear();
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    // The old holder hears killfocus before the new one hears setfocus, and each line names the
    // other window.
    EXPECT_EQ(without_unknown(log()), (std::vector<std::string>{"a setfocus from 0", "a killfocus to b",
                                                                "b setfocus from a"}));
    log().clear();
    DestroyWindow(b);
    // The focus does not fall back to the parent when the window holding it is destroyed.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(Windows, CaptureChangesAreReportedToTheLoser) {
    const HWND a = make("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    const HWND b = make("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    log().clear();
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    EXPECT_EQ(SetCapture(b), a);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    // The window that gains the capture hears nothing. Releasing it counts as a loss to no window,
    // which logs as 0.
    EXPECT_EQ(log(), (std::vector<std::string>{"a capturechanged to b", "b capturechanged to 0"}));
}

TEST_F(Windows, ClosingTheQtWindowRunsCloseAndTheDefaultDestroys) {
    const HWND h = make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    log().clear();
    // Closing the Qt widget sends WM_CLOSE to the procedure, which passes it on to DefWindowProc,
    // and that destroys the window before close returns.
    find_window(h)->widget->close();
    EXPECT_EQ(log(), (std::vector<std::string>{"w close", "w destroy"}));
    EXPECT_FALSE(IsWindow(h));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(Windows, TheDefaultProcedureKeepsTheText) {
    const HWND h = make("w");
    EXPECT_TRUE(SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Session A")));
    // The length counts the nine characters of "Session A" without the terminator.
    EXPECT_EQ(SendMessage(h, WM_GETTEXTLENGTH, 0, 0), 9);
    char16_t buffer[6];
    // A buffer of 6 holds five characters and the terminator, and the result counts the characters
    // alone. With a size of 0 or a null buffer, as below, nothing is copied and the result is 0.
    EXPECT_EQ(SendMessage(h, WM_GETTEXT, 6, reinterpret_cast<LPARAM>(buffer)), 5);  // cut to fit
    EXPECT_EQ(std::u16string(buffer), u"Sessi");
    EXPECT_EQ(SendMessage(h, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)), 0);
    EXPECT_EQ(SendMessage(h, WM_GETTEXT, 6, 0), 0);
}

}  // namespace
