// The browser host's navigations: the page's guard, the file rule, in-page
// actions and script links, history steps over generated pages, the
// duplicate-navigation guards, and the program's own loads.
#include "web/engine/browser_ie_internal.h"

#include <QRandomGenerator>

namespace browser_ie {

namespace {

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

constexpr std::size_t SCRIPT_LINK_MAX = 1100;  // bytes of a script link's text handed on

// The page's second submission of a form with the same address, method and
// data within %1 ms of the first (a double click or a double tap on its
// button) is cancelled in the page, before it becomes a navigation: the
// engine gives up a load under way for a new one, so a navigation refused
// later would lose both, and one let through posts the form twice. The
// button pressed counts with its name and value, a file field with its
// file's name, size and date. The page's own submit handlers still run.
// The cancel is told to the program as a console line (%2).
constexpr const char* REPEATED_SUBMIT_SCRIPT = R"JS((function(){var last=null,at=0;
function field(k,v){return encodeURIComponent(k)+'='+(typeof v==='string'?encodeURIComponent(v)
 :'\u0001'+encodeURIComponent(v.name)+':'+v.size+':'+v.lastModified);}
document.addEventListener('submit',function(e){var f=e.target;if(!f||f.tagName!=='FORM')return;
 var s=e.submitter,parts=[];try{new FormData(f).forEach(function(v,k){parts.push(field(k,v));});}catch(x){return;}
 if(s&&s!==f&&s.name)parts.push(field(s.name,s.value||''));
 var method=String((s&&s.hasAttribute&&s.hasAttribute('formmethod')?s.formMethod:f.method)||'get').toLowerCase();
 if(method==='dialog')return;
 var action=String((s&&s.hasAttribute&&s.hasAttribute('formaction')?s.formAction:f.action)||location.href);
 var key=method+' '+action+' '+parts.join('&'),now=performance.now();
 if(key===last&&now-at<=%1){e.preventDefault();console.info('%2');return;}
 last=key;at=now;},true);})())JS";

// A page's console, bounded where its messages start: each document may
// hand the program %1 messages (console calls, uncaught errors and
// rejections) a second; the rest are counted in the page and not sent, so
// a page writing without pause cannot pile its messages up in the
// program. Once a second with drops, their count is told to the program
// as one console line (%2 and the count). The console's own functions are
// kept before the page's scripts run.
// A frame a script makes (about:blank, written into, or reached through
// window.frames) has a window no injected script reaches: it is bound as
// soon as its parent's scripts can reach it, when a frame element is
// inserted, written or its window or document asked for.
constexpr const char* CONSOLE_BOUND_SCRIPT = R"JS((function(){var MARK=Symbol.for('kelvara console bound');
var KEYS=['log','info','warn','error','debug','trace','dir','dirxml','table','assert','count','countReset','group',
 'groupCollapsed','groupEnd','time','timeLog','timeEnd','timeStamp'];
function bound(g,c,tell,later){var clock=g.performance.now.bind(g.performance);
 var start=clock(),used=0,dropped=0,waiting=false;
 function report(){waiting=false;if(!dropped)return;var n=dropped;dropped=0;tell('%2 '+n);}
 function allowed(){var t=clock();if(t-start>=1000){start=t;used=0;}if(used<%1){used++;return true;}
  dropped++;if(!waiting){waiting=true;later(report,Math.max(0,1000-(t-start)));}return false;}
 KEYS.forEach(function(k){var f=c[k];if(typeof f!=='function')return;
  c[k]=function(){if(allowed())return f.apply(c,arguments);};});
 g.addEventListener('error',function(e){if(!allowed())e.preventDefault();},true);
 g.addEventListener('unhandledrejection',function(e){if(!allowed())e.preventDefault();},true);}
var tell=window.console&&window.console.info.bind(window.console),later=window.setTimeout.bind(window);
// A dedicated worker's console reaches the program through its page: its
// script is started behind the same bound, run first in the worker. The
// worker's own address stays the one relative addresses and its location
// give. A worker the page's policy refuses to start that way is started as
// the page asked.
var json=JSON.stringify,blob=window.Blob,blobUrl=window.URL.createObjectURL.bind(window.URL);
var PRE='('+function(real,bound){var g=self,c=g.console;
 if(c)bound(g,c,c.info.bind(c),g.setTimeout.bind(g));
 function abs(u){try{return typeof u==='string'||u instanceof URL?new URL(String(u),real).href:u;}catch(e){return u;}}
 var imp=g.importScripts;if(imp)g.importScripts=function(){return imp.apply(g,Array.prototype.map.call(arguments,abs));};
 var f=g.fetch;if(f)g.fetch=function(i,o){return f.call(g,abs(i),o);};
 var x=g.XMLHttpRequest&&g.XMLHttpRequest.prototype,open=x&&x.open;
 if(open)x.open=function(m,u){var a=Array.prototype.slice.call(arguments);a[1]=abs(u);return open.apply(this,a);};
 ['Worker','EventSource','WebSocket'].forEach(function(k){var C=g[k];if(typeof C!=='function')return;
  var P=function(u){var a=Array.prototype.slice.call(arguments);a[0]=abs(u);return Reflect.construct(C,a,new.target||C);};
  P.prototype=C.prototype;g[k]=P;});
 try{var at=new URL(real);Object.defineProperty(g,'location',{configurable:true,get:function(){return at;}});}catch(e){}
}+')(',POST=',(function(){var KEYS='+json(KEYS)+';return '+bound+';})());';
function prelude(real){return PRE+json(real)+POST;}
function workers(w){var W=w.Worker;if(typeof W!=='function')return;
 var P=function(u,o){var a=Array.prototype.slice.call(arguments),real;if(!new.target)return W.apply(this,a);
  try{real=new w.URL(String(u),w.document.baseURI);}catch(e){return Reflect.construct(W,a,new.target);}
  if(real.origin==='null'||real.origin!==w.location.origin)return Reflect.construct(W,a,new.target);
  var pre=prelude(real.href),make=function(t){return blobUrl(new blob([t],{type:'text/javascript'}));},code;
  if(o&&typeof o==='object'&&o.type==='module')code='import '+json(make(pre))+';import '+json(real.href)+';';
  else code=pre+'importScripts('+json(real.href)+');';
  var b=a.slice();b[0]=make(code);try{return Reflect.construct(W,b,new.target);}catch(e){return Reflect.construct(W,a,new.target);}};
 P.prototype=W.prototype;Object.defineProperty(P,'name',{value:'Worker'});w.Worker=P;}
function bind(w){var c;try{if(!w||Object.prototype.hasOwnProperty.call(w,MARK))return;c=w.console;if(!c)return;
 Object.defineProperty(w,MARK,{value:true});}catch(e){return;}
 bound(w,c,tell,later);workers(w);
 function frames(){try{for(var i=0;i<w.length;i++)bind(w[i]);}catch(e){}}
 function after(o,k){var d=o&&Object.getOwnPropertyDescriptor(o,k);if(!d||!d.configurable)return;
  if(typeof d.value==='function'){var f=d.value;d.value=function(){try{return f.apply(this,arguments);}finally{frames();}};}
  else if(d.set){var s=d.set;d.set=function(v){try{s.call(this,v);}finally{frames();}};}else return;
  Object.defineProperty(o,k,d);}
 function reached(o,k){var d=o&&Object.getOwnPropertyDescriptor(o,k);if(!d||!d.get||!d.configurable)return;
  var g=d.get;d.get=function(){var r=g.call(this);frames();return r;};Object.defineProperty(o,k,d);}
 var node=w.Node&&w.Node.prototype,el=w.Element&&w.Element.prototype,doc=w.Document&&w.Document.prototype;
 ['appendChild','insertBefore','replaceChild'].forEach(function(k){after(node,k);});
 ['append','prepend','before','after','replaceWith','replaceChildren','insertAdjacentElement','insertAdjacentHTML',
  'innerHTML','outerHTML'].forEach(function(k){after(el,k);});
 ['write','writeln','append','prepend','replaceChildren'].forEach(function(k){after(doc,k);});
 [w.HTMLIFrameElement,w.HTMLFrameElement,w.HTMLObjectElement].forEach(function(t){if(!t)return;
  reached(t.prototype,'contentWindow');reached(t.prototype,'contentDocument');});
 frames();}
if(tell)bind(window);})())JS";

}  // namespace

const QString& console_drops_reported() {
    static const QString text = QStringLiteral("kelvara: page console messages not sent ") +
                                QString::number(QRandomGenerator::system()->generate64(), 16);
    return text;
}

void install_console_bound(QWebEnginePage* page) {
    QWebEngineScript bound;
    bound.setName(QStringLiteral("kelvara-console-bound"));
    // In the page's own world, before its scripts: the console they find is
    // the bounded one.
    bound.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bound.setWorldId(QWebEngineScript::MainWorld);
    bound.setRunsOnSubFrames(true);
    bound.setSourceCode(QString::fromLatin1(CONSOLE_BOUND_SCRIPT)
                            .arg(PAGE_CONSOLE_MESSAGES_PER_SECOND)
                            .arg(console_drops_reported()));
    page->scripts().insert(bound);
}

const QString& repeated_submit_cancelled() {
    static const QString text = QStringLiteral("kelvara: the same form submitted again, cancelled ") +
                                QString::number(QRandomGenerator::system()->generate64(), 16);
    return text;
}

void install_repeated_submit_guard(QWebEnginePage* page) {
    QWebEngineScript guard;
    guard.setName(QStringLiteral("kelvara-repeated-submit"));
    // Before any of the page's own scripts, so that its listener comes first.
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setWorldId(QWebEngineScript::ApplicationWorld);
    guard.setRunsOnSubFrames(true);
    guard.setSourceCode(QString::fromLatin1(REPEATED_SUBMIT_SCRIPT)
                            .arg(unsigned(DUPLICATE_NAVIGATION_MS))
                            .arg(repeated_submit_cancelled()));
    page->scripts().insert(guard);
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
    // Every navigation asked for counts a transaction of the session: the
    // page's, a frame's and an in-page action's alike.
    CountWebTransaction(owner_->GetSessionIndex());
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
        Browser_hooks().Run_web_script(GetSessionIndex(), rest);
        return;
    }
    Browser_hooks().Queue_in_page_action(this, action.code, action.error);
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

void BrowserIE::navigation_starting(const QUrl& url, QWebEnginePage::NavigationType type) {
    RegisterWebLoopbackSession(this);  // the session's settings as they are now
    // The program's own loads set the scanner as they were asked for.
    if (type != QWebEnginePage::NavigationTypeTyped && type != QWebEnginePage::NavigationTypeRedirect)
        scanner_at_navigation();
    last_navigation_ = type;
    if (!url.toString().startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive)) {
        m_bNavigating = true;
        ++load_serial_;
    }
    loading_ = true;
    BeginBusy();
}

void BrowserIE::scanner_at_navigation() {
    // The scanner is off while a page loads, unless the settings leave it
    // alone; the mode the settings give comes back once the page has loaded.
    if (m_sSettings.m_nNavigationScannerMode == 2) return;
    // A scanner request of the page being left that still waits in the
    // queue would otherwise land on the next page, after this.
    InPageActionQueue::ForgetScannerActions(this);
    PerformInPageAction(this, ZUM_SCAN_DISABLE, {});
    SetScannerMode(m_sSettings.m_nNavigationScannerMode);
}

bool BrowserIE::Navigate(const std::u16string& url, DWORD flags, const char16_t* target, const BYTE* post_data,
                         DWORD post_length) {
    if (!IsReady() || url.empty()) return false;
    scanner_at_navigation();
    QueuedMessage m{MSG_NAVIGATE, flags, url, target ? std::u16string(target) : std::u16string(), {}};
    if (post_data && post_length) m.post = QByteArray(reinterpret_cast<const char*>(post_data), int(post_length));
    return post(std::move(m));
}

bool BrowserIE::NavigateFrame(const char* frame_path, const std::u16string& url) {
    if (!IsReady() || url.empty()) return false;
    const std::string path = frame_path ? frame_path : "";
    if (path.empty() || frame_at(path)) return post({MSG_NAVIGATE_FRAME, 0, url, Utf8ToUtf16(path), {}});
    // Not there yet (a page still loading): the frame tree read at the end of
    // the load brings it, or the wait ends without a navigation.
    LogLine(2, LOG_WEB, "Frame %s is not there yet: its navigation waits for it", path.c_str());
    FrameNavigation waiting{path, url, {}};
    waiting.asked.start();
    frame_navigations_.push_back(std::move(waiting));
    if (!frame_wait_timer_) {
        frame_wait_timer_ = new QTimer(view_);
        frame_wait_timer_->setSingleShot(true);
        QObject::connect(frame_wait_timer_, &QTimer::timeout, view_, [this] { run_waiting_frame_navigations(); });
    }
    if (!frame_wait_timer_->isActive()) frame_wait_timer_->start(FRAME_WAIT_MS);
    return true;
}

void BrowserIE::answer_login(const QUrl& url, QAuthenticator* authenticator) {
    const QString port = url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString();
    const std::string site = (url.host() + port).toStdString();
    const std::string realm = authenticator->realm().toStdString();
    LogLine(2, LOG_WEB, "The server %s asks for a login (realm \"%s\")", site.c_str(), realm.c_str());
    std::string user;
    std::string password;
    std::weak_ptr<bool> alive = alive_;
    const bool answered =
        windows_.ask_login && windows_.ask_login(GetSessionIndex(), site, realm, &user, &password);
    if (alive.expired()) {
        Wipe_secret(password);
        return;
    }
    if (answered) {
        authenticator->setUser(QString::fromStdString(user));
        QString entry = QString::fromStdString(password);
        authenticator->setPassword(entry);
        Wipe_secret(password);
        entry.fill(QLatin1Char('\0'));
        return;
    }
    // A null answer: the engine sends nothing more (an unchanged one would
    // send an empty login, again and again).
    *authenticator = QAuthenticator();
    LogLine(2, LOG_WEB, "User Cancelled");
    ShowHtml(BuildHttpErrorPage(HTTP_ERROR_INCORRECT_PASSWORD, std::string(), std::string()).c_str(), 0);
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

}  // namespace browser_ie
