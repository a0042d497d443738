// The browser host on the web engine, offscreen: keys given to HandleKey
// reach the focused field as key events, Tab and Shift+Tab follow the
// program's order (tab indexes, radio groups, a frame's fields in place of
// its frame), the active element is tracked, the session monitor sees a
// password's value only as asterisks, and a console's element requests
// find their element by its start tag.
#include "browser_host_fixture.h"

#include "foundation/log.h"
#include "platform/ui/window_widget_access.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/session_values.h"
#include "web/web_features.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <csignal>
#include <vector>

namespace {

constexpr const char* FORM_PAGE =
    "<html><head><title>Form</title><script>"
    "function show(){var d=document,f=d.getElementById('fr').contentDocument;"
    "d.title='v:'+d.getElementById('a').value+'|'+d.getElementById('pw').value.length+'|'+"
    "(f?f.getElementById('inner').value:'?')+'|'+(d.getElementById('cb').indeterminate?'ind':'-');}"
    "document.addEventListener('input',show,true);"
    "</script></head><body><form>"
    "<input id=a name=a tabindex=0><input id=b name=b tabindex=0>"
    "<input id=c name=c tabindex=5><input id=d name=d tabindex=2>"
    "<input id=neg name=neg tabindex=-1>"
    "<input type=radio name=g id=r1><input type=radio name=g id=r2><input type=radio name=g id=r3>"
    "<input type=password id=pw name=pw><input type=checkbox id=cb name=cb>"
    "</form><iframe id=fr srcdoc=\"<form><input id=inner name=inner oninput='parent.show()'></form>\"></iframe>"
    "</body></html>";

struct Mirrored {
    std::string frame;
    std::string tag;
    std::string value;
    bool focus;
};
std::vector<Mirrored> mirrored;

class BrowserInput : public BrowserHost {
protected:
    void SetUp() override {
        BrowserHost::SetUp();
        saved_ = Host_link();
        mirrored.clear();
        Host_link().SM_send_browser_text = [](int, const char* frame, const char* element, int length,
                                              const char* value, bool focus) {
            mirrored.push_back({frame, std::string(element, std::size_t(length)), value, focus});
        };
    }
    void TearDown() override {
        BrowserHost::TearDown();
        Host_link() = saved_;
    }
    // The page gets key events once its window is the active one (as the
    // program's main window is when the user types).
    void activate(HWND window = nullptr) {
        QWidget* top = WindowWidgetForInput(window ? window : parent_)->window();
        top->activateWindow();
        QApplication::setActiveWindow(top);
        ASSERT_TRUE(uitest::pump_until([&] { return QApplication::activeWindow() == top; }, std::chrono::seconds(10)));
    }
    // One Tab (or Shift+Tab) at a time: the active element has moved on
    // before the next.
    void tab(DWORD key, int times) {
        for (int i = 0; i < times; ++i) {
            const std::string before = active_tag();
            browser_->HandleKey(key, false);
            ASSERT_TRUE(uitest::pump_until([&] { return active_tag() != before; }, std::chrono::seconds(30)));
        }
    }
    void type(const std::string& text) {
        for (char c : text) browser_->HandleKey(DWORD(static_cast<unsigned char>(c)), false);
    }
    bool title_is(const std::string& want) {
        return uitest::pump_until([&] { return title_of(*browser_) == want; }, std::chrono::seconds(30));
    }
    // The two-field order page, active, its first field focused; the page's
    // input widget (for clicks), or null.
    QWidget* show_order_page(int session);

    HostLinkPort saved_;
};

TEST_F(BrowserInput, TabOrderTypingAndTheMonitor) {
    CBrowser* browser = &make(1);
    ASSERT_TRUE(browser->ShowHtml(FORM_PAGE, 1));
    ASSERT_TRUE(shows("Form"));
    activate();
    // Tab indexes 0 first in document order (one radio of the unchecked
    // group, the frame's field in place of its frame), then 2, then 5, then
    // round again; the negative one never.
    for (const char* id : {"a", "b", "r1", "pw", "cb", "inner", "d", "c", "a"}) {
        tab(9, 1);
        ASSERT_TRUE(active_is(id)) << id << " expected, active: " << active_tag();
    }
    for (const char* id : {"c", "d"}) {
        tab(0x0F00, 1);
        ASSERT_TRUE(active_is(id)) << id << " expected, active: " << active_tag();
    }

    // Back to the first field: letters and a shifted symbol arrive as typed.
    tab(9, 2);
    ASSERT_TRUE(active_is("a"));
    type("x!");
    EXPECT_TRUE(title_is("v:x!|0||-")) << title_of(*browser);

    // The password field: the page gets the characters, the monitor only asterisks.
    tab(9, 3);
    ASSERT_TRUE(active_is("pw"));
    type("pq7");
    EXPECT_TRUE(title_is("v:x!|3||-")) << title_of(*browser);
    // The focus moving on sends the field's last value.
    tab(9, 1);
    ASSERT_TRUE(active_is("cb"));
    bool password_seen = false;
    for (const Mirrored& m : mirrored) {
        EXPECT_EQ(m.value.find("pq"), std::string::npos) << m.tag << " " << m.value;
        if (m.tag.find("id=\"pw\"") != std::string::npos && m.value == "***") password_seen = true;
    }
    EXPECT_TRUE(password_seen);

    // Into the frame's field.
    tab(9, 1);
    ASSERT_TRUE(active_is("inner"));
    type("in");
    EXPECT_TRUE(title_is("v:x!|3|in|-")) << title_of(*browser);
    ASSERT_FALSE(mirrored.empty());
    EXPECT_EQ(mirrored.back().frame, "S0");

    // Back out of the frame into the password field: its text is selected,
    // so the key typed takes its place.
    tab(0x0F00, 2);
    ASSERT_TRUE(active_is("pw"));
    type("z");
    EXPECT_TRUE(title_is("v:x!|1|in|-")) << title_of(*browser);
}

// Shown again, the session's page gives the focus back to its active element.
TEST_F(BrowserInput, ShowingThePageAgainRestoresTheFocus) {
    CBrowser* browser = &make(1);
    ASSERT_TRUE(browser->ShowHtml(FORM_PAGE, 1));
    ASSERT_TRUE(shows("Form"));
    activate();
    tab(9, 2);
    ASSERT_TRUE(active_is("b"));
    browser->Show(false);
    browser->GetMainFrame()->CallScript(u"document.activeElement.blur();document.title='blurred '+document.activeElement.tagName;", 0);
    ASSERT_TRUE(title_is("blurred BODY")) << title_of(*browser);
    browser->Show(true);
    browser->GetMainFrame()->CallScript(u"document.title='now '+document.activeElement.id;", 0);
    EXPECT_TRUE(title_is("now b")) << title_of(*browser);
}

TEST_F(BrowserInput, ConsoleElementRequests) {
    CBrowser* browser = &make(1);
    ASSERT_TRUE(browser->ShowHtml(FORM_PAGE, 1));
    ASSERT_TRUE(shows("Form"));
    // Value "2" makes a check box indeterminate.
    ASSERT_TRUE(browser->RequestElement("", "<input type=checkbox id=cb name=cb>", "2", CBrowser::ELEMENT_FOCUS_AND_SET));
    EXPECT_TRUE(title_is("v:|0||ind")) << title_of(*browser);
    EXPECT_TRUE(active_is("cb"));
    // A value the console saw before the field changed: found without it.
    ASSERT_TRUE(browser->RequestElement("", "<input id=a name=a tabindex=0 value=old>", "", CBrowser::ELEMENT_FOCUS));
    EXPECT_TRUE(active_is("a"));
    // Set without focus, in the frame.
    ASSERT_TRUE(browser->RequestElement("S0", "<input id=inner name=inner>", "far", CBrowser::ELEMENT_SET));
    EXPECT_TRUE(title_is("v:|0|far|ind")) << title_of(*browser);
    EXPECT_TRUE(active_is("a"));
}

}  // namespace

namespace {

constexpr const char* POINTER_PAGE =
    "<html><head><title>Pointer</title><script>var seen=[];"
    "document.addEventListener('focusin',function(e){seen.push(e.target.id);document.title='focus:'+seen.join(',');},true);"
    "</script></head><body style='margin:0'>"
    "<input id=a style='position:absolute;left:0;top:0;width:200px;height:40px'>"
    "<input id=b style='position:absolute;left:0;top:100px;width:200px;height:40px'>"
    "</body></html>";

struct Popup {
    int session = -1;
    int x = 0;
    int y = 0;
};
Popup popup;

// The widget that takes the page's input: the focus proxy of the view
// inside the browser's window.
QWidget* page_input_widget(CBrowser& browser) {
    QWidget* host = WindowWidgetForInput(reinterpret_cast<HWND>(browser.GetControlWindow()));
    if (!host) return nullptr;
    for (QWidget* w : host->findChildren<QWidget*>())
        if (w->focusProxy()) return w->focusProxy();
    return nullptr;
}

void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

void click(QWidget* target, QPoint at) {
    mouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

TEST_F(BrowserInput, LongPressOpensTheWebMenuAndRemoteControlSwallowsClicks) {
    popup = {};
    browser_.reset(CreateBrowserIE(3, true, BrowserHostWindows{parent_, nullptr, [](int session, int x, int y) {
                                                                   popup = {session, x, y};
                                                               }, {}}));
    ASSERT_TRUE(browser_ && browser_->IsReady());
    ASSERT_TRUE(browser_->ShowHtml(POINTER_PAGE, 1));
    ASSERT_TRUE(shows("Pointer"));
    activate();
    QWidget* page = page_input_widget(*browser_);
    ASSERT_NE(page, nullptr);

    // Under remote control the click on a is swallowed; the one on b after it is not.
    Host_link().SM_is_remote_control_active = [] { return true; };
    click(page, QPoint(20, 20));
    Host_link().SM_is_remote_control_active = [] { return false; };
    click(page, QPoint(20, 120));
    ASSERT_TRUE(title_is("focus:b")) << title_of(*browser_);

    // Held for a second within 10 pixels: the web menu, 3 pixels right and below.
    const QPoint at(300, 300);
    mouse(page, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(page, QEvent::MouseMove, at + QPoint(6, 8), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(uitest::pump_until(
        [&] {
            browser_->DoDeferredWork();
            return popup.session == 3;
        },
        std::chrono::seconds(30)));
    const QPoint global = page->mapToGlobal(at + QPoint(6, 8));
    EXPECT_EQ(popup.x, global.x() + 3);
    EXPECT_EQ(popup.y, global.y() + 3);
    mouse(page, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// A right click opens the web menu where it was released; the page sees
// neither of its buttons (a click on a field after it is the first thing
// the page's mousedown listener hears). Pointer input disabled leaves the
// menu to the right button.
TEST_F(BrowserInput, ARightClickOpensTheWebMenuAndThePageSeesNoneOfIt) {
    popup = {};
    browser_.reset(CreateBrowserIE(9, true, BrowserHostWindows{parent_, nullptr, [](int session, int x, int y) {
                                                                   popup = {session, x, y};
                                                               }, {}}));
    ASSERT_TRUE(browser_ && browser_->IsReady());
    ASSERT_TRUE(browser_->ShowHtml(POINTER_PAGE, 1));
    ASSERT_TRUE(shows("Pointer"));
    activate();
    browser_->GetMainFrame()->CallScript(
        u"document.addEventListener('mousedown',function(e){seen.push('m'+e.button);},true);"
        u"document.addEventListener('contextmenu',function(e){seen.push('menu');},true);document.title='ready';",
        0);
    ASSERT_TRUE(title_is("ready")) << title_of(*browser_);
    QWidget* page = page_input_widget(*browser_);
    ASSERT_NE(page, nullptr);
    struct Restore {
        ~Restore() { Pointer_input_disabled = 0; }
    } restore;
    Pointer_input_disabled = 1;
    const QPoint at(300, 250);
    mouse(page, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    mouse(page, QEvent::MouseButtonRelease, at + QPoint(2, 1), Qt::RightButton, Qt::NoButton);
    ASSERT_TRUE(uitest::pump_until(
        [&] {
            browser_->DoDeferredWork();
            return popup.session == 9;
        },
        std::chrono::seconds(30)));
    const QPoint global = page->mapToGlobal(at + QPoint(2, 1));
    EXPECT_EQ(popup.x, global.x());
    EXPECT_EQ(popup.y, global.y());
    Pointer_input_disabled = 0;
    click(page, QPoint(20, 120));
    EXPECT_TRUE(title_is("focus:m0,b")) << title_of(*browser_);
}

}  // namespace

namespace {

struct TerminalKey {
    UINT message;
    WPARAM key;
    bool ctrl_or_alt;  // in the modifier word when the terminal took the key
};
std::vector<TerminalKey> terminal_keys;

LRESULT recording_parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR)
        terminal_keys.push_back({message, wparam, Main_window().Alt_or_ctrl_down()});
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// A terminal window that records the keys it is given (none so far).
HWND recording_terminal() {
    terminal_keys.clear();
    uitest::ensure_class(u"WebHostRecordingParent", recording_parent_proc);
    return CreateWindowEx(0, u"WebHostRecordingParent", u"terminal", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                          480, nullptr, 0, nullptr);
}

// A browser on `terminal` showing the page "Keys" of `field` (whose
// input shows as "typed ..." in the title), with the Ctrl/Alt rule or
// without; null if it did not load.
std::unique_ptr<CBrowser> keys_page(HWND terminal, bool intercept_ctrl_alt, const std::string& field) {
    std::unique_ptr<CBrowser> browser(CreateBrowserIE(4, true, BrowserHostWindows{terminal, nullptr, {}, {}}));
    if (!browser || !browser->IsReady()) return nullptr;
    browser->m_sSettings.m_bInterceptCtrlAlt = intercept_ctrl_alt ? 1 : 0;
    const std::string html = "<html><head><title>Keys</title></head><body><input id=a " + field +
                             " oninput=\"document.title='typed '+this.value\"></body></html>";
    if (!browser->ShowHtml(html.c_str(), 1) ||
        !uitest::pump_until([&] { return title_of(*browser) == "Keys"; }, std::chrono::seconds(60)))
        return nullptr;
    return browser;
}

// A key the user presses in the page goes to the terminal window (whose key
// processing decides what the page gets); the page's field gets nothing of
// it directly. An auto-repeated key is dropped.
TEST_F(BrowserInput, TheUsersKeysInThePageGoToTheTerminalWindow) {
    const HWND terminal = recording_terminal();
    ASSERT_NE(terminal, nullptr);
    std::unique_ptr<CBrowser> browser = keys_page(terminal, false, "autofocus");
    ASSERT_NE(browser, nullptr);
    QWidget* page = page_input_widget(*browser);
    ASSERT_NE(page, nullptr);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"), true);
    QCoreApplication::sendEvent(page, &repeated);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QCoreApplication::sendEvent(page, &press);
    QCoreApplication::sendEvent(page, &release);
    ASSERT_TRUE(uitest::pump_until(
        [&] {
            for (const TerminalKey& k : terminal_keys)
                if (k.message == WM_KEYUP && k.key == 'K') return true;
            return false;
        },
        std::chrono::seconds(30)));
    bool char_k = false;
    for (const TerminalKey& k : terminal_keys) {
        EXPECT_NE(k.key, WPARAM('Q')) << "an auto-repeated key reached the terminal window";
        if (k.message == WM_CHAR && k.key == 'k') char_k = true;
    }
    EXPECT_TRUE(char_k);
    EXPECT_EQ(title_of(*browser), "Keys");

    // A key pressed in the page puts away the popup over it; a release does not.
    static bool popup_up;
    static int closed;
    popup_up = true;
    closed = 0;
    WebWindowHooks hooks;
    hooks.popup_shown = [] { return popup_up; };
    hooks.close_popup = [] {
        ++closed;
        popup_up = false;
    };
    Web_window_hooks() = hooks;
    QKeyEvent lone_release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QCoreApplication::sendEvent(page, &lone_release);
    EXPECT_EQ(closed, 0);
    QKeyEvent next(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"));
    QCoreApplication::sendEvent(page, &next);
    EXPECT_EQ(closed, 1);
    QCoreApplication::sendEvent(page, &next);
    EXPECT_EQ(closed, 1) << "closed again with none up";
    Web_window_hooks() = WebWindowHooks{};

    browser.reset();
    DestroyWindow(terminal);
}

// With the Ctrl/Alt rule, Ctrl+R typed faster than the terminal takes its
// keys (Ctrl released before the terminal has read R): the terminal still
// reads R with Ctrl held, and a letter typed after the release reaches the
// page after it, as a plain letter, never the terminal.
TEST_F(BrowserInput, AModifierReleasedBeforeTheTerminalTookTheKeysItHeldCountsForThem) {
    const HWND terminal = recording_terminal();
    ASSERT_NE(terminal, nullptr);
    std::unique_ptr<CBrowser> browser = keys_page(terminal, true, "onfocus=\"document.title='focused'\"");
    ASSERT_NE(browser, nullptr);
    QWidget* page = page_input_widget(*browser);
    ASSERT_NE(page, nullptr);
    activate(terminal);
    browser->HandleKey(9, false);
    ASSERT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "focused"; }, std::chrono::seconds(30)));
    // All of it before the program's queue is read: the terminal's key
    // messages wait there while the page's widget has every event.
    const QString ctrl_r(QChar(0x12));
    QKeyEvent ctrl_down(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QKeyEvent r_down(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, ctrl_r);
    QKeyEvent r_up(QEvent::KeyRelease, Qt::Key_R, Qt::ControlModifier, ctrl_r);
    QKeyEvent ctrl_up(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QKeyEvent k_down(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    QKeyEvent k_up(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    for (QKeyEvent* event : {&ctrl_down, &r_down, &r_up, &ctrl_up, &k_down, &k_up}) QCoreApplication::sendEvent(page, event);
    const auto seen = [] {
        std::string text;
        for (const TerminalKey& k : terminal_keys)
            text += (k.message == WM_KEYDOWN ? " down " : k.message == WM_KEYUP ? " up " : " char ") +
                    std::to_string(k.key) + (k.ctrl_or_alt ? "+ctrl" : "");
        return text;
    };
    ASSERT_TRUE(uitest::pump_until([&] { return title_of(*browser) == "typed k"; }, std::chrono::seconds(30)))
        << title_of(*browser) << " terminal:" << seen();
    bool r_seen = false;
    for (const TerminalKey& k : terminal_keys) {
        if (k.message == WM_KEYDOWN && k.key == 'R') {
            r_seen = true;
            EXPECT_TRUE(k.ctrl_or_alt) << "the terminal read R without Ctrl";
        }
        EXPECT_NE(k.key, WPARAM('K')) << "the plain letter went to the terminal";
    }
    EXPECT_TRUE(r_seen);
    EXPECT_FALSE(Main_window().Alt_or_ctrl_down()) << "Ctrl stays held after its release";

    browser.reset();
    DestroyWindow(terminal);
}

}  // namespace

namespace {

// A page taller than the window: its scroll position in the title at each
// scroll; a text field that stays in place at its top left.
constexpr const char* DRAG_PAGE =
    "<html><head><title>Drag</title><script>"
    "window.addEventListener('scroll',function(){document.title='y:'+Math.round(window.scrollY);});"
    "</script></head><body style='margin:0;height:6000px'>"
    "<input id=f style='position:fixed;left:0;top:0;width:200px;height:40px'>"
    "<p style='position:absolute;top:3000px'>far down</p></body></html>";

void drag(QWidget* target, QPoint from, QPoint to) {
    mouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i)
        mouse(target, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    mouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// With drag scrolling on, dragging over the page's body scrolls it (against
// the pointer, or with it when set so); a drag that starts on a text field
// or on the page's scroll bar leaves the body drag alone, and so does every
// drag with the setting off. Each step's result shows the step before it
// scrolled nothing extra.
TEST_F(BrowserInput, DraggingThePageScrollsIt) {
    CBrowser* browser = &make(5);
    ASSERT_TRUE(browser->ShowHtml(DRAG_PAGE, 1));
    ASSERT_TRUE(shows("Drag"));
    activate();
    QWidget* page = page_input_widget(*browser);
    ASSERT_NE(page, nullptr);
    browser->m_sSettings.m_bDragScroll = 1;
    browser->m_sSettings.m_bDragScrollFollowsPointer = 1;

    // The scroll bar's thumb, at the top, pulled further up: the bar stays
    // where it is (a body drag would have scrolled 25 pixels down).
    browser->GetMainFrame()->CallScript(
        u"document.title='bar:'+(window.innerWidth-document.documentElement.clientWidth);", 0);
    ASSERT_TRUE(uitest::pump_until([&] { return title_of(*browser).rfind("bar:", 0) == 0; }, std::chrono::seconds(30)));
    const int bar = std::atoi(title_of(*browser).c_str() + 4);
    if (bar > 0) drag(page, QPoint(page->width() - bar / 2, 30), QPoint(page->width() - bar / 2, 5));
    // Following the pointer: moving up 50 pixels scrolls 50 down.
    drag(page, QPoint(300, 300), QPoint(300, 250));
    ASSERT_TRUE(title_is("y:50")) << title_of(*browser);

    // Off: the body drag selects, it does not scroll.
    browser->m_sSettings.m_bDragScroll = 0;
    drag(page, QPoint(300, 100), QPoint(300, 300));
    // On, against the pointer: down 200 pixels scrolls 200 further down.
    browser->m_sSettings.m_bDragScroll = 1;
    browser->m_sSettings.m_bDragScrollFollowsPointer = 0;
    drag(page, QPoint(300, 100), QPoint(300, 300));
    ASSERT_TRUE(title_is("y:250")) << title_of(*browser);

    // On the text field: no scroll.
    drag(page, QPoint(20, 20), QPoint(20, 220));
    browser->m_sSettings.m_bDragScrollFollowsPointer = 1;
    drag(page, QPoint(300, 400), QPoint(300, 250));
    ASSERT_TRUE(title_is("y:400")) << title_of(*browser);
    // And down again, part of the way, from where it stands.
    drag(page, QPoint(300, 100), QPoint(300, 160));
    ASSERT_TRUE(title_is("y:340")) << title_of(*browser);
}

// A page whose key handler puts the first key's character into its empty
// field itself, so the key's own character doubles it.
constexpr const char* DOUBLING_PAGE =
    "<html><head><title>Doubling</title><script>"
    "document.addEventListener('input',function(){document.title='v:'+document.getElementById('dbl').value+'|'+"
    "document.getElementById('plain').value;},true);"
    "</script></head><body><form>"
    "<input id=dbl onkeydown=\"if(!this.value&&!window.doubled&&event.key.length==1){window.doubled=1;"
    "this.value=event.key;}\"><input id=plain>"
    "</form></body></html>";

// A doubled first character in an empty field is taken back to one; the
// same letter typed twice on purpose stays twice.
TEST_F(BrowserInput, ADoubledFirstCharacterIsRepaired) {
    CBrowser* browser = &make(6);
    ASSERT_TRUE(browser->ShowHtml(DOUBLING_PAGE, 1));
    ASSERT_TRUE(shows("Doubling"));
    activate();
    tab(9, 1);
    ASSERT_TRUE(active_is("dbl"));
    // The page's own input handler runs before the repair: it sees the
    // doubled character, and once it has, the key's input is done.
    type("a");
    ASSERT_TRUE(title_is("v:aa|")) << title_of(*browser);
    type("b");
    EXPECT_TRUE(title_is("v:ab|")) << title_of(*browser);
    tab(9, 1);
    ASSERT_TRUE(active_is("plain"));
    type("aab");
    EXPECT_TRUE(title_is("v:ab|aab")) << title_of(*browser);
}

// Two fields and a button that shows them when clicked.
constexpr const char* ORDER_PAGE =
    "<html><head><title>Order</title></head><body style='margin:0'>"
    "<input id=a style='position:absolute;left:0;top:0;width:200px;height:30px'>"
    "<input id=b style='position:absolute;left:0;top:50px;width:200px;height:30px'>"
    "<button id=go style='position:absolute;left:0;top:100px;width:200px;height:60px' onclick=\"document.title="
    "'clicked '+document.getElementById('a').value+'|'+document.getElementById('b').value\">Go</button>"
    "</body></html>";

QWidget* BrowserInput::show_order_page(int session) {
    CBrowser* browser = &make(session);
    if (!browser->ShowHtml(ORDER_PAGE, 1) || !shows("Order")) return nullptr;
    activate();
    if (HasFatalFailure()) return nullptr;
    tab(9, 1);
    if (HasFatalFailure() || !active_is("a")) return nullptr;
    return page_input_widget(*browser);
}

// Keys given to the page (a Tab among them, which waits for the page's
// focus move), then a click at once: the click reaches the page after every
// key before it, so the button sees the fields as typed.
TEST_F(BrowserInput, AClickRightAfterTypedKeysDoesNotOvertakeThem) {
    QWidget* page = show_order_page(11);
    ASSERT_NE(page, nullptr);
    CBrowser* browser = browser_.get();
    type("bo");
    browser->HandleKey(9, false);
    type("b");
    click(page, QPoint(100, 130));
    EXPECT_TRUE(title_is("clicked bo|b")) << title_of(*browser);
}

// The process that runs the browser's page.
pid_t page_process(CBrowser& browser) {
    QWidget* host = WindowWidgetForInput(reinterpret_cast<HWND>(browser.GetControlWindow()));
    auto* view = host ? host->findChild<QWebEngineView*>() : nullptr;
    return view && view->page() ? static_cast<pid_t>(view->page()->renderProcessPid()) : 0;
}

// A Tab whose focus move the page never answers (its process stopped) holds
// the keys typed after it a second at most: they go on, in order, to the
// field that has the focus.
TEST_F(BrowserInput, KeysAfterATabThePageNeverAnswersGoOnToTheFocusedField) {
    const std::string log = dir_.file("web.log");
    SetLogSettings(2, 0xFFFFFFFF, log.c_str(), 1 << 20, 1);
    struct LogOff {
        ~LogOff() { ResetLogForTesting(); }
    } log_off;
    QWidget* page = show_order_page(13);
    ASSERT_NE(page, nullptr);
    CBrowser* browser = browser_.get();
    const pid_t renderer = page_process(*browser);
    ASSERT_GT(renderer, 0);
    {
        ASSERT_EQ(::kill(renderer, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{renderer};
        browser->HandleKey(9, false);
        type("xy");
        const std::string limit_line = "did not move its focus within 1000 ms";
        ASSERT_TRUE(uitest::pump_until(
            [&] { return test_support::ReadFileBytes(log).find(limit_line) != std::string::npos; },
            std::chrono::seconds(30)));
    }
    click(page, QPoint(100, 130));
    EXPECT_TRUE(title_is("clicked xy|")) << title_of(*browser);
}

CBrowser* typing_browser = nullptr;
// A terminal window that hands its typed characters to the page, as the
// terminal's key processing does.
LRESULT typing_parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CHAR && typing_browser) {
        typing_browser->HandleKey(DWORD(wparam), false);
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Keys typed while the terminal window had the focus wait in the program's
// queue for its key processing; a click on the page made right after them
// (it comes straight to the page's widget) waits behind them.
TEST_F(BrowserInput, AClickRightAfterKeysStillQueuedForTheTerminalDoesNotOvertakeThem) {
    uitest::ensure_class(u"WebHostTypingParent", typing_parent_proc);
    HWND terminal = CreateWindowEx(0, u"WebHostTypingParent", u"terminal", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   640, 480, nullptr, 0, nullptr);
    ASSERT_NE(terminal, nullptr);
    struct Cleanup {
        HWND window;
        std::unique_ptr<CBrowser>& browser;
        ~Cleanup() {
            typing_browser = nullptr;
            browser.reset();
            DestroyWindow(window);
        }
    } cleanup{terminal, browser_};
    browser_.reset(CreateBrowserIE(12, true, BrowserHostWindows{terminal, nullptr, {}, {}}));
    ASSERT_TRUE(browser_ && browser_->IsReady());
    typing_browser = browser_.get();
    ASSERT_TRUE(browser_->ShowHtml(ORDER_PAGE, 1));
    ASSERT_TRUE(shows("Order"));
    QWidget* window = WindowWidgetForInput(terminal);
    QWidget* top = window->window();
    top->activateWindow();
    QApplication::setActiveWindow(top);
    ASSERT_TRUE(uitest::pump_until([&] { return QApplication::activeWindow() == top; }, std::chrono::seconds(10)));
    browser_->HandleKey(9, false);
    ASSERT_TRUE(active_is("a"));
    QWidget* page = page_input_widget(*browser_);
    ASSERT_NE(page, nullptr);
    // Pressed on the terminal window: queued, not handled yet.
    for (char c : std::string("bob")) {
        const QString text = QString(QChar(c));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (c - 'a'), Qt::NoModifier, text);
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
    }
    click(page, QPoint(100, 130));
    EXPECT_TRUE(title_is("clicked bob|")) << title_of(*browser_);
}

// While the program's pointer-input flag is set, or the out-of-range popup
// is up, clicks on the page do nothing; cleared, they work again.
TEST_F(BrowserInput, PointerInputDisabledSwallowsClicks) {
    CBrowser* browser = &make(7);
    ASSERT_TRUE(browser->ShowHtml(POINTER_PAGE, 1));
    ASSERT_TRUE(shows("Pointer"));
    activate();
    QWidget* page = page_input_widget(*browser);
    ASSERT_NE(page, nullptr);
    struct Restore {
        ~Restore() { Pointer_input_disabled = 0; }
    } restore;
    Pointer_input_disabled = 1;
    click(page, QPoint(20, 20));
    Pointer_input_disabled = 0;
    browser->SetOutOfRangePopupShown(true);
    click(page, QPoint(20, 20));
    browser->SetOutOfRangePopupShown(false);
    click(page, QPoint(20, 120));
    ASSERT_TRUE(title_is("focus:b")) << title_of(*browser);
}

// The page's own script moves the focus: a click whose press the page turns
// into a focus on another field, and a timer of the page with no input at
// all. The check after input, and the idle pass, find the new element and
// tell the monitor.
constexpr const char* FOCUS_MOVING_PAGE =
    "<html><head><title>Mover</title></head><body style='margin:0'>"
    "<div id=go style='position:absolute;left:0;top:0;width:200px;height:40px' "
    "onmousedown=\"event.preventDefault();document.getElementById('c').focus();\">go</div>"
    "<input id=c name=c style='position:absolute;left:0;top:100px'>"
    "<input id=d name=d style='position:absolute;left:0;top:200px'>"
    "</body></html>";

TEST_F(BrowserInput, TheActiveElementCheckFindsFocusMovedByThePage) {
    CBrowser* browser = &make(8);
    ASSERT_TRUE(browser->ShowHtml(FOCUS_MOVING_PAGE, 1));
    ASSERT_TRUE(shows("Mover"));
    activate();
    QWidget* page = page_input_widget(*browser);
    ASSERT_NE(page, nullptr);
    click(page, QPoint(20, 20));
    // The page takes the click on its own time; the pointer moving on over
    // the page is input that is checked too.
    ASSERT_TRUE(uitest::pump_until(
        [&] {
            mouse(page, QEvent::MouseMove, QPoint(400, 400), Qt::NoButton, Qt::NoButton);
            return active_tag().find("id=\"c\"") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << active_tag();
    ASSERT_FALSE(mirrored.empty());
    EXPECT_NE(mirrored.back().tag.find("id=\"c\""), std::string::npos) << mirrored.back().tag;
    EXPECT_TRUE(mirrored.back().focus);

    // No input: the idle pass notices (at most every 250 ms).
    browser->GetMainFrame()->CallScript(u"setTimeout(function(){document.getElementById('d').focus();},0);", 0);
    ASSERT_TRUE(uitest::pump_until(
        [&] {
            browser->DoDeferredWork();
            return active_tag().find("id=\"d\"") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << active_tag();
}

}  // namespace
