// Qt key and mouse events reach window procedures as key and mouse messages.
#include "platform/ui/key_repeat.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/virtual_keys.h"
#include "ui_test_support.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// Records key and mouse messages as text: "keydown 41 1E0001" (virtual key,
// lParam) and "char 61 1E0001".
LRESULT input_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages with a name are logged and end here with 0, so DefWindowProc gets no chance to act
    // on a system key or a click. The others go to DefWindowProc unlogged, which keeps the exact
    // comparisons free of creation and painting messages.
    const char* name = nullptr;
    switch (message) {
    case WM_KEYDOWN: name = "keydown"; break;
    case WM_KEYUP: name = "keyup"; break;
    case WM_CHAR: name = "char"; break;
    case WM_SYSKEYDOWN: name = "syskeydown"; break;
    case WM_SYSKEYUP: name = "syskeyup"; break;
    case WM_SYSCHAR: name = "syschar"; break;
    case WM_MOUSEMOVE: name = "move"; break;
    case WM_LBUTTONDOWN: name = "ldown"; break;
    case WM_LBUTTONUP: name = "lup"; break;
    case WM_LBUTTONDBLCLK: name = "ldbl"; break;
    case WM_RBUTTONDOWN: name = "rdown"; break;
    case WM_MOUSEWHEEL: name = "wheel"; break;
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
    // lParam is cut to 32 bits before printing, so a value with bit 31 set, such as C02D0001,
    // prints as eight digits without sign extension.
    uitest::log().push_back(std::string(name) + " " + uitest::hex(wparam) + " " +
                            uitest::hex(static_cast<DWORD>(lparam)));
    return 0;
}

// Qt events are sent straight to a window's widget and turn into queued messages; pump then
// dispatches them to input_proc, which fills the log the tests compare. A test that must look at
// the queue itself calls PeekMessage instead of pump.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        // The two classes share input_proc and differ in CS_DBLCLKS alone, so a different log for
        // the same double click can only come from that style.
        uitest::ensure_class(u"KeyTestWindow", input_proc);
        uitest::ensure_class(u"DoubleClickWindow", input_proc, CS_DBLCLKS);
        uitest::log().clear();
    }
    void TearDown() override {
        // Windows go first and the queue is drained after them, so nothing they left behind is
        // dispatched during the next test.
        for (HWND h : windows_) DestroyWindow(h);
        uitest::drain();
    }
    // Remembers the window so that TearDown destroys it even when an assertion ends the test
    // early.
    HWND make(const char16_t* cls = u"KeyTestWindow") {
        HWND h = CreateWindowEx(0, cls, u"keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr, 0,
                                nullptr);
        windows_.push_back(h);
        return h;
    }
    // The handle must belong to a living window, since the record found for it is used at once.
    static QWidget* widget_of(HWND h) { return find_window(h)->widget; }
    // The program's loop: take, translate, dispatch.
    static void pump() { uitest::drain(); }
    std::vector<HWND> windows_;
};

// One Qt key press and the exact log it must give; an empty list means that no recorded message
// may arrive.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;  // UTF-8
    // Passed as the event's native virtual key. It tells keys apart that Qt reports alike: right
    // Control and right Shift arrive with the same Qt key as the left ones, but need their own
    // scan code or the extended bit.
    quint32 native_key;
    std::vector<std::string> expected;
};

// The expected lParam has the repeat count in the low word, the scan code in bits 16 to 23, the
// extended flag in bit 24 and the Alt flag in bit 29. Main Enter is 1C0001, keypad Enter adds
// 1000000 to give 11C0001, and Alt+F is scan code 21 with 20000000 added.
TEST_F(Input, QtKeyPressesBecomeKeyDownAndCharMessages) {
    // The character does not simply follow the event's text. Ctrl+C has none and still gives 3,
    // Ctrl+Enter gives A, and Delete carries 7F but gives no character. A letter without a US key
    // comes as key 0 with its character, while a key with neither gives nothing.
    const KeyCase cases[] = {
        {"letter A", Qt::Key_A, Qt::NoModifier, "a", 0, {"keydown 41 1E0001", "char 61 1E0001"}},
        {"shifted A", Qt::Key_A, Qt::ShiftModifier, "A", 0, {"keydown 41 1E0001", "char 41 1E0001"}},
        {"F5", Qt::Key_F5, Qt::NoModifier, "", 0, {"keydown 74 3F0001"}},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "", 0, {"keydown 9 F0001", "char 9 F0001"}},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", 0, {"keydown D 11C0001", "char D 11C0001"}},
        {"main Enter", Qt::Key_Return, Qt::NoModifier, "\r", 0, {"keydown D 1C0001", "char D 1C0001"}},
        {"Ctrl+Enter gives LF", Qt::Key_Return, Qt::ControlModifier, "", 0, {"keydown D 1C0001", "char A 1C0001"}},
        {"Ctrl+C without text", Qt::Key_C, Qt::ControlModifier, "", 0, {"keydown 43 2E0001", "char 3 2E0001"}},
        {"Alt+F is a system key", Qt::Key_F, Qt::AltModifier, "f", 0,
         {"syskeydown 46 20210001", "syschar 66 20210001"}},
        {"F10 is a system key", Qt::Key_F10, Qt::NoModifier, "", 0, {"syskeydown 79 440001"}},
        {"shifted 1 is key 1", Qt::Key_Exclam, Qt::ShiftModifier, "!", 0, {"keydown 31 20001", "char 21 20001"}},
        {"Delete types nothing", Qt::Key_Delete, Qt::NoModifier, "\x7f", 0, {"keydown 2E 1530001"}},
        {"keypad 7 with Num Lock", Qt::Key_7, Qt::KeypadModifier, "7", 0, {"keydown 67 470001", "char 37 470001"}},
        {"keypad Home without Num Lock", Qt::Key_Home, Qt::KeypadModifier, "", 0, {"keydown 24 470001"}},
        {"Home key is extended", Qt::Key_Home, Qt::NoModifier, "", 0, {"keydown 24 1470001"}},
        {"right Control", Qt::Key_Control, Qt::ControlModifier, "", 0xFFE4, {"keydown 11 11D0001"}},
        {"right Shift", Qt::Key_Shift, Qt::ShiftModifier, "", 0xFFE2, {"keydown 10 360001"}},
        {"letter of another layout", Qt::Key_Eacute, Qt::NoModifier, "\xc3\xa9", 0, {"keydown 0 1", "char E9 1"}},
        {"unknown key without text", Qt::Key_LaunchMail, Qt::NoModifier, "", 0, {}},
        // Other layouts: the US key typing the character, with the layout
        // bits when the layout's Shift differs (25: typed with Shift where US
        // needs none, 26: without Shift where US needs it).
        {"German Shift+7 is US /", Qt::Key_Slash, Qt::ShiftModifier, "/", 0, {"keydown BF 2350001", "char 2F 2350001"}},
        {"German Shift+0 is US =", Qt::Key_Equal, Qt::ShiftModifier, "=", 0, {"keydown BB 20D0001", "char 3D 20D0001"}},
        {"German AltGr+Q is US Shift+2", Qt::Key_At, Qt::GroupSwitchModifier, "@", 0,
         {"keydown 32 4030001", "char 40 4030001"}},
        {"US Shift+/ has no layout bit", Qt::Key_Question, Qt::ShiftModifier, "?", 0,
         {"keydown BF 350001", "char 3F 350001"}},
        {"AltGr itself is no key", Qt::Key_AltGr, Qt::GroupSwitchModifier, "", 0xFE03, {}},
    };
    const HWND h = make();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one window, so the log is emptied for each of them.
        uitest::log().clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, 0, c.native_key, 0, QString::fromUtf8(c.text));
        QCoreApplication::sendEvent(widget_of(h), &press);
        // Sending the event only queues the key-down; the character message appears when the loop
        // translates it, so nothing is in the log before this call.
        pump();
        EXPECT_EQ(uitest::log(), c.expected);
    }
}

// A held key reaches Qt as pairs of release and press marked as auto-repeat. The release of such a
// pair must vanish, so that the window sees two key-downs and a single key-up.
TEST_F(Input, ReleaseAndRepeatSetTheirLParamBits) {
    const HWND h = make();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    // The last argument marks the event as auto-repeat; the first press and the final release
    // leave it false.
    QKeyEvent repeat_release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x", true);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x", true);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x");
    for (QKeyEvent* e : {&first, &repeat_release, &repeat, &release}) QCoreApplication::sendEvent(widget_of(h), e);
    pump();
    // Scan code 2D gives 2D0001. The repeat adds bit 30, the key was already down, which makes
    // 402D0001, and its character carries the same value. The release sets bits 30 and 31 and so
    // gives C02D0001.
    EXPECT_EQ(uitest::log(), (std::vector<std::string>{"keydown 58 2D0001", "char 78 2D0001", "keydown 58 402D0001",
                                                       "char 78 402D0001", "keyup 58 C02D0001"}));
}

// The server's reports: a press is a repeat only while its key is down (no
// release since its last press), however close two presses come; a doubled
// letter typed fast is two presses. The windows get the presses later, in
// order; a press that never reached a window is forgotten at the key's
// next fresh press.
TEST(ServerKeyRepeatReports, APressRepeatsOnlyWhileItsKeyIsDown) {
    // PRESS and RELEASE stand for reports as they are read; DELIVERED is a press reaching a window
    // later, when the tracker must say whether that press was a repeat.
    enum Kind { PRESS, RELEASE, DELIVERED };
    struct Step {
        Kind kind;
        unsigned code;
        // Ignored for PRESS and RELEASE steps, which carry false as a filler.
        bool repeat;  // for a delivered press
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The answer is settled when a press is read, not when it is delivered. In the held-key row
    // the key is already up at delivery, yet the second and third presses are still repeats. Keys
    // are tracked apart: with 10 and 11 overlapping, the release of 10 leaves 11 down, so only the
    // second press of 11 repeats. A code the tracker does not cover, 300, is never a repeat.
    const Case cases[] = {
        {"a doubled letter read before delivery",
         {{PRESS, 38, false}, {RELEASE, 38, false}, {PRESS, 38, false}, {RELEASE, 38, false},
          {DELIVERED, 38, false}, {DELIVERED, 38, false}}},
        {"a held key read before delivery",
         {{PRESS, 38, false}, {PRESS, 38, false}, {PRESS, 38, false}, {RELEASE, 38, false},
          {DELIVERED, 38, false}, {DELIVERED, 38, true}, {DELIVERED, 38, true}}},
        {"a held key delivered as read",
         {{PRESS, 38, false}, {DELIVERED, 38, false}, {PRESS, 38, false}, {DELIVERED, 38, true},
          {RELEASE, 38, false}, {PRESS, 38, false}, {DELIVERED, 38, false}}},
        {"two keys overlapping",
         {{PRESS, 10, false}, {PRESS, 11, false}, {RELEASE, 10, false}, {PRESS, 11, false}, {PRESS, 10, false},
          {DELIVERED, 10, false}, {DELIVERED, 11, false}, {DELIVERED, 11, true}}},
        {"a press that reached no window",
         {{PRESS, 38, false}, {PRESS, 38, false}, {RELEASE, 38, false}, {PRESS, 38, false},
          {DELIVERED, 38, false}, {DELIVERED, 38, false}}},
        {"a code out of range", {{PRESS, 300, false}, {PRESS, 300, false}, {DELIVERED, 300, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each row, so no key stays down from the row before.
        ServerKeyRepeat keys;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.kind == PRESS)
                keys.Press(s.code);
            else if (s.kind == RELEASE)
                keys.Release(s.code);
            else
                EXPECT_EQ(keys.Delivered(s.code), s.repeat) << "step " << i;
        }
    }
    // Without Clear the presses after the first would be repeats and the second delivery would
    // answer true, as in the held-key rows. Clear forgets both the key being down and the presses
    // still waiting, so the next press is a fresh one.
    ServerKeyRepeat cleared;
    cleared.Press(38);
    cleared.Press(38);
    cleared.Clear();
    cleared.Press(38);
    EXPECT_FALSE(cleared.Delivered(38));
    EXPECT_FALSE(cleared.Delivered(38));
}

// Both key-downs are queued before the loop runs; the first is then dispatched untranslated and
// the second translated. A character kept ready for the A and handed out at the next
// TranslateMessage would show here.
TEST_F(Input, KeyDownsWithoutTranslationGiveNoCharacters) {
    // The program dispatches some key-downs without TranslateMessage; their
    // characters must not turn up later with another key.
    const HWND h = make();
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, "");
    QCoreApplication::sendEvent(widget_of(h), &a);
    QCoreApplication::sendEvent(widget_of(h), &f5);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&m);  // no TranslateMessage
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    // F5 types nothing, so FALSE also says that no leftover character of the A was posted.
    EXPECT_FALSE(TranslateMessage(&m));
    DispatchMessage(&m);
    // The queue must be empty now: a late character message would still be waiting here and would
    // not yet be in the log.
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(uitest::log(), (std::vector<std::string>{"keydown 41 1E0001", "keydown 74 3F0001"}));
}

TEST_F(Input, APacketKeyTranslatesToItsCharacter) {
    const HWND h = make();
    // A packet key carries its character in the high word of lParam, where other keys keep scan
    // code and flags; the low word is still the repeat count. 20AC shifted up by 16 with a count
    // of 1 gives 20AC0001, and translation takes 20AC from it as the character.
    ASSERT_TRUE(PostMessage(h, WM_KEYDOWN, VK_PACKET, static_cast<LPARAM>(0x20ACu << 16 | 1u)));
    pump();
    EXPECT_EQ(uitest::log(), (std::vector<std::string>{"keydown E7 20AC0001", "char 20AC 20AC0001"}));
}

TEST_F(Input, KeysKeepTheirOrderWithPostedMessages) {
    const HWND h = make();
    // Posted directly and without a scan code, so it gives a bare key-down with lParam 0. It has
    // to come out before the B, because key events join the same queue behind posted messages and
    // do not overtake them.
    ASSERT_TRUE(PostMessage(h, WM_KEYDOWN, 'Q', 0));
    QKeyEvent b(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    QCoreApplication::sendEvent(widget_of(h), &b);
    pump();
    EXPECT_EQ(uitest::log(), (std::vector<std::string>{"keydown 51 0", "keydown 42 300001", "char 62 300001"}));
}

TEST_F(Input, MouseEventsBecomeMouseMessages) {
    const HWND h = make();
    QWidget* w = widget_of(h);
    // The position packs as y in the high word and x in the low word: 34 is 22 in hex and 12 is C,
    // so each expected entry ends in 22000C.
    const QPointF at(12, 34);
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent move1(QEvent::MouseMove, QPointF(5, 6), w->mapToGlobal(QPointF(5, 6)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QMouseEvent move2(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // wParam holds the buttons and modifiers that are down: left 1 and Shift 4 make 5. For the
    // right button, 2 and Ctrl 8 make A. The release reports no button left, hence 0.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent right(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton, Qt::ControlModifier);
    for (QMouseEvent* e : {&move1, &move2, &press, &release, &dbl, &right}) QCoreApplication::sendEvent(w, e);
    pump();
    // Moves in a row keep only the last; without CS_DBLCLKS the second click is a down.
    EXPECT_EQ(uitest::log(), (std::vector<std::string>{"move 0 22000C", "ldown 5 22000C", "lup 0 22000C",
                                                       "ldown 1 22000C", "rdown A 22000C"}));
}

// The same Qt double click that MouseEventsBecomeMouseMessages sees as a plain button-down must
// arrive as a double click once the window's class has CS_DBLCLKS.
TEST_F(Input, DoubleClicksNeedTheClassStyle) {
    const HWND h = make(u"DoubleClickWindow");
    QWidget* w = widget_of(h);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 2), w->mapToGlobal(QPointF(1, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &dbl);
    pump();
    EXPECT_EQ(uitest::log(), (std::vector<std::string>{"ldbl 1 20001"}));
}

TEST_F(Input, TheWheelGoesToTheFocusWindowInScreenCoordinates) {
    const HWND a = make();
    const HWND b = make();
    // The Qt event goes to window a while b has the focus, so the test can tell the window under
    // the pointer from the one that must get the message.
    SetFocus(b);
    uitest::log().clear();
    QWidget* w = widget_of(a);
    const QPointF at(3, 4);
    const QPoint global = w->mapToGlobal(at).toPoint();
    // An angle delta of -240 is two notches of 120 towards the user; the sign has to survive the
    // packing into the high word of wParam.
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &wheel);
    MSG m;
    // The filter takes the wheel message alone, so focus or paint messages in the queue do not
    // disturb the test. The message is examined as queued and not dispatched.
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_MOUSEWHEEL, WM_MOUSEWHEEL, PM_REMOVE));
    EXPECT_EQ(m.hwnd, b);
    EXPECT_EQ(WheelDelta(m.wParam), -240);
    // Unlike button messages, whose position is relative to the client area, this one must carry
    // the global point and not (3, 4).
    EXPECT_EQ(LParamX(m.lParam), global.x());
    EXPECT_EQ(LParamY(m.lParam), global.y());
}

TEST(KeyboardCapsLock, TheLockBitCountsOnlyWhereThePlatformReportsIt) {
    struct Row {
        const char* platform;
        // The event's native modifier bits, whose meaning depends on the platform. The same 0x2
        // means Caps Lock under xcb and nothing on the others, and the bits around it must not
        // change the answer.
        quint32 native_modifiers;
        bool on;
    } rows[] = {
        {"xcb", 0x2, true},        {"xcb", 0x1 | 0x2 | 0x8, true}, {"xcb", 0x1, false},
        {"offscreen", 0x2, false}, {"wayland", 0x2, false},         {"minimal", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.platform) + " " + std::to_string(r.native_modifiers));
        EXPECT_EQ(caps_lock_from_native(QString::fromLatin1(r.platform), r.native_modifiers), r.on);
    }
}

TEST_F(Input, TheKeyboardsCapsLockFollowsItsKeyEvents) {
    const HWND h = make();
    // Offscreen reports no lock bit: off even when an event carries one.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0x26, 0x61, 0x2, QStringLiteral("a"));
    QCoreApplication::sendEvent(widget_of(h), &press);
    pump();
    // The lowest bit of GetKeyState is the toggle state; the higher bits would say whether the key
    // is held.
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
    EXPECT_FALSE(KeyboardReportsCapsLock());
    // Sets the state directly, in place of a platform that reports the lock. GetKeyState must
    // follow it for Caps Lock and leave other keys such as Shift alone.
    note_keyboard_caps_lock(true);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
    // The state does not belong to the window, so TearDown would not reset it and later tests
    // would find Caps Lock on.
    note_keyboard_caps_lock(false);
}

// A key without a character maps to 0, and a code outside the table gives 0 for both. The scan
// code comes without the extended flag: Delete is 0x53 here, while its key message also has bit 24
// set.
TEST(MapVirtualKeyTable, ScanCodesAndCharacters) {
    struct Row {
        const char* name;
        UINT vk;
        UINT scan;
        UINT ch;
    } rows[] = {
        {"A", 'A', 0x1E, 'A'},         {"7", '7', 0x08, '7'},          {"F1", VK_F1, 0x3B, 0},
        {"F12", VK_F12, 0x58, 0},      {"Return", VK_RETURN, 0x1C, '\r'}, {"Tab", VK_TAB, 0x0F, '\t'},
        {"OEM_2", VK_OEM_2, 0x35, '/'}, {"numpad 3", VK_NUMPAD0 + 3, 0x51, '3'}, {"Shift", VK_SHIFT, 0x2A, 0},
        {"Delete", VK_DELETE, 0x53, 0}, {"out of range", 0x1234, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MapVirtualKey(r.vk, MAPVK_VK_TO_VSC), r.scan);
        EXPECT_EQ(MapVirtualKey(r.vk, MAPVK_VK_TO_CHAR), r.ch);
    }
}

}  // namespace
