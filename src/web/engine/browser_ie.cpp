#include "web/engine/browser_ie.h"

#include "web/browser/form_navigation.h"
#include "web/browser/frame_scripts.h"
#include "web/browser/in_page_action_names.h"
#include "web/browser/navigation_guard.h"
#include "web/browser/page_input.h"
#include "web/protocol/browser_certificates.h"
#include "web/protocol/cached_web_items.h"
#include "web/protocol/http_headers.h"
#include "web/protocol/loopback_proxy.h"
#include "web/engine/web_engine_module.h"
#include "web/engine/web_url_schemes.h"
#include "web/web_browser_registry.h"
#include "web/web_connection.h"
#include "web/web_features.h"

#include "foundation/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/pass_marks.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/status_bar.h"
#include "platform/ui/system_event_wait.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_messages.h"
#include "platform/ui/window_widget_access.h"
#include "platform/ui/virtual_keys.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QJsonObject>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QAuthenticator>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>

namespace {

// Messages of the browser's queue (the numbers its callers post).
constexpr UINT MSG_NAVIGATE = 42096;
constexpr UINT MSG_STOP = 42097;
constexpr UINT MSG_REFRESH = 42098;
constexpr UINT MSG_BACK = 42099;
constexpr UINT MSG_FORWARD = 42100;
constexpr UINT MSG_CALL_SCRIPT = 42101;
constexpr UINT MSG_RESIZE = 42102;
constexpr UINT MSG_SHOW = 42103;
constexpr UINT MSG_CALL_SCRIPT_COMPLETE = 42104;
constexpr UINT MSG_NAVIGATE_FRAME = 42356;
constexpr UINT MSG_DOCUMENT_COMPLETE = 42369;
constexpr UINT MSG_APPLY_ZOOM = 42370;
constexpr DWORD NAVIGATE_NO_HISTORY = 2;
constexpr std::size_t SCRIPT_LINK_MAX = 1100;  // bytes of a script link's text handed on

constexpr const char16_t* CONTROL_CLASS = u"KelvaraWebControl";
constexpr double ZOOM_FACTORS[] = {0.7, 0.85, 1.0, 1.2, 1.5};

// The style sheet that takes the underline off links when the browser
// settings ask for no underlined links.
constexpr const char* NO_UNDERLINE_SCRIPT =
    "(function(){var s=document.createElement('style');"
    "s.textContent='a{text-decoration:none !important}';"
    "(document.head||document.documentElement).appendChild(s);})();";

// The form elements of the page and of every frame reachable from it, in
// document order, each with the path of its frame ("" the page, "S0" its
// first frame, "S0S1" that frame's second), its place in its document and
// whether it has the focus. Runs in the program's own script world, which
// the page's scripts neither see nor replace.
constexpr const char* COLLECT_ELEMENTS_SCRIPT = R"JS((function(){
var out=[],active=-1,counter=0,parents=new Map(),nextParent=0;
function deepActive(){var a=document.activeElement;
 while(a&&(a.tagName=='IFRAME'||a.tagName=='FRAME')){var d=null;try{d=a.contentDocument;}catch(x){}if(!d)break;a=d.activeElement;}
 return a;}
var focused=deepActive();
function walk(doc,path){var all=doc.getElementsByTagName('*');
 for(var i=0;i<all.length;i++){var e=all[i],t=e.tagName.toLowerCase(),src=counter++;
  if(t=='iframe'||t=='frame'){var d=null,k=-1,w=doc.defaultView;
   for(var j=0;w&&j<w.frames.length;j++)if(w.frames[j]===e.contentWindow)k=j;
   try{d=e.contentDocument;}catch(x){}
   if(d&&k>=0)walk(d,path+'S'+k);continue;}
  if(t!='input'&&t!='textarea'&&t!='select'&&t!='a')continue;
  var p=e.parentNode;if(!parents.has(p))parents.set(p,nextParent++);
  if(e===focused)active=out.length;
  out.push({path:path,i:i,src:src,html:e.outerHTML,tag:t,type:t=='input'?String(e.type||'text').toLowerCase():'',
   name:String(e.name||''),value:t=='select'?String(e.selectedIndex):String(e.value==null?'':e.value),
   tab:e.tabIndex,checked:!!e.checked,parent:parents.get(p)});}}
walk(document,'');
return {elements:out,active:active};})())JS";

// Finds an element by its frame path and place (the list's r): the
// functions the scripts below share.
constexpr const char* ELEMENT_LOOKUP_SCRIPT = R"JS(
function kelvaraElement(r){var w=window,parts=r.path.split('S').slice(1);
 for(var k=0;k<parts.length;k++){if(!w)return null;w=w.frames[+parts[k]];}
 if(!w)return null;try{return w.document.getElementsByTagName('*')[r.i]||null;}catch(x){return null;}}
function kelvaraActive(){var a=document.activeElement;
 while(a&&(a.tagName=='IFRAME'||a.tagName=='FRAME')){var d=null;try{d=a.contentDocument;}catch(x){}if(!d)break;a=d.activeElement;}
 return a;}
function kelvaraFocus(e){e.focus();var t=e.tagName;
 if((t=='TEXTAREA'||(t=='INPUT'&&/^(text|password|file|search|email|tel|url|number)$/i.test(e.type)))&&e.select)
  try{e.select();}catch(x){}}
)JS";

// Tab in the program's order: each candidate in turn until the focus moves
// onto one other than where it started; its place in the list, or -1.
constexpr const char* TAB_SCRIPT = R"JS((function(c){var s=kelvaraActive();
for(var n=0;n<c.length;n++){var e=kelvaraElement(c[n]);if(!e)continue;try{kelvaraFocus(e);}catch(x){}
 var now=kelvaraActive();if(now===e&&now!==s)return n;}return -1;})(%1))JS";

// A console's request: focus (kind 0), focus and set (1), set only (2).
constexpr const char* ELEMENT_REQUEST_SCRIPT = R"JS((function(r,kind,v){var e=kelvaraElement(r);if(!e)return false;
if(kind!=2)kelvaraFocus(e);
if(kind!=0){var t=e.tagName;
 if(t=='SELECT')e.selectedIndex=/^[0-9]/.test(v)?parseInt(v,10):-1;
 else if(t=='INPUT'&&(e.type=='checkbox'||e.type=='radio')){if(v=='2')e.indeterminate=true;else{e.indeterminate=false;e.checked=v=='1';}}
 else e.value=v;
 e.dispatchEvent(new Event('input',{bubbles:true}));e.dispatchEvent(new Event('change',{bubbles:true}));}
return true;})(%1,%2,%3))JS";

// A scan's text field: the focused element when it is a text field, else
// the first text field of its document's forms (all its elements when it
// has no form) after it, else the first before it, else the first of all;
// that one gets the focus with its text selected. 'active', 'moved' or 'none'.
constexpr const char* FOCUS_TEXT_FIELD_SCRIPT = R"JS((function(){
function isText(e){if(!e||!e.tagName)return false;var t=e.tagName;if(t=='TEXTAREA')return true;
 return t=='INPUT'&&/^(text|password|search|email|tel|url|number)$/i.test(String(e.type||'text'));}
var a=kelvaraActive();if(isText(a)){kelvaraFocus(a);return 'active';}
var d=a&&a.ownerDocument?a.ownerDocument:document,c=[];
if(d.forms&&d.forms.length){for(var f=0;f<d.forms.length;f++)for(var k=0;k<d.forms[f].elements.length;k++)c.push(d.forms[f].elements[k]);}
else{var all=d.getElementsByTagName('*');for(var k=0;k<all.length;k++)c.push(all[k]);}
var start=a&&a!==d.body&&a!==d.documentElement?a:null,pick=null,before=null;
for(var k=0;k<c.length&&!pick;k++){var e=c[k];if(!isText(e))continue;
 if(!start){pick=e;break;}
 var pos=start.compareDocumentPosition(e);
 if(pos&Node.DOCUMENT_POSITION_FOLLOWING)pick=e;else if(!before)before=e;}
pick=pick||before;if(!pick)return 'none';kelvaraFocus(pick);return 'moved';})())JS";

// A scan's text into the focused text field, appended or replacing, at most
// 4999 characters in all: whether a field took it. The page hears the
// change as it would hear typing.
constexpr const char* INSERT_TEXT_SCRIPT = R"JS((function(t,append){var e=kelvaraActive();if(!e||!t)return false;
var n=e.tagName;if(!(n=='TEXTAREA'||(n=='INPUT'&&/^(text|password|search|email|tel|url|number)$/i.test(String(e.type||'text')))))return false;
var v=append?String(e.value)+t:t;if(v.length>4999)v=v.substr(0,4999);e.value=v;
e.dispatchEvent(new Event('input',{bubbles:true}));e.dispatchEvent(new Event('change',{bubbles:true}));return true;})(%1,%2))JS";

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

// Before a key that types character c into an empty text field: when the
// field's first input after it shows the character twice, once is taken
// away (the engine's doubled first character). Only the field's very next
// input counts. The page may take a key after this script for the next key
// has run: while the field is still empty, its first input still belongs
// to the key armed for.
constexpr const char* REPAIR_ARM_SCRIPT = R"JS((function(c){var s=window.__kelvaraRepair||(window.__kelvaraRepair={e:null});
var a=kelvaraActive();if(s.e&&s.e===a&&a.value==='')return true;
s.e=null;if(!a||!c)return false;var t=a.tagName;
if(!(t=='TEXTAREA'||(t=='INPUT'&&/^(text|password|search|email|tel|url)$/i.test(a.type))))return false;
if(a.value!=='')return false;s.e=a;s.c=c;var d=a.ownerDocument;
if(!d.__kelvaraRepairHook){d.__kelvaraRepairHook=true;
 d.addEventListener('input',function(ev){var r=window.__kelvaraRepair;if(!r||!r.e||ev.target!==r.e)return;
  var f=r.e;r.e=null;if(f.value===r.c+r.c)f.value=r.c;},true);}
return true;})(%1))JS";

constexpr const char* RESTORE_FOCUS_SCRIPT =
    R"JS((function(r){var e=kelvaraElement(r);if(e&&kelvaraActive()!==e)e.focus();})(%1))JS";

QString json_text(const QJsonValue& value) {
    const QJsonArray wrap{value};
    const QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

FormElement form_element_of(const QVariantMap& m) {
    FormElement e;
    e.frame_path = m.value(QStringLiteral("path")).toString().toStdString();
    e.source_index = m.value(QStringLiteral("src")).toInt();
    e.outer_html = m.value(QStringLiteral("html")).toString().toStdString();
    e.tag = m.value(QStringLiteral("tag")).toString().toStdString();
    e.type = m.value(QStringLiteral("type")).toString().toStdString();
    e.name = m.value(QStringLiteral("name")).toString().toStdString();
    e.value = m.value(QStringLiteral("value")).toString().toStdString();
    e.tab_index = m.value(QStringLiteral("tab")).toInt();
    e.checked = m.value(QStringLiteral("checked")).toBool();
    e.parent = m.value(QStringLiteral("parent")).toInt();
    return e;
}

// An element's address for the lookup: its frame path and place.
QJsonObject element_address(const QVariantMap& m) {
    return QJsonObject{{QStringLiteral("path"), m.value(QStringLiteral("path")).toString()},
                       {QStringLiteral("i"), m.value(QStringLiteral("i")).toInt()}};
}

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

// The page's window takes the wheel and the focus the program hands it
// (the terminal window passes its wheel here): they go to the page, never
// back to the parent, which would hand them here again.
void wheel_page(LONG_PTR browser, int delta);
void focus_page(LONG_PTR browser);
int session_of_page(LONG_PTR browser);

LRESULT control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_MOUSEWHEEL:
        wheel_page(GetWindowLongPtr(hwnd, GWLP_USERDATA), static_cast<std::int16_t>(HighWord(static_cast<DWORD>(wparam))));
        return 0;
    case WM_SETFOCUS:
        focus_page(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        return 0;
    // The on-screen buttons over the page are its children: a press runs
    // the button's command for the page's session (the focus staying on the
    // page); what is not one of them, and their drawing, belong to the
    // terminal window.
    case WM_COMMAND: {
        const LONG_PTR browser = GetWindowLongPtr(hwnd, GWLP_USERDATA);
        if (browser && RunWebButtonCommand(session_of_page(browser), LowWord(static_cast<DWORD>(wparam)),
                                           static_cast<int>(lparam)))
            return 0;
        return SendMessage(GetParent(hwnd), message, wparam, lparam);
    }
    case WM_DRAWITEM:
        return SendMessage(GetParent(hwnd), message, wparam, lparam);
    // The page's window is going: the main window decides what follows.
    case WM_CLOSE:
        if (const LONG_PTR browser = GetWindowLongPtr(hwnd, GWLP_USERDATA))
            PostBrowserClosedCommand(session_of_page(browser));
        return DefWindowProc(hwnd, message, wparam, lparam);
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

bool is_file_url(const QUrl& url) { return url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0; }

class BrowserIE;

// Each session its own named profile, so its cookies and cache are its
// own. A profile the purge made for a session without a browser waits here
// for that session's browser, which takes it over: the purge asked of it
// then holds for the browser.
constexpr int WEB_PROFILE_SESSIONS = 4;
QWebEngineProfile* spare_profiles[WEB_PROFILE_SESSIONS] = {};
BrowserIE* live_browsers[WEB_PROFILE_SESSIONS] = {};

QWebEngineProfile* make_session_profile(int session) {
    const QString name = QStringLiteral("session-%1").arg(session);
    auto* profile = new QWebEngineProfile(name);
    const QString root = QString::fromStdString(KelvaraHomeFolder()) + QStringLiteral("/web/") + name;
    QDir().mkpath(root);
    profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
    profile->setCachePath(root + QStringLiteral("/cache"));
    return profile;
}

QWebEngineProfile* take_session_profile(int session) {
    if (session < 0 || session >= WEB_PROFILE_SESSIONS || !spare_profiles[session]) return make_session_profile(session);
    QWebEngineProfile* profile = spare_profiles[session];
    spare_profiles[session] = nullptr;
    profile->setParent(nullptr);
    return profile;
}

class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile* profile, BrowserIE* owner) : QWebEnginePage(profile), owner_(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        // Script errors of a page go to the log only; no box is shown.
        if (level == ErrorMessageLevel)
            LogLine(2, LOG_WEB, "Page script error: %s (%s:%d)", message.toUtf8().constData(),
                    source.toUtf8().constData(), line);
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        LogLine(2, LOG_WEB, "A page asked for a new window: refused.");
        return nullptr;
    }

private:
    BrowserIE* owner_;
};

// A frame of the page: the main page or one reached through window.frames.
// Its script calls wait in its own queues, run by its own 50 ms timer
// while they are not empty.
class FrameIE : public CBrowserFrame {
public:
    using Call = std::function<int(const std::string& path, const std::u16string&, int)>;
    FrameIE(CBrowser* browser, Call call) : CBrowserFrame(browser), call_(std::move(call)) {}
    int CallScript(const std::u16string& script, int wait) override {
        if (LogLevelEnabled(2)) LogLine(2, LOG_WEB, "CallScript(\"%s\")", Utf16ToUtf8(script).c_str());
        return call_(GetFramePath(), script, wait);
    }
    FrameScriptQueue queue;
    std::unique_ptr<QTimer> timer;
    const Call& call() const { return call_; }

private:
    Call call_;
};

// The state of the frame at a path (an array of frame indexes): its
// document's readyState, "denied" for another origin's document, "gone"
// when the path leads nowhere.
constexpr const char* FRAME_STATE_SCRIPT = R"JS((function(p){var w=window;
for(var k=0;k<p.length;k++){try{w=w.frames[p[k]];}catch(e){return 'gone';}if(!w)return 'gone';}
try{return String(w.document.readyState);}catch(e){return 'denied';}})(%1))JS";

// Runs a script text in the frame's own page (the page's world): an error
// the script throws is the page's own, reported by the engine.
constexpr const char* FRAME_RUN_SCRIPT = R"JS((function(p,c){var w=window;
for(var k=0;k<p.length;k++){w=w.frames[p[k]];if(!w)return;}try{w.eval(c);}catch(e){}})(%1,%2))JS";

// The frames below the page: each one's URL, its page source when its
// document is reachable (the same origin), and its own frames. A frame of
// another origin keeps the address its frame element asked for.
constexpr const char* FRAME_TREE_SCRIPT = R"JS((function(){function walk(w){var out=[];
for(var i=0;i<w.frames.length;i++){var f=w.frames[i],url='',html=null,kids=[];
 try{url=String(f.location.href);html=f.document.documentElement?f.document.documentElement.outerHTML:'';kids=walk(f);}
 catch(e){try{var els=w.document.querySelectorAll('iframe,frame');
  for(var j=0;j<els.length;j++)if(els[j].contentWindow===f)url=String(els[j].src);}catch(x){}}
 out.push({url:url,html:html,children:kids});}return out;}
return walk(window);})())JS";

// The address of the page on display and of every frame below it, as the
// page says now: a frame of another origin by the address its frame
// element asked for; a frame of the page's own origin that holds no page
// of its own (about:blank, srcdoc) is the page's.
constexpr const char* PAGE_ADDRESSES_SCRIPT = R"JS((function(){var out=[String(window.location.href)];
function walk(w){for(var i=0;i<w.frames.length;i++){var f=w.frames[i];
 try{var u=String(f.location.href);if(u.indexOf('about:')!==0)out.push(u);walk(f);}
 catch(e){var s='';try{var els=w.document.querySelectorAll('iframe,frame');
  for(var j=0;j<els.length;j++)if(els[j].contentWindow===f)s=String(els[j].src);}catch(x){}out.push(s);}}}
walk(window);return out;})())JS";

// "S0S2" as the frame indexes [0,2].
QString frame_indexes(const std::string& path) {
    QJsonArray indexes;
    std::size_t at = 0;
    while ((at = path.find('S', at)) != std::string::npos) {
        ++at;
        indexes.append(std::atoi(path.c_str() + at));
    }
    return QString::fromUtf8(QJsonDocument(indexes).toJson(QJsonDocument::Compact));
}

struct QueuedMessage {
    UINT message;
    WPARAM wparam;
    std::u16string text;
    std::u16string target;
    QByteArray post;
};

class BrowserIE final : public CBrowser {
public:
    BrowserIE(int session, bool enhanced, const BrowserHostWindows& windows);
    ~BrowserIE() override;

    int GetBrowserKind() override { return 0; }
    bool IsReady() override { return CBrowser::IsReady() && control_ != nullptr; }
    std::uintptr_t GetControlWindow() override { return reinterpret_cast<std::uintptr_t>(control_); }
    std::uintptr_t GetDocumentWindow() override { return reinterpret_cast<std::uintptr_t>(control_); }
    bool Navigate(const std::u16string& url, DWORD flags, const char16_t* target, const BYTE* post,
                  DWORD post_length) override;
    bool NavigateFrame(const char* frame_path, const std::u16string& url) override;
    bool ShowHtml(const char* html, int history) override;
    bool Stop() override {
        post({MSG_STOP, 0, {}, {}, {}});
        EndBusy(true);
        return true;
    }
    bool Refresh() override { return post({MSG_REFRESH, 0, {}, {}, {}}); }
    bool CanGoBack() override { return CBrowser::CanGoBack() && view_ && history_step(-1) >= 0; }
    bool GoBack() override { return post({MSG_BACK, 0, {}, {}, {}}); }
    bool CanGoForward() override { return CBrowser::CanGoForward() && view_ && history_step(1) >= 0; }
    bool GoForward() override { return post({MSG_FORWARD, 0, {}, {}, {}}); }
    int GetZoomLevel(bool force) override;
    int SetZoomLevel(int level, int flag) override;
    bool Resize() override { return post({MSG_RESIZE, 0, {}, {}, {}}); }
    bool Show(bool show) override { return post({MSG_SHOW, show ? 1u : 0u, {}, {}, {}}); }
    bool HandleKey(DWORD key, bool page_handlers_only) override;
    bool DoDeferredWork() override;
    bool RequestElement(const char* frame_path, const char* tag, const char* value, ElementRequest kind) override;
    void FocusTextField(const char* data, int length, int symbology) override;
    void InsertText(const char* data, int length, int symbology, InsertAnswer answer) override;
    void ExpireSessionCookies() override {
        if (profile_) profile_->cookieStore()->deleteSessionCookies();
        FreeSessionCookieTexts();
    }

    // A wheel turn over the page (120 a notch, positive away from the user).
    void wheel(int delta) {
        if (page_) page_->runJavaScript(QStringLiteral("window.scrollBy(0,%1);").arg(-delta * 100 / 120),
                                        QWebEngineScript::ApplicationWorld);
    }
    void focus() {
        if (view_) view_->setFocus();
    }
    // Whether a navigation may go to the URL: the file rule.
    bool file_url_allowed(const QUrl& url) const;
    // An in-page action or script link as a navigation: true when it was
    // one (the navigation is then cancelled and the action queued, or
    // refused for a page that is not trusted).
    bool page_action(const QUrl& url, QWebEnginePage::NavigationType type);
    // An action or script link of a page, as the navigation gave it.
    struct PageAction {
        bool script_link = false;
        int code = ZUM_NONE;
        std::u16string error;
        std::string text;     // the URL as given, for the log
        std::string decoded;  // a script link's URL, escapes decoded
    };
    void judge_page_action(PageAction action);
    void perform_page_action(const PageAction& action);
    void refuse_page_action(const PageAction& action, const std::string& page);
    // A page's request for a frame: the frames of the page on display.
    void frame_requested(const QUrl& url) { frame_urls_.push_back(url.toString().toStdString()); }
    void main_frame_requested() { frame_urls_.clear(); }
    std::string OwnPageFile() override { return temp_file_; }
    QWebEngineProfile* profile() const { return profile_; }
    void navigation_starting(const QUrl& url, QWebEnginePage::NavigationType type);
    // The duplicate-navigation guards: false when the navigation is cancelled
    // (a page's own navigation; the program's own one before it starts).
    bool navigation_allowed(const QUrl& url, QWebEnginePage::NavigationType type);
    bool own_navigation_allowed(const QUrl& url, const std::u16string& target, const QByteArray& post);
    void ApplySettings() override;
    // A back or forward step onto a generated page shown without a history
    // entry goes one step further: true when the step was replaced.
    bool skip_page_without_history(const QUrl& url);
    // A certificate the browser did not accept: accepted or refused (the
    // rule is the session's, browser_certificates.h).
    void decide_certificate(QWebEngineCertificateError& error);

protected:
    void ShowBusyCursor(bool busy) override {
        if (view_) view_->setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
    }
    void DrawProgressBar(int permyriad) override;
    void RemoveProgressBar() override {
        if (progress_bar_) progress_bar_->hide();
    }

private:
    bool post(QueuedMessage message);
    void run_queue();
    void handle(const QueuedMessage& m);
    void document_complete(bool ok);
    void apply_zoom();
    void fit_to_parent();
    int call_script(const std::string& path, const std::u16string& script, int wait);
    void set_status_text(const QString& text);

    BrowserHostWindows windows_;
    HWND control_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    GuardedPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    std::deque<QueuedMessage> queue_;
    bool drain_posted_ = false;
    std::string temp_file_;
    int zoom_ = -1;
    bool zoom_applied_ = false;
    bool loading_ = false;
    NavigationGuard guard_;
    QPointer<QProgressBar> progress_bar_;
    // ---- Frames and their script calls
    FrameIE* frame_at(const std::string& path);
    void frame_call(const std::string& path, const std::u16string& text, bool wait);
    void queue_frame_call(FrameIE* frame, const std::u16string& text, bool complete);
    void run_deferred_scripts(const std::string& path);
    void query_frame_state(const std::string& path, std::function<void(const QString&)> done);
    void run_in_frame(const std::string& path, const std::u16string& text);
    void build_frame_tree();
    void add_frames(CBrowserFrame* parent, const QVariantList& frames);
    // A completed page is read in two answers of the engine (its source and
    // its frames); when both are in, the console gets the pages and the
    // session's screen-update scripts run.
    int page_parts_pending_ = 0;
    unsigned page_parts_serial_ = 0;  // the load they belong to
    void page_part_read();
    // The addresses of the frames the page on display asked for (since its
    // own request): a navigation is trusted only when all of them are.
    std::vector<std::string> frame_urls_;
    // The engine gives every load a history entry: the entries of generated
    // pages shown without one are noted here (by index) and stepped over.
    std::set<int> no_history_items_;
    bool next_load_no_history_ = false;
    int shown_item_ = -1;  // the entry of the page last completed
    QWebEnginePage::NavigationType last_navigation_ = QWebEnginePage::NavigationTypeTyped;
    // The entry `direction` steps away that is not a generated page without
    // history; -1 when there is none.
    int history_step(int direction) const;
    bool popup_pending_ = false;
    bool popup_showing_ = false;
    QPoint popup_at_;
    // The web menu at a point of the screen, shown by the deferred work.
    void request_popup(const QPoint& at) {
        popup_pending_ = true;
        popup_at_ = at;
        SetUiUpdatePending();
    }

    // ---- Key and pointer input
    // The keys HandleKey was given wait here and play one step at a time
    // from a timer: the page sees key-down, character and key-up as separate
    // events, and gets its pause after an Enter, without the GUI thread ever
    // sleeping. A Tab waits for its focus move before the next key.
    struct PendingInput {
        WebInputStep step;
        int tab = 0;  // 1 Tab, -1 Shift+Tab (no step then)
        DWORD key = 0;        // a key still to be offered and translated
        bool whole_key = false;
        // Asks the page whether the key is the first in an empty text field
        // (the key's character, 0 for none) before its strokes play.
        bool repair = false;
        char16_t repair_character = 0;
    };
    std::deque<PendingInput> key_fifo_;
    QTimer* key_timer_ = nullptr;
    bool key_waiting_ = false;
    void pump_keys();
    void play_next_key();
    void expand_key(DWORD key);
    // A second Enter within 300 ms while the page it submitted loads: held
    // back with the rest of its stroke (true).
    bool enter_held_back(int virtual_key, char16_t character, int modifier);
    // Hands one of the host's own key events to the page: the filter lets
    // it pass while this runs.
    void inject(QWidget* target, QKeyEvent* event) {
        injecting_ = true;
        QCoreApplication::sendEvent(target, event);
        injecting_ = false;
    }
    bool injecting_ = false;
    void move_focus(bool forward);
    bool key_to_dialog(DWORD key);
    // The element with the focus, checked after input at most every 250 ms
    // and on the idle pass; the monitor console follows its value.
    void update_active_element(std::function<void()> then = {});
    void mirror_element(const FormElement& element, bool focus, bool send_always);
    void clear_active_element();
    std::optional<FormElement> active_;
    QJsonObject active_address_;  // its frame path and place, for the focus restore
    void restore_focus();
    std::string mirrored_value_;
    bool active_is_password_ = false;
    QElapsedTimer active_check_;
    bool active_check_running_ = false;
    bool check_again_ = false;
    std::vector<std::function<void()>> after_active_check_;
    void note_input();
    // Real input reaches the page's focus widget, which the engine may
    // replace: the filter follows it (installed on the view, it moves onto
    // each new focus widget).
    bool filter_input(QObject* object, QEvent* event);
    void follow_focus_proxy();
    QPointer<QWidget> proxy_;
    LongPress long_press_;
    QPoint pointer_at_;  // where the last pointer event over the page was (screen)
    QTimer* long_press_timer_ = nullptr;
    // Drag scrolling: a left press over the page's body scrolls it with the
    // pointer. Which element is under the press is known only once the page
    // answers; moves until then are held back, and handed on when the press
    // turns out not to be a drag.
    enum class DragState { None, Pending, Active };
    struct Drag {
        DragState state = DragState::None;
        QPointer<QWidget> window;  // that took the press
        QPoint start;              // in that window
        std::optional<QPoint> held;  // the last move held back while pending
        QPoint held_global;
        Qt::KeyboardModifiers held_modifiers;
        std::optional<QPoint> released;  // the release while pending
    };
    Drag drag_;
    int drag_generation_ = 0;
    bool replaying_pointer_ = false;
    // True when the event is taken for the drag.
    bool drag_scroll(QObject* object, QMouseEvent* event);
    void drag_scroll_to(const QPoint& at, bool end);
    void end_drag() {
        drag_ = Drag{};
        ++drag_generation_;
    }
    class InputFilter : public QObject {
    public:
        explicit InputFilter(BrowserIE* owner) : owner_(owner) {}
        bool eventFilter(QObject* object, QEvent* event) override { return owner_->filter_input(object, event); }

    private:
        BrowserIE* owner_;
    };
    std::unique_ptr<InputFilter> input_filter_;

    // Resizes the page with the terminal window; keeps the page under the
    // windows put over it (the on-screen buttons are the page window's
    // children), however the engine restacks its view.
    class ParentWatch : public QObject {
    public:
        explicit ParentWatch(BrowserIE* owner) : owner_(owner) {}
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Resize && object != owner_->view_) owner_->fit_to_parent();
            if ((event->type() == QEvent::ChildAdded || event->type() == QEvent::ZOrderChange ||
                 event->type() == QEvent::Show) &&
                owner_->view_ && !lowering_) {
                // Lowering sends ZOrderChange again.
                lowering_ = true;
                owner_->view_->lower();
                lowering_ = false;
            }
            return false;
        }

    private:
        BrowserIE* owner_;
        bool lowering_ = false;
    };
    std::unique_ptr<ParentWatch> parent_watch_;
    // Every request of the pages (frames, images, scripts, reads): a file:
    // URL only under the file rule.
    class FileRuleInterceptor : public QWebEngineUrlRequestInterceptor {
    public:
        explicit FileRuleInterceptor(BrowserIE* owner) : owner_(owner) {}
        void interceptRequest(QWebEngineUrlRequestInfo& info) override {
            if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) owner_->main_frame_requested();
            else if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
                owner_->frame_requested(info.requestUrl());
            if (!is_file_url(info.requestUrl()) || owner_->file_url_allowed(info.requestUrl())) return;
            LogLine(3, LOG_WEB, "A page's file: link refused: %s", info.requestUrl().toString().toUtf8().constData());
            info.block(true);
        }

    private:
        BrowserIE* owner_;
    };
    std::unique_ptr<FileRuleInterceptor> interceptor_;
    // Every load counts up: the source of a finished load ends its
    // navigation only when no newer one has started.
    unsigned load_serial_ = 0;
    // Dropped first in the destructor: callbacks the engine still runs then
    // find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// How long a scan waits for the page to say whether a field took it; after
// that it counts as taken (nothing typed), so the scans behind it go on.
constexpr int SCAN_ANSWER_LIMIT_MS = 10000;

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    // The program's own loads come as typed navigations; every other kind
    // was started by a page (a link, a script, a form, a server's redirect).
    if (owner_->page_action(url, type)) return false;
    if (is_file_url(url) && !owner_->file_url_allowed(url)) {
        LogLine(3, LOG_WEB, "A page's file: link refused: %s", url.toString().toUtf8().constData());
        return false;
    }
    if (main_frame && type == NavigationTypeBackForward && owner_->skip_page_without_history(url)) return false;
    if (main_frame && !owner_->navigation_allowed(url, type)) return false;
    if (main_frame) owner_->navigation_starting(url, type);
    return true;
}

BrowserIE::BrowserIE(int session, bool enhanced, const BrowserHostWindows& windows)
    : CBrowser(session, true, enhanced), windows_(windows) {
    if (!windows.parent || !IsWindow(windows.parent)) return;
    WNDCLASS wc;
    wc.lpfnWndProc = control_proc;
    wc.lpszClassName = CONTROL_CLASS;
    WNDCLASS existing;
    if (!GetClassInfo(CONTROL_CLASS, &existing)) RegisterClass(&wc);
    RECT client{};
    GetClientRect(windows.parent, &client);
    control_ = CreateWindowEx(0, CONTROL_CLASS, u"", WS_CHILD | WS_VISIBLE, 0, 0, client.right - client.left,
                              client.bottom - client.top, windows.parent, 0, nullptr);
    QWidget* host = control_ ? WindowWidgetForInput(control_) : nullptr;
    if (control_) SetWindowLongPtr(control_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!host) {
        if (control_) DestroyWindow(control_);
        control_ = nullptr;
        return;
    }
    profile_ = take_session_profile(session);
    if (session >= 0 && session < WEB_PROFILE_SESSIONS) live_browsers[session] = this;
    profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page from a file may open the files beside it (the file rule below
    // decides which); every request of a page passes the interceptor.
    profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    interceptor_ = std::make_unique<FileRuleInterceptor>(this);
    profile_->setUrlRequestInterceptor(interceptor_.get());
    InstallWebUrlSchemeHandlers(profile_);
    profile_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, m_sSettings.m_bDownloadImages != 0);
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, [](QWebEngineDownloadRequest* download) {
        LogLine(3, LOG_WEB, "A page's download refused: %s", download->url().toString().toUtf8().constData());
        download->cancel();
    });
    if (!AnchorUnderlineWanted()) {
        QWebEngineScript style;
        style.setName(QStringLiteral("kelvara-link-style"));
        style.setInjectionPoint(QWebEngineScript::DocumentReady);
        style.setWorldId(QWebEngineScript::ApplicationWorld);
        style.setRunsOnSubFrames(true);
        style.setSourceCode(QString::fromLatin1(NO_UNDERLINE_SCRIPT));
        profile_->scripts()->insert(style);
    }

    view_ = new QWebEngineView(host);
    page_ = new GuardedPage(profile_, this);
    page_->setParent(view_);
    // Every http and https request of the page goes through the program's
    // loopback handler, which knows the session by the page's credentials.
    RegisterWebLoopbackSession(this);
    QObject::connect(page_, &QWebEnginePage::proxyAuthenticationRequired, page_,
                     [this](const QUrl&, QAuthenticator* authenticator, const QString& proxy_host) {
                         LoopbackProxy* proxy = Web_loopback_proxy();
                         if (!proxy || proxy_host != QLatin1String("127.0.0.1")) return;
                         RegisterWebLoopbackSession(this);
                         authenticator->setUser(QString::fromStdString(LoopbackProxy::UserOf(GetSessionIndex())));
                         authenticator->setPassword(QString::fromStdString(proxy->Token()));
                     });
    // Decided after the signal returns (the question may show a box); the
    // error waits, deferred, for the answer.
    QObject::connect(page_, &QWebEnginePage::certificateError, page_, [this](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError pending = error;
        pending.defer();
        decide_certificate(pending);
    });
    view_->setPage(page_);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The web menu takes the place of the engine's own context menu.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view_, &QWidget::customContextMenuRequested,
                     [this](const QPoint& at) { request_popup(view_->mapToGlobal(at)); });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, [](QWebEngineNewWindowRequest& request) {
        LogLine(2, LOG_WEB, "A page's new window refused: %s", request.requestedUrl().toString().toUtf8().constData());
    });
    QObject::connect(page_, &QWebEnginePage::featurePermissionRequested,
                     [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                         LogLine(2, LOG_WEB, "A page's permission request %d refused: %s", int(feature),
                                 origin.toString().toUtf8().constData());
                         page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    // The engine's commands changing state (a load starting or ending, the
    // history moving, an anchor jump within the page) draw the indicators and
    // buttons again over the page; the focused element is looked at again
    // when no navigation is under way; back and forward refresh the web menu.
    for (const QWebEnginePage::WebAction command :
         {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Stop, QWebEnginePage::Reload}) {
        const bool history = command == QWebEnginePage::Back || command == QWebEnginePage::Forward;
        std::weak_ptr<bool> alive = alive_;
        QObject::connect(page_->action(command), &QAction::changed, page_, [this, alive, history] {
            if (alive.expired()) return;
            PostButtonsUpdate(1);
            if (!m_bNavigating) update_active_element();
            if (history) SetUiUpdatePending();
        });
    }
    QObject::connect(page_, &QWebEnginePage::titleChanged, [this](const QString& title) {
        SetTitle(title.toStdU16String());
    });
    QObject::connect(page_, &QWebEnginePage::linkHovered, [this](const QString& url) { set_status_text(url); });
    QObject::connect(page_, &QWebEnginePage::loadProgress, [this](int progress) {
        // The engine counts 0-100; a load at its end takes the bar down at
        // its completion.
        if (loading_) ShowProgress(progress, 100);
    });
    QObject::connect(page_, &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        // The navigation under way ended (committed, failed or stopped): its
        // URL may be asked for again.
        guard_.NavigateComplete();
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            LogLine(2, LOG_WEB, "Page failed to load: %s (%s)", info.url().toString().toUtf8().constData(),
                    info.errorString().toUtf8().constData());
        // A web session's start cost, from the engine's module to its first page.
        static bool first_page_logged = false;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !first_page_logged) {
            first_page_logged = true;
            LogLine(2, LOG_WEB, "First web page loaded %lld ms after the web engine module was loaded.",
                    Milliseconds_since_web_engine_prepared());
        }
        post({MSG_DOCUMENT_COMPLETE, info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ? 1u : 0u, {}, {}, {}});
    });
    m_pBrowserMainPage = std::make_unique<FrameIE>(
        this, [this](const std::string& path, const std::u16string& script, int wait) {
            return call_script(path, script, wait);
        });
    key_timer_ = new QTimer(view_);
    key_timer_->setSingleShot(true);
    QObject::connect(key_timer_, &QTimer::timeout, [this] { play_next_key(); });
    long_press_timer_ = new QTimer(view_);
    long_press_timer_->setInterval(100);
    QObject::connect(long_press_timer_, &QTimer::timeout, [this] {
        const QPoint at = pointer_at_;
        int x = 0;
        int y = 0;
        if (long_press_.Poll(at.x(), at.y(), std::uint64_t(GetTickCount64()), &x, &y)) request_popup(QPoint(x, y));
        if (!long_press_.Armed()) long_press_timer_->stop();
    });
    input_filter_ = std::make_unique<InputFilter>(this);
    view_->installEventFilter(input_filter_.get());
    follow_focus_proxy();
    parent_watch_ = std::make_unique<ParentWatch>(this);
    if (QWidget* parent = WindowWidgetForInput(windows.parent)) parent->installEventFilter(parent_watch_.get());
    host->installEventFilter(parent_watch_.get());
    view_->installEventFilter(parent_watch_.get());
    LogLine(0, LOG_WEB, "Control Window: 0x%08X", unsigned(reinterpret_cast<std::uintptr_t>(control_)));
}

BrowserIE::~BrowserIE() {
    if (proxy_) proxy_->removeEventFilter(input_filter_.get());
    key_fifo_.clear();
    if (LoopbackProxy* proxy = Web_loopback_proxy()) proxy->RemoveSession(GetSessionIndex());
    FreeSessionCachedWebItems(GetSessionIndex());
    if (QWidget* parent = windows_.parent ? WindowWidgetForInput(windows_.parent) : nullptr)
        parent->removeEventFilter(parent_watch_.get());
    queue_.clear();
    alive_.reset();
    // The page goes before the view and its profile.
    delete page_;
    delete view_;
    view_ = nullptr;
    page_ = nullptr;
    if (profile_) profile_->setUrlRequestInterceptor(nullptr);
    delete profile_;
    profile_ = nullptr;
    const int session = GetSessionIndex();
    if (session >= 0 && session < WEB_PROFILE_SESSIONS && live_browsers[session] == this) live_browsers[session] = nullptr;
    if (control_) {
        SetWindowLongPtr(control_, GWLP_USERDATA, 0);
        DestroyWindow(control_);
    }
    control_ = nullptr;
    if (!temp_file_.empty()) std::remove(temp_file_.c_str());
    set_status_text(QString());
}

bool BrowserIE::post(QueuedMessage message) {
    if (!view_) return false;
    queue_.push_back(std::move(message));
    if (!drain_posted_) {
        drain_posted_ = true;
        QMetaObject::invokeMethod(view_, [this] { run_queue(); }, Qt::QueuedConnection);
    }
    return true;
}

void BrowserIE::run_queue() {
    drain_posted_ = false;
    while (!queue_.empty() && view_) {
        const QueuedMessage m = std::move(queue_.front());
        queue_.pop_front();
        handle(m);
    }
}

bool BrowserIE::file_url_allowed(const QUrl& url) const {
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (path.isEmpty() || url.hasQuery() || !url.host().isEmpty()) return false;
    if (!temp_file_.empty() && path == QDir::cleanPath(QString::fromStdString(temp_file_))) return true;
    // Inside the folder of a start address that is itself a file: URL.
    const QUrl home(QString::fromStdString(HomeUrl()));
    if (!is_file_url(home) || !home.host().isEmpty()) return false;
    const QString folder = QFileInfo(QDir::cleanPath(home.toLocalFile())).absolutePath();
    if (folder.isEmpty() || folder == QLatin1String("/")) return false;
    return path.startsWith(folder + QLatin1Char('/'));
}

bool BrowserIE::page_action(const QUrl& url, QWebEnginePage::NavigationType type) {
    const std::string text = url.toString().toStdString();
    const bool script_link = url.scheme().compare(QLatin1String("qvs"), Qt::CaseInsensitive) == 0;
    std::u16string error;
    const int code = script_link ? ZUM_NONE : ParseInPageAction(Utf8ToUtf16(text), &error, false);
    if (!script_link && code == ZUM_NONE) return false;
    EndBusy(true);
    PageAction action{script_link, code, error, text, script_link ? url.toString(QUrl::FullyDecoded).toStdString() : ""};
    // Asked by the program, or an action any page may ask for.
    if (type == QWebEnginePage::NavigationTypeTyped || (!script_link && InPageActionAllowedForUntrustedPage(code))) {
        perform_page_action(action);
        return true;
    }
    // A server's redirect onto an action is nobody's page.
    if (type == QWebEnginePage::NavigationTypeRedirect) {
        refuse_page_action(action, view_->url().toString().toStdString());
        return true;
    }
    judge_page_action(std::move(action));
    return true;
}

void BrowserIE::judge_page_action(PageAction action) {
    // Asked by a page: judged by the page on display and every frame it
    // holds, as the page itself says now. The frame information of a
    // completed load may not be in yet when a page is clicked as soon as it
    // shows, and the click is judged the same then. What the engine shows
    // (its address can already be that of a load the program started) and
    // the frames requested since the page's own request count as well.
    LogLine(0, LOG_WEB, "Page action %s: the page on display is asked for its addresses", action.text.c_str());
    std::vector<std::string> addresses{view_->url().toString().toStdString()};
    addresses.insert(addresses.end(), frame_urls_.begin(), frame_urls_.end());
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(
        QString::fromUtf8(PAGE_ADDRESSES_SCRIPT), QWebEngineScript::ApplicationWorld,
        [this, alive, action = std::move(action), addresses = std::move(addresses)](const QVariant& answer) mutable {
            if (alive.expired()) return;
            const QVariantList shown = answer.toList();
            if (shown.isEmpty()) {
                // The page went before it answered: the click went with it.
                LogLine(2, LOG_WEB, "The page of %s %s was gone before it could be judged: dropped",
                        action.script_link ? "script link" : "in-page action", action.text.c_str());
                return;
            }
            for (const QVariant& address : shown) addresses.push_back(address.toString().toStdString());
            for (const std::string& address : addresses)
                if (!IsPageTrusted(address)) {
                    refuse_page_action(action, shown.front().toString().toStdString());
                    return;
                }
            perform_page_action(action);
        });
}

void BrowserIE::refuse_page_action(const PageAction& action, const std::string& page) {
    LogLine(2, LOG_WEB, "Untrusted page %s: %s %s refused", page.c_str(),
            action.script_link ? "script link" : "in-page action", action.text.c_str());
}

void BrowserIE::perform_page_action(const PageAction& action) {
    if (action.script_link) {
        std::string rest = action.decoded.substr(std::min<std::size_t>(4, action.decoded.size()));
        if (rest.size() > SCRIPT_LINK_MAX) rest.resize(SCRIPT_LINK_MAX);
        Browser_run_web_script(GetSessionIndex(), rest);
        return;
    }
    Browser_queue_in_page_action(this, action.code, action.error);
    SetScannerModeFromAction(action.code);
}

int BrowserIE::history_step(int direction) const {
    const QWebEngineHistory* history = view_->history();
    for (int i = history->currentItemIndex() + direction; i >= 0 && i < history->count(); i += direction)
        if (!no_history_items_.count(i)) return i;
    return -1;
}

bool BrowserIE::skip_page_without_history(const QUrl& url) {
    QWebEngineHistory* history = view_->history();
    const int current = history->currentItemIndex();
    // The engine may have moved its current entry to the step's target
    // already; the direction is then the one from the page last shown.
    int direction = 0;
    int stepped_onto = -1;
    if (history->currentItem().url() == url && current != shown_item_) {
        direction = current < shown_item_ ? -1 : 1;
        stepped_onto = current;
    } else if (history->canGoBack() && history->backItem().url() == url) {
        direction = -1;
        stepped_onto = current - 1;
    } else if (history->canGoForward() && history->forwardItem().url() == url) {
        direction = 1;
        stepped_onto = current + 1;
    }
    if (direction == 0 || !no_history_items_.count(stepped_onto)) return false;
    int target = -1;
    for (int i = stepped_onto + direction; i >= 0 && i < history->count() && target < 0; i += direction)
        if (!no_history_items_.count(i)) target = i;
    if (target >= 0) {
        const QWebEngineHistoryItem item = history->itemAt(target);
        QMetaObject::invokeMethod(
            view_, [this, item] { if (view_) view_->history()->goToItem(item); }, Qt::QueuedConnection);
    }
    return true;
}

void BrowserIE::decide_certificate(QWebEngineCertificateError& error) {
    BrowserCertificateError e;
    e.session = GetSessionIndex();
    e.enhanced = EnhancedEngine();
    e.host = error.url().host().toStdString();
    e.port = static_cast<unsigned>(error.url().port(443));
    e.description = error.description().toStdString();
    for (const QSslCertificate& c : error.certificateChain()) e.chain.push_back(c.toDer().toStdString());
    auto decide = [e, error](const BrowserCertificateCheck& check) mutable {
        const PassMark mark("web certificate decision");
        if (FinishBrowserCertificate(e, check))
            error.acceptCertificate();
        else
            error.rejectCertificate();
    };
    if (e.enhanced) {
        // Only the run's own CA to check against: quick, after the signal.
        QMetaObject::invokeMethod(
            page_,
            [e, decide]() mutable {
                const LoopbackProxy* proxy = Web_loopback_proxy();
                decide(CheckBrowserCertificate(e, proxy ? &proxy->Ca() : nullptr));
            },
            Qt::QueuedConnection);
        return;
    }
    // The system's authorities take tens of milliseconds to load: the chain
    // is checked on a pool thread, and the pin and the question come back
    // here. A page gone meanwhile takes its watcher, and the answer, with it.
    auto promise = std::make_shared<QPromise<BrowserCertificateCheck>>();
    auto* watcher = new QFutureWatcher<BrowserCertificateCheck>(page_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, page_, [watcher, decide]() mutable {
        watcher->deleteLater();
        const QFuture<BrowserCertificateCheck> future = watcher->future();
        decide(future.resultCount() > 0 ? future.result() : BrowserCertificateCheck{});
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, e] {
        promise->addResult(CheckBrowserCertificate(e, nullptr));
        promise->finish();
    });
}

bool BrowserIE::navigation_allowed(const QUrl& url, QWebEnginePage::NavigationType type) {
    // The program's own navigations were judged before they were started;
    // a server's redirect and a reload continue the navigation under way.
    if (type == QWebEnginePage::NavigationTypeTyped || type == QWebEnginePage::NavigationTypeRedirect ||
        type == QWebEnginePage::NavigationTypeReload)
        return true;
    // A page's own form post: the engine does not show its body here.
    std::optional<std::string> post;
    if (type == QWebEnginePage::NavigationTypeFormSubmitted && !url.hasQuery()) post = std::string();
    NavigationRequest request{url.toString().toStdU16String(), {}, std::move(post)};
    // A navigation the page starts has replaced the one under way in the
    // engine by the time it is asked here: refusing it would lose both. It
    // goes, and is what the guards remember. (Its Enter key, when one sent
    // it twice, was held back before it reached the page.)
    if (m_bNavigating) {
        guard_.Replace(request, GetTickCount());
        return true;
    }
    if (guard_.BeforeNavigate(request, false, false, GetTickCount()) == NavigationVerdict::go) return true;
    LogLine(2, LOG_WEB, "The same post again within %u ms: not sent", unsigned(DUPLICATE_NAVIGATION_MS));
    return false;
}

bool BrowserIE::own_navigation_allowed(const QUrl& url, const std::u16string& target, const QByteArray& post) {
    NavigationRequest request{url.toString().toStdU16String(), target, std::nullopt};
    if (!post.isEmpty()) request.post = post.toStdString();
    const NavigationVerdict verdict = guard_.BeforeNavigate(
        request, m_bNavigating, EnterKeyWithin(DUPLICATE_NAVIGATION_MS), GetTickCount());
    if (verdict == NavigationVerdict::go) return true;
    if (verdict == NavigationVerdict::double_navigation) EndBusy(true);
    if (verdict == NavigationVerdict::repeated_post)
        LogLine(2, LOG_WEB, "The same post again within %u ms: not sent", unsigned(DUPLICATE_NAVIGATION_MS));
    return false;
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
    while (!key_fifo_.empty() && !key_fifo_.front().tab && !key_fifo_.front().whole_key &&
           !key_fifo_.front().repair) {
        const WebInputStep step = key_fifo_.front().step;
        if (step.kind == WebInputKind::KeyDown) break;
        key_fifo_.pop_front();
        if (step.kind == WebInputKind::KeyUp && step.virtual_key == virtual_key) break;
        if (step.kind == WebInputKind::Pause && virtual_key == 0) break;
    }
    return true;
}

void BrowserIE::navigation_starting(const QUrl& url, QWebEnginePage::NavigationType type) {
    CountWebTransaction(GetSessionIndex());
    RegisterWebLoopbackSession(this);  // the session's settings as they are now
    last_navigation_ = type;
    if (!url.toString().startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive)) {
        m_bNavigating = true;
        ++load_serial_;
    }
    loading_ = true;
    BeginBusy();
}

bool BrowserIE::Navigate(const std::u16string& url, DWORD flags, const char16_t* target, const BYTE* post_data,
                         DWORD post_length) {
    if (!IsReady() || url.empty()) return false;
    QueuedMessage m{MSG_NAVIGATE, flags, url, target ? std::u16string(target) : std::u16string(), {}};
    if (post_data && post_length) m.post = QByteArray(reinterpret_cast<const char*>(post_data), int(post_length));
    return post(std::move(m));
}

bool BrowserIE::NavigateFrame(const char* frame_path, const std::u16string& url) {
    if (!IsReady() || url.empty()) return false;
    return post({MSG_NAVIGATE_FRAME, 0, url, Utf8ToUtf16(frame_path ? frame_path : ""), {}});
}

bool BrowserIE::ShowHtml(const char* html, int history) {
    if (!IsReady()) return false;
    EndBusy(true);
    if (!html || !*html) return Navigate(u"about:blank", 0, nullptr, nullptr, 0);
    // A new private file, written whole, then renamed over the session's
    // page file: no other user can plant a link under the name or read the page.
    const std::string folder = WebPageFileFolder();
    if (folder.empty()) {
        LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "FALSE", __LINE__);
        return false;
    }
    char name[32];
    std::snprintf(name, sizeof name, "XKP_BIE_TMP_%d.htm", GetSessionIndex());
    const std::string target = JoinPath(folder, name);
    std::string written;
    std::FILE* file = CreateUniqueFile(folder, "XKP_BIE_", ".tmp", 0600, written);
    if (!file) {
        LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "FALSE", __LINE__);
        temp_file_.clear();
        return false;
    }
    const std::size_t length = std::strlen(html);
    const bool ok = std::fwrite(html, 1, length, file) == length && std::fflush(file) == 0;
    std::fclose(file);
    if (!ok || std::rename(written.c_str(), target.c_str()) != 0) {
        LogLine(4, LOG_WEB, "Failed assert: %s, %05d", "bWritten", __LINE__);
        std::remove(written.c_str());
        temp_file_.clear();
        return false;
    }
    temp_file_ = target;
    // The page on display is this file already: shown again.
    if (view_ && QDir::cleanPath(view_->url().toLocalFile()) == QString::fromStdString(target) &&
        is_file_url(view_->url()))
        return post({MSG_REFRESH, history == 0 ? NAVIGATE_NO_HISTORY : 0u, {}, {}, {}});
    const std::u16string url = QUrl::fromLocalFile(QString::fromStdString(target)).toString().toStdU16String();
    if (!Navigate(url, history == 0 ? NAVIGATE_NO_HISTORY : 0, nullptr, nullptr, 0)) {
        std::remove(target.c_str());
        temp_file_.clear();
        return false;
    }
    return true;
}

void BrowserIE::handle(const QueuedMessage& m) {
    switch (m.message) {
    case MSG_NAVIGATE: {
        SetWebIndicator(GetSessionIndex(), 0, true);
        EndBusy(true);
        QString text = QString::fromStdU16String(m.text);
        // Partial addresses ("0.0.0.25", "192.168.9.9/16") and "%DHCPServer%"
        // name a host of the device's own network.
        std::string normalised;
        if (NormaliseWebAddress(&normalised, text.toUtf8().constData(), false) && !normalised.empty())
            text = QString::fromStdString(normalised);
        const QUrl url = QUrl::fromUserInput(text);
        if (!url.isValid()) {
            LogLine(3, LOG_WEB, "Error reported during navigation: %s", text.toUtf8().constData());
            return;
        }
        if (!own_navigation_allowed(url, m.target, m.post)) return;
        if (!m.target.empty()) {
            // A named frame of the page goes to the URL; the rules of the page's
            // own navigations apply to it.
            const QJsonArray args{QString::fromStdU16String(m.target), url.toString()};
            page_->runJavaScript(
                QStringLiteral("(function(a){var f=window.frames[a[0]];if(f)f.location.href=a[1];})(%1);")
                    .arg(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))),
                QWebEngineScript::ApplicationWorld);
            return;
        }
        next_load_no_history_ = (m.wparam & NAVIGATE_NO_HISTORY) != 0;
        if (!m.post.isEmpty()) {
            QWebEngineHttpRequest request(url, QWebEngineHttpRequest::Post);
            request.setPostData(m.post);
            page_->load(request);
        } else {
            page_->load(url);
        }
        BeginBusy();
        return;
    }
    case MSG_STOP: page_->triggerAction(QWebEnginePage::Stop); return;
    case MSG_REFRESH:
        next_load_no_history_ = (m.wparam & NAVIGATE_NO_HISTORY) != 0;
        page_->triggerAction(QWebEnginePage::Reload);
        return;
    case MSG_BACK: page_->triggerAction(QWebEnginePage::Back); return;
    case MSG_FORWARD: page_->triggerAction(QWebEnginePage::Forward); return;
    case MSG_CALL_SCRIPT:
    case MSG_CALL_SCRIPT_COMPLETE:
        frame_call(Utf16ToUtf8(m.target), m.text, m.message == MSG_CALL_SCRIPT_COMPLETE);
        return;
    case MSG_RESIZE: fit_to_parent(); return;
    case MSG_SHOW:
        if (m.wparam) {
            ShowWindow(control_, SW_SHOW);
            view_->setFocus();
            restore_focus();
        } else {
            ShowWindow(control_, SW_HIDE);
            set_status_text(QString());
        }
        return;
    case MSG_NAVIGATE_FRAME: {
        const std::string path = Utf16ToUtf8(m.target);
        if (path.empty()) {
            handle({MSG_NAVIGATE, 0, m.text, {}, {}});
            return;
        }
        handle({MSG_NAVIGATE, 0, m.text, m.target, {}});
        return;
    }
    case MSG_DOCUMENT_COMPLETE: document_complete(m.wparam != 0); return;
    case MSG_APPLY_ZOOM: apply_zoom(); return;
    default: return;
    }
}

void BrowserIE::document_complete(bool) {
    LogLine(0, LOG_WEB, "HandleDocumentComplete - Starting Processing");
    loading_ = false;
    HideProgress();
    // A new entry drops the ones it replaced (those after it); a generated
    // page without history marks its own.
    const int index = view_->history()->currentItemIndex();
    if (last_navigation_ != QWebEnginePage::NavigationTypeBackForward &&
        last_navigation_ != QWebEnginePage::NavigationTypeReload)
        no_history_items_.erase(no_history_items_.lower_bound(index), no_history_items_.end());
    shown_item_ = index;
    if (next_load_no_history_) no_history_items_.insert(index);
    else if (last_navigation_ == QWebEnginePage::NavigationTypeReload) no_history_items_.erase(index);
    next_load_no_history_ = false;
    const QUrl url = view_->url();
    if (GetMainFrame()) {
        if (LogLevelEnabled(2)) LogLine(2, LOG_WEB, "Url: %s", url.toString().toUtf8().constData());
        // The page source arrives later; the frame keeps the last page until
        // then, and takes the address with the source it belongs to, so its
        // META actions are judged by their own page. A page deleted first
        // calls back with nothing, which is dropped.
        std::weak_ptr<bool> alive = alive_;
        const std::string address = url.toString().toStdString();
        page_parts_pending_ = 2;
        page_parts_serial_ = load_serial_;
        page_->toHtml([this, alive, address](const QString& html) {
            if (alive.expired()) return;
            if (CBrowserFrame* frame = GetMainFrame()) {
                frame->SaveUrl(address);
                frame->SetPageSource(html.toStdString());
                // The scanner mode the pages chose holds on the new page.
                ReapplyScannerMode();
            }
            page_part_read();
        });
    } else {
        m_bNavigating = false;
    }
    SetWebIndicator(GetSessionIndex(), url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0, true);
    EndBusy(true);
    SetUiUpdatePending();
    // The console hears the page's zoom level and what may be used on it.
    const int session = GetSessionIndex();
    Host_link().SM_send_browser_event(session, DWORD(GetZoomLevel(false) + ZUM_ZOOM_0));
    Host_link().SM_send_browser_event(session, CanGoBack() ? ZUM_BACK_ENABLE : ZUM_BACK_DISABLE);
    Host_link().SM_send_browser_event(session, CanGoForward() ? ZUM_FORWARD_ENABLE : ZUM_FORWARD_DISABLE);
    Host_link().SM_send_browser_event(session, HasHomePage() ? ZUM_HOME_ENABLE : ZUM_HOME_DISABLE);
    Host_link().SM_send_browser_event(session, IsZoomEnabled() ? ZUM_ZOOM_ENABLE : ZUM_ZOOM_DISABLE);
    build_frame_tree();
    follow_focus_proxy();
    post({MSG_APPLY_ZOOM, 0, {}, {}, {}});
    clear_active_element();
    update_active_element();
    end_drag();
    // The finished page painted over the indicators and buttons.
    PostButtonsUpdate(1);
    LogLine(0, LOG_WEB, "HandleDocumentComplete - Done Processing");
}

void BrowserIE::apply_zoom() {
    if (zoom_applied_) {
        GetZoomLevel(true);
        return;
    }
    zoom_applied_ = true;
    const int wanted = m_sSettings.m_nZoomLevel;
    const int current = GetZoomLevel(true);
    if (wanted < 0 || (wanted == current && current != 0)) return;
    LogLine(0, LOG_WEB, "CBrowser_IE::BrowserThread(): applying zoom level setting to CBrowser_IE instance: %d", wanted);
    SetZoomLevel(wanted, 0);
}

int BrowserIE::GetZoomLevel(bool force) {
    if ((force || zoom_ < 0) && view_) {
        // The level whose factor is nearest the view's.
        const double factor = view_->zoomFactor();
        int best = 0;
        for (int i = 1; i < 5; ++i)
            if (std::abs(ZOOM_FACTORS[i] - factor) < std::abs(ZOOM_FACTORS[best] - factor)) best = i;
        zoom_ = best;
    }
    return zoom_;
}

int BrowserIE::SetZoomLevel(int level, int) {
    if (level >= 0) zoom_applied_ = true;
    const int current = GetZoomLevel(true);
    const int stored = level < 0 ? current : std::min(level, 4);
    if (stored != current && view_) {
        view_->setZoomFactor(ZOOM_FACTORS[stored]);
        zoom_ = stored;
    }
    Host_link().SM_send_browser_event(GetSessionIndex(), DWORD(stored + ZUM_ZOOM_0));
    SetUiUpdatePending();
    return stored;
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
    // The key waits its turn behind the keys before it: a Tab before it has
    // moved the focus (and the active element is known) when it plays.
    key_fifo_.push_back({{WebInputKind::Pause}, 0, key, true});
    pump_keys();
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
        key_fifo_.push_front({{WebInputKind::Pause}, key == 9 ? 1 : -1});
        return;
    }
    const bool as_characters = m_sSettings.m_bTypeAsCharacters ||
                               (m_sSettings.m_bTypePasswordsAsCharacters && active_is_password_);
    const WebKeyStroke stroke = TranslateWebKey(key);
    const std::vector<WebInputStep> steps = PlanWebKeyInput(stroke, as_characters);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) key_fifo_.push_front({*it, 0});
    // A key played as key strokes may be the first in an empty field: the
    // page is asked before its key-down goes, as the repair needs.
    if (!steps.empty() && steps.front().kind == WebInputKind::KeyDown) {
        PendingInput ask{{WebInputKind::Pause}, 0};
        ask.repair = true;
        ask.repair_character = stroke.character >= 32 ? stroke.character : 0;
        key_fifo_.push_front(ask);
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

void BrowserIE::pump_keys() {
    if (!key_waiting_ && !key_timer_->isActive() && !key_fifo_.empty()) key_timer_->start(0);
}

void BrowserIE::play_next_key() {
    if (key_waiting_ || key_fifo_.empty() || !view_) return;
    PendingInput input = key_fifo_.front();
    key_fifo_.pop_front();
    while (input.whole_key) {
        expand_key(input.key);
        if (key_fifo_.empty()) return;
        input = key_fifo_.front();
        key_fifo_.pop_front();
    }
    if (input.tab) {
        key_waiting_ = true;
        move_focus(input.tab > 0);
        return;
    }
    if (input.repair) {
        key_waiting_ = true;
        std::weak_ptr<bool> alive = alive_;
        const QString character = input.repair_character ? QString(QChar(input.repair_character)) : QString();
        page_->runJavaScript(QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) +
                                 QString::fromLatin1(REPAIR_ARM_SCRIPT).arg(json_text(character)),
                             QWebEngineScript::ApplicationWorld, [this, alive](const QVariant&) {
                                 if (alive.expired()) return;
                                 key_waiting_ = false;
                                 pump_keys();
                             });
        return;
    }
    const WebInputStep& step = input.step;
    QWidget* target = view_->focusProxy() ? view_->focusProxy() : view_;
    // The page's keys go to its focus widget: it takes the focus first when
    // another window of the program holds it.
    if (!target->hasFocus()) target->setFocus(Qt::OtherFocusReason);
    int next_in = 1;
    switch (step.kind) {
    case WebInputKind::KeyDown: {
        if (enter_held_back(step.virtual_key, 0, step.modifier)) break;
        // The character a key-down types is the text of its press.
        QString text;
        if (!key_fifo_.empty() && key_fifo_.front().step.kind == WebInputKind::Character &&
            key_fifo_.front().step.virtual_key == step.virtual_key && !key_fifo_.front().tab &&
            !key_fifo_.front().whole_key) {
            text = QString(QChar(key_fifo_.front().step.character));
            key_fifo_.pop_front();
        }
        QKeyEvent press(QEvent::KeyPress, qt_key_of(step.virtual_key), qt_modifiers_of(step.modifier), text);
        inject(target, &press);
        if (!key_fifo_.empty() && key_fifo_.front().step.kind == WebInputKind::MarkEnter) {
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
        break;
    }
    case WebInputKind::MarkEnter:
        LogLine(2, LOG_WEB, "Browser_IE::HandleKey() delaying after Enter key");
        MarkEnterKeyTime();
        break;
    case WebInputKind::Pause: next_in = step.milliseconds; break;
    }
    if (!key_fifo_.empty() && key_fifo_.front().step.kind == WebInputKind::Pause && !key_fifo_.front().tab &&
        !key_fifo_.front().whole_key && !key_fifo_.front().repair) {
        next_in = key_fifo_.front().step.milliseconds;
        key_fifo_.pop_front();
    }
    if (!key_fifo_.empty()) key_timer_->start(next_in);
    else QTimer::singleShot(next_in, view_, [this] { update_active_element(); });
}

void BrowserIE::move_focus(bool forward) {
    LogLine(2, LOG_WEB, forward ? "GotoNextElement" : "GotoPreviousElement");
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(COLLECT_ELEMENTS_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive, forward](const QVariant& result) {
        if (alive.expired()) return;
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
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [this, alive](const QVariant&) {
            if (alive.expired()) return;
            update_active_element([this] {
                key_waiting_ = false;
                pump_keys();
            });
        });
    });
}

void BrowserIE::clear_active_element() {
    active_.reset();
    active_address_ = QJsonObject();
    mirrored_value_.clear();
    active_is_password_ = false;
}

void BrowserIE::mirror_element(const FormElement& element, bool focus, bool send_always) {
    const std::string value = MonitorElementValue(element);
    if (!send_always && value == mirrored_value_) return;
    mirrored_value_ = value;
    const std::string tag = ElementStartTag(element);
    Host_link().SM_send_browser_text(GetSessionIndex(), element.frame_path.c_str(), tag.data(), int(tag.size()),
                                     value.c_str(), focus);
}

// The session shown again: its active element gets the focus back unless
// it has it.
void BrowserIE::restore_focus() {
    if (!active_ || active_address_.isEmpty()) return;
    page_->runJavaScript(QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) +
                             QString::fromLatin1(RESTORE_FOCUS_SCRIPT).arg(json_text(active_address_)),
                         QWebEngineScript::ApplicationWorld);
}

void BrowserIE::note_input() {
    if (!m_bNavigating && (!active_check_.isValid() || active_check_.elapsed() >= 250)) update_active_element();
}

void BrowserIE::update_active_element(std::function<void()> then) {
    if (!page_) return;
    if (active_check_running_) {
        // The check under way may have looked before this input: one more after it.
        if (then) after_active_check_.push_back(std::move(then));
        else check_again_ = true;
        return;
    }
    active_check_running_ = true;
    active_check_.start();
    if (then) after_active_check_.push_back(std::move(then));
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(COLLECT_ELEMENTS_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive](const QVariant& result) {
        if (alive.expired()) return;
        active_check_running_ = false;
        // Whatever waited for this check goes on once it is done.
        std::vector<std::function<void()>> waiting;
        waiting.swap(after_active_check_);
        if (check_again_) {
            check_again_ = false;
            waiting.push_back([this, alive] {
                if (!alive.expired()) update_active_element();
            });
        }
        struct RunAfter {
            std::vector<std::function<void()>>& list;
            ~RunAfter() {
                for (auto& f : list) f();
            }
        } run_after{waiting};
        const QVariantMap map = result.toMap();
        const QVariantList list = map.value(QStringLiteral("elements")).toList();
        const int index = map.value(QStringLiteral("active")).toInt();
        std::optional<FormElement> now;
        if (index >= 0 && index < list.size()) now = form_element_of(list[index].toMap());
        if (IsSameElement(now ? &*now : nullptr, active_ ? &*active_ : nullptr)) {
            if (now) {
                mirror_element(*now, true, false);
                active_ = now;
            }
            return;
        }
        if (now && now->tag == "a") now.reset();
        if (!now && !active_) return;
        BeginBusy();
        if (active_) {
            // The element that lost the focus, with its value as it is now.
            FormElement old = *active_;
            for (const QVariant& v : list) {
                const FormElement e = form_element_of(v.toMap());
                if (IsSameElement(&e, &old)) old = e;
            }
            mirror_element(old, false, false);
        }
        active_ = now;
        active_address_ = now ? element_address(list[index].toMap()) : QJsonObject();
        active_is_password_ = now && now->tag == "input" && now->type == "password";
        // The console gets the pages before the new element's value, so it
        // can place the element.
        WebConnectionSendPageToMonitor(GetSessionIndex(), false);
        if (now) {
            LogLine(2, LOG_WEB, "Active Elmement type: %s", now->type.empty() ? now->tag.c_str() : now->type.c_str());
            mirror_element(*now, true, true);
            const std::string tag = ElementStartTag(*now);
            CBrowserFrame* frame = GetMainFrame() ? GetMainFrame()->FindFrameByPath(now->frame_path.c_str()) : nullptr;
            if (!frame) frame = GetMainFrame();
            if (frame) frame->ParseActiveTag(tag.c_str());
            SetActiveElementTag(tag.c_str(), -1);
        } else {
            SetActiveElementTag(nullptr, 0);
        }
        EndBusy(false);
    });
}

bool BrowserIE::RequestElement(const char* frame_path, const char* tag, const char* value, ElementRequest kind) {
    if (!page_ || !tag || !*tag) return false;
    const std::string path = frame_path ? frame_path : "";
    const std::string wanted = tag;
    const QString text = QString::fromUtf8(value ? value : "");
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(COLLECT_ELEMENTS_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive, path, wanted, text, kind](const QVariant& result) {
        if (alive.expired()) return;
        const QVariantList list = result.toMap().value(QStringLiteral("elements")).toList();
        std::vector<FormElement> elements;
        for (const QVariant& v : list) elements.push_back(form_element_of(v.toMap()));
        const std::optional<std::size_t> found = FindElementByTag(elements, path, wanted);
        if (!found) {
            LogLine(2, LOG_WEB, "No element of frame \"%s\" matches the requested tag", path.c_str());
            return;
        }
        const QString script = QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) +
                               QString::fromLatin1(ELEMENT_REQUEST_SCRIPT)
                                   .arg(json_text(element_address(list[qsizetype(*found)].toMap())))
                                   .arg(int(kind))
                                   .arg(json_text(text));
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [this, alive](const QVariant&) {
            if (!alive.expired()) update_active_element();
        });
    });
    return true;
}

void BrowserIE::FocusTextField(const char*, int, int) {
    if (!page_) return;
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) + QString::fromLatin1(FOCUS_TEXT_FIELD_SCRIPT),
                         QWebEngineScript::ApplicationWorld, [this, alive](const QVariant& result) {
                             if (alive.expired()) return;
                             LogLine(0, LOG_WEB, "Text field for the scan: %s", result.toString().toUtf8().constData());
                             update_active_element();
                         });
}

void BrowserIE::InsertText(const char* data, int length, int, InsertAnswer answer) {
    if (!answer) return;
    if (!page_ || !data || length <= 0) {
        answer(false);
        return;
    }
    // The scan's bytes, each its own character.
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) text.append(QChar(static_cast<unsigned char>(data[i])));
    // Answered once: by the page, or by the limit when the page never answers.
    auto once = std::make_shared<InsertAnswer>(std::move(answer));
    std::weak_ptr<bool> alive = alive_;
    const auto reply = [once, alive](bool taken) {
        if (alive.expired() || !*once) return;
        InsertAnswer call = std::move(*once);
        *once = nullptr;
        call(taken);
    };
    QTimer::singleShot(SCAN_ANSWER_LIMIT_MS, view_, [reply] {
        LogLine(3, LOG_WEB, "The page did not answer a scan's insert: counted as taken");
        reply(true);
    });
    // Both in one pass: a "%2" in the scan stays as it is.
    const QString script = QString::fromLatin1(INSERT_TEXT_SCRIPT)
                               .arg(json_text(text), m_sSettings.m_bAppendInsertedText ? QStringLiteral("true")
                                                                                      : QStringLiteral("false"));
    page_->runJavaScript(QString::fromLatin1(ELEMENT_LOOKUP_SCRIPT) + script,
                         QWebEngineScript::ApplicationWorld, [this, alive, reply](const QVariant& result) {
                             if (alive.expired()) return;
                             reply(result.toBool());
                             update_active_element();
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
            QKeyEvent copy(k->type(), k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(),
                           k->nativeModifiers(), k->text(), false, k->count());
            QCoreApplication::sendEvent(terminal, &copy);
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
    } else if (type != QEvent::MouseButtonPress) {
        note_input();
    }
    return false;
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

bool BrowserIE::DoDeferredWork() {
    if (popup_pending_ && !popup_showing_) {
        popup_showing_ = true;
        const QPoint at = popup_at_;
        popup_pending_ = false;
        if (windows_.show_popup_menu) windows_.show_popup_menu(GetSessionIndex(), at.x(), at.y());
        popup_showing_ = false;
        return true;
    }
    // The idle pass checks the active element too.
    if (!m_bNavigating && active_check_.isValid() && active_check_.elapsed() >= 250) update_active_element();
    return CBrowser::DoDeferredWork();
}

int BrowserIE::call_script(const std::string& path, const std::u16string& script, int wait) {
    if (!view_) return -1;
    return post({wait ? MSG_CALL_SCRIPT_COMPLETE : MSG_CALL_SCRIPT, 0, script, Utf8ToUtf16(path), {}}) ? 0 : -1;
}

FrameIE* BrowserIE::frame_at(const std::string& path) {
    CBrowserFrame* main = GetMainFrame();
    CBrowserFrame* frame = main && !path.empty() ? main->FindFrameByPath(path.c_str()) : main;
    return dynamic_cast<FrameIE*>(frame);
}

void BrowserIE::query_frame_state(const std::string& path, std::function<void(const QString&)> done) {
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(FRAME_STATE_SCRIPT).arg(frame_indexes(path)),
                         QWebEngineScript::ApplicationWorld, [alive, done](const QVariant& state) {
                             if (!alive.expired()) done(state.toString());
                         });
}

void BrowserIE::run_in_frame(const std::string& path, const std::u16string& text) {
    const ScriptText script = SplitScriptLanguage(text);
    const QString language = QString::fromStdString(script.language).toLower();
    if (language != QLatin1String("javascript") && language != QLatin1String("jscript") &&
        language != QLatin1String("ecmascript")) {
        LogLine(5, LOG_WEB, "Script language %s is not supported: the call is dropped", script.language.c_str());
        return;
    }
    page_->runJavaScript(QString::fromLatin1(FRAME_RUN_SCRIPT)
                             .arg(frame_indexes(path))
                             .arg(json_text(QString::fromStdU16String(script.code))),
                         QWebEngineScript::MainWorld);
}

void BrowserIE::frame_call(const std::string& path, const std::u16string& text, bool wait) {
    query_frame_state(path, [this, path, text, wait](const QString& state) {
        FrameIE* frame = frame_at(path);
        if (!frame) return;
        if (state == QLatin1String("denied") || state == QLatin1String("gone")) {
            LogLine(5, LOG_WEB, "Error 0x%08X reported executing script.  Queueing it for another attempt.",
                    state == QLatin1String("denied") ? 0x80070005u : 0x80004005u);
            queue_frame_call(frame, text, true);
            return;
        }
        // While a new page loads, the state read is still the old page's.
        const bool ready = !loading_ && (state == QLatin1String("complete") ||
                                         (!wait && state == QLatin1String("interactive")));
        if (!ready) {
            queue_frame_call(frame, text, wait);
            return;
        }
        run_in_frame(path, text);
    });
}

void BrowserIE::queue_frame_call(FrameIE* frame, const std::u16string& text, bool complete) {
    frame->queue.Queue(text, complete);
    if (!frame->timer) {
        frame->timer = std::make_unique<QTimer>();
        frame->timer->setInterval(50);
        const std::string path = frame->GetFramePath();
        QObject::connect(frame->timer.get(), &QTimer::timeout, view_, [this, path] { run_deferred_scripts(path); });
    }
    if (!frame->timer->isActive()) frame->timer->start();
}

void BrowserIE::run_deferred_scripts(const std::string& path) {
    FrameIE* frame = frame_at(path);
    if (!frame) return;
    if (frame->queue.Empty()) {
        if (frame->timer) frame->timer->stop();
        return;
    }
    frame->timer->stop();  // until the state is known
    query_frame_state(path, [this, path](const QString& state) {
        FrameIE* frame = frame_at(path);
        if (!frame) return;
        // Without a document the calls wait for one.
        if (state != QLatin1String("gone")) {
            const bool denied = state == QLatin1String("denied");
            const bool complete = denied || (!loading_ && state == QLatin1String("complete"));
            const bool interactive = denied || (!loading_ && state == QLatin1String("interactive"));
            frame->queue.Run(
                interactive, complete,
                [&](const std::u16string& text, bool) {
                    if (denied) return ScriptResult::AccessDenied;
                    run_in_frame(path, text);
                    return ScriptResult::Done;
                },
                {},
                [](int attempts, bool again) {
                    LogLine(5, LOG_WEB, again ? "Script error 0x%08X on attempt %d -- Will try again."
                                              : "Script error 0x%08X on attempt %d -- Not trying again.",
                            0x80070005u, attempts);
                });
        }
        if (!frame->queue.Empty() && frame->timer) frame->timer->start();
    });
}

void BrowserIE::build_frame_tree() {
    std::weak_ptr<bool> alive = alive_;
    page_->runJavaScript(QString::fromLatin1(FRAME_TREE_SCRIPT), QWebEngineScript::ApplicationWorld,
                         [this, alive](const QVariant& result) {
                             if (alive.expired() || !GetMainFrame()) return;
                             GetMainFrame()->ClearChildren();
                             add_frames(GetMainFrame(), result.toList());
                             page_part_read();
                         });
}

void BrowserIE::page_part_read() {
    if (page_parts_pending_ <= 0 || --page_parts_pending_ > 0) return;
    // Scans held back by the load go to the page once its META actions and
    // its frames (whose trust counts) are known; a newer load holds them on.
    if (page_parts_serial_ == load_serial_) m_bNavigating = false;
    LogLine(0, LOG_WEB, "Page and frames read");
    const int session = GetSessionIndex();
    WebConnectionSendPageToMonitor(session, false);
    WebScreenUpdate(session);
}

void BrowserIE::add_frames(CBrowserFrame* parent, const QVariantList& frames) {
    for (const QVariant& v : frames) {
        const QVariantMap m = v.toMap();
        FrameIE* main = static_cast<FrameIE*>(GetMainFrame());
        auto made = std::make_unique<FrameIE>(this, main->call());
        FrameIE* child = static_cast<FrameIE*>(parent->AddChild(std::move(made)));
        if (!child) continue;
        const std::string url = m.value(QStringLiteral("url")).toString().toStdString();
        child->SaveUrl(url);
        // A frame of another origin keeps its path and URL; its source is
        // the page the request handler kept for that URL.
        const QVariant html = m.value(QStringLiteral("html"));
        CachedWebItemContent cached;
        if (!html.isNull()) child->SetPageSource(html.toString().toStdString());
        else if (GetCachedWebItemData(GetSessionIndex(), url, &cached)) child->SetPageSource(*cached.data);
        add_frames(child, m.value(QStringLiteral("children")).toList());
    }
}

void BrowserIE::set_status_text(const QString& text) {
    if (windows_.status_bar && IsWindow(windows_.status_bar)) {
        const std::u16string t = text.toStdU16String();
        SendMessage(windows_.status_bar, SB_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
    }
}

void BrowserIE::DrawProgressBar(int permyriad) {
    QWidget* host = control_ ? WindowWidgetForInput(control_) : nullptr;
    if (!host) return;
    if (!progress_bar_) {
        progress_bar_ = new QProgressBar(host);
        progress_bar_->setRange(0, PROGRESS_SCALE);
        progress_bar_->setTextVisible(false);
        progress_bar_->setFocusPolicy(Qt::NoFocus);
        progress_bar_->setObjectName(QStringLiteral("kelvara-page-progress"));
    }
    // Above the bottom edge, inset by a scroll bar's width on each side and
    // one scroll bar's height tall: clear of the page's own scroll bars.
    const int w = host->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int h = w;
    const QRect client = host->rect();
    progress_bar_->setGeometry(client.left() + w, client.bottom() + 1 - 2 * h, std::max(client.width() - 2 * w, 1), h);
    progress_bar_->setValue(permyriad);
    progress_bar_->show();
    progress_bar_->raise();
}

void BrowserIE::ApplySettings() {
    if (!profile_ || !page_) return;
    // Cookies off: the session's store neither keeps nor sends any.
    if (m_sSettings.m_bUseCookies)
        profile_->cookieStore()->setCookieFilter(nullptr);
    else
        profile_->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
    profile_->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, m_sSettings.m_bDownloadImages != 0);
    // Background sounds off: the page plays no sound of its own.
    page_->setAudioMuted(m_sSettings.m_bBackgroundSounds == 0);
    const bool scroll_bars = !m_sSettings.m_bSuppressScrollBars && !m_sSettings.m_bSuppressScrollBars2;
    page_->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, scroll_bars);
    LogLine(0, LOG_WEB, "Browser settings applied: cookies %d, images %d, sounds %d, scroll bars %d, progress %d",
            int(m_sSettings.m_bUseCookies != 0), int(m_sSettings.m_bDownloadImages != 0),
            int(m_sSettings.m_bBackgroundSounds != 0), int(scroll_bars), int(m_sSettings.m_bShowProgress != 0));
}

void BrowserIE::fit_to_parent() {
    if (!control_ || !windows_.parent) return;
    RECT client{};
    GetClientRect(windows_.parent, &client);
    MoveWindow(control_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
}

void wheel_page(LONG_PTR browser, int delta) {
    if (browser) reinterpret_cast<BrowserIE*>(browser)->wheel(delta);
}

void focus_page(LONG_PTR browser) {
    if (browser) reinterpret_cast<BrowserIE*>(browser)->focus();
}

int session_of_page(LONG_PTR browser) { return reinterpret_cast<BrowserIE*>(browser)->GetSessionIndex(); }

}  // namespace

CBrowser* CreateBrowserIE(int session, bool enhanced_engine, const BrowserHostWindows& windows) {
    // Remote debugging of the pages is never offered.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    return new BrowserIE(session, enhanced_engine, windows);
}

void StartWebEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    // The engine reads it as it starts: remote debugging of the pages is
    // never offered.
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    {
        // The engine starts with its first profile and waits there for its
        // helper processes: an off-the-record one no page uses, kept for the
        // process, so that the wait is a pass of its own.
        const PassMark mark("web engine start");
        auto* first = new QWebEngineProfile(QCoreApplication::instance());
        (void)first;
    }
    // Nothing of the session's browser exists yet: the loop may paint and
    // handle its system events (messages and input stay queued) before the
    // browser is made.
    HandleWaitingSystemEvents();
}

std::string WebPageFileFolder() {
    const std::string folder = KelvaraRuntimeFolder();
    return LocalChannelPrivateFolder(folder) ? folder : std::string();
}

double WebZoomFactor(int level) { return ZOOM_FACTORS[std::clamp(level, 0, 4)]; }

bool IsMainWindowDialog(HWND window, HWND main_window) {
    // The first dialog from the window up; a top-level window's owner counts
    // as its parent.
    const auto up = [](HWND h) {
        const HWND parent = GetParent(h);
        return parent ? parent : GetWindow(h, GW_OWNER);
    };
    HWND dialog = window;
    while (dialog) {
        const std::u16string name = GetClassName(dialog);
        if (name == u"Dialog" || name == DIALOG_CLASS) break;
        dialog = up(dialog);
    }
    if (!dialog || !main_window) return false;
    for (HWND h = dialog; h; h = up(h))
        if (h == main_window) return true;
    return false;
}

void PurgeWebProfilesNow(bool cache, bool cookies) {
    int purged = 0;
    for (int session = 0; session < WEB_PROFILE_SESSIONS; ++session) {
        QWebEngineProfile* profile = live_browsers[session] ? live_browsers[session]->profile() : nullptr;
        if (!profile) {
            if (!spare_profiles[session]) {
                spare_profiles[session] = make_session_profile(session);
                // Gone with the application when no browser took it.
                spare_profiles[session]->setParent(QCoreApplication::instance());
            }
            profile = spare_profiles[session];
        }
        if (cache) profile->clearHttpCache();
        if (cookies) profile->cookieStore()->deleteAllCookies();
        ++purged;
    }
    if (cache) LogLine(2, LOG_WEB, "Cleared the HTTP cache of %d browser profiles", purged);
    if (cookies) LogLine(2, LOG_WEB, "Deleted the cookies of %d browser profiles", purged);
}

void Install_web_profile_purge() {
    WebPurgeHooks hooks;
    hooks.purge = PurgeWebProfilesNow;
    SetWebPurgeHooks(hooks);
}
