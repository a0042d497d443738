// The browser host's keys and pointer: one ordered stream of the session's
// keys, pointer presses and scans to the page, Tab in the program's order,
// the held-back Enter, the input filter on the page's focus widget, long
// presses and drag scrolling.
#include "session/host_link_port.h"
#include "web/engine/browser_ie_internal.h"

#include "platform/ui/key_repeat.h"
#include "session/session_values.h"

namespace browser_ie {

namespace {

// A Tab waits this long at most for the page to move its focus: a page that
// never answers (its script busy, its process hung) would otherwise hold
// every key typed after the Tab. The keys then go on in order, to wherever
// the focus is.
constexpr int TAB_ANSWER_LIMIT_MS = 1000;

// The keys whose press or release changes the terminal's modifier word.
bool is_modifier_key(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_AltGr ||
           key == Qt::Key_CapsLock;
}

// A copy of a user's key event that keeps whether it was a repeat as it
// came: outside the window system's delivery (the terminal's window, a key
// held back and played later) the copy alone tells.
std::unique_ptr<QKeyEvent> copy_as_delivered(const QKeyEvent& k) {
    return std::make_unique<QKeyEvent>(k.type(), k.key(), k.modifiers(), k.nativeScanCode(), k.nativeVirtualKey(),
                                       k.nativeModifiers(), k.text(), KeyEventIsAutoRepeat(k), k.count());
}

// Tab in the program's order: each candidate in turn until the focus moves
// onto one other than where it started; its place in the list, or -1.
constexpr const char* TAB_SCRIPT = R"JS((function(c){var s=kelvaraActive();
for(var n=0;n<c.length;n++){var e=kelvaraElement(c[n]);if(!e)continue;try{kelvaraFocus(e);}catch(x){}
 var now=kelvaraActive();if(now===e&&now!==s)return n;}return -1;})(%1))JS";

// Drag scrolling, begun at a point of the page (CSS pixels): the element
// scrolled is the body of the document under the point, or of the frame
// under it; a field, a link or the page's own scroll bars take the press as
// usual. Its start values stay in the program's script world.
constexpr const char* DRAG_BEGIN_SCRIPT = R"JS((function(x,y){var s=window.__kelvaraDrag={t:null};
var d=document,root=d.documentElement;if(!root)return false;
if(x>=root.clientWidth||y>=root.clientHeight)return false;
var e=d.elementFromPoint(x,y);if(!e||e.closest('input,textarea,a'))return false;
var t=null,n=e.tagName;
if(n=='IFRAME'||n=='FRAME'){var f=null;try{f=e.contentDocument;}catch(x){}if(!f||!f.documentElement)return false;
 var r=e.getBoundingClientRect();
 if(x-r.left-e.clientLeft>=f.documentElement.clientWidth||y-r.top-e.clientTop>=f.documentElement.clientHeight)return false;
 t=f.scrollingElement||f.body;}
else t=e.ownerDocument.scrollingElement||e.ownerDocument.body;
if(!t)return false;s.t=t;s.l=t.scrollLeft;s.tp=t.scrollTop;return true;})(%1,%2))JS";

// The drag's scroll: its start values moved by (dx, dy); `end` lets the
// target go.
constexpr const char* DRAG_MOVE_SCRIPT = R"JS((function(dx,dy,end){var s=window.__kelvaraDrag;if(!s||!s.t)return;
s.t.scrollLeft=s.l+dx;s.t.scrollTop=s.tp+dy;if(end)s.t=null;})(%1,%2,%3))JS";

// A key that types character c into an empty text field: when the field's
// first input after it shows the character twice, once is taken away (the
// engine's doubled first character). Only the field's very next input
// counts. It lives in the page, in the program's own script world, so a key
// costs no question to the page's process: the key-down is seen on the
// window before any of the page's own listeners, the input after the
// page's listeners on the document (the page sees what the key did).
constexpr const char* FIRST_CHARACTER_REPAIR_SCRIPT = R"JS((function(){var armed=null,c='';
function field(a){if(!a)return false;var t=a.tagName;
 return t=='TEXTAREA'||(t=='INPUT'&&/^(text|password|search|email|tel|url)$/i.test(a.type));}
window.addEventListener('keydown',function(e){armed=null;if(!e.isTrusted||typeof e.key!=='string'||e.key.length!==1)return;
 var a=document.activeElement;if(!field(a)||a.value!=='')return;armed=a;c=e.key;
 if(!document.__kelvaraRepairHook){document.__kelvaraRepairHook=true;
  document.addEventListener('input',function(ev){if(!armed||ev.target!==armed)return;
   var f=armed;armed=null;if(f.value===c+c)f.value=c;},true);}},true);})())JS";

// The page's input (keys, clicks) travels to it apart from the program's
// scripts on it, which may overtake input still on its way: a Tab's focus
// move would take the field from under keys typed before it. A mark key
// sent behind the input tells when the page has handled it: a key of a
// private-use character (U+E000 + n), taken in the program's own script
// world before any of the page's listeners, never seen by the page, noted
// on its document.
constexpr int KEY_MARK_FIRST = 0xE000;
constexpr unsigned KEY_MARK_COUNT = 256;
constexpr const char* KEY_MARK_LISTENER_SCRIPT = R"JS((function(){function mark(e){
if(!e.isTrusted||typeof e.key!=='string'||e.key.length!==1)return;var c=e.key.charCodeAt(0);
if(c<%1||c>=%2)return;e.preventDefault();e.stopImmediatePropagation();
if(e.type==='keydown')document.__kelvaraKeyMark=c;}
window.addEventListener('keydown',mark,true);window.addEventListener('keypress',mark,true);
window.addEventListener('keyup',mark,true);})())JS";
// Whether the mark has come through: in any document the program's world
// reaches, or the focus is in a frame it cannot reach (the keys went there;
// nothing to wait for that can be seen).
constexpr const char* KEY_MARK_SEEN_SCRIPT = R"JS((function(m){
function seen(w){try{if(w.document.__kelvaraKeyMark===m)return true;}catch(x){return false;}
 for(var i=0;i<w.frames.length;i++)if(seen(w.frames[i]))return true;return false;}
if(seen(window))return true;var d=document;
for(var k=0;k<32;k++){var a=d.activeElement;if(!a||(a.tagName!=='IFRAME'&&a.tagName!=='FRAME'))return false;
 var n=null;try{n=a.contentDocument;}catch(x){}if(!n)return true;d=n;}return false;})(%1))JS";

// The Qt key of a virtual key the page's keys use.
int qt_key_of(int vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == ' ') return vk;
    if (vk >= 112 && vk <= 135) return Qt::Key_F1 + (vk - 112);
    switch (vk) {
    case 8: return Qt::Key_Backspace;
    case 9: return Qt::Key_Tab;
    case 13: return Qt::Key_Return;
    case 16: return Qt::Key_Shift;
    case 17: return Qt::Key_Control;
    case 27: return Qt::Key_Escape;
    case 33: return Qt::Key_PageUp;
    case 34: return Qt::Key_PageDown;
    case 35: return Qt::Key_End;
    case 36: return Qt::Key_Home;
    case 37: return Qt::Key_Left;
    case 38: return Qt::Key_Up;
    case 39: return Qt::Key_Right;
    case 40: return Qt::Key_Down;
    case 45: return Qt::Key_Insert;
    case 46: return Qt::Key_Delete;
    case 186: return Qt::Key_Semicolon;
    case 187: return Qt::Key_Equal;
    case 188: return Qt::Key_Comma;
    case 189: return Qt::Key_Minus;
    case 190: return Qt::Key_Period;
    case 191: return Qt::Key_Slash;
    case 192: return Qt::Key_QuoteLeft;
    case 219: return Qt::Key_BracketLeft;
    case 220: return Qt::Key_Backslash;
    case 221: return Qt::Key_BracketRight;
    case 222: return Qt::Key_Apostrophe;
    default: return 0;
    }
}

Qt::KeyboardModifiers qt_modifiers_of(int modifier) {
    if (modifier == WEB_VK_SHIFT) return Qt::ShiftModifier;
    if (modifier == WEB_VK_CONTROL) return Qt::ControlModifier;
    return Qt::NoModifier;
}

}  // namespace

void install_first_character_repair(QWebEnginePage* page) {
    QWebEngineScript repair;
    repair.setName(QStringLiteral("kelvara-first-character"));
    // Before the page's own scripts: its key-down listener comes first.
    repair.setInjectionPoint(QWebEngineScript::DocumentCreation);
    repair.setWorldId(QWebEngineScript::ApplicationWorld);
    repair.setRunsOnSubFrames(true);
    repair.setSourceCode(QString::fromLatin1(FIRST_CHARACTER_REPAIR_SCRIPT));
    page->scripts().insert(repair);
}

void install_key_marks(QWebEnginePage* page) {
    QWebEngineScript marks;
    marks.setName(QStringLiteral("kelvara-key-marks"));
    // Before the page's own scripts: its listeners never see a mark.
    marks.setInjectionPoint(QWebEngineScript::DocumentCreation);
    marks.setWorldId(QWebEngineScript::ApplicationWorld);
    marks.setRunsOnSubFrames(true);
    marks.setSourceCode(QString::fromLatin1(KEY_MARK_LISTENER_SCRIPT)
                            .arg(KEY_MARK_FIRST)
                            .arg(KEY_MARK_FIRST + int(KEY_MARK_COUNT)));
    page->scripts().insert(marks);
}

void BrowserIE::after_page_input(std::function<bool()> wanted, std::function<void()> then) {
    if (!input_unmarked_ || !view_ || !page_) {
        then();
        return;
    }
    input_unmarked_ = false;
    key_mark_ = (key_mark_ + 1) % KEY_MARK_COUNT;
    const int code = KEY_MARK_FIRST + int(key_mark_);
    QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_;
    if (!target->hasFocus()) target->setFocus(Qt::OtherFocusReason);
    const QString text = QString(QChar(char16_t(code)));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    inject(target, &press);
    inject(target, &release);
    await_key_mark(code, std::move(wanted), std::move(then));
}

void BrowserIE::await_key_mark(int code, std::function<bool()> wanted, std::function<void()> then) {
    // Asked again at each answer until it has come (each question waits for
    // the page's turn); `wanted` ends it (the wait was given up).
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(KEY_MARK_SEEN_SCRIPT).arg(code), QWebEngineScript::ApplicationWorld,
                         [this, alive, code, wanted, then](const QVariant& seen) {
        if (alive.expired() || !wanted()) return;
        if (seen.toBool())
            then();
        else
            await_key_mark(code, wanted, then);
    });
}

bool BrowserIE::enter_held_back(int virtual_key, char16_t character, int modifier) {
    const bool enter = (virtual_key == int(VK_RETURN) || (virtual_key == 0 && character == 13)) && modifier == 0;
    if (!enter || !m_bNavigating || !EnterKeyWithin(DUPLICATE_NAVIGATION_MS)) return false;
    // The Enter that would submit the page being loaded a second time: the
    // engine would drop the load under way for the new one, so the key
    // itself goes no further.
    LogLine(0, LOG_WEB, "Canceling navigation to avoid double navigation.");
    EndBusy(true);
    // The rest of its stroke: its character, the Enter mark and pause, its key-up.
    while (!key_fifo_.empty() && key_fifo_.front().plain_step()) {
        const WebInputStep step = key_fifo_.front().step;
        if (step.kind == WebInputKind::KeyDown) break;
        key_fifo_.pop_front();
        if (step.kind == WebInputKind::KeyUp && step.virtual_key == virtual_key) break;
        if (step.kind == WebInputKind::Pause && virtual_key == 0) break;
    }
    return true;
}

bool BrowserIE::HandleKey(DWORD key, bool page_handlers_only) {
    if (!view_) return false;
    if (page_handlers_only) {
        // Keys still waiting may move the focus into a password field: the
        // key is not shown until the field it goes to is known.
        const bool hidden = active_is_password_ || key_waiting_ || !key_fifo_.empty();
        if (LogLevelEnabled(2))
            LogLine(2, LOG_WEB, "CBrowser_IE::HandleKey( %s, TRUE )", WebKeyLogText(key, hidden).c_str());
        return CBrowser::HandleKey(key, true);
    }
    // The key takes its turn behind the input before it (a Tab before it
    // has moved the focus, and the active element is known, when it plays);
    // with nothing before it, it plays now.
    PendingInput input;
    input.step = {WebInputKind::Pause};
    input.key = key;
    input.whole_key = true;
    key_fifo_.push_back(std::move(input));
    // A pointer event made after this key may have waited for it.
    release_marked_pointers();
    play_keys();
    return true;
}

void BrowserIE::expand_key(DWORD key) {
    // While a password field is active no key is written to the log.
    if (LogLevelEnabled(2))
        LogLine(2, LOG_WEB, "CBrowser_IE::HandleKey( %s, FALSE )", WebKeyLogText(key, active_is_password_).c_str());
    // The page's own key handlers first.
    if (CBrowser::HandleKey(key, false)) return;
    // A dialog of the program open over the page takes the key instead.
    if (key < 256 && key_to_dialog(key)) return;
    const CBrowserFrame* main = GetMainFrame();
    const DWORD converted = ConvertWebFunctionKey(key, m_sSettings.m_nFunctionKeyMode, main ? main->GetUrl() : "");
    if (converted != key) {
        LogLine(2, LOG_WEB, "Converted key to 0x%04X", unsigned(converted));
        key = converted;
    }
    if (key == 9 || key == 0x0F00) {
        PendingInput tab;
        tab.step = {WebInputKind::Pause};
        tab.tab = key == 9 ? 1 : -1;
        key_fifo_.push_front(std::move(tab));
        return;
    }
    const bool as_characters = m_sSettings.m_bTypeAsCharacters ||
                               (m_sSettings.m_bTypePasswordsAsCharacters && active_is_password_);
    const WebKeyStroke stroke = TranslateWebKey(key);
    const std::vector<WebInputStep> steps = PlanWebKeyInput(stroke, as_characters);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        PendingInput step;
        step.step = *it;
        key_fifo_.push_front(std::move(step));
    }
}

bool BrowserIE::key_to_dialog(DWORD key) {
    HWND main = windows_.parent;
    while (main && GetParent(main)) main = GetParent(main);
    const HWND focus = GetFocus();
    if (!focus || !IsMainWindowDialog(focus, main)) return false;
    if (key == 9 || key == 10 || key == 13) {
        const WPARAM vk = key == 9 ? VK_TAB : VK_RETURN;
        PostMessage(focus, WM_KEYDOWN, vk, 1);
        PostMessage(focus, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    } else {
        PostMessage(focus, WM_CHAR, key, 1);
    }
    return true;
}

void BrowserIE::play_keys() {
    // A page's key handler may hand the host a key while one plays: it
    // joins the stream, and this loop plays it in its turn.
    if (playing_keys_ || !view_) return;
    playing_keys_ = true;
    bool played = false;
    while (!key_waiting_ && !key_timer_->isActive() && !key_fifo_.empty() && view_) {
        played = true;
        if (!play_next_input()) break;
    }
    playing_keys_ = false;
    // The input may have moved the focus: looked at once it has all gone.
    if (played && view_ && !input_busy()) update_active_element();
}

void BrowserIE::in_turn(std::function<void()> work) {
    if (!input_busy()) {
        work();
        return;
    }
    PendingInput input;
    input.step = {WebInputKind::Pause};
    input.action = std::move(work);
    key_fifo_.push_back(std::move(input));
    play_keys();
}

void BrowserIE::input_mark(WPARAM kind) {
    if (kind == 0) {
        if (keys_in_transit_ > 0) --keys_in_transit_;
        release_held_input();
    } else if (!held_pointer_.empty()) {
        ++pointer_marks_passed_;
        release_marked_pointers();
    }
    play_keys();
}

void BrowserIE::release_held_input() {
    if (replaying_held_) return;
    while (!held_input_.empty()) {
        const QEvent* front = held_input_.front().get();
        const bool key = front->type() == QEvent::KeyPress || front->type() == QEvent::KeyRelease;
        if (key && keys_in_transit_ > 0 && is_modifier_key(static_cast<const QKeyEvent*>(front)->key())) return;
        QWidget* target = proxy_.data();
        if (!target) {
            held_input_.clear();
            return;
        }
        const std::unique_ptr<QEvent> event = std::move(held_input_.front());
        held_input_.pop_front();
        // Through the filter again, which decides as it would have had the
        // keys before it been taken at once.
        replaying_held_ = true;
        QCoreApplication::sendEvent(target, event.get());
        replaying_held_ = false;
    }
}

void BrowserIE::release_marked_pointers() {
    // The keys before a pointer event are out of the program's queue when
    // its mark comes; those the terminal still holds come through HandleKey
    // (or go elsewhere) at its next pass, before which the event waits.
    if (Terminal().Key_available()) return;
    while (pointer_marks_passed_ > 0 && !held_pointer_.empty()) {
        --pointer_marks_passed_;
        key_fifo_.push_back(std::move(held_pointer_.front()));
        held_pointer_.pop_front();
    }
    if (held_pointer_.empty()) pointer_marks_passed_ = 0;
}

void BrowserIE::replay_pointer(const PendingInput& input) {
    if (pointer_in_stream_ > 0) --pointer_in_stream_;
    QObject* target = input.pointer_target.data();
    if (!target || !input.pointer) return;
    input_unmarked_ = true;
    // A copy: the engine may keep or change what it is given.
    std::unique_ptr<QEvent> event(input.pointer->clone());
    replaying_pointer_ = true;
    QCoreApplication::sendEvent(target, event.get());
    replaying_pointer_ = false;
    after_pointer(event->type());
}

bool BrowserIE::play_next_input() {
    PendingInput input = std::move(key_fifo_.front());
    key_fifo_.pop_front();
    if (input.whole_key) {
        expand_key(input.key);
        return true;
    }
    if (input.tab) {
        key_waiting_ = true;
        move_focus(input.tab > 0);
        return false;
    }
    if (input.pointer) {
        replay_pointer(input);
        return true;
    }
    if (input.action) {
        input.action();
        return true;
    }
    const WebInputStep& step = input.step;
    if (step.kind == WebInputKind::Pause) {
        key_timer_->start(step.milliseconds);
        return false;
    }
    QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_;
    // The page's keys go to its focus widget: it takes the focus first when
    // another window of the program holds it.
    if (!target->hasFocus()) target->setFocus(Qt::OtherFocusReason);
    switch (step.kind) {
    case WebInputKind::KeyDown: {
        if (enter_held_back(step.virtual_key, 0, step.modifier)) break;
        // The character a key-down types is the text of its press.
        QString text;
        if (!key_fifo_.empty() && key_fifo_.front().plain_step() &&
            key_fifo_.front().step.kind == WebInputKind::Character &&
            key_fifo_.front().step.virtual_key == step.virtual_key) {
            text = QString(QChar(key_fifo_.front().step.character));
            key_fifo_.pop_front();
        }
        QKeyEvent press(QEvent::KeyPress, qt_key_of(step.virtual_key), qt_modifiers_of(step.modifier), text);
        inject(target, &press);
        input_unmarked_ = true;
        if (!key_fifo_.empty() && key_fifo_.front().plain_step() &&
            key_fifo_.front().step.kind == WebInputKind::MarkEnter) {
            LogLine(2, LOG_WEB, "Browser_IE::HandleKey() delaying after Enter key");
            MarkEnterKeyTime();
            key_fifo_.pop_front();
        }
        break;
    }
    case WebInputKind::KeyUp: {
        QKeyEvent release(QEvent::KeyRelease, qt_key_of(step.virtual_key), qt_modifiers_of(step.modifier), QString());
        inject(target, &release);
        break;
    }
    case WebInputKind::Character: {
        if (step.character == 13 && enter_held_back(0, step.character, step.modifier)) break;
        const QString text(QChar(step.character));
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
        inject(target, &press);
        inject(target, &release);
        input_unmarked_ = true;
        break;
    }
    case WebInputKind::MarkEnter:
        LogLine(2, LOG_WEB, "Browser_IE::HandleKey() delaying after Enter key");
        MarkEnterKeyTime();
        break;
    case WebInputKind::Pause: break;
    }
    return true;
}

void BrowserIE::end_tab_wait(unsigned tab) {
    if (tab != tab_wait_ || !key_waiting_) return;
    ++tab_wait_;
    key_waiting_ = false;
    play_keys();
}

void BrowserIE::move_focus(bool forward) {
    LogLine(2, LOG_WEB, forward ? "GotoNextElement" : "GotoPreviousElement");
    std::weak_ptr<bool> alive = alive_;
    const unsigned tab = tab_wait_;
    QTimer::singleShot(TAB_ANSWER_LIMIT_MS, view_, [this, alive, tab] {
        if (alive.expired() || tab != tab_wait_ || !key_waiting_) return;
        LogLine(2, LOG_WEB, "The page did not move its focus within %d ms: the keys after the Tab go on",
                TAB_ANSWER_LIMIT_MS);
        end_tab_wait(tab);
    });
    // The focus moves once the page has the keys and clicks before the Tab.
    after_page_input([this, alive, tab] { return !alive.expired() && tab == tab_wait_ && key_waiting_; },
                     [this, forward, tab] { move_focus_now(forward, tab); });
}

void BrowserIE::move_focus_now(bool forward, unsigned tab) {
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(COLLECT_ELEMENTS_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive, forward, tab](const QVariant& result) {
        if (alive.expired() || tab != tab_wait_) return;
        const QVariantMap map = result.toMap();
        const QVariantList list = map.value(QStringLiteral("elements")).toList();
        std::vector<FormElement> elements;
        for (const QVariant& v : list) elements.push_back(form_element_of(v.toMap()));
        const int active = map.value(QStringLiteral("active")).toInt();
        const FormElement* start = active >= 0 && active < int(elements.size()) ? &elements[std::size_t(active)] : nullptr;
        // Every candidate the walk would offer, in order; the page tries them.
        QJsonArray candidates;
        MoveFocusInTabOrder(elements, start, forward, [&](std::size_t i) {
            candidates.append(element_address(list[qsizetype(i)].toMap()));
            return false;
        });
        const QString script = QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) +
                               QString::fromLatin1(TAB_SCRIPT).arg(json_text(candidates));
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [this, alive, tab](const QVariant&) {
            if (alive.expired() || tab != tab_wait_) return;
            update_active_element([this, tab] { end_tab_wait(tab); });
        });
    });
}

void BrowserIE::follow_focus_proxy() {
    QWidget* proxy = view_ ? view_->focusProxy() : nullptr;
    if (proxy == proxy_.data()) return;
    if (proxy_) proxy_->removeEventFilter(input_filter_.get());
    proxy_ = proxy;
    if (proxy_) proxy_->installEventFilter(input_filter_.get());
}

bool BrowserIE::filter_input(QObject* object, QEvent* event) {
    const QEvent::Type type = event->type();
    if (object == view_) {
        if (type == QEvent::ChildAdded || type == QEvent::ChildPolished || type == QEvent::ChildRemoved ||
            type == QEvent::FocusIn || type == QEvent::Show || type == QEvent::LayoutRequest)
            follow_focus_proxy();
        return false;
    }
    if (object != proxy_.data()) return false;
    const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    if (!key && !mouse && type != QEvent::ContextMenu && type != QEvent::Wheel) return false;
    // The keys this host plays pass; every other key is the user's.
    if (key && injecting_) return false;
    // A move held back for a drag, handed on: it passes.
    if (mouse && replaying_pointer_) return false;
    const bool modifier = key && is_modifier_key(static_cast<QKeyEvent*>(event)->key());
    if (!replaying_held_ && (!held_input_.empty() || (modifier && keys_in_transit_ > 0))) {
        // A ShortcutOverride is answered as taken: its press comes here.
        if (type == QEvent::ShortcutOverride) return true;
        if (key) held_input_.push_back(copy_as_delivered(*static_cast<QKeyEvent*>(event)));
        else held_input_.emplace_back(event->clone());
        return true;
    }
    // The user's keys, clicks, moves and wheel turns in the page: user
    // activity (the inactivity time-outs count from the last of them).
    if (Terminal().Stamp_activity) Terminal().Stamp_activity(3);
    if (mouse) {
        auto* m = static_cast<QMouseEvent*>(event);
        pointer_at_ = m->globalPosition().toPoint();
        if (m_sSettings.m_bDragScroll && drag_scroll(object, m)) return true;
    }
    // A key pressed in the page puts away the notice over it (one that
    // still holds, out of range or locked, comes back at the next idle pass).
    if (type == QEvent::KeyPress && IsWebPopupShown()) CloseWebPopup();
    if (Host_link().SM_is_remote_control_active() || IsOutOfRangePopupShown()) return true;
    if (key) {
        auto* k = static_cast<QKeyEvent*>(event);
        // The user's key goes through the terminal's own key processing (key
        // maps, local keys, scripts), which hands it back through HandleKey;
        // or, when the layer says so, the page has it as it is.
        const KeyEventMessage native = KeyEventMessageOf(*k);
        const WebKeyMessage message{native.message, native.wparam, native.lparam};
        if (type == QEvent::ShortcutOverride) return WebBrowserWouldInterceptKey(this, message);
        bool drop = false;
        if (!WebBrowserInterceptKey(this, message, &drop)) {
            if (type == QEvent::KeyRelease) note_input();
            return false;
        }
        if (drop) return true;
        if (QWidget* terminal = WindowWidgetForInput(windows_.parent)) {
            QCoreApplication::sendEvent(terminal, copy_as_delivered(*k).get());
            // The key waits in the program's queue for the terminal's key
            // processing: a mark behind it tells when it has been through
            // (and is in this stream, when it is the page's).
            if (control_ && PostMessage(control_, MSG_INPUT_MARK, 0, 0)) ++keys_in_transit_;
        }
        if (type == QEvent::KeyRelease) note_input();
        return true;
    }
    if (type == QEvent::ContextMenu) {
        // The menu key asks for the web menu; the right button's own request
        // comes with its release below.
        auto* c = static_cast<QContextMenuEvent*>(event);
        if (c->reason() != QContextMenuEvent::Mouse) request_popup(c->globalPos());
        return true;
    }
    if (type == QEvent::Wheel) return false;
    auto* m = static_cast<QMouseEvent*>(event);
    const QPoint at = m->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && m->button() == Qt::LeftButton && !long_press_.Armed()) {
        long_press_.Press(at.x(), at.y(), std::uint64_t(GetTickCount64()));
        long_press_timer_->start();
    } else if (type == QEvent::MouseMove && long_press_.Armed()) {
        if (!long_press_.Move(at.x(), at.y(), (m->buttons() & Qt::LeftButton) != 0)) long_press_timer_->stop();
    } else if (type == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton) {
        long_press_.Release();
        long_press_timer_->stop();
    }
    // The right button belongs to the web menu: the page sees none of it.
    if (m->button() == Qt::RightButton) {
        if (type == QEvent::MouseButtonRelease) request_popup(at);
        return true;
    }
    if (Pointer_input_disabled) return true;
    // A press, a release or a move of a press still held back waits behind
    // the keys typed before it: the page gets them in the order made (a
    // click on a form's button after its field was typed into posts what
    // was typed). A move alone, with nothing of the pointer waiting, goes.
    const bool button = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                        type == QEvent::MouseButtonDblClick;
    if ((button && input_busy()) || (type == QEvent::MouseMove && pointer_in_stream_ > 0)) {
        PendingInput held;
        held.step = {WebInputKind::Pause};
        held.pointer.reset(event->clone());
        held.pointer_target = object;
        if (control_ && PostMessage(control_, MSG_INPUT_MARK, 1, 0)) {
            held_pointer_.push_back(std::move(held));
        } else {
            key_fifo_.push_back(std::move(held));
            play_keys();
        }
        ++pointer_in_stream_;
        return true;
    }
    after_pointer(type);
    return false;
}

void BrowserIE::after_pointer(QEvent::Type type) {
    if (type != QEvent::MouseMove) input_unmarked_ = true;
    // Pointer input may have moved the focus (a page's handler too): checked
    // at most every 250 ms, and after every click (the click's own focus
    // move is not lost to a check of the moves just before it).
    if (type == QEvent::MouseButtonRelease && !m_bNavigating) {
        update_active_element();
        // The page handles the click on its own time: looked at once more.
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(250, view_, [this, alive] {
            if (!alive.expired()) note_input();
        });
    } else if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) {
        note_input();
    }
}

bool BrowserIE::drag_scroll(QObject* object, QMouseEvent* m) {
    const QEvent::Type type = m->type();
    const QPoint at = m->position().toPoint();
    if (type == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
        end_drag();
        drag_.state = DragState::Pending;
        drag_.window = qobject_cast<QWidget*>(object);
        drag_.start = at;
        const int generation = drag_generation_;
        const double zoom = view_->zoomFactor() > 0 ? view_->zoomFactor() : 1.0;
        std::weak_ptr<bool> alive = alive_;
        page_->runJavaScript(QString::fromLatin1(DRAG_BEGIN_SCRIPT).arg(at.x() / zoom).arg(at.y() / zoom),
                             QWebEngineScript::ApplicationWorld, [this, alive, generation](const QVariant& result) {
            if (alive.expired() || generation != drag_generation_ || drag_.state != DragState::Pending) return;
            if (!result.toBool()) {
                // Not a drag: the moves held back go to the page (unless the
                // button is up already).
                const Drag held = drag_;
                end_drag();
                if (held.held && !held.released && held.window) {
                    QMouseEvent move(QEvent::MouseMove, QPointF(*held.held), QPointF(held.held_global), Qt::NoButton,
                                     Qt::LeftButton, held.held_modifiers);
                    replaying_pointer_ = true;
                    QCoreApplication::sendEvent(held.window, &move);
                    replaying_pointer_ = false;
                }
                return;
            }
            drag_.state = DragState::Active;
            if (drag_.released) {
                drag_scroll_to(*drag_.released, true);
                end_drag();
            } else if (drag_.held) {
                drag_scroll_to(*drag_.held, false);
            }
        });
        return false;
    }
    if (drag_.state == DragState::None) return false;
    if (type == QEvent::MouseMove) {
        if (!(m->buttons() & Qt::LeftButton)) {
            end_drag();
            return false;
        }
        if (object != drag_.window.data()) return false;
        if (drag_.state == DragState::Pending) {
            drag_.held = at;
            drag_.held_global = m->globalPosition().toPoint();
            drag_.held_modifiers = m->modifiers();
        } else {
            drag_scroll_to(at, false);
        }
        return true;
    }
    if (type == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton && object == drag_.window.data()) {
        // The release goes on to the page either way.
        if (drag_.state == DragState::Pending) {
            drag_.released = at;
        } else {
            drag_scroll_to(at, true);
            end_drag();
        }
    }
    return false;
}

void BrowserIE::drag_scroll_to(const QPoint& at, bool end) {
    const double zoom = view_->zoomFactor() > 0 ? view_->zoomFactor() : 1.0;
    // The page moves with the pointer, or against it (as its scroll bar does).
    const QPoint moved = m_sSettings.m_bDragScrollFollowsPointer ? drag_.start - at : at - drag_.start;
    page_->runJavaScript(QString::fromLatin1(DRAG_MOVE_SCRIPT)
                             .arg(moved.x() / zoom)
                             .arg(moved.y() / zoom)
                             .arg(end ? QLatin1String("true") : QLatin1String("false")),
                         QWebEngineScript::ApplicationWorld);
}

}  // namespace browser_ie
